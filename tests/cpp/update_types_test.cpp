#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "proposals/update_types.h"

namespace {

// The dispatch finds a row by its code as an index: the codes must run from 1
// with no gap, and each row must be one kind of move.
TEST(UpdateTypes, CodesRunFromOneAndEachRowIsOneMove) {
    const std::vector<UpdateType>& table = updateTypeTable();
    std::set<std::string> names;
    for (std::size_t k = 0; k < table.size(); ++k) {
        const UpdateType& t = table[k];
        EXPECT_EQ(t.code, static_cast<int>(k) + 1);
        EXPECT_EQ(findUpdateType(t.code), &t);
        EXPECT_TRUE(names.insert(t.name).second) << "name " << t.name << " twice";
        EXPECT_NE(t.propose == nullptr, t.sweep == nullptr) << "code " << t.code;
        EXPECT_TRUE(t.haplotypes || t.genotypes) << "code " << t.code << " runs on no data";
    }
    EXPECT_EQ(findUpdateType(0), nullptr);
    EXPECT_EQ(findUpdateType(static_cast<int>(table.size()) + 1), nullptr);
    EXPECT_EQ(findUpdateType(kRhoGridUpdate)->reported, Reported::apart);
}

// The acceptance table as R reads it: five rows for haplotypes, the phase
// update for genotypes, the dictionary move only when the weights list it.
TEST(UpdateTypes, ReportedCodesByDataKind) {
    struct Case {
        DataKind kind;
        bool dictionary;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {DataKind::haplotype, false, {1, 2, 3, 4, 5}},
        {DataKind::haplotype, true, {1, 2, 3, 4, 5}},
        {DataKind::genotype, false, {1, 2, 3, 4, 5, 6}},
        {DataKind::genotype, true, {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reportedCodes(c.kind, c.dictionary), c.codes)
            << (c.kind == DataKind::genotype ? "genotypes" : "haplotypes") << ", dictionary "
            << c.dictionary;
}

}  // namespace

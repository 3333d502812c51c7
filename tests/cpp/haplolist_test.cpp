#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "helpers.h"
#include "input/genotypes.h"
#include "proposals/haplolist.h"

namespace {

// The bookkeeping every later move relies on: pairIndex grouped by
// individual in order, each individual's pairs at positions 0, 1, ... in
// order, one weight per entry, every pair a phase of its genotype with '1'
// first at the first heterozygous locus, and no unordered pair twice.
void expectPairBookkeeping(const std::vector<genoNode>& genos, const PairIndex& pairIndex,
                           const std::vector<double>& pairWeights) {
    ASSERT_EQ(pairWeights.size(), pairIndex.size());
    std::size_t at = 0;
    for (std::size_t j = 0; j < genos.size(); ++j) {
        const genoNode& g = genos[j];
        std::set<std::set<std::string>> seen;
        for (std::size_t k = 0; k < g.haploPairs.size(); ++k, ++at) {
            ASSERT_LT(at, pairIndex.size()) << "individual " << j;
            EXPECT_EQ(pairIndex[at][0], static_cast<int>(j)) << "entry " << at;
            EXPECT_EQ(pairIndex[at][1], static_cast<int>(k)) << "entry " << at;
            const HaploPair& p = g.haploPairs[k];
            EXPECT_EQ(phaseMismatch(g.genotype, p[0], p[1]), -1) << p[0] << " " << p[1];
            if (!g.hetLoci.empty()) EXPECT_EQ(p[0][g.hetLoci[0]], '1') << p[0] << " " << p[1];
            EXPECT_TRUE(seen.insert({p[0], p[1]}).second) << "repeated " << p[0] << " " << p[1];
        }
    }
    EXPECT_EQ(at, pairIndex.size());
}

struct ListState {
    std::vector<genoNode> genos;
    PairIndex pairIndex;
    std::vector<double> pairWeights;
    std::vector<std::string> haploList;
};

// Genotypes read as set-up reads them, with the dictionary or without.
ListState readRun(const std::string& file, const std::vector<std::string>& list, int useDictionary) {
    CaptureConsole quiet;
    ListState run;
    std::istringstream in(file);
    std::vector<int> multiHet;
    readGenos(in, run.genos, multiHet, run.pairIndex, useDictionary, list);
    run.haploList = list;
    // Distinct weights show that the shifted entries keep theirs.
    for (std::size_t k = 0; k < run.pairIndex.size(); ++k) run.pairWeights.push_back(k + 1.0);
    return run;
}

TEST(UpdateHaploList, Cases) {
    struct Case {
        const char* name;
        std::string genotypes;
        std::vector<std::string> list;
        int useDictionary;
        HaploPair newPair;
        std::vector<std::string> listAfter;
        std::vector<std::vector<HaploPair>> pairsAfter;
        PairIndex pairIndexAfter;
        std::vector<double> weightsAfter;
        std::string console;
    };
    const std::vector<Case> cases = {
        {"both already listed change nothing", "2 1 0 1\n", {"1100", "1001"}, 1,
         {"1100", "1001"}, {"1100", "1001"}, {{{"1100", "1001"}}}, {{0, 0}}, {1}, ""},
        // 1001 is new; its complement for 2101 is 1100, listed, so no pair.
        {"the individual's own complement is listed", "2 1 0 1\n", {"1100"}, 1,
         {"1100", "1001"}, {"1100", "1001"}, {{{"1100", "1001"}}}, {{0, 0}}, {1}, ""},
        // Without the dictionary there are no pairs to keep in step.
        {"without the dictionary only the list grows", "2 1 0 1\n1 1 0 1\n", {"1100"}, 0,
         {"1101", "1000"}, {"1100", "1101", "1000"}, {{}, {}}, {}, {}, ""},
        // 1101 gives 1101/0000 and 2101 1101/1000; 1000 then gives 1101 only
        // 1000/0101, since for 2101 its complement 1101 is listed by now. Each
        // new entry goes right after its individual's entries.
        {"new entries follow their individual's", "1 1 0 1\n2 1 0 1\n0 1 0 1\n", {"1100", "0001"},
         1, {"1101", "1000"}, {"1100", "0001", "1101", "1000"},
         {{{"1100", "0001"}, {"1101", "0000"}, {"1000", "0101"}},
          {{"1100", "1001"}, {"1101", "1000"}},
          {{"0100", "0001"}}},
         {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {2, 0}}, {1, 0, 0, 2, 0, 3}, ""},
        // 0000 carries '0' at 1100's first heterozygous locus: stored second.
        {"new pairs carry '1' first", "0 1 0 1\n1 1 0 0\n", {"0001", "1000"}, 1, {"0101", "0000"},
         {"0001", "1000", "0101", "0000"},
         {{{"0100", "0001"}, {"0101", "0000"}}, {{"1000", "0100"}, {"1100", "0000"}}},
         {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {1, 0, 2, 0}, ""},
        // An empty list left every phase enumerated: none is added twice, and
        // the homozygous individual gains nothing.
        {"enumerated phases are not added again", "2 0\n1 1\n", {}, 1, {"10", "01"}, {"10", "01"},
         {{{"10", "10"}}, {{"10", "01"}, {"11", "00"}}}, {{0, 0}, {1, 0}, {1, 1}}, {1, 2, 3}, ""},
        {"an empty text returns at once", "2 1 0 1\n", {"1100"}, 1, {"", "1011"}, {"1100"},
         {{{"1100", "1001"}}}, {{0, 0}}, {1}, "A blank sequence\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListState run = readRun(c.genotypes, c.list, c.useDictionary);
        expectPairBookkeeping(run.genos, run.pairIndex, run.pairWeights);
        CaptureConsole capture;
        updateHaploList(c.newPair, run.haploList, run.genos, run.pairIndex, run.pairWeights,
                        c.useDictionary == 1);
        EXPECT_EQ(capture.text(), c.console);
        EXPECT_EQ(run.haploList, c.listAfter);
        ASSERT_EQ(run.genos.size(), c.pairsAfter.size());
        for (std::size_t j = 0; j < run.genos.size(); ++j)
            EXPECT_EQ(run.genos[j].haploPairs, c.pairsAfter[j]) << "individual " << j;
        EXPECT_EQ(run.pairIndex, c.pairIndexAfter);
        EXPECT_EQ(run.pairWeights, c.weightsAfter);
        expectPairBookkeeping(run.genos, run.pairIndex, run.pairWeights);
    }
}

// A chain of accepted phases, as the loop passes them: the bookkeeping holds
// after every call, and a pair passed twice changes nothing the second time.
TEST(UpdateHaploList, SuccessivePhasesKeepTheBookkeeping) {
    ListState run = readRun("1 1 0 1\n2 1 0 1\n0 1 0 1\n1 1 1 1\n", {"1100", "0001", "1111"}, 1);
    const std::size_t entries = run.pairIndex.size();
    const std::vector<HaploPair> phases = {
        {"1101", "1000"}, {"0101", "0000"}, {"1011", "0100"}, {"1101", "1000"}, {"1001", "0110"}};
    for (const HaploPair& p : phases) {
        SCOPED_TRACE(p[0] + " " + p[1]);
        const ListState before = run;
        updateHaploList(p, run.haploList, run.genos, run.pairIndex, run.pairWeights, true);
        expectPairBookkeeping(run.genos, run.pairIndex, run.pairWeights);
        EXPECT_EQ(std::set<std::string>(run.haploList.begin(), run.haploList.end()).size(),
                  run.haploList.size());
        if (p == phases[0] && &p != &phases[0]) {
            EXPECT_EQ(run.haploList, before.haploList);
            EXPECT_EQ(run.pairIndex, before.pairIndex);
        }
    }
    EXPECT_EQ(run.haploList.size(), 11u);
    EXPECT_GT(run.pairIndex.size(), entries);
}

// The loop never passes such texts; they are faults, not data.
TEST(UpdateHaploList, BrokenBookkeepingStopsTheRun) {
    std::vector<genoNode> genos(1);
    genos[0].genotype = "2101";
    genos[0].indivNum = 1;
    genos[0].hetLoci = {1, 3};
    std::vector<std::string> list;
    PairIndex pairIndex;
    std::vector<double> weights;
    {
        CaptureConsole capture;
        expectError([&] { updateHaploList({"1101", "1000"}, list, genos, pairIndex, weights, true); },
                    "ERROR IN updateHaploList. Could not find ID");
        EXPECT_EQ(capture.text(), "ERROR IN updateHaploList. Could not find ID\n");
    }
    CaptureConsole capture;
    expectError([&] { updateHaploList({"110", "1000"}, list, genos, pairIndex, weights, true); },
                "ERROR IN updateHaploList. A new haplotype has the wrong length");
}

}  // namespace

/*
 * Checks the reading of genotype files and the helpers that list the haplotype pairs behind a
 * genotype. A code 0, 1 or 2 is the number of '1' alleles at a locus, so a pair explains a
 * genotype when its alleles add up to the code at each locus. readGenos is tested as a whole, with
 * its console text and the structures it fills. findHaplos_all, findHaplos_approx, checkHaploList
 * and phaseMismatch are then called directly on small inputs that can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "helpers.h"
#include "input/genotypes.h"

namespace {

// These are the thrown texts. The console versions in the cases add the line number or the
// genotype concerned.
const std::string kInvalid = "ERROR - Invalid genotype";
const std::string kCount = "ERROR - Incorrect number of genotypes";
const std::string kMismatch =
    "ERROR - Mismatch between number of loci in genotype file and in list of likely haplotypes";
const std::string kNoConfiguration = "There are no haplotype configurations possible";

// Printed once the lines have been read, so errors found in a line come without it, while the
// errors for no individuals and no loci follow it.
std::string rows(int n) { return std::to_string(n) + " rows read in from the genotype data file\n"; }

struct GenosCase {
    const char* name;
    std::string file;
    int useDictionary;
    std::vector<std::string> haploList;
    // Expected when there is no error.
    std::vector<std::string> genotypes;
    // Loci are counted from 0 here, unlike individuals in the next field, which are counted from
    // 1.
    std::vector<std::vector<int>> hetLoci;
    std::vector<int> multiHetIndivs;
    std::vector<std::vector<HaploPair>> haploPairs;
    // One entry per stored pair, as individual and pair, both from 0. An individual with a single
    // pair is included even though it is missing from multiHetIndivs, as {1, 0} shows in the
    // enumerating case.
    PairIndex pairIndex;
    std::string console;
    std::string error;  // empty: the read succeeds
};

TEST(ReadGenos, Cases) {
    // A line of blanks is not an empty line: it counts as one row but holds no codes, hence one
    // row and the error for no loci, where two bare line breaks give zero rows. In the case
    // without a compatible haplotype, 1100 and its partner 1001 explain 2101, which only earns a
    // warning; 1100 cannot explain 0000, and that stops the read.
    const std::vector<GenosCase> cases = {
        {"two blanks read as one, empty lines skipped", "\n0 1  2 1\n\n1 1 0 2\n\n", 0, {},
         {"0121", "1102"}, {{1, 3}, {0, 1}}, {1, 2}, {{}, {}}, {}, rows(2), ""},
        {"fewer than two heterozygous loci are not listed", "0 2 0\n0 1 0\n1 1 2", 0, {},
         {"020", "010", "112"}, {{}, {1}, {0, 1}}, {3}, {{}, {}, {}}, {}, rows(3), ""},
        {"without the dictionary a list builds no pairs", "2 1 0 1\n", 0, {"1100", "1001"},
         {"2101"}, {{1, 3}}, {1}, {{}}, {}, rows(1), ""},
        {"dictionary without a list enumerates every phase", "1 1 1\n0 1 2\n", 1, {},
         {"111", "012"}, {{0, 1, 2}, {1}}, {1},
         {{{"100", "011"}, {"101", "010"}, {"110", "001"}, {"111", "000"}}, {{"011", "001"}}},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}}, rows(2), ""},
        {"tab between codes", "0 1\n0\t1\n", 0, {}, {}, {}, {}, {}, {},
         "ERROR - Invalid genotype on line 2 of genotype data file\n", kInvalid},
        {"carriage return of a CRLF file", "0 1\r\n", 0, {}, {}, {}, {}, {}, {},
         "ERROR - Invalid genotype on line 1 of genotype data file\n", kInvalid},
        {"line number counts non-empty lines", "0 1\n\n\n1 3\n", 0, {}, {}, {}, {}, {}, {},
         "ERROR - Invalid genotype on line 2 of genotype data file\n", kInvalid},
        {"count mismatch", "0 1 2\n\n1 1\n", 0, {}, {}, {}, {}, {}, {},
         "ERROR - Incorrect number of genotypes on line 2 of genotype data file\n", kCount},
        {"list length mismatch", "2 1 0 1\n", 1, {"110"}, {}, {}, {}, {}, {},
         "ERROR - Mismatch between number of loci in genotype file and in list of likely "
         "haplotypes\n",
         kMismatch},
        {"no compatible list haplotype", "2 1 0 1\n0 0 0 0\n", 1, {"1100"}, {}, {}, {}, {}, {},
         "1 possible configurations for genotype: 2101\n1100 1001\n"
         "WARNING: Only one haplotype configuration is compatible with genotype 2101.\n"
         "\t Dictionary rephaser will not be able to update this  genotype\n"
         "\t unless a compatible haplotype is added to the list of known haplotypes\n"
         "0 possible configurations for genotype: 0000\n"
         "ERROR: There are no haplotype configurations possible for genotype 0000.\n"
         "\tAt least one haplotype in list must be compatible with each observed genotype\n",
         kNoConfiguration},
        {"no individuals", "\n\n", 0, {}, {}, {}, {}, {}, {},
         rows(0) + "ERROR - No individuals in the genotype data file\n",
         "ERROR - No individuals in the genotype data file"},
        {"no loci", "  \n", 0, {}, {}, {}, {}, {}, {},
         rows(1) + "ERROR - No loci in the genotype data file\n",
         "ERROR - No loci in the genotype data file"},
    };
    for (const GenosCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureConsole capture;
        std::istringstream in(c.file);
        std::vector<genoNode> genos;
        std::vector<int> multiHet;
        PairIndex pairIndex;
        if (!c.error.empty()) {
            expectError([&] { readGenos(in, genos, multiHet, pairIndex, c.useDictionary, c.haploList); },
                        c.error);
            EXPECT_EQ(capture.text(), c.console);
            // After an error the filled structures are not compared, which is why the failing
            // cases leave those fields empty.
            continue;
        }
        readGenos(in, genos, multiHet, pairIndex, c.useDictionary, c.haploList);
        EXPECT_EQ(capture.text(), c.console);
        // Stops the test on a wrong count, since the loop below indexes the expected vectors by
        // the individuals read.
        ASSERT_EQ(genos.size(), c.genotypes.size());
        for (std::size_t j = 0; j < genos.size(); ++j) {
            EXPECT_EQ(genos[j].genotype, c.genotypes[j]) << j;
            EXPECT_EQ(genos[j].indivNum, static_cast<int>(j) + 1);
            // Reading assigns no haplotypes; -1 marks that until arrangeInitialHaplos sets the two
            // indices.
            EXPECT_EQ(genos[j].hap1, -1);
            EXPECT_EQ(genos[j].hap2, -1);
            EXPECT_EQ(genos[j].hetLoci, c.hetLoci[j]) << j;
            EXPECT_EQ(genos[j].haploPairs, c.haploPairs[j]) << j;
        }
        EXPECT_EQ(multiHet, c.multiHetIndivs);
        EXPECT_EQ(pairIndex, c.pairIndex);
    }
}

// Every phase of h heterozygous loci is 2^(h-1) pairs, so the dictionary
// without a list stops at set-up past the documented limit, naming the
// individual.
TEST(ReadGenos, EnumerationIsCapped) {
    // 18 loci, the first `het` of them heterozygous.
    auto line = [](int het) {
        std::string text;
        for (int k = 0; k < 18; ++k) text += k < het ? "1 " : "0 ";
        return text + "\n";
    };
    {
        CaptureConsole capture;
        std::istringstream in(line(kMaxEnumeratedHetLoci));
        std::vector<genoNode> genos;
        std::vector<int> multiHet;
        PairIndex pairIndex;
        readGenos(in, genos, multiHet, pairIndex, 1, {});
        // At the limit of 16 heterozygous loci this is 2^15 = 32768 pairs.
        EXPECT_EQ(genos[0].haploPairs.size(), 1u << (kMaxEnumeratedHetLoci - 1));
        EXPECT_EQ(pairIndex.size(), genos[0].haploPairs.size());
    }
    CaptureConsole capture;
    const std::string tooMany = line(kMaxEnumeratedHetLoci + 1);
    // An acceptable individual with three heterozygous loci comes first, so the message has to
    // name individual 2 and not simply the first one.
    std::istringstream in(line(3) + tooMany);
    std::vector<genoNode> genos;
    std::vector<int> multiHet;
    PairIndex pairIndex;
    expectError([&] { readGenos(in, genos, multiHet, pairIndex, 1, {}); },
                "ERROR - Too many heterozygous loci to list every phase");
    EXPECT_EQ(capture.text(), "ERROR - Individual 2 has 17 heterozygous loci; every phase is listed "
                              "only up to 16 heterozygous loci. Give a list of likely haplotypes "
                              "instead.\n");
    // A list lifts the limit.
    std::istringstream withList(tooMany);
    // The failed read may have left entries of its first individual behind, so the containers are
    // emptied before they are used again.
    genos.clear();
    multiHet.clear();
    pairIndex.clear();
    // The entry has 18 loci like the genotype, with '1' at the 17 heterozygous ones. Its partner
    // is 18 zeros, which makes a single pair.
    readGenos(withList, genos, multiHet, pairIndex, 1, {std::string(17, '1') + "0"});
    EXPECT_EQ(genos[0].haploPairs.size(), 1u);
}

TEST(FindHaplosAll, Cases) {
    struct Case {
        std::string genotype;
        std::vector<HaploPair> pairs;
    };
    // Without heterozygous loci there is still one pair, of two equal haplotypes, and the empty
    // genotype gives one pair of empty strings rather than none.
    const std::vector<Case> cases = {
        // Depth first, '0' on the first haplotype before '1' after the first
        // heterozygous locus, which is fixed to '1'.
        {"111", {{"100", "011"}, {"101", "010"}, {"110", "001"}, {"111", "000"}}},
        {"1021", {{"1010", "0011"}, {"1011", "0010"}}},
        {"020", {{"010", "010"}}},
        {"010", {{"010", "000"}}},
        {"", {{"", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.genotype);
        HaploPair working;
        std::vector<HaploPair> pairs;
        findHaplos_all(working, pairs, c.genotype, 0, static_cast<int>(c.genotype.size()), true);
        EXPECT_EQ(pairs, c.pairs);
        // Both haplotypes are built up in working, and each step must take back the allele it
        // added. Anything left over would end up in the pairs found after it.
        EXPECT_EQ(working, (HaploPair{"", ""}));
    }
}

TEST(FindHaplosApprox, Cases) {
    struct Case {
        const char* name;
        std::string genotype;
        std::vector<int> hetLoci;
        std::vector<std::string> haploList;
        std::vector<HaploPair> pairs;
        std::string console;
    };
    const std::string warning2101 =
        "WARNING: Only one haplotype configuration is compatible with genotype 2101.\n"
        "\t Dictionary rephaser will not be able to update this  genotype\n"
        "\t unless a compatible haplotype is added to the list of known haplotypes\n";
    // In the case of skipped haplotypes, 1011 fails genotype 1020 at locus 3, which must be '0',
    // and 0000 fails at locus 2, which must be '1'. That leaves 0010 with its partner 1010.
    const std::vector<Case> cases = {
        // 1001 is the complement of 1100 and leaves the candidates with it.
        {"complement in the list", "2101", {1, 3}, {"1100", "1001"}, {{"1100", "1001"}},
         "1 possible configurations for genotype: 2101\n1100 1001\n" + warning2101},
        // Built from 1001 and exchanged: 1001 carries '0' at locus 1.
        {"exchanged to '1' first", "2101", {1, 3}, {"1001"}, {{"1100", "1001"}},
         "1 possible configurations for genotype: 2101\n1100 1001\n" + warning2101},
        // 000 takes 111 out, 010 takes 101 out; 110's complement is not listed.
        {"one pair per unused complement", "111", {0, 1, 2}, {"000", "111", "010", "101", "110"},
         {{"111", "000"}, {"101", "010"}, {"110", "001"}},
         "3 possible configurations for genotype: 111\n111 000\n101 010\n110 001\n"},
        {"incompatible haplotypes skipped", "1020", {0}, {"0010", "1011", "0000"},
         {{"1010", "0010"}}, "1 possible configurations for genotype: 1020\n1010 0010\n"},
        // Without heterozygous loci the candidate is its own complement.
        {"homozygous", "20", {}, {"10", "11"}, {{"10", "10"}},
         "1 possible configurations for genotype: 20\n10 10\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        genoNode individual;
        // The individual is filled in by hand, so hetLoci in a case must list exactly the
        // positions of '1' in its genotype.
        individual.genotype = c.genotype;
        individual.hetLoci = c.hetLoci;
        CaptureConsole capture;
        std::vector<HaploPair> pairs;
        // The first argument allows the warning about a single configuration. With fewer than two
        // heterozygous loci one pair is all there can be, so genotypes 1020 and 20 print no
        // warning.
        findHaplos_approx(c.hetLoci.size() >= 2, pairs, individual, c.haploList);
        EXPECT_EQ(pairs, c.pairs);
        EXPECT_EQ(capture.text(), c.console);
    }
}

TEST(CheckHaploList, AllelesAndRepeats) {
    {
        CaptureConsole capture;
        std::vector<std::string> list{"0110", "1100", "0110", "0001", "1100"};
        checkHaploList(list);
        // The list is changed in place and keeps the first copy of each haplotype in its original
        // order; the third and fifth entries are dropped here.
        EXPECT_EQ(list, (std::vector<std::string>{"0110", "1100", "0001"}));
        EXPECT_EQ(capture.text(),
                  "WARNING - 2 repeated haplotypes in the list of likely haplotypes are read once\n");
    }
    CaptureConsole capture;
    // Positions are reported from 1: the 'N' at index 2 of the second entry becomes haplotype 2,
    // locus 3.
    std::vector<std::string> list{"0110", "01N0"};
    expectError([&] { checkHaploList(list); }, "ERROR - Invalid allele in list of likely haplotypes");
    EXPECT_EQ(capture.text(), "ERROR - Haplotype 2 of the list of likely haplotypes has 'N' at "
                              "locus 3; only 0 and 1 are alleles\n");
}

TEST(PhaseMismatch, FirstLocusThatDoesNotExplainTheGenotype) {
    struct Case {
        std::string genotype, h1, h2;
        int locus;
    };
    // The result is the first bad locus counted from 0, or -1 if the pair fits in either order.
    // For 0121, the pair 0110/0010 adds up to 0120 and fails at 3. The shorter 011 also fails at
    // 3, where it has no allele, and '-' counts as a mismatch.
    const std::vector<Case> cases = {
        {"0121", "0111", "0010", -1}, {"0121", "0010", "0111", -1}, {"0121", "0110", "0010", 3},
        {"0121", "1111", "0010", 0},  {"0121", "011", "0010", 3},   {"01", "0-", "01", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(phaseMismatch(c.genotype, c.h1, c.h2), c.locus) << c.h1 << " " << c.h2;
}

}  // namespace

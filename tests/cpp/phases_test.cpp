/*
 * Exercises reading a haplotype frequency table from a text stream and choosing starting
 * haplotypes for individuals, either from those frequencies or from listed haplotype pairs. The
 * reader tests compare the parsed rows, the error and the captured console text of one call per
 * table entry. The haplotype tests depend on random draws, so they either search for a seed that
 * yields wanted draws or replay the expected draws under the same seed first. Each SeededRng has
 * to be built right before the draws it governs, because the expected values hold only from the
 * start of a seed's sequence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "helpers.h"
#include "input/phases.h"

namespace {

const std::string kSum = "Haplotype proportions do not sum to 1";
const std::string kFew = "Too few values in haplotype";
const std::string kRange = "Haplotype proportions must lie in (0, 1]";
const std::string kFewText = "ERROR - Too few values in haplotype probability file\n";
// The 8 is fixed in the text, so it fits only cases that ask for 2 pairs: 2 rows of 4 values.
const std::string kExtra =
    "\nWARNING - Only the first 8 values read in from the haplotype file. File may contain too "
    "many values or hidden characters\n\n";

std::string sumText(int row) {
    return "ERROR - Haplotype proportions do not sum to 1 in line " + std::to_string(row) +
           " of frequency file\n";
}

TEST(ReadHaps, Cases) {
    struct Case {
        const char* name;
        std::string file;
        // Number of rows requested from the reader, which need not match what the file holds.
        int pairs;
        FreqTable rows;  // expected when there is no error
        std::string console;
        // Empty means the read must succeed; otherwise rows is ignored and this message is
        // expected.
        std::string error;
    };
    const FreqTable two = {{0.25, 0.25, 0.25, 0.25}, {0.1, 0.2, 0.3, 0.4}};
    const std::string twoText = "0.25 0.25 0.25 0.25\n0.1 0.2 0.3 0.4";
    // The table also pins the order of checks. A row containing text fails on its sum, while 1.5
    // -0.5 0.5 -0.5 adds up to 1 and so gets as far as the range check, which names its first bad
    // value, 1.5.
    const std::vector<Case> cases = {
        {"no final line end", twoText, 2, two, "", ""},
        {"line ends carry no meaning", "0.25 0.25\n0.25 0.25 0.1\n0.2 0.3 0.4", 2, two, "", ""},
        {"a final line end warns", twoText + "\n", 2, two, kExtra, ""},
        {"extra values warn", twoText + " 0.5", 2, two, kExtra, ""},
        {"no pairs read nothing", "0.3 0.3", 0, {}, "", ""},
        // The sums, as doubles, are 5e-6 and 1.0000000000066e-5 away from 1.
        {"5e-6 off passes", "0.25 0.25 0.25 0.249995", 1, {{0.25, 0.25, 0.25, 0.249995}}, "", ""},
        {"1e-5 off fails", "0.25 0.25 0.25 0.24999", 1, {}, sumText(1), kSum},
        {"1e-5 over fails", "0.25 0.25 0.25 0.25\n0.25 0.25 0.25 0.25001", 2, {}, sumText(2), kSum},
        {"1e-4 off fails", "0.25 0.25 0.25 0.2499", 1, {}, sumText(1), kSum},
        {"too few, file ends after the last value", "0.25 0.25 0.25 0.25\n0.1 0.2 0.3", 2, {},
         kFewText, kFew},
        // The missing value is read as -1.0, so the sum fails first.
        {"too few, with a final line end", "0.25 0.25 0.25 0.25\n0.1 0.2 0.3\n", 2, {}, sumText(2),
         kSum},
        {"a whole row missing", "0.25 0.25 0.25 0.25", 2, {}, kFewText, kFew},
        {"empty file", "", 1, {}, kFewText, kFew},
        {"text that is no number", "0.25 x 0.25 0.25\n", 1, {}, sumText(1), kSum},
        {"a zero frequency", "0 0.5 0.25 0.25", 1, {},
         "ERROR - Haplotype proportion 0 in line 1 of frequency file is not in (0, 1]\n", kRange},
        {"a negative frequency summing to 1", "1.5 -0.5 0.5 -0.5", 1, {},
         "ERROR - Haplotype proportion 1.5 in line 1 of frequency file is not in (0, 1]\n", kRange},
        {"a value too large to read", "1e999 0.5 0.25 0.25", 1, {}, sumText(1), kSum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before the read so that both warnings and error text are caught; a fresh one
        // per case keeps output from carrying over.
        CaptureConsole capture;
        std::istringstream in(c.file);
        HaploFreqs rows;
        if (c.error.empty()) {
            readHaps(in, rows, c.pairs);
            EXPECT_EQ(rows, c.rows);
        } else {
            expectError([&] { readHaps(in, rows, c.pairs); }, c.error);
        }
        // Checked after either branch, so a successful read without a warning must also print
        // nothing.
        EXPECT_EQ(capture.text(), c.console);
    }
}

// Builds individuals numbered from 1 and records the zero-based positions of '1' as heterozygous
// loci. For example, "1011" gives loci 0, 2 and 3, while "0202" gives none.
std::vector<genoNode> individuals(const std::vector<std::string>& genotypes) {
    std::vector<genoNode> genos;
    for (const std::string& g : genotypes) {
        genoNode individual;
        individual.genotype = g;
        individual.indivNum = static_cast<int>(genos.size()) + 1;
        for (std::size_t i = 0; i < g.size(); ++i)
            if (g[i] == '1') individual.hetLoci.push_back(static_cast<int>(i));
        genos.push_back(individual);
    }
    return genos;
}

// The draws of generateDiscreteUnif(0, 1) that a seed gives first.
std::vector<int> coinDraws(unsigned long seed, int count) {
    SeededRng r(seed);
    std::vector<int> draws;
    for (int k = 0; k < count; ++k) draws.push_back(generateDiscreteUnif(0, 1));
    return draws;
}

// A seed whose first draws are `wanted`.
unsigned long seedFor(const std::vector<int>& wanted) {
    // Tries seeds 1 to 999 in turn. Each extra wanted draw makes a match rarer, so long sequences
    // may find none; the test is then marked failed but still runs on with seed 0.
    for (unsigned long seed = 1; seed < 1000; ++seed)
        if (coinDraws(seed, static_cast<int>(wanted.size())) == wanted) return seed;
    ADD_FAILURE() << "no seed found";
    return 0;
}

// haploFreqs row 0 in coupling (p00 p11 > p01 p10) or in repulsion.
const HaploFreqs kCoupling = {{0.4, 0.1, 0.1, 0.4}};
// Here p00 p11 = 0.1 * 0.1 = 0.01 is below p01 p10 = 0.4 * 0.4 = 0.16; kCoupling has the two
// products the other way round.
const HaploFreqs kRepulsion = {{0.1, 0.4, 0.4, 0.1}};

TEST(InitialHaplosFreqs, TwoHeterozygousLociBeforeAndAfterTheFlagIsSet) {
    struct Case {
        const char* name;
        std::vector<std::string> genotypes;
        HaploFreqs haploFreqs;
        std::vector<int> draws;
        std::vector<std::string> haplos;
    };
    // With the flag set, the choice at the second locus is inverted when h1 starts with '0'. In
    // coupling, draw 0 then builds 01 and 10, ordered as 10, 01; in repulsion it builds 00 and 11,
    // ordered as 11, 00.
    const std::vector<Case> cases = {
        // The draw 0 builds 00 and 11, which the ordering exchanges.
        {"coupling, draw 0", {"11"}, kCoupling, {0}, {"11", "00"}},
        {"coupling, draw 1", {"11"}, kCoupling, {1}, {"11", "00"}},
        // After draw 1 the flag is set, and the second individual chooses as
        // if h1 ended in '1'.
        {"flag set, then draw 1", {"11", "11"}, kCoupling, {1, 1}, {"11", "00", "11", "00"}},
        {"flag set, then draw 0", {"11", "11"}, kCoupling, {1, 0}, {"11", "00", "10", "01"}},
        // Draw 0 leaves the flag unset.
        {"flag unset, then draw 0", {"11", "11"}, kCoupling, {0, 0}, {"11", "00", "11", "00"}},
        {"repulsion, draw 0", {"11"}, kRepulsion, {0}, {"10", "01"}},
        {"repulsion, draw 1", {"11"}, kRepulsion, {1}, {"10", "01"}},
        {"repulsion sets the flag", {"11", "11"}, kRepulsion, {1, 0}, {"10", "01", "11", "00"}},
        // NaN compares as no coupling.
        {"NaN is repulsion", {"11"}, {{std::nan(""), 0.1, 0.1, 0.4}}, {1}, {"10", "01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<genoNode> genos = individuals(c.genotypes);
        // The seed search finishes before r is constructed, so its own draws do not disturb the
        // sequence the call sees.
        SeededRng r(seedFor(c.draws));
        std::vector<std::string> haplos;
        initialHaplos_freqs(haplos, genos, c.haploFreqs);
        EXPECT_EQ(haplos, c.haplos);
        for (std::size_t j = 0; j < genos.size(); ++j) {
            // Individual j owns entries 2j and 2j + 1 of haplos, so the second individual points
            // at 2 and 3.
            EXPECT_EQ(genos[j].hap1, static_cast<int>(2 * j));
            EXPECT_EQ(genos[j].hap2, static_cast<int>(2 * j + 1));
        }
    }
}

TEST(InitialHaplosFreqs, OneDrawPerUnlinkedHeterozygousLocus) {
    // Loci 0 and 2 are heterozygous after no or a homozygous neighbour: a draw
    // each. Locus 3 follows locus 2 and draws nothing. The homozygous
    // individual draws nothing.
    std::vector<genoNode> genos = individuals({"0202", "1011"});
    // Four loci need three rows, one per neighbouring pair. Row 2 links loci 2 and 3, and its
    // coupling settles locus 3 without a draw.
    const HaploFreqs haploFreqs = {{0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}, kCoupling[0]};
    const unsigned long seed = seedFor({0, 1});
    double next;
    {
        // Replays the two expected draws and keeps the value that follows. The block ends this
        // generator's life before the same seed is started again for the real call.
        SeededRng r(seed);
        generateDiscreteUnif(0, 1);
        generateDiscreteUnif(0, 1);
        next = generateStdUnif();
    }
    SeededRng r(seed);
    std::vector<std::string> haplos;
    initialHaplos_freqs(haplos, genos, haploFreqs);
    // Draws 0 then 1 give h1 = 001, then '1' at locus 3 in coupling; h1 = 0011
    // carries '0' at locus 0 and goes second.
    EXPECT_EQ(haplos, (std::vector<std::string>{"0101", "0101", "1000", "0011"}));
    // Matches only if the call left the generator exactly where two draws leave it; an extra or
    // missing draw would shift the sequence.
    EXPECT_EQ(generateStdUnif(), next);
}

TEST(InitialHaplosEnum, OneDrawPerIndividualAndTheFirstHaplotypeCarriesOne) {
    std::vector<genoNode> genos = individuals({"20", "11", "11"});
    genos[0].haploPairs = {{"10", "10"}};
    // Pairs not in reader order are put in order all the same.
    genos[1].haploPairs = {{"01", "10"}};
    genos[2].haploPairs = {{"11", "00"}, {"01", "10"}, {"00", "11"}};
    std::vector<int> expected;
    double next;
    {
        SeededRng r(11);
        // The bounds mirror the number of pairs: one pair gives (0, 0), three give (0, 2).
        // Single-pair individuals are replayed too, in the same order as in genos.
        generateDiscreteUnif(0, 0);
        generateDiscreteUnif(0, 0);
        expected.push_back(generateDiscreteUnif(0, 2));
        next = generateStdUnif();
    }
    SeededRng r(11);
    std::vector<std::string> haplos;
    initialHaplos_enum(haplos, genos);
    const HaploPair& chosen = genos[2].haploPairs[expected[0]];
    // All three pairs are heterozygous at locus 0, so exactly one member starts with '1' and must
    // come first. Index 1, for example, holds 01 and 10 and is expected as 10, 01.
    const HaploPair ordered =
        chosen[0][0] == '1' ? chosen : HaploPair{chosen[1], chosen[0]};
    EXPECT_EQ(haplos, (std::vector<std::string>{"10", "10", "10", "01", ordered[0], ordered[1]}));
    EXPECT_EQ(genos[2].hap1, 4);
    EXPECT_EQ(genos[2].hap2, 5);
    EXPECT_EQ(generateStdUnif(), next);
}

}  // namespace

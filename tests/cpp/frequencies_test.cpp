#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "helpers.h"
#include "input/frequencies.h"

namespace {

// Counts plus one over n + 2 (alleles) or n + 4 (pairs): one division each,
// so the results agree with the fractions to a few ulps.
constexpr double kTol = 1e-15;

void expectTable(const FreqTable& actual, const FreqTable& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r) {
        ASSERT_EQ(actual[r].size(), expected[r].size()) << "row " << r;
        for (std::size_t k = 0; k < expected[r].size(); ++k)
            EXPECT_NEAR(actual[r][k], expected[r][k], kTol) << "row " << r << " entry " << k;
    }
}

struct FreqCase {
    const char* name;
    std::vector<std::string> sequences;
    AlleleFreqs alleleFreqs;
    HaploFreqs haploFreqs;
};

TEST(FrequencyEstimates, Cases) {
    const std::vector<FreqCase> cases = {
        // '0' counts 2, 1 at the two markers; pairs 00, 01, 10, 11 count 1, 1, 0, 1.
        {"00 01 11", {"00", "01", "11"}, {{3.0 / 5, 2.0 / 5}, {2.0 / 5, 3.0 / 5}},
         {{2.0 / 7, 2.0 / 7, 1.0 / 7, 2.0 / 7}}},
        {"single marker", {"1"}, {{1.0 / 3, 2.0 / 3}}, {}},
        // Pairs 01, 10 at (0,1) and 10, 00 at (1,2) over n = 2.
        {"three markers", {"010", "100"}, {{2.0 / 4, 2.0 / 4}, {2.0 / 4, 2.0 / 4}, {3.0 / 4, 1.0 / 4}},
         {{1.0 / 6, 2.0 / 6, 2.0 / 6, 1.0 / 6}, {2.0 / 6, 1.0 / 6, 2.0 / 6, 1.0 / 6}}},
        // Markers past the first sequence's length are ignored by both.
        {"a longer later sequence", {"01", "011"}, {{3.0 / 4, 1.0 / 4}, {1.0 / 4, 3.0 / 4}},
         {{1.0 / 6, 3.0 / 6, 1.0 / 6, 1.0 / 6}}},
    };
    for (const FreqCase& c : cases) {
        SCOPED_TRACE(c.name);
        AlleleFreqs alleleFreqs;
        HaploFreqs haploFreqs;
        alleleProbs(c.sequences, alleleFreqs);
        haploProbs(c.sequences, haploFreqs);
        expectTable(alleleFreqs, c.alleleFreqs);
        expectTable(haploFreqs, c.haploFreqs);
    }
}

TEST(HaploProbs, SkipsPairsItCannotCount) {
    struct Case {
        const char* name;
        std::vector<std::string> sequences;
        HaploFreqs haploFreqs;
    };
    const std::vector<Case> cases = {
        // "0N" counts nothing, "01" one 01 pair; n = 2.
        {"a pair with N", {"0N", "01"}, {{1.0 / 6, 2.0 / 6, 1.0 / 6, 1.0 / 6}}},
        // The short sequence has no pair at (1,2); "011" gives 01 and 11.
        {"a shorter later sequence", {"011", "0"},
         {{1.0 / 6, 2.0 / 6, 1.0 / 6, 1.0 / 6}, {1.0 / 6, 1.0 / 6, 1.0 / 6, 2.0 / 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureConsole capture;
        HaploFreqs haploFreqs;
        haploProbs(c.sequences, haploFreqs);
        expectTable(haploFreqs, c.haploFreqs);
        EXPECT_EQ(capture.text(), "");
    }
}

struct ErrorCase {
    const char* name;
    bool allele;  // alleleProbs, else haploProbs
    std::vector<std::string> sequences;
    std::string console;  // one line
    std::string error;    // empty: the same as the console line
};

TEST(FrequencyEstimates, Errors) {
    const std::vector<ErrorCase> cases = {
        {"N stops alleleProbs", true, {"00", "0N"}, "Improper allele type"},
        {"a carriage return is not an allele", true, {"01\r"}, "Improper allele type"},
        // The bad allele comes first, before the short sequence is reached.
        {"bad allele before a short sequence", true, {"N0", "0"}, "Improper allele type"},
        {"a shorter later sequence", true, {"01", "01", "1"},
         "Sequence 3 has 1 markers, fewer than the 2 of the first sequence",
         "Sequences too short to estimate allele frequencies"},
        {"no sequences, alleles", true, {}, "No sequences to estimate allele frequencies from"},
        {"no sequences, pairs", false, {}, "No sequences to estimate haplotype frequencies from"},
        {"empty first sequence, alleles", true, {"", "01"},
         "The sequences are empty; there are no markers"},
        {"empty first sequence, pairs", false, {""},
         "The sequences are empty; there are no markers"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureConsole capture;
        AlleleFreqs alleles;
        HaploFreqs pairs;
        expectError(
            [&] {
                if (c.allele)
                    alleleProbs(c.sequences, alleles);
                else
                    haploProbs(c.sequences, pairs);
            },
            c.error.empty() ? c.console : c.error);
        EXPECT_EQ(capture.text(), c.console + "\n");
    }
}

}  // namespace

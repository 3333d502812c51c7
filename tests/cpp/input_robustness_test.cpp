// Every input reader takes arbitrary bytes: it either succeeds with a result
// that keeps its promises or raises the core's error; nothing else escapes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/error.h"
#include "helpers.h"
#include "input/frequencies.h"
#include "input/sequences.h"
#include "input/weights.h"
#include "proposals/update_types.h"

namespace {

// Taken from the program's own table, so the reader is given the real number of update types and
// not a copy that could drift from it.
const int kTypeCount = static_cast<int>(updateTypeTable().size());

// Junk weighted towards the characters the readers give a meaning to, so that
// near-valid inputs are common, with a share of arbitrary bytes.
std::vector<std::string> junkInputs() {
    // The explicit length 4 keeps the zero bytes, since a plain literal would end at the first
    // one. 1e999 lies beyond the largest double (about 1.8e308), so it tests overflow in both
    // signs and in several places.
    std::vector<std::string> inputs = {
        "",
        std::string("\0\0\n\0", 4),
        "\xff\xfe\x80\n\x01\x02",
        "1e999",
        "-1e999 1e999\n",
        "1 2 1e999 3",
        "0.5 1e999\n0.5 2\n",
        std::string(100000, '9'),
        std::string(1000000, '0') + "\n" + std::string(1000000, '1'),
        "0x1p3 nan inf -inf\n",
        "\r\r\r\n\n\r",
        "0.5 7\n0.5 3",
    };
    // The fixed seed makes repeated calls return the same list within a build, so a failing input
    // comes back on the next run.
    std::mt19937 gen(20240611);
    const std::string meaningful = "01\n\r \t.-+eE9N";
    std::uniform_int_distribution<int> length(0, 200), pick(0, 3), any(0, 255),
        which(0, static_cast<int>(meaningful.size()) - 1);
    for (int k = 0; k < 300; ++k) {
        std::string s(length(gen), ' ');
        // pick gives 0 to 3, so about a quarter of the characters are arbitrary bytes and the rest
        // come from the meaningful set.
        for (char& ch : s)
            ch = pick(gen) == 0 ? static_cast<char>(any(gen)) : meaningful[which(gen)];
        inputs.push_back(s);
    }
    return inputs;
}

// A final newline adds no extra line, but an empty line in the middle is kept: "a\n\nb\n" gives
// "a", "" and "b". Carriage returns stay in the lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

template <class F>
bool succeeds(F f) {
    // Only the core's error counts as a refusal. Any other exception passes through and fails the
    // test, which is how stray exceptions are caught.
    try {
        f();
        return true;
    } catch (const ZorezaveError&) {
        return false;
    }
}

TEST(InputRobustness, SequenceReader) {
    for (const std::string& input : junkInputs()) {
        CaptureConsole capture;
        std::istringstream in(input);
        std::vector<std::string> sequences;
        if (!succeeds([&] { readSeq(in, sequences); })) continue;
        for (const std::string& s : sequences) {
            EXPECT_FALSE(s.empty());
            // Accepted data must be rectangular, because one length has to serve as the marker
            // count for all sequences.
            EXPECT_EQ(s.size(), sequences[0].size());
        }
    }
}

TEST(InputRobustness, LocationReader) {
    for (const std::string& input : junkInputs()) {
        for (std::size_t markers = 0; markers <= 4; ++markers) {
            CaptureConsole capture;
            std::istringstream in(input);
            std::vector<double> locations(markers, 0.0);
            if (!succeeds([&] { readDist(in, locations); })) continue;
            ASSERT_EQ(locations.size(), markers);
            for (std::size_t k = 0; k < markers; ++k) {
                EXPECT_TRUE(std::isfinite(locations[k]));
                // Stream extraction stores the largest double when a value overflows, so finding
                // it here would mean that an input such as 1e999 had been taken as a location.
                EXPECT_NE(std::fabs(locations[k]), std::numeric_limits<double>::max());
                if (k > 0) EXPECT_LE(locations[k - 1], locations[k]);
            }
        }
    }
}

TEST(InputRobustness, WeightsReader) {
    // The process id keeps test processes running at the same time from overwriting each other's
    // file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("zorezave_junk_weights_" + std::to_string(getpid()) + ".txt");
    int accepted = 0;
    for (const std::string& input : junkInputs()) {
        // The temporary stream is closed at the end of this statement, so the bytes are on file
        // before the reader opens it. Binary mode keeps line ends as they are.
        std::ofstream(path, std::ios::binary) << input;
        CaptureConsole capture;
        std::vector<double> weights;
        std::vector<std::vector<int>> updateTypes;
        int useDictionary = 0;
        if (!succeeds([&] { readWeights(weights, updateTypes, path.string(), 'h', useDictionary, kTypeCount); }))
            continue;
        // Counting the accepted inputs guards against a reader that refuses everything, which
        // would pass the checks below without running them.
        ++accepted;
        ASSERT_EQ(weights.size(), updateTypes.size());
        double sum = 0;
        for (std::size_t k = 0; k < weights.size(); ++k) {
            EXPECT_TRUE(std::isfinite(weights[k]) && weights[k] >= 0);
            EXPECT_FALSE(updateTypes[k].empty());
            sum += weights[k];
        }
        EXPECT_NEAR(sum, 1.0, 1e-7);
    }
    std::filesystem::remove(path);
    EXPECT_GE(accepted, 1);  // "0.5 7\n0.5 3" at least
}

TEST(InputRobustness, FrequencyEstimates) {
    int accepted = 0;
    for (const std::string& input : junkInputs()) {
        const std::vector<std::string> sequences = splitLines(input);
        CaptureConsole capture;
        AlleleFreqs alleleFreqs;
        HaploFreqs haploFreqs;
        const bool alleles = succeeds([&] { alleleProbs(sequences, alleleFreqs); });
        const bool pairs = succeeds([&] { haploProbs(sequences, haploFreqs); });
        if (!sequences.empty() && !sequences[0].empty()) {
            EXPECT_TRUE(pairs);  // only alleleProbs checks the characters
            // Frequencies belong to pairs of neighbouring markers, so n markers give n - 1
            // entries: a line of four characters gives three.
            EXPECT_EQ(haploFreqs.size(), sequences[0].size() - 1);
        }
        if (!alleles) continue;
        ++accepted;
        ASSERT_EQ(alleleFreqs.size(), sequences[0].size());
        for (const std::vector<double>& row : alleleFreqs)
            EXPECT_NEAR(row[0] + row[1], 1.0, 1e-12);
    }
    EXPECT_GE(accepted, 1);  // the long line of zeros at least
}

}  // namespace

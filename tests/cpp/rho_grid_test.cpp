// The rho grid file reader, and what a run does with a grid: the set-up's
// refusals, the start at the nearest point, the prior in the trace and the
// tallies of update type 8.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "chain_harness.h"
#include "helpers.h"
#include "input/frequencies.h"
#include "input/rho_grid.h"
#include "model/probability.h"

namespace fs = std::filesystem;

namespace {

// Each case reads a grid from a string, so no file is involved. Weights are divided by their sum:
// 1, 2 and 1 sum to 4 and come out as 0.25, 0.5 and 0.25, while the rho values are left as
// written.
TEST(ReadRhoGrid, ReadsValuesAndNormalisesTheWeights) {
    struct Case {
        const char* text;
        std::vector<double> grid, weights;
    };
    const Case cases[] = {
        {"0.5 1\n1 2\n2 1\n", {0.5, 1, 2}, {0.25, 0.5, 0.25}},
        // Blank lines, Windows line ends and no final line end.
        {"\n0.01 3\r\n\n  5e-1\t1\r\n\n", {0.01, 0.5}, {0.75, 0.25}},
        // Already normalised weights stay as they are.
        {"1 0.2\n2 0.8", {1, 2}, {0.2, 0.8}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        // The vectors start with a leftover 9, so the comparisons below also prove that the reader
        // replaces old content instead of appending to it.
        std::vector<double> grid{9}, weights{9};
        CaptureConsole console;
        readRhoGrid(in, grid, weights, "g.txt");
        // The values are only converted from text and must match exactly; the weights have gone
        // through a division and get a tolerance.
        EXPECT_EQ(grid, c.grid) << c.text;
        // A size mismatch has to stop the test here, because the loop below indexes both vectors
        // with the same k.
        ASSERT_EQ(weights.size(), c.weights.size()) << c.text;
        for (std::size_t k = 0; k < weights.size(); ++k)
            EXPECT_NEAR(weights[k], c.weights[k], 1e-15) << c.text;
        // A good file is read silently; listing the grid is left to printRhoGrid.
        EXPECT_EQ(console.text(), "");
    }
    CaptureConsole console;
    printRhoGrid({0.5, 2}, {0.25, 0.75});
    EXPECT_EQ(console.text(), "Rho grid (value, prior weight)\n\t\t0.5\t0.25\n\t\t2\t0.75\n\n");
}

TEST(ReadRhoGrid, RefusesBadFilesWithTheLineAtFault) {
    const std::string line = "The rho grid file has a line that is not a rho value and a weight.";
    const std::string value = "The rho grid values must be positive and strictly increasing.";
    const std::string weight = "The rho grid weights must be positive.";
    const std::string size = "The rho grid needs at least two points.";
    // The console field leaves out the "ERROR: " in front and the line end behind, which the
    // comparison in the loop adds.
    struct Case {
        const char* text;
        std::string console, error;
    };
    // Some cases sit at the limits of a double. Two weights of 1e308 are each valid, but their sum
    // of 2e308 overflows. 1e-320 is still above zero, but its share beside 1e10 would be about
    // 1e-330, which rounds to 0 and would give a log weight of minus infinity. 1.0000001 is
    // greater than 1, yet both print as 1 in six significant digits.
    const Case cases[] = {
        {"0.5 1\n1\n", "Line 2 of the rho grid file g.txt holds 1 field; each line needs a rho "
                       "value and its prior weight.", line},
        {"0.5 1 3\n1 1\n", "Line 1 of the rho grid file g.txt holds 3 fields; each line needs a "
                           "rho value and its prior weight.", line},
        {"abc 1\n1 1\n", "Line 1 of the rho grid file g.txt: its rho value \"abc\" is not a number.",
         line},
        {"nan 1\n1 1\n", "Line 1 of the rho grid file g.txt: its rho value \"nan\" is not a number.",
         line},
        {"0.5 1\n1 0x2\n", "Line 2 of the rho grid file g.txt: its weight \"0x2\" is not a number.",
         line},
        {"0.5 1e999\n1 1\n",
         "Line 1 of the rho grid file g.txt: its weight \"1e999\" is out of range.", line},
        {"0 1\n1 1\n", "Line 1 of the rho grid file g.txt: the rho value 0 is not positive.", value},
        {"-2 1\n1 1\n", "Line 1 of the rho grid file g.txt: the rho value -2 is not positive.",
         value},
        {"1 1\n0.5 1\n", "Line 2 of the rho grid file g.txt: the rho value 0.5 does not exceed the "
                         "one before it (1); the values must be strictly increasing.", value},
        {"1 1\n\n1.0 1\n", "Line 3 of the rho grid file g.txt: the rho value 1.0 does not exceed "
                           "the one before it (1); the values must be strictly increasing.",
         value},
        {"1 1\n1.0000001 1\n",
         "Line 2 of the rho grid file g.txt: the rho values 1 and 1.0000001 are the same in six "
         "significant digits, which is all the samples file keeps.", value},
        {"0.5 0\n1 1\n", "Line 1 of the rho grid file g.txt: the weight 0 is not positive.", weight},
        {"0.5 1\n1 -3\n", "Line 2 of the rho grid file g.txt: the weight -3 is not positive.",
         weight},
        {"0.5 1e308\n1 1e308\n",
         "The weights of the rho grid file g.txt sum beyond the range of a double; scale them "
         "down.", weight},
        {"0.5 1e-320\n1 1e10\n",
         "The weight of rho 0.5 in the rho grid file g.txt is too small beside the others to be "
         "held as a share of them.", weight},
        {"0.5 1\n", "The rho grid file g.txt holds 1 point; the grid update moves between "
                    "neighbouring points and needs at least two.", size},
        {"\n \n", "The rho grid file g.txt holds 0 points; the grid update moves between "
                  "neighbouring points and needs at least two.", size},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        std::vector<double> grid, weights;
        CaptureConsole console;
        expectError([&] { readRhoGrid(in, grid, weights, "g.txt"); }, c.error, c.text);
        // The whole console text is compared, so a second message or any partial listing of the
        // grid would fail the case.
        EXPECT_EQ(console.text(), "ERROR: " + c.console + "\n") << c.text;
    }
}

// A run on three leaves whose starting tree is read from a file, so that
// only the update types of the weights change the state.
class RhoGridRunTest : public ::testing::Test {
public:
    // Sets up a complete input that korvane accepts, so that each test changes only the part it is
    // about. Files written again by a test must be in place before korvane is called.
    void SetUp() override {
        // The directory carries the name of the running test, so tests of this fixture that run at
        // the same time in separate processes do not overwrite each other's files.
        dir = fs::temp_directory_path() /
              ("zorezave-rho-grid-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir);
        // Three sequences of two markers, matching the three leaves of the tree and the two
        // locations below; the focal point 100 lies midway between 90 and 110.
        write("haps.txt", "01\n00\n11\n");
        write("locs.txt", "90 110");
        write("tree.txt", kThreeLeafTree);
        write("grid.txt", "1 1\n2 2\n4 1\n");
        // A line holds a probability and then one or more update types, so "0.5 2 8" would put two
        // types on one line.
        write("weights.txt", "0.5 3\n0.5 8\n");
        options.RunName = (dir / "run").string();
        options.DataFile = (dir / "haps.txt").string();
        options.LocationFile = (dir / "locs.txt").string();
        options.WeightFile = (dir / "weights.txt").string();
        options.RhoGridFile = (dir / "grid.txt").string();
        options.InitialTree = 1;
        options.InitialTreeFile = (dir / "tree.txt").string();
        options.FocalPoint = 100;
        // A fixed seed makes the run repeatable, which keeps the visit counts of the trace test
        // from varying between runs.
        options.Seed = 4;
        // Without burn-in and with a thinning of 1 every iteration is recorded. The trace test
        // needs this to match rows with iterations and to see each move.
        options.BurnIn = 0;
        options.Thinning = 1;
        // No iterations by default: such a run shows only the set-up and the start. Tests that
        // need a chain raise this.
        options.ChainLength = 0;
    }
    void TearDown() override { fs::remove_all(dir); }
    // Replaces any earlier content. The stream is a temporary that closes at the end of the
    // statement, so the text is on disk before a run opens the file.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
    }
    // Returns the lines of the samples file with the heading first, so iteration i is at index i.
    // If the file is missing the result is empty, which the caller's size check catches.
    std::vector<std::string> samples() {
        std::ifstream in(dir / "run_samples.out");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    fs::path dir;
    Options options;
};

TEST_F(RhoGridRunTest, RefusesRunsAGridDoesNotFit) {
    const std::string noGrid = "Update type 8 needs a rho grid, and no rho grid file was given.";
    const std::string both = "Update types 2 and 8 cannot share a run.";
    const std::string unused = "A rho grid needs update type 8 in the weights.";
    const std::string gamma =
        "A rho grid replaces the gamma prior of rho; ShapeRho and ScaleRho cannot be given with it.";
    // A shape or scale of -1 means that the option is not given; grid tells whether the run keeps
    // the rho grid file.
    struct Case {
        const char* weights;
        bool grid;
        double shape, scale;
        std::string error;
    };
    // Types are looked for anywhere on a line, so 8 is tried both alone and beside 2. Shape and
    // scale are tried one at a time, since either alone must be refused.
    const Case cases[] = {
        {"0.5 3\n0.5 8\n", false, -1, -1, noGrid},
        {"0.5 3\n0.5 2 8\n", false, -1, -1, noGrid},
        {"0.4 3\n0.3 2\n0.3 8\n", true, -1, -1, both},
        {"0.5 3\n0.5 8 2\n", true, -1, -1, both},
        {"0.5 3\n0.5 2\n", true, -1, -1, unused},
        // A line that is never drawn asks for nothing.
        {"1 3\n0 8\n", true, -1, -1, unused},
        {"0.5 3\n0.5 8\n", true, 2, -1, gamma},
        {"0.5 3\n0.5 8\n", true, -1, 0.5, gamma},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weights);
        write("weights.txt", c.weights);
        // Works on a copy, so that a cleared grid file or a set shape does not carry over into the
        // next case.
        Options o = options;
        if (!c.grid) o.RhoGridFile.clear();
        o.ShapeRho = c.shape;
        o.ScaleRho = c.scale;
        o.ChainLength = 10;
        CaptureConsole console;
        expectError([&] { korvane(o); }, c.error);
        // The refusal has to come before any output is announced or created. The file check relies
        // on no earlier run in this directory having got through, so these cases must stay ahead
        // of the accepted runs below.
        EXPECT_EQ(console.text().find("Output Files"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir / "run_samples.out"));
    }
    // Lines that are never drawn do not clash either way.
    for (const char* weights : {"0.5 3\n0.5 8\n0 2\n", "1 3\n0 8\n"}) {
        write("weights.txt", weights);
        Options o = options;
        // With type 8 at probability 0 a grid would be refused as unused, so this run goes without
        // one. The other set draws type 8 and keeps its grid.
        if (std::string(weights) == "1 3\n0 8\n") o.RhoGridFile.clear();
        CaptureConsole console;
        EXPECT_NO_THROW(korvane(o)) << weights;
    }
    // Puts usable weights back, so that the missing grid file is the only reason left to refuse
    // the run.
    write("weights.txt", "0.5 3\n0.5 8\n");
    options.RhoGridFile = (dir / "missing.txt").string();
    CaptureConsole console;
    expectError([&] { korvane(options); }, "The rho grid file cannot be opened.");
    EXPECT_NE(console.text().find("The rho grid file " + options.RhoGridFile + " cannot be opened."),
              std::string::npos);
}

// Nearest is meant in plain distance, not in ratio. 1.5 lies 0.5 from both 1 and 2 and goes to
// point 1, though by ratio it is closer to 2; 3.01 lies 1.01 from 2 and 0.99 from 4 and goes to
// point 3.
TEST_F(RhoGridRunTest, StartsAtTheNearestGridPoint) {
    // An initialRho of -1 means not given. Points count from 1, as in the console text, and given
    // is the requested value as printed there.
    struct Case {
        double initialRho;
        unsigned int point;
        std::string given;
    };
    // Grid 1, 2, 4; without an initial rho the start is the default 0.1.
    // A tie goes to the lower point.
    const Case cases[] = {
        {-1, 1, "0.1"}, {0, 1, "0"},   {1.5, 1, "1.5"},  {1.6, 2, "1.6"},
        {2, 2, "2"},    {3, 2, "3"},   {3.01, 3, "3.01"}, {100, 3, "100"},
    };
    // Must hold the same values as the grid.txt written in SetUp.
    const double grid[] = {1, 2, 4};
    for (const Case& c : cases) {
        Options o = options;
        o.InitialRho = c.initialRho;
        CaptureConsole console;
        const runOut result = korvane(o);
        const std::string expected = "\t\tInitial Rho: " + number(grid[c.point - 1]) +
                                     "\n\t\tRho starts at grid point " +
                                     std::to_string(c.point) + " of 3, the one nearest to " +
                                     c.given + "\n";
        EXPECT_NE(console.text().find(expected), std::string::npos)
            << c.initialRho << "\n" << console.text();
        EXPECT_EQ(result.rhoGrid, (std::vector<double>{1, 2, 4}));
        EXPECT_EQ(result.rhoGridWeights, (std::vector<double>{0.25, 0.5, 0.25}));
        // The chain length is still 0, so placing rho on the grid must not count as a proposal.
        EXPECT_EQ(result.rhoGridAttempts, 0);
    }
}

// Only type 8 runs: the tree and theta stay as read, so every recorded log
// posterior must be the genealogy's terms at the recorded rho plus the log
// weight of its grid point, where a gamma prior would add its own density;
// and every change of the recorded rho is one accepted proposal.
TEST_F(RhoGridRunTest, TraceUsesTheGridWeightsAndTallyCountsMoves) {
    write("weights.txt", "1 8\n");
    // The weights sum to 8 and become 0.375, 0.125 and 0.5. The lightest point is in the middle,
    // and since moves go between neighbours the chain must pass through it to get from one end to
    // the other.
    write("grid.txt", "0.05 3\n0.2 1\n0.5 4\n");
    options.InitialTheta = 1.3;
    options.MinTheta = 0.1;
    options.MaxTheta = 10;
    // Exactly the third grid point, so the start is not shifted. The variable previous below
    // begins at the same 0.5, or the first move would be miscounted.
    options.InitialRho = 0.5;
    options.ChainLength = 3000;
    CaptureConsole console;
    const runOut result = korvane(options);
    const std::vector<double> grid = {0.05, 0.2, 0.5}, weights = {0.375, 0.125, 0.5};

    // Builds the run's state a second time from the same tree text, sequences and locations, so
    // that the expected values do not come from the run. The nodes point into this tree, which
    // must outlive them.
    TreeOwner tree = treeFromText(kThreeLeafTree);
    const std::vector<treeNode*> nodes = indexTree(tree.get(), 3);
    AlleleFreqs alleleFreqs;
    HaploFreqs haploFreqs;
    alleleProbs({"01", "00", "11"}, alleleFreqs);
    haploProbs({"01", "00", "11"}, haploFreqs);
    const std::vector<int> flank = {0, 1};
    const std::vector<double> locations = {90, 110};

    const std::vector<std::string> lines = samples();
    // One heading and 3000 rows. Both sizes are asserted because the loop indexes the lines and
    // the log posteriors without further checks.
    ASSERT_EQ(lines.size(), 3001u);
    ASSERT_EQ(result.postProb.logProb.size(), 3000u);
    std::vector<int> visits(3, 0);
    // A double, so that the rate in the report below is not cut off by integer division.
    double moves = 0, previous = 0.5;
    for (std::size_t i = 0; i < 3000; ++i) {
        std::istringstream fields(lines[i + 1]);
        unsigned int iteration;
        double theta, rho;
        fields >> iteration >> theta >> rho;
        ASSERT_EQ(iteration, i + 1);
        // Comparing doubles for equality works here because 0.05, 0.2 and 0.5 print in full in the
        // samples file and read back as the same doubles. If nothing matches, k ends at 3 and the
        // assertion stops the test before visits is indexed.
        std::size_t k = 0;
        while (k < grid.size() && grid[k] != rho) ++k;
        ASSERT_LT(k, grid.size()) << "rho " << rho << " is not a grid point";
        ++visits[k];
        if (rho != previous) ++moves;
        previous = rho;
        // This function includes a gamma prior, so its log density is subtracted again and the log
        // weight put in its place, for example ln 0.5 = -0.693 at rho 0.5. The shape 1.0 and scale
        // 0.1 cancel out, provided both calls use the same pair.
        const double withGamma = probAll_relative(nodes, rho, 1.3, flank, locations, 100,
                                                  alleleFreqs, haploFreqs, 1.0, 0.1);
        const double expected =
            withGamma - std::log(probGamma(rho, 1.0, 0.1)) + std::log(weights[k]);
        EXPECT_NEAR(result.postProb.logProb[i], expected, 1e-9) << "iteration " << i + 1;
    }
    // A chain stuck at one point would pass the checks above without testing the other weights.
    for (int v : visits) EXPECT_GT(v, 100);
    EXPECT_EQ(result.rhoGridAttempts, 3000);
    EXPECT_EQ(result.rhoGridAccepted, moves);
    // Type 8 stays out of the acceptance report.
    EXPECT_EQ(result.accept.type, (std::vector<int>{1, 2, 3, 4, 5}));
    std::ostringstream report;
    report << "Rho grid update (type 8): " << moves << " of 3000 proposals accepted (rate "
           << moves / 3000 << ")\n";
    EXPECT_NE(console.text().find("Completed iterations in "), std::string::npos);
    EXPECT_NE(console.text().find(report.str()), std::string::npos);
}

}  // namespace

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/interrupt.h"
#include "driver/options.h"
#include "helpers.h"

namespace fs = std::filesystem;

namespace {

class KorvaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("zorezave-korvane-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        write("haps.txt", "0011\n0111\n1100\n1000\n0011\n1110\n");
        write("locs.txt", "10 20 30 40");
        write("weights.txt", "0.2 1\n0.2 2\n0.6 3\n");
        options.RunName = (dir / "run").string();
        options.DataFile = (dir / "haps.txt").string();
        options.LocationFile = (dir / "locs.txt").string();
        options.WeightFile = (dir / "weights.txt").string();
        options.FocalPoint = 25;
        options.Seed = 3;
        options.BurnIn = 0;
        options.Thinning = 50;
        options.ChainLength = 1000;
    }
    void TearDown() override {
        setInterruptCheck(nullptr);
        fs::remove_all(dir);
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
    }
    std::vector<std::string> lines(const std::string& name) {
        std::ifstream in(dir / name);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    fs::path dir;
    Options options;
};

TEST_F(KorvaneTest, InterruptEndsTheRunCleanlyWithItsResults) {
    CaptureConsole console;
    int polls = 0;
    setInterruptCheck([&polls] { return ++polls < 0; });
    Options setUpOnly = options;
    setUpOnly.ChainLength = 0;
    korvane(setUpOnly);
    const int setUpPolls = polls;
    ASSERT_GT(setUpPolls, 0);
    // The chain polls every 100 iterations; stop at the third.
    polls = 0;
    setInterruptCheck([&polls, setUpPolls] { return ++polls == setUpPolls + 3; });
    const runOut result = korvane(options);
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(result.stoppedAt, 300u);
    EXPECT_EQ(result.postProb.iteration, (std::vector<int>{50, 100, 150, 200, 250, 300}));
    EXPECT_EQ(result.accept.total.size(), 5u);
    double attempts = 0;
    for (double t : result.accept.total) attempts += t;
    EXPECT_EQ(attempts, 300);
    EXPECT_EQ(lines("run_samples.out").size(), 7u);
    EXPECT_FALSE(lines("run_lasttree.out").empty());
    EXPECT_EQ(rng, nullptr);
}

TEST_F(KorvaneTest, InterruptWhileBuildingTheStartingTreeFreesEverything) {
    int polls = 0;
    setInterruptCheck([&polls] { return ++polls == 3; });
    CaptureConsole console;
    EXPECT_THROW(korvane(options), RunInterrupted);
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(rng, nullptr);
}

TEST_F(KorvaneTest, ErrorsInTheLoopStillReleaseTheRun) {
    write("weights.txt", "0.5 3\n0.5 9\n");
    CaptureConsole console;
    EXPECT_THROW(korvane(options), ZorezaveError);
    EXPECT_EQ(rng, nullptr);
    EXPECT_EQ(lines("run_samples.out").front(), "i theta rho");
}

TEST_F(KorvaneTest, WeightsTheDrawCannotUseAreRefusedBeforeTheChain) {
    struct Case {
        const char* weights;
        std::string error;
    };
    const Case cases[] = {
        {"0.5 1\n0.49999995 3\n", "ERROR: weights do not sum to 1"},
        {"1 3 8\n", "Update type 8 needs a rho grid, which cannot be given yet."},
    };
    for (const Case& c : cases) {
        write("weights.txt", c.weights);
        CaptureConsole console;
        expectError([&] { korvane(options); }, c.error, c.weights);
        EXPECT_FALSE(fs::exists(dir / "run_samples.out")) << c.weights;
    }
}

TEST_F(KorvaneTest, UncreatableOutputFileIsNamed) {
    options.RunName = (dir / "missing" / "run").string();
    CaptureConsole console;
    try {
        korvane(options);
        FAIL() << "no error";
    } catch (const ZorezaveError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The output file " + (dir / "missing" / "run_firsttree.out").string() +
                      " cannot be created.");
    }
}

TEST_F(KorvaneTest, CheckpointsRewriteTheLastTree) {
    options.ChainLength = 2000;
    CaptureConsole console;
    const runOut result = korvane(options);
    EXPECT_FALSE(result.interrupted);
    EXPECT_EQ(result.postProb.iteration.size(), 40u);
    const std::string text = console.text();
    EXPECT_NE(text.find("Iteration: 1000\n"), std::string::npos);
    EXPECT_NE(text.find("Iteration: 2000\n"), std::string::npos);
    TreeOwner last = [&] {
        std::ifstream in(dir / "run_lasttree.out");
        return readInitialTree(in);
    }();
    EXPECT_EQ(indexTree(last.get(), 6).size(), 11u);
}

}  // namespace

/*
 * Runs whole chains on small data sets in a temporary folder and compares the returned result, the
 * console text and the output files with one another. The fixture supplies working inputs and
 * options, which the tests then change or spoil. Many tests install an interrupt check, a callback
 * the run polls, to count polls, stop the run or throw from inside it. Trouble during set-up has
 * to leave korvane as an exception, while trouble inside the chain has to come back in the result,
 * with the iterations done so far and a last tree that can be read again. The interrupt check
 * outlives a run, so it is cleared after every test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "base/error.h"
#include "base/interrupt.h"
#include "driver/options.h"
#include "helpers.h"

namespace fs = std::filesystem;

namespace {

// The members are public because the case tables hold lambdas that take a KorvaneTest&, and
// protected members could not be reached through a reference to the base class.
class KorvaneTest : public ::testing::Test {
public:
    // Also called by hand between the cases of a table. It restores the options and rewrites the
    // three default inputs but does not empty the folder: files added by an earlier case stay, and
    // the fresh options no longer name them.
    void SetUp() override {
        options = Options{};
        dir = fs::temp_directory_path() /
              ("zorezave-korvane-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        // Six haplotypes of four markers. A binary tree with 6 leaves has 2 * 6 - 1 = 11 nodes,
        // the number the tests expect when they read a last tree back.
        write("haps.txt", "0011\n0111\n1100\n1000\n0011\n1110\n");
        write("locs.txt", "10 20 30 40");
        write("weights.txt", "0.2 1\n0.2 2\n0.6 3\n");
        options.RunName = (dir / "run").string();
        options.DataFile = (dir / "haps.txt").string();
        options.LocationFile = (dir / "locs.txt").string();
        options.WeightFile = (dir / "weights.txt").string();
        options.FocalPoint = 25;
        options.Seed = 3;
        // Without burn-in and with thinning 50, the 1000 iterations are recorded at 50, 100 and so
        // on up to 1000. Expected record counts below follow from these values unless a test
        // overrides them.
        options.BurnIn = 0;
        options.Thinning = 50;
        options.ChainLength = 1000;
    }
    void TearDown() override {
        // The installed checks capture local variables of the test body by reference. Those are
        // gone by now, so a check left in place would touch dead variables at the next poll.
        setInterruptCheck(nullptr);
        fs::remove_all(dir);
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
    }
    // A file that cannot be opened gives an empty list, so a non-empty result shows both that the
    // file exists and that it has content.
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
    // The count is never negative, so this check counts polls without ever asking for a stop.
    setInterruptCheck([&polls] { return ++polls < 0; });
    Options setUpOnly = options;
    // A chain of length 0 polls during set-up only. Its count lets the second run place its
    // interrupt relative to the start of the chain, however many polls set-up takes.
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
    // Stopping at 300 still keeps the record due at 300 itself, so there are 300 / 50 = 6 records;
    // the samples file adds a header line, giving 7.
    EXPECT_EQ(result.postProb.iteration, (std::vector<int>{50, 100, 150, 200, 250, 300}));
    EXPECT_EQ(result.accept.total.size(), 5u);
    double attempts = 0;
    for (double t : result.accept.total) attempts += t;
    // The attempts over all update types add up to the iterations run, so the iteration at which
    // the stop came is counted too.
    EXPECT_EQ(attempts, 300);
    EXPECT_EQ(lines("run_samples.out").size(), 7u);
    EXPECT_FALSE(lines("run_lasttree.out").empty());
    // The generator must have been released by the time the run returns, on this early exit as on
    // a normal one.
    EXPECT_EQ(rng, nullptr);
}

TEST_F(KorvaneTest, InterruptWhileBuildingTheStartingTreeFreesEverything) {
    int polls = 0;
    // The third poll comes before the chain has started, so there are no results to hand back and
    // the interrupt leaves korvane as an exception.
    setInterruptCheck([&polls] { return ++polls == 3; });
    CaptureConsole console;
    EXPECT_THROW(korvane(options), RunInterrupted);
    // The count stays at 3 only if nothing polls again after the check has answered true.
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(rng, nullptr);
}

TEST_F(KorvaneTest, ErrorsInTheLoopEndTheRunWithItsResultsAndLastTree) {
    CaptureConsole console;
    int polls = 0;
    setInterruptCheck([&polls] { return ++polls < 0; });
    Options setUpOnly = options;
    setUpOnly.ChainLength = 0;
    korvane(setUpOnly);
    // An error raised at the chain's first poll, iteration 100.
    const int setUpPolls = polls;
    polls = 0;
    // Polls up to the set-up count pass, so the first one inside the chain throws. The error comes
    // from within the callback, and the run has to turn it into a failure text in its result.
    setInterruptCheck([&polls, setUpPolls]() -> bool {
        if (++polls > setUpPolls) throw ZorezaveError("raised in the loop");
        return false;
    });
    const runOut result = korvane(options);
    EXPECT_EQ(result.failure, "raised in the loop");
    EXPECT_FALSE(result.outputFailure);
    EXPECT_FALSE(result.interrupted);
    EXPECT_EQ(result.stoppedAt, 100u);
    EXPECT_EQ(result.postProb.iteration, (std::vector<int>{50, 100}));
    double attempts = 0;
    for (double t : result.accept.total) attempts += t;
    EXPECT_EQ(attempts, 100);
    EXPECT_EQ(rng, nullptr);
    EXPECT_EQ(lines("run_samples.out").size(), 3u);  // header, 50 and 100
    // Before the first checkpoint: the tree of iteration 100 is written all
    // the same, in place of the start.
    EXPECT_NE(lines("run_lasttree.out"), lines("run_firsttree.out"));
    std::ifstream last(dir / "run_lasttree.out");
    CaptureConsole quiet;
    TreeOwner lastTree = readInitialTree(last);
    // indexTree makes 11 slots for 6 leaves; reading the file and walking the tree show that it is
    // a complete genealogy and not a cut-off one.
    EXPECT_EQ(indexTree(lastTree.get(), 6).size(), 11u);
}

// An extreme prior pulls rho below the smallest normal double, where its
// proposal density overflows: a numerical failure part-way that ends the
// run as a failed write does, with a last tree to go on from.
TEST_F(KorvaneTest, RhoDrivenBelowTheDoublesEndsTheRunWithALastTree) {
    // All the weight is on update type 2, the one that moves rho, so every iteration proposes a
    // new rho and the drift downwards is quick.
    write("weights.txt", "1 2\n");
    options.ShapeRho = 0.001;
    options.ScaleRho = 1e-300;
    // The start is only about 450 times the smallest normal double, 2.2e-308, so the chain has a
    // short way to fall before the density fails.
    options.InitialRho = 1e-305;
    options.Thinning = 1;
    options.ChainLength = 100000;
    CaptureConsole console;
    const runOut result = korvane(options);
    const std::string text = "ERROR: Probability of proposed rho is infinity or 0";
    ASSERT_EQ(result.failure, text);
    EXPECT_FALSE(result.outputFailure);
    EXPECT_GT(result.stoppedAt, 1u);
    EXPECT_LT(result.stoppedAt, 100000u);
    EXPECT_NE(console.text().find(text + "\n\n\nCompleted iterations in "), std::string::npos);
    // With thinning 1 every completed iteration is recorded, but the failing one is not. Its
    // attempt is still counted: a stop at 500 would give 499 records and 500 attempts.
    EXPECT_EQ(result.postProb.iteration.size(), result.stoppedAt - 1);
    double attempts = 0;
    for (double t : result.accept.total) attempts += t;
    EXPECT_EQ(attempts, result.stoppedAt);
    std::ifstream last(dir / "run_lasttree.out");
    CaptureConsole quiet;
    TreeOwner lastTree = readInitialTree(last);
    EXPECT_EQ(indexTree(lastTree.get(), 6).size(), 11u);
    EXPECT_EQ(rng, nullptr);
}

// The acceptance table counts every iteration run, whether or not the last
// ones were recorded or checkpointed.
TEST_F(KorvaneTest, AcceptanceTableCountsEveryIteration) {
    struct Case {
        int chainLength, burnIn, thinning;
    };
    // The first case runs 999 iterations past its last record, the second ends before any record
    // is due, the third is almost all burn-in, and the last ends exactly on a record.
    const Case cases[] = {{1999, 0, 1000}, {999, 0, 1000}, {1500, 1400, 7}, {2000, 0, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chainLength) + " iterations, thinning " +
                     std::to_string(c.thinning));
        options.ChainLength = c.chainLength;
        options.BurnIn = c.burnIn;
        options.Thinning = c.thinning;
        CaptureConsole console;
        const runOut result = korvane(options);
        // An assertion and not an expectation, because the loop below indexes five entries.
        ASSERT_EQ(result.accept.total.size(), 5u);
        double attempts = 0;
        for (double t : result.accept.total) attempts += t;
        EXPECT_EQ(attempts, c.chainLength);
        for (std::size_t k = 0; k < 5; ++k) EXPECT_LE(result.accept.accepted[k], result.accept.total[k]);
    }
}

// Each case spoils one input or option; the run must stop at set-up with
// the message that says what is wrong, and leave no output file behind.
TEST_F(KorvaneTest, SetUpRefusalsSayWhyAndLeaveNoFiles) {
    struct Case {
        const char* name;
        std::function<void(KorvaneTest&, Options&)> spoil;
        std::string error;  // "{dir}" stands for the test folder
    };
    const std::vector<Case> cases = {
        {"locations beyond the double range",
         [](KorvaneTest& t, Options& o) {
             // The span is 1.7e308 + 1.7e308 = 3.4e308, above the largest double, so it becomes
             // infinite although each location is finite.
             t.write("locs.txt", "-1.7e308 0 1 1.7e308");
             o.FocalPoint = 0;
         },
         "Minimum Theta is inf, derived from the span of the marker locations (inf); it must be "
         "a finite number."},
        {"a given theta with an infinite derived bound",
         [](KorvaneTest& t, Options& o) {
             t.write("locs.txt", "-1.7e308 0 1 1.7e308");
             o.FocalPoint = 0;
             // With the starting and minimum theta given, the derived maximum is the bound left to
             // be refused.
             o.InitialTheta = 1;
             o.MinTheta = 0.1;
         },
         "Maximum Theta is inf, derived from the span of the marker locations (inf); it must be "
         "a finite number."},
        {"a rho prior mean beyond the double range",
         [](KorvaneTest&, Options& o) {
             // Each factor is finite, but their product 1e400 is not.
             o.ShapeRho = 1e200;
             o.ScaleRho = 1e200;
         },
         "The mean of the rho prior (shape times scale) is inf; it must be a finite number."},
        {"a rho prior that is NaN everywhere", [](KorvaneTest&, Options& o) { o.ShapeRho = 1e308; },
         "The rho prior (gamma, shape 1e+308, scale 0.1) has the log density NaN at the starting "
         "rho 1e+307; it must be finite there."},
        {"a rho prior that is 0 at the starting rho",
         [](KorvaneTest& t, Options& o) {
             // Leaves out update type 2; otherwise a starting rho of 0 would be refused because
             // that update could not move it, and the prior would not be what is reported.
             t.write("weights.txt", "0.5 1\n0.5 3\n");
             o.InitialRho = 0;
             o.ShapeRho = 2;
         },
         "The rho prior (gamma, shape 2, scale 0.1) has the log density -inf at the starting rho "
         "0; it must be finite there."},
        {"rho 0 with the rho update", [](KorvaneTest&, Options& o) { o.InitialRho = 0; },
         "Initial Rho is 0, so update type 2 could never move it."},
        // The gamma density is taken as 0 at 0, so the trace would be -inf.
        {"rho 0 without the rho update",
         [](KorvaneTest& t, Options& o) {
             t.write("weights.txt", "0.5 1\n0.5 3\n");
             o.InitialRho = 0;
         },
         "The rho prior (gamma, shape 1, scale 0.1) has the log density -inf at the starting rho "
         "0; it must be finite there."},
        {"theta too small for any mutation",
         [](KorvaneTest&, Options& o) {
             o.InitialTheta = 1e-30;
             // The minimum is lowered along with the start, so that the start stays above it and
             // the likelihood is what fails.
             o.MinTheta = 1e-31;
         },
         "Initial Theta 1e-30 is too small: the sequences of the starting genealogy have "
         "probability 0 at this theta."},
        // No theta helps: the product over the markers leaves double precision.
        {"a haplotype frequency too small for any theta",
         [](KorvaneTest& t, Options& o) {
             t.write("genos.txt", "0 1 2 1\n1 1 0 2\n2 1 1 0\n");
             // Three rows for the three pairs of neighbouring markers. 4.9e-324 is the smallest
             // positive double, so multiplying it by a factor below one half gives 0 whatever
             // theta is.
             t.write("freqs.txt", "4.9e-324 4.9e-324 4.9e-324 1\n0.25 0.25 0.25 0.25\n"
                                  "0.25 0.25 0.25 0.25");
             o.DataType = 'g';
             o.DataFile = (t.dir / "genos.txt").string();
             o.HaploFreqFile = (t.dir / "freqs.txt").string();
         },
         "The sequences of the starting genealogy have probability 0 at any theta: the "
         "two-marker haplotype frequency 4.94066e-324 (row 1) is too small."},
        {"Windows line ends in the data",
         [](KorvaneTest& t, Options&) { t.write("haps.txt", "0011\r\n0111\r\n1100\r\n"); },
         "Improper allele type: a carriage return at sequence 1 of the data file {dir}/haps.txt, "
         "marker 5."},
        {"a folder as data file",
         [](KorvaneTest& t, Options& o) { o.DataFile = t.dir.string(); },
         "The data file {dir} is a folder, not a file."},
        {"a folder as location file",
         [](KorvaneTest& t, Options& o) { o.LocationFile = t.dir.string(); },
         "The marker location file {dir} is a folder, not a file."},
        {"a binary location file",
         [](KorvaneTest& t, Options&) { t.write("locs.txt", std::string("\x7f" "ELF\x02\x01", 6)); },
         "Value 1 of the marker location file {dir}/locs.txt is not a number."},
        {"a comma-separated location file",
         [](KorvaneTest& t, Options&) { t.write("locs.txt", "10,20,30,40\n"); },
         "Value 1 of the marker location file {dir}/locs.txt is not a number."},
        {"an unknown update code",
         [](KorvaneTest& t, Options&) { t.write("weights.txt", "0.5 3\n0.5 10\n"); },
         "Line 2 of the weights file {dir}/weights.txt lists update type 10, which does not "
         "exist."},
        {"an over-long id in the starting tree",
         [](KorvaneTest& t, Options& o) {
             // The id has eleven digits and exceeds the largest 32-bit int, 2147483647.
             t.write("tree.txt", "99999999999 0 1 2 0.5 0 3 0 3 0 0011\n");
             o.InitialTree = 1;
             o.InitialTreeFile = (t.dir / "tree.txt").string();
         },
         "The initial tree file {dir}/tree.txt is malformed: record 1 has \"99999999999\" as its "
         "id (field 1), which is out of range."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case did to the options and the default inputs, so each case
        // has a single fault to report.
        SetUp();
        c.spoil(*this, options);
        std::string error = c.error;
        // The folder is known only at run time, so it is filled in here. The 5 is the length of
        // "{dir}", and the loop repeats until no placeholder is left.
        for (std::size_t at; (at = error.find("{dir}")) != std::string::npos;)
            error.replace(at, 5, dir.string());
        CaptureConsole console;
        expectError([&] { korvane(options); }, error);
        // The input files stay in the folder, so only the extension of the run's own files is
        // looked for.
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_NE(entry.path().extension(), ".out") << entry.path();
        EXPECT_EQ(rng, nullptr);
    }
}

// The header cannot be written: set-up fails, naming the file, and takes
// back the files it had made.
TEST_F(KorvaneTest, AFullDiskAtSetUpIsAnErrorNamingTheFile) {
    // The device /dev/full can be opened but refuses every write for lack of space, so creating
    // the file succeeds and writing the header fails.
    fs::create_symlink("/dev/full", dir / "run_samples.out");
    CaptureConsole console;
    expectError([&] { korvane(options); },
                "The output file " + (dir / "run_samples.out").string() +
                    " could not be written before the first iteration.");
    EXPECT_FALSE(fs::exists(dir / "run_firsttree.out"));
    EXPECT_TRUE(fs::is_symlink(dir / "run_samples.out"));  // not the run's to remove
}

TEST_F(KorvaneTest, AnOutputFileThatCannotBeCreatedTakesBackTheOthers) {
    // A folder of this name cannot be opened as a file for writing, so creation itself fails here,
    // after other output files have been made.
    fs::create_directory(dir / "run_trees.out");
    CaptureConsole console;
    expectError([&] { korvane(options); },
                "The output file " + (dir / "run_trees.out").string() + " cannot be created.");
    EXPECT_FALSE(fs::exists(dir / "run_firsttree.out"));
    EXPECT_FALSE(fs::exists(dir / "run_samples.out"));
    EXPECT_TRUE(fs::is_directory(dir / "run_trees.out"));
}

// Files may grow to 6000 bytes only, as on a disk that fills during the run.
class FileSizeLimit {
public:
    // The signal is ignored before the limit is lowered, so that there is no moment at which an
    // oversized write could kill the process.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
        // Starting from the saved limits keeps the hard limit unchanged. Only the soft one is
        // lowered, which an ordinary process may raise again afterwards.
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The reverse order of the constructor: the limit goes back first, while the signal is
        // still ignored.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(KorvaneTest, AWriteThatFailsMidRunStopsItWithTheResultsSoFar) {
    options.Thinning = 1;
    options.ChainLength = 5000;
    CaptureConsole console;
    runOut result;
    {
        // The limit holds for the whole process, so it is confined to this block. The result is
        // declared outside and the checks run with normal limits.
        FileSizeLimit limit(6000);
        result = korvane(options);
    }
    // The trees file, the largest, is the first to reach the limit.
    ASSERT_FALSE(result.failure.empty());
    const std::string stopped = std::to_string(result.stoppedAt);
    EXPECT_EQ(result.failure, "The output file " + (dir / "run_trees.out").string() +
                                  " could not be written at iteration " + stopped + ".");
    // The bounds are loose because the text length of a tree varies; they only show that the run
    // failed after some progress and long before its 5000 iterations.
    EXPECT_GT(result.stoppedAt, 10u);
    EXPECT_LT(result.stoppedAt, 200u);
    EXPECT_NE(console.text().find("ERROR: " + result.failure), std::string::npos);
    // Results as on an interrupt: every iteration before the failed one.
    ASSERT_EQ(result.postProb.iteration.size(), result.stoppedAt - 1);
    // Thinning is 1, so the last record is the iteration just before the failed one, while the
    // attempts below include the failed one.
    EXPECT_EQ(result.postProb.iteration.back(), static_cast<int>(result.stoppedAt) - 1);
    double attempts = 0;
    for (double t : result.accept.total) attempts += t;
    EXPECT_EQ(attempts, result.stoppedAt);
    // The samples line of the failed iteration was written before the tree.
    const std::vector<std::string> samples = lines("run_samples.out");
    // The comparison takes in the space after the number, so that a stop at 12 is not matched by a
    // line for iteration 120.
    EXPECT_EQ(samples.back().substr(0, stopped.size() + 1), stopped + " ");
    // The last tree is written at the end all the same, and can restart a chain.
    std::ifstream last(dir / "run_lasttree.out");
    CaptureConsole quiet;
    TreeOwner lastTree = readInitialTree(last);
    EXPECT_EQ(indexTree(lastTree.get(), 6).size(), 11u);
    EXPECT_EQ(rng, nullptr);
}

TEST_F(KorvaneTest, WeightsTheDrawCannotUseAreRefusedBeforeTheChain) {
    struct Case {
        const char* weights;
        std::string error;
    };
    // The first weights sum to 0.99999995, short by 5e-8: a small gap, yet still refused. The
    // second gives all the weight to one update that combines types 3 and 8.
    const Case cases[] = {
        {"0.5 1\n0.49999995 3\n", "ERROR: weights do not sum to 1"},
        {"1 3 8\n", "Update type 8 needs a rho grid, and no rho grid file was given."},
    };
    for (const Case& c : cases) {
        write("weights.txt", c.weights);
        CaptureConsole console;
        expectError([&] { korvane(options); }, c.error, c.weights);
        EXPECT_FALSE(fs::exists(dir / "run_samples.out")) << c.weights;
    }
}

TEST_F(KorvaneTest, UncreatableOutputFileIsNamed) {
    // The parent folder does not exist, so the first file the run tries to create is the one named
    // in the error.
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
    // 2000 iterations at thinning 50 give 40 records.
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

// Each heated copy draws from its own generator and prints into its own
// buffer, so threads change neither a file nor a line of the console.
TEST_F(KorvaneTest, HeatedCopiesOnThreadsGiveTheSameRun) {
    options.Heated = 4;
    options.SwapEvery = 3;
    options.ChainLength = 1500;
    options.Thinning = 10;
    std::vector<std::vector<std::string>> files;
    std::vector<std::string> texts;
    std::vector<std::vector<double>> swaps;
    // One thread is the reference; then come fewer threads than the four copies, one for each
    // copy, and more threads than copies.
    for (int threads : {1, 2, 4, 7}) {
        options.Threads = threads;
        CaptureConsole console;
        const runOut result = korvane(options);
        std::vector<std::string> all;
        // The runs share one run name and overwrite each other's files, so the lines are collected
        // before the next run starts. The fixed order of names makes the lists comparable.
        for (const char* name : {"run_samples.out", "run_trees.out", "run_lasttree.out"})
            for (const std::string& line : lines(name)) all.push_back(line);
        files.push_back(all);
        std::string text = console.text();
        // The elapsed time is the one line that may differ.
        const std::size_t at = text.find("Completed iterations in");
        // Erases up to the line end but not the newline, so the line count is still compared.
        text.erase(at, text.find('\n', at) - at);
        texts.push_back(text);
        swaps.push_back(result.swapAccepted);
    }
    for (std::size_t k = 1; k < files.size(); ++k) {
        EXPECT_EQ(files[k], files[0]) << "run " << k;
        EXPECT_EQ(texts[k], texts[0]) << "run " << k;
        EXPECT_EQ(swaps[k], swaps[0]) << "run " << k;
    }
    // Some swap must have been accepted, or the equal counts above would say nothing about
    // swapping under threads.
    EXPECT_GT(swaps[0][0] + swaps[0][1] + swaps[0][2], 0);
}

TEST_F(KorvaneTest, AnInterruptStopsHeatedCopiesOnThreads) {
    options.Heated = 3;
    options.Threads = 3;
    options.SwapEvery = 1000;
    CaptureConsole console;
    int polls = 0;
    // The counting run keeps the heated settings, so its poll count is that of the same set-up as
    // the run to be interrupted.
    Options setUpOnly = options;
    setUpOnly.ChainLength = 0;
    setInterruptCheck([&polls] { return ++polls < 0; });
    korvane(setUpOnly);
    const int setUpPolls = polls;
    polls = 0;
    // The second poll of the chain falls at iteration 200, so three copies still share one poll
    // for every 100 iterations. No swap has been due by then, as SwapEvery is 1000.
    setInterruptCheck([&polls, setUpPolls] { return ++polls == setUpPolls + 2; });
    const runOut result = korvane(options);
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(result.stoppedAt, 200u);
    EXPECT_EQ(result.postProb.iteration.back(), 200);
    EXPECT_EQ(rng, nullptr);
}

}  // namespace

// A swap reads each copy's ln posterior as its moves kept it: on heated runs
// of each data kind it must stay within a rounding of the whole sum after
// every iteration, far inside the tolerance the swap's decision allows.
TEST_F(KorvaneTest, KeptLogPosteriorsFollowTheWholeSums) {
    struct Case {
        const char* name;
        std::function<void(KorvaneTest&, Options&)> setUp;
    };
    const std::vector<Case> cases = {
        {"haplotypes, default weights", [](KorvaneTest&, Options&) {}},
        {"haplotypes, every move on haplotypes",
         [](KorvaneTest& t, Options& o) {
             // Spreads the weight over update types 1 to 5; the lines sum to 1 as the run
             // requires.
             t.write("w5.txt", "0.1 1\n0.1 2\n0.4 3\n0.2 4\n0.2 5\n");
             o.WeightFile = (t.dir / "w5.txt").string();
             o.SwapEvery = 40;
         }},
        {"rho grid",
         [](KorvaneTest& t, Options& o) {
             t.write("grid.txt", "0.001 1\n0.003 2\n0.01 4\n0.03 2\n");
             // Type 8 takes the place of type 2 and needs the grid file. The last line combines
             // types 3 and 8 in one update, so a joint change is followed as well.
             t.write("wg.txt", "0.1 1\n0.2 8\n0.4 3\n0.1 4\n0.1 5\n0.1 3 8\n");
             o.RhoGridFile = (t.dir / "grid.txt").string();
             o.WeightFile = (t.dir / "wg.txt").string();
         }},
        {"genotypes, every move with the dictionary",
         [](KorvaneTest& t, Options& o) {
             // Four individuals with four markers give eight haplotypes and three pairs of
             // neighbouring markers, hence the three rows of frequencies.
             t.write("genos.txt", "0 1 2 1\n1 1 0 2\n2 1 1 0\n1 0 1 1\n");
             t.write("freqs.txt", "0.3 0.2 0.2 0.3\n0.25 0.25 0.3 0.2\n0.2 0.3 0.25 0.25");
             t.write("w7.txt", "0.05 1\n0.05 2\n0.3 3\n0.1 4\n0.1 5\n0.2 6\n0.2 7\n");
             o.DataType = 'g';
             o.DataFile = (t.dir / "genos.txt").string();
             o.HaploFreqFile = (t.dir / "freqs.txt").string();
             o.WeightFile = (t.dir / "w7.txt").string();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy for each case, so that file names and settings do not carry over to the next one.
        Options o = options;
        o.Heated = 4;
        o.Temperature = 0.5;
        o.SwapEvery = 1;
        o.ChainLength = 2000;
        // Runs after the common settings so that a case can override them, as the second one does
        // with SwapEvery.
        c.setUp(*this, o);
        double worst = 0, low = 0, high = -1e300;
        long checks = 0;
        CaptureConsole console;
        const runOut result = korvane(o, [&](unsigned int, int, double kept, double whole) {
            // The difference is relative to the size of the sum, and the added 1 avoids dividing
            // by zero near 0: an error of 2e-9 on a sum of -199 counts as 1e-11.
            worst = std::max(worst, std::abs(kept - whole) / (std::abs(whole) + 1));
            low = std::min(low, whole);
            high = std::max(high, whole);
            ++checks;
        });
        ASSERT_TRUE(result.failure.empty()) << result.failure;
        // One call for each of the 4 copies after each of the 2000 iterations, 8000 in all, so no
        // copy is left unchecked.
        EXPECT_EQ(checks, 4 * 2000);
        // The run moved: the kept sums had changes to follow.
        EXPECT_GT(high - low, 1);
        EXPECT_LT(worst, 1e-10);
        std::cout << c.name << ": largest relative drift " << worst << std::endl;
    }
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "driver/progress.h"
#include "helpers.h"

namespace {

TEST(Progress, LinesGiveCountShareElapsedAndTimeLeft) {
    struct Case {
        std::string label;
        unsigned int iteration, total;
        double elapsed;
        std::string line;
    };
    const std::vector<Case> cases = {
        // 12 s for a fifth of the run leaves four fifths: 48 s.
        {"Chain 2", 40000, 200000, 12.0, "Chain 2: 40000 / 200000 (20%), 12 s elapsed, about 48 s left"},
        {"", 40000, 200000, 12.0, "40000 / 200000 (20%), 12 s elapsed, about 48 s left"},
        // The share is rounded down, so 100% only when done, and a finished
        // run has no time left.
        {"", 999, 1000, 99.9, "999 / 1000 (99%), 1 min 40 s elapsed, about 0 s left"},
        {"c", 1000, 1000, 3725.0, "c: 1000 / 1000 (100%), 1 h 2 min elapsed"},
        // 3 s for 1 of 3000 iterations: 2999 * 3 s = 8997 s left.
        {"", 1, 3000, 3.0, "1 / 3000 (0%), 3 s elapsed, about 2 h 29 min left"},
        // Counts past the range of a 32-bit product.
        {"", 4000000000u, 4294967295u, 60.0,
         "4000000000 / 4294967295 (93%), 1 min 0 s elapsed, about 4 s left"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progressLine(c.label, c.iteration, c.total, c.elapsed), c.line) << c.line;
}

TEST(Progress, ReportsEveryRefreshIterationsAndTheLast) {
    struct Case {
        int refresh;
        unsigned int total;
        std::vector<unsigned int> reported;
    };
    const std::vector<Case> cases = {
        {3, 10, {3, 6, 9, 10}},
        {5, 10, {5, 10}},
        {20, 10, {10}},
        {0, 10, {}},
        {-1, 10, {}},
    };
    for (const Case& c : cases) {
        CaptureConsole console;
        ProgressReporter progress(c.refresh, "", "", c.total);
        std::vector<unsigned int> reported;
        for (unsigned int i = 1; i <= c.total; ++i)
            if (progress.report(i)) reported.push_back(i);
        EXPECT_EQ(reported, c.reported) << "refresh " << c.refresh;
        const std::string text = console.text();
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
                  c.reported.size());
    }
}

TEST(Progress, FileHoldsTheLatestLineAlone) {
    const std::string file = testing::TempDir() + "zorezave-progress.txt";
    std::remove(file.c_str());
    {
        CaptureConsole console;
        ProgressReporter progress(2, "Chain 1", file, 5);
        for (unsigned int i = 1; i <= 4; ++i) progress.report(i);
    }
    std::ifstream in(file);
    std::string first, second;
    std::getline(in, first);
    EXPECT_EQ(first.rfind("Chain 1: 4 / 5 (80%), ", 0), 0u) << first;
    EXPECT_FALSE(std::getline(in, second));
    std::remove(file.c_str());

    // A file that cannot be written leaves the chain and its console lines be.
    CaptureConsole console;
    ProgressReporter progress(1, "", testing::TempDir() + "no-such-folder/p.txt", 1);
    EXPECT_TRUE(progress.report(1));
    EXPECT_EQ(console.text().rfind("1 / 1 (100%)", 0), 0u);
}

}  // namespace

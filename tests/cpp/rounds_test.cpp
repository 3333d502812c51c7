/*
 * Checks that RoundWorkers gives the same console text and the same error whatever the number of
 * threads, and that its destructor ends a round in progress. A round is a start with a step count
 * and then a finish, after which the captured text is compared. Staggered sleeps let the jobs end
 * out of order as soon as there is more than one thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "driver/rounds.h"
#include "helpers.h"

namespace {

// Later jobs finish first, so text and errors in job order cannot come from
// the order the jobs happened to end in.
std::vector<RoundWorkers::Job> staggeredJobs(int count, int failing = -1) {
    std::vector<RoundWorkers::Job> jobs;
    for (int j = 0; j < count; ++j)
        jobs.push_back([j, count, failing](unsigned int steps, const std::atomic<bool>&) {
            // With five jobs, job 0 sleeps 25 ms and job 4 only 5 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * (count - j)));
            for (unsigned int s = 0; s < steps; ++s) console() << "job " << j << " step " << s << "\n";
            // Two neighbouring jobs throw, the later one after the shorter sleep: with failing =
            // 1, job 2 can throw before job 1, yet job 1's error must be the one raised.
            if (failing >= 0 && (j == failing || j == failing + 1)) throw std::runtime_error("job " + std::to_string(j));
        });
    return jobs;
}

TEST(RoundWorkers, TextComesOutInJobOrderWhateverTheThreads) {
    std::string expected;
    for (int round = 0; round < 2; ++round)
        for (int j = 0; j < 5; ++j)
            for (int s = 0; s < 2; ++s)
                expected += "job " + std::to_string(j) + " step " + std::to_string(s) + "\n";
    // One thread, fewer threads than the five jobs, one for each job, and more threads than jobs.
    for (int threads : {1, 2, 5, 9}) {
        CaptureConsole console;
        RoundWorkers workers(staggeredJobs(5), threads);
        for (int round = 0; round < 2; ++round) {
            workers.start(2);
            workers.finish();
        }
        EXPECT_EQ(console.text(), expected) << threads << " threads";
    }
}

TEST(RoundWorkers, TheFirstErrorInJobOrderIsRaisedAfterTheRoundsText) {
    for (int threads : {1, 3}) {
        CaptureConsole console;
        RoundWorkers workers(staggeredJobs(4, 1), threads);
        workers.start(1);
        try {
            workers.finish();
            ADD_FAILURE() << "no error raised";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "job 1");
        }
        EXPECT_EQ(console.text(), "job 0 step 0\njob 1 step 0\njob 2 step 0\njob 3 step 0\n");
    }
}

TEST(RoundWorkers, ARoundStillRunningIsStoppedWhenTheWorkersGo) {
    std::atomic<int> stopped{0};
    {
        std::vector<RoundWorkers::Job> jobs(
            3, [&stopped](unsigned int steps, const std::atomic<bool>& stop) {
                for (unsigned int s = 0; s < steps && !stop; ++s)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                stopped += 1;
            });
        RoundWorkers workers(std::move(jobs), 3);
        // Far more steps than the test waits for: only the stop ends them.
        workers.start(4000000000u);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The destructor has just run, so a count of 3 shows that it set the stop and waited for the
    // three jobs to leave their loops.
    EXPECT_EQ(stopped.load(), 3);
}

}  // namespace

// Jobs run on worker threads in rounds: the caller starts a round, goes on
// with its own work and then waits for the round's end. What a job prints is
// kept apart and printed in job order when the round ends, and the first
// error in job order is raised then, so that what a run prints and returns
// does not depend on how the threads were scheduled.
#pragma once
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

class RoundWorkers {
public:
    // A job runs `steps` steps of its own and returns early once `stop` is set.
    using Job = std::function<void(unsigned int steps, const std::atomic<bool>& stop)>;

    // Job j runs on thread j mod `threads`; `threads` is capped at the
    // number of jobs. Fails with ZorezaveError when a thread cannot start.
    RoundWorkers(std::vector<Job> jobs, int threads);
    // Stops the jobs of a round still running and joins the threads.
    ~RoundWorkers();
    RoundWorkers(const RoundWorkers&) = delete;
    RoundWorkers& operator=(const RoundWorkers&) = delete;

    void start(unsigned int steps);
    // Waits for the round, prints its text and raises its first error.
    void finish();

private:
    void work(std::size_t thread);
    void stopAll();

    std::vector<Job> jobs_;
    std::vector<std::ostringstream> text_;
    std::vector<std::exception_ptr> errors_;
    // Set before any thread starts, which all read it.
    std::size_t count_ = 0;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable started_, finished_;
    // Changed under the lock (or before a thread starts a round) but read
    // by waits that check them first.
    std::atomic<unsigned long> round_{0};
    unsigned int steps_ = 0;
    std::atomic<std::size_t> pending_{0};
    std::atomic<bool> quit_{false};
    std::atomic<bool> stop_{false};
};

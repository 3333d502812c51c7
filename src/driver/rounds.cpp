/*
 * Runs a fixed set of jobs on a pool of threads, round by round. start() publishes the step count
 * and a new round number; work() wakes on each thread, runs its share of the jobs and counts
 * itself out of pending_; finish() waits for zero, prints the texts and rethrows an error. Each
 * start() needs its finish() before the next one, because steps_, text_ and errors_ are accessed
 * without the lock.
 */
#include "driver/rounds.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "base/console.h"
#include "base/error.h"

RoundWorkers::RoundWorkers(std::vector<Job> jobs, int threads)
    : jobs_(std::move(jobs)), text_(jobs_.size()), errors_(jobs_.size()) {
    // 3 jobs with 8 threads give 3, and a thread count of 0 or less gives 1. Without jobs it is 0:
    // no thread starts and finish() does not wait.
    count_ = std::min(jobs_.size(), static_cast<std::size_t>(threads > 1 ? threads : 1));
    try {
        for (std::size_t t = 0; t < count_; ++t) threads_.emplace_back(&RoundWorkers::work, this, t);
    } catch (const std::system_error& e) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread ends the program, so the threads already started are joined here.
        stopAll();
        fail("ERROR: A worker thread could not be started (" + std::string(e.what()) + ").",
             "A worker thread could not be started.");
    }
}

RoundWorkers::~RoundWorkers() { stopAll(); }

void RoundWorkers::stopAll() {
    stop_ = true;
    quit_ = true;
    // Taking the lock between the change and the notice keeps a thread that
    // is about to sleep from missing it.
    { std::lock_guard<std::mutex> lock(mutex_); }
    started_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

void RoundWorkers::start(unsigned int steps) {
    steps_ = steps;
    // steps_ and pending_ must be set before round_ changes: a thread may see the new round number
    // and begin before it is notified.
    pending_.store(count_);
    round_.fetch_add(1);
    { std::lock_guard<std::mutex> lock(mutex_); }
    started_.notify_all();
}

void RoundWorkers::finish() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return pending_.load() == 0; });
    }
    for (std::ostringstream& text : text_) {
        const std::string s = text.str();
        if (!s.empty()) console() << s << std::flush;
        text.str("");
    }
    for (std::exception_ptr& e : errors_) {
        if (!e) continue;
        std::exception_ptr first = e;
        e = nullptr;
        std::rethrow_exception(first);
    }
}

void RoundWorkers::work(std::size_t thread) {
    unsigned long seen = 0;
    for (;;) {
        const auto ready = [&] { return quit_.load() || round_.load() != seen; };
        {
            std::unique_lock<std::mutex> lock(mutex_);
            started_.wait(lock, ready);
        }
        if (quit_) return;
        seen = round_.load();
        const unsigned int steps = steps_;
        // With 5 jobs and 2 threads, thread 0 takes jobs 0, 2 and 4 and thread 1 takes 1 and 3, so
        // no two threads touch the same text_ or errors_ slot.
        for (std::size_t j = thread; j < jobs_.size(); j += count_) {
            ConsoleRedirect redirect(text_[j]);
            try {
                jobs_[j](steps, stop_);
            } catch (...) {
                // An exception that left the thread function would end the program, so it is
                // stored for finish() to raise on the caller's thread.
                errors_[j] = std::current_exception();
            }
        }
        // fetch_sub returns the value before the subtraction, so 1 marks the last thread of the
        // round.
        if (pending_.fetch_sub(1) == 1) {
            { std::lock_guard<std::mutex> lock(mutex_); }
            finished_.notify_one();
        }
    }
}

// Progress lines of a long chain: iterations done, share of the run, time
// elapsed and an estimate of the time left, on the console and, for a caller
// that cannot read the console while the chain runs, in a small file.
#pragma once

#include <chrono>
#include <string>

// "Chain 2: 40000 / 200000 (20%), 12 s elapsed, about 48 s left"; without a
// label the line starts at the count. The estimate assumes the remaining
// iterations take as long as the ones done.
std::string progressLine(const std::string& label, unsigned int iteration, unsigned int total,
                         double elapsedSeconds);

// "12 s", "3 min 5 s", "2 h 7 min".
std::string durationText(double seconds);

// Refuses, before the run starts, a progress file ("" for none) that could
// never be written; once the run has started, progress is only advice.
void checkProgressFile(const std::string& file);

class ProgressReporter {
public:
    // refresh > 0: a line every `refresh` iterations and at the last one; 0
    // or less: none (the caller keeps its own fixed line). `file` ("" for
    // none) is replaced by the latest line each time.
    ProgressReporter(int refresh, std::string label, std::string file, unsigned int total);
    // True when it printed a line for this iteration.
    bool report(unsigned int iteration);

private:
    void writeFile(const std::string& line) const;

    unsigned int refresh_;
    std::string label_;
    std::string file_;
    unsigned int total_;
    std::chrono::steady_clock::time_point start_;
};

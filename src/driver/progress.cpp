/*
 * Formats the progress of a chain and hands each line to the console and, when one is named, to a
 * small file. report() decides whether an iteration is due and takes the time since construction;
 * progressLine and durationText word it and writeFile publishes it. checkProgressFile belongs
 * before the run, because a write that fails later is passed over in silence.
 */
#include "driver/progress.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>

#include "base/console.h"
#include "base/error.h"

std::string durationText(double seconds) {
    // Rounding comes before the split into units, so 59.6 prints as "1 min 0 s" and not as "60 s";
    // zero, negative and NaN input give "0 s".
    const long s = seconds > 0 ? std::lround(seconds) : 0;
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string((s % 3600) / 60) + " min";
}

std::string progressLine(const std::string& label, unsigned int iteration, unsigned int total,
                         double elapsedSeconds) {
    std::string line = label.empty() ? "" : label + ": ";
    line += std::to_string(iteration) + " / " + std::to_string(total);
    // Rounded down, so 100% means done.
    const unsigned long long percent =
        total == 0 ? 100 : 100ULL * iteration / total;
    line += " (" + std::to_string(percent) + "%), " + durationText(elapsedSeconds) + " elapsed";
    // The guard keeps the division off 0 and the unsigned subtraction from wrapping. 12 s for
    // 40000 of 200000 gives 12 * 160000 / 40000 = 48 s.
    if (iteration > 0 && iteration < total) {
        const double left = elapsedSeconds * (total - iteration) / iteration;
        line += ", about " + durationText(left) + " left";
    }
    return line;
}

ProgressReporter::ProgressReporter(int refresh, std::string label, std::string file,
                                   unsigned int total)
    : refresh_(refresh > 0 ? static_cast<unsigned int>(refresh) : 0),
      label_(std::move(label)),
      file_(std::move(file)),
      total_(total),
      start_(std::chrono::steady_clock::now()) {}

bool ProgressReporter::report(unsigned int iteration) {
    // The test for 0 must come first, since a remainder by 0 is undefined. With refresh 300 and
    // total 1000, lines come at 300, 600, 900 and 1000.
    if (refresh_ == 0 || (iteration % refresh_ != 0 && iteration != total_)) return false;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    const std::string line = progressLine(label_, iteration, total_, elapsed.count());
    console() << line << std::endl;
    if (!file_.empty()) writeFile(line);
    return true;
}

// Written beside and renamed over the file, so a reader never sees half a
// line. Progress is advice: a file that cannot be written is left as it is
// and the chain goes on.
void ProgressReporter::writeFile(const std::string& line) const {
    const std::string temp = file_ + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << line << '\n';
        if (!out) return;
    }
    // The block above has closed the stream, which flushes the line before the file takes its
    // final name.
    std::rename(temp.c_str(), file_.c_str());
}

void checkProgressFile(const std::string& file) {
    if (file.empty()) return;
    const std::string temp = file + ".tmp";
    // Probing the temporary name leaves an existing progress file intact.
    if (!std::ofstream(temp, std::ios::trunc)) {
        const std::string text = "The progress file " + file + " cannot be written.";
        fail("ERROR: " + text + " Its folder must exist and be writable.", text);
    }
    std::remove(temp.c_str());
}

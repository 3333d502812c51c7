/*
 * Stops a run whose estimated memory exceeds what the system reports as available, and gives both
 * figures in the message. The available amount comes from Linux's /proc/meminfo, lowered to what a
 * cgroup limit leaves. Amounts are bytes held as doubles, and an available amount of 0 counts as
 * unknown, which lets the run go ahead.
 */
#include "driver/memory.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/error.h"

// For example, 4 copies of 100 chromosomes at 1000 markers give 4 * 100 * 24512 = 9804800 bytes,
// which memoryText shows as 9.8 MB.
double estimateRunMemory(double copies, double chromosomes, double markers) {
    return copies * chromosomes * (512 + 24 * markers);
}

namespace {
// A number from the first line of `path` that starts with `key` (or of the
// whole file when `key` is empty), scaled by `unit`; 0 when there is none.
double readNumber(const char* path, const std::string& key, double unit) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // An empty key matches the first line. A file that cannot be opened yields no lines, so
        // the result is 0.
        if (line.compare(0, key.size(), key) != 0) continue;
        std::istringstream rest(line.substr(key.size()));
        double value = 0;
        return rest >> value ? value * unit : 0;
    }
    return 0;
}
}  // namespace

double availableMemory() {
    double available = readNumber("/proc/meminfo", "MemAvailable:", 1024);
    // A container's limit ("max" reads as none), less what it already holds.
    const double limit = readNumber("/sys/fs/cgroup/memory.max", "", 1);
    if (limit > 0) {
        const double left = std::max(limit - readNumber("/sys/fs/cgroup/memory.current", "", 1), 0.0);
        // The tighter bound wins: 8 GB available and 3 GB left under the limit give 3 GB. Without
        // a system figure, what the limit leaves is used alone.
        available = available > 0 ? std::min(available, left) : left;
    }
    return available;
}

std::string memoryText(double bytes) {
    const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
    int u = 0;
    // 1500 becomes 1.5 kB and 12345678 becomes 12 MB; stopping at u = 5 keeps the index inside
    // units.
    while (bytes >= 1000 && u < 5) {
        bytes /= 1000;
        ++u;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.*f %s", bytes < 10 && u > 0 ? 1 : 0, bytes, units[u]);
    return text;
}

void checkRunMemory(int heated, std::size_t chromosomes, std::size_t markers) {
    const double need = estimateRunMemory(heated, static_cast<double>(chromosomes),
                                          static_cast<double>(markers));
    const double have = availableMemory();
    if (have <= 0 || need <= have) return;
    const std::string text = "The run would need about " + memoryText(need) + " of memory (" +
                             std::to_string(heated) + " copies of the chain, each of " +
                             std::to_string(chromosomes) + " chromosomes at " +
                             std::to_string(markers) + " markers); about " +
                             memoryText(have) + " is available.";
    fail("ERROR: " + text + " Use fewer heated copies or a shorter chain.", text);
}

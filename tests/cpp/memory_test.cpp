#include <gtest/gtest.h>

#include "driver/memory.h"
#include "helpers.h"

namespace {

TEST(MemoryText, RoundsToTwoFiguresInTheLargestUnit) {
    const struct {
        double bytes;
        const char* text;
    } cases[] = {{0, "0 bytes"},       {999, "999 bytes"}, {1000, "1.0 kB"},
                 {3.44e6, "3.4 MB"},   {65.6e9, "66 GB"},  {2.78e14, "278 TB"},
                 {5e18, "5000 PB"}};
    for (const auto& c : cases) EXPECT_EQ(memoryText(c.bytes), c.text) << c.bytes;
}

// Measured by the peak resident size of runs of 1 and 101 (or 41) copies:
// 61 kB a copy for 50 chromosomes at 40 markers, 238 kB for 200 at 40,
// 408 kB for 50 at 400, 710 kB for 100 at 400, 967 kB for 800 at 50. The
// estimate may lie above them, by less than half, never below.
TEST(EstimateRunMemory, CoversTheMeasuredCopies) {
    const struct {
        double chromosomes, markers, measured;
    } cases[] = {{50, 40, 61e3}, {200, 40, 238e3}, {50, 400, 408e3}, {100, 400, 710e3},
                 {800, 50, 967e3}};
    for (const auto& c : cases) {
        const double one = estimateRunMemory(1, c.chromosomes, c.markers);
        EXPECT_GE(one, c.measured) << c.chromosomes << " at " << c.markers;
        EXPECT_LT(one, 1.5 * c.measured) << c.chromosomes << " at " << c.markers;
        EXPECT_DOUBLE_EQ(estimateRunMemory(1e6, c.chromosomes, c.markers), 1e6 * one);
    }
}

TEST(CheckRunMemory, RefusesARunBeyondWhatIsAvailable) {
    if (availableMemory() <= 0) GTEST_SKIP() << "this system does not say what is available";
    CaptureConsole console;
    EXPECT_NO_THROW(checkRunMemory(4, 50, 40));
    try {
        checkRunMemory(2000000000, 50, 40);
        FAIL() << "not refused";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("The run would need about 147 TB of memory (2000000000 "
                                             "copies of the chain, each of 50 chromosomes at 40 "
                                             "markers); about "),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace

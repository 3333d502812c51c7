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

// The copies dominate: a million copies of 50 chromosomes at 40 markers
// (measured at about 61 kB each) need tens of GB, the records of a long
// chain tens of bytes each.
TEST(EstimateRunMemory, ScalesWithTheCopiesAndTheRecords) {
    const double one = estimateRunMemory(1, 50, 40, 0);
    EXPECT_GT(one, 61e3);
    EXPECT_LT(one, 2 * 61e3);
    EXPECT_DOUBLE_EQ(estimateRunMemory(1e6, 50, 40, 0), 1e6 * one);
    EXPECT_DOUBLE_EQ(estimateRunMemory(1, 50, 40, 1e9) - one, 24e9);
    // A burn-in longer than the chain keeps no records.
    EXPECT_DOUBLE_EQ(estimateRunMemory(1, 50, 40, -5), one);
}

TEST(CheckRunMemory, RefusesARunBeyondWhatIsAvailable) {
    if (availableMemory() <= 0) GTEST_SKIP() << "this system does not say what is available";
    CaptureConsole console;
    EXPECT_NO_THROW(checkRunMemory(4, 50, 40, 1000, 100));
    try {
        checkRunMemory(2000000000, 50, 40, 1000, 100);
        FAIL() << "not refused";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("The run would need about 147 TB of memory (2000000000 "
                                             "copies of the chain, each of 50 chromosomes at 40 "
                                             "markers, and 1000 iterations); about "),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace

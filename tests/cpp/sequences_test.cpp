#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "helpers.h"
#include "input/sequences.h"

namespace {

const std::string kLengthError = "Sequence does not have proper number of elements";
const std::string kOrderError = "Location problem. Check file.";
const std::string kCountError = "Number of locations read less than number of markers read.";
const std::string kRangeError = "Location out of range. Check file.";

std::string summary(int count, int length) {
    return "Sequence Information\n\t\tNumber of sequences:" + std::to_string(count) +
           "\n\t\tSequence length:" + std::to_string(length) + "\n\n";
}

struct SeqCase {
    const char* name;
    std::string file;
    std::vector<std::string> sequences;  // expected when there is no error
    std::string console;
    std::string error;  // empty: the read succeeds
};

TEST(ReadSeq, Cases) {
    const std::vector<SeqCase> cases = {
        {"blank lines before, between and after", "\n\n01\n\n10\n\n\n11\n\n", {"01", "10", "11"},
         summary(3, 2), ""},
        {"no final line end", "001\n110", {"001", "110"}, summary(2, 3), ""},
        {"empty file", "", {}, summary(0, 0), ""},
        {"only blank lines", "\n\n\n", {}, summary(0, 0), ""},
        {"carriage returns count as markers", "01\r\n10\r\n", {"01\r", "10\r"}, summary(2, 3), ""},
        {"line number counts non-empty lines", "\n01\n\n\n10\n011\n01\n", {},
         "Sequence on line 3 does not have 2 elements\n", kLengthError},
        {"trailing blank", "01\n01 \n", {}, "Sequence on line 2 does not have 2 elements\n",
         kLengthError},
        {"carriage return on one line only", "01\r\n10\n", {},
         "Sequence on line 2 does not have 3 elements\n", kLengthError},
        {"shorter line", "0101\n010\n", {}, "Sequence on line 2 does not have 4 elements\n",
         kLengthError},
    };
    for (const SeqCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureConsole capture;
        std::istringstream in(c.file);
        std::vector<std::string> sequences;
        if (c.error.empty()) {
            readSeq(in, sequences);
            EXPECT_EQ(sequences, c.sequences);
        } else {
            expectError([&] { readSeq(in, sequences); }, c.error);
        }
        EXPECT_EQ(capture.text(), c.console);
    }
}

TEST(PrintSeq, ListsEverySequence) {
    {
        CaptureConsole capture;
        printSeq({"0101", "1100"});
        EXPECT_EQ(capture.text(), "Sequence Data:\n\t\t0101\n\t\t1100\n\n");
    }
    CaptureConsole capture;
    printSeq({});
    EXPECT_EQ(capture.text(), "Sequence Data:\n\n");
}

TEST(Itoc, FirstCharacterOfDecimalText) {
    EXPECT_EQ(itoc(0), '0');
    EXPECT_EQ(itoc(1), '1');
    EXPECT_EQ(itoc(47), '4');
    EXPECT_EQ(itoc(-3), '-');
}

const std::string kHead = "Marker locations:\n\t\t";
const std::string kExtraWarning =
    "\nWARNING: Only the first 3 locations read in from the location file.\n"
    "The location file may contain more locations than expected, blank spaces or hidden "
    "characters\n\n";
const std::string kCountText =
    "The number of locations read in from the input file was less than the number of markers "
    "read in from the the sequence file\n";

struct DistCase {
    const char* name;
    std::string file;
    std::size_t markers;
    std::vector<double> locations;  // expected when there is no error
    std::string console;            // after kHead
    std::string error;
};

TEST(ReadDist, Cases) {
    const std::vector<DistCase> cases = {
        // End of input is reached by the third read only when no line end follows it.
        {"three values, no final line end", "1 2 3", 3, {1, 2, 3}, "1 2 3 \n", ""},
        {"three values and a final line end", "1 2 3\n", 3, {1, 2, 3}, "1 2 3 \n" + kExtraWarning,
         ""},
        {"extra values", "1 2 3 4 5", 3, {1, 2, 3}, "1 2 3 \n" + kExtraWarning, ""},
        {"equal neighbours", "1 1 2", 3, {1, 1, 2}, "1 1 2 \n", ""},
        {"any white space, default number form", "0.05\t1.5\r\n\n  1000000", 3,
         {0.05, 1.5, 1e6}, "0.05 1.5 1e+06 \n", ""},
        {"single marker, empty file", "", 1, {0.0}, "0 \n", ""},
        {"decrease", "1 3 2", 3, {}, "1 3 2 Location 2 is less than location 1. Check file.\n",
         kOrderError},
        {"two values for three, file ends after the second", "1 2", 3, {}, "1 2 \n" + kCountText,
         kCountError},
        // The failed third read leaves 0.0 and counts, so the order check sees it.
        {"two values for three and a line end", "1 2\n", 3, {},
         "1 2 0 Location 2 is less than location 1. Check file.\n", kOrderError},
        {"empty file, two markers", "", 2, {}, "0 \n" + kCountText, kCountError},
        {"a word reads as 0.0", "1 abc 3", 3, {},
         "1 0 Location 1 is less than location 0. Check file.\n", kOrderError},
        {"a word after a zero still counts as read", "0 abc", 3, {0, 0, 0},
         "0 0 0 \n" + kExtraWarning, ""},
        {"too large a number", "1 1e999 3", 3, {},
         "1 Location 1 is too large in magnitude to be a number. Check file.\n", kRangeError},
        {"too large a negative first number", "-1e999", 1, {},
         "Location 0 is too large in magnitude to be a number. Check file.\n", kRangeError},
    };
    for (const DistCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureConsole capture;
        std::istringstream in(c.file);
        std::vector<double> locations(c.markers, 0.0);
        if (c.error.empty()) {
            readDist(in, locations);
            EXPECT_EQ(locations, c.locations);  // exact: decimal text read as double
        } else {
            expectError([&] { readDist(in, locations); }, c.error);
        }
        EXPECT_EQ(capture.text(), kHead + c.console);
    }
}

}  // namespace

/*
 * Feeds the sequence and location readers from strings and compares what they return, print and
 * throw. The readers are driven by tables of cases, in which an empty error text selects the path
 * where the call must succeed. The console is captured afresh for each case and compared as a
 * whole, so stray output fails as well. Reading and checking of sequences are separate steps:
 * readSeq only demands equal lengths and keeps a carriage return as a marker, and checkAlleles is
 * what refuses it. The small text builders give the expected messages, so a changed wording is
 * corrected in one place.
 */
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

// The text readSeq prints after a successful read. With no sequences both numbers are 0, and that
// is not an error.
std::string summary(int count, int length) {
    return "Sequence Information\n\t\tNumber of sequences:" + std::to_string(count) +
           "\n\t\tSequence length:" + std::to_string(length) + "\n\n";
}

// When error is set, sequences is not compared and console holds the complaint in place of the
// summary.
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
        // Checked on both paths: a refused read must print its complaint and no summary.
        EXPECT_EQ(capture.text(), c.console);
    }
}

// Sequences and markers count from 1, so the A of 11A0 is at marker 3. Only the first fault is
// reported: both sequences of the Windows case end in a carriage return, but the text names
// sequence 1 alone.
TEST(CheckAlleles, NamesTheSequenceMarkerAndCharacter) {
    struct Case {
        const char* name;
        std::vector<std::string> sequences;
        std::string console;
        std::string error;  // empty: the sequences pass
    };
    // The case with a zero byte passes its length of 2 explicitly. Without it the string would end
    // at that byte, leaving a plain "0" that the check accepts.
    const std::vector<Case> cases = {
        {"zeros and ones", {"0101", "1100"}, "", ""},
        {"Windows line ends", {"0101\r", "1100\r"},
         "ERROR: Improper allele type: sequence 1 of the data file haps.txt, marker 5 holds a "
         "carriage return; the file has Windows line ends (CRLF); save it with plain line ends.\n",
         "Improper allele type: a carriage return at sequence 1 of the data file haps.txt, "
         "marker 5."},
        {"a letter in the second sequence", {"0101", "11A0"},
         "ERROR: Improper allele type: sequence 2 of the data file haps.txt, marker 3 holds the "
         "character \"A\"; alleles must be 0 or 1.\n",
         "Improper allele type: the character \"A\" at sequence 2 of the data file haps.txt, "
         "marker 3."},
        {"a byte that does not print", {std::string("0\0", 2)},
         "ERROR: Improper allele type: sequence 1 of the data file haps.txt, marker 2 holds the "
         "character \"\\x00\"; alleles must be 0 or 1.\n",
         "Improper allele type: the character \"\\x00\" at sequence 1 of the data file "
         "haps.txt, marker 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureConsole capture;
        // No assertion is needed on this path, as an exception escaping from the call makes the
        // test fail by itself.
        if (c.error.empty())
            checkAlleles(c.sequences, "haps.txt");
        else
            expectError([&] { checkAlleles(c.sequences, "haps.txt"); }, c.error);
        EXPECT_EQ(capture.text(), c.console);
    }
}

TEST(PrintSeq, ListsEverySequence) {
    {
        CaptureConsole capture;
        printSeq({"0101", "1100"});
        EXPECT_EQ(capture.text(), "Sequence Data:\n\t\t0101\n\t\t1100\n\n");
    }
    // An empty list still gets the heading and the closing blank line.
    CaptureConsole capture;
    printSeq({});
    EXPECT_EQ(capture.text(), "Sequence Data:\n\n");
}

// Only the first character survives, so the result stands for the whole number just for 0 to 9: 47
// gives '4' and -3 gives the minus sign.
TEST(Itoc, FirstCharacterOfDecimalText) {
    EXPECT_EQ(itoc(0), '0');
    EXPECT_EQ(itoc(1), '1');
    EXPECT_EQ(itoc(47), '4');
    EXPECT_EQ(itoc(-3), '-');
}

// Printed before the first value is examined, so it also stands in front of every error text in
// the table below.
const std::string kHead = "Marker locations:\n\t\t";
// The 3 is part of the text, so cases that expect this warning must ask for three markers.
const std::string kExtraWarning =
    "\nWARNING: Only the first 3 locations read in from the location file.\n"
    "The location file may contain more locations than expected, blank spaces or hidden "
    "characters\n\n";
const std::string kCountText =
    "The number of locations read in from the input file was less than the number of markers "
    "read in from the the sequence file\n";

// The field markers is the number of values asked for, passed to readDist as the size of its
// vector. The console field starts after the heading, with the values echoed so far.
struct DistCase {
    const char* name;
    std::string file;
    std::size_t markers;
    std::vector<double> locations;  // expected when there is no error
    std::string console;            // after kHead
    std::string error;
};

// The value named as missing is the first one not found: 2 values for 3 markers give "value 3 is
// missing".
std::string countText(int values, int markers) {
    return kCountText + "The marker location file locs.txt holds " + std::to_string(values) +
           " values; the sequences have " + std::to_string(markers) + " markers, so value " +
           std::to_string(values + 1) + " is missing.\n";
}
std::string countError(int values, int markers) {
    return kCountError + " The marker location file locs.txt holds " + std::to_string(values) +
           " values for " + std::to_string(markers) + " markers.";
}
// Value numbers count from 1. The argument quoted comes with its quotation marks and in the form
// the message shows, with unprintable bytes written as \x01 and a long word cut after 24
// characters and followed by dots. The leading line end closes the line of echoed values.
std::string notNumberText(int value, const std::string& quoted) {
    return "\nERROR: Value " + std::to_string(value) +
           " of the marker location file locs.txt is not a number: " + quoted +
           ". Locations are decimal numbers separated by blanks or line ends.\n";
}
// The exception leaves out the offending word, which appears only on the console.
std::string notNumberError(int value) {
    return "Value " + std::to_string(value) + " of the marker location file locs.txt is not a number.";
}

// A value is echoed before its order is checked, so "1 3 2" prints all three numbers ahead of the
// complaint. That complaint counts locations from 0, unlike the other messages: location 2 is the
// value 2 and location 1 the value 3. Equal neighbours pass, and words past the last wanted value
// bring only a warning, even if they are not numbers.
TEST(ReadDist, Cases) {
    const std::vector<DistCase> cases = {
        {"three values, no final line end", "1 2 3", 3, {1, 2, 3}, "1 2 3 \n", ""},
        // White space after the last value is not an extra location.
        {"three values and a final line end", "1 2 3\n", 3, {1, 2, 3}, "1 2 3 \n", ""},
        {"Windows line ends and trailing blanks", "1\r\n2 \r\n3\r\n\r\n  ", 3, {1, 2, 3},
         "1 2 3 \n", ""},
        {"extra values", "1 2 3 4 5", 3, {1, 2, 3}, "1 2 3 \n" + kExtraWarning, ""},
        {"an extra word", "1 2 3\nend\n", 3, {1, 2, 3}, "1 2 3 \n" + kExtraWarning, ""},
        {"equal neighbours", "1 1 2", 3, {1, 1, 2}, "1 1 2 \n", ""},
        {"any white space, default number form", "0.05\t1.5\r\n\n  1000000", 3,
         {0.05, 1.5, 1e6}, "0.05 1.5 1e+06 \n", ""},
        {"signs and exponents", "-4e3 +.5 1.E2", 3, {-4000, 0.5, 100}, "-4000 0.5 100 \n", ""},
        {"decrease", "1 3 2", 3, {}, "1 3 2 Location 2 is less than location 1. Check file.\n",
         kOrderError},
        {"two values for three, file ends after the second", "1 2", 3, {},
         "1 2 \n" + countText(2, 3), countError(2, 3)},
        {"two values for three and a line end", "1 2\n", 3, {}, "1 2 \n" + countText(2, 3),
         countError(2, 3)},
        // Once read as 0.0, the missing last value passed the order check.
        {"negative positions one short", "-3 -2 -1\n", 4, {}, "-3 -2 -1 \n" + countText(3, 4),
         countError(3, 4)},
        {"empty file, one marker", "", 1, {}, "\n" + countText(0, 1), countError(0, 1)},
        {"blank file, two markers", " \n\n", 2, {}, "\n" + countText(0, 2), countError(0, 2)},
        // Read as -4000 followed by zeros before.
        {"comma-separated", "-4000,-3000,-2000,-1000,0,1000,2000,3000,4000", 9, {},
         notNumberText(1, "\"-4000,-3000,-2000,-1000,...\""), notNumberError(1)},
        {"a word", "1 abc 3", 3, {}, "1 " + notNumberText(2, "\"abc\""), notNumberError(2)},
        {"a word after a zero", "0 abc", 3, {}, "0 " + notNumberText(2, "\"abc\""),
         notNumberError(2)},
        {"a number with a unit", "10 20bp 30", 3, {}, "10 " + notNumberText(2, "\"20bp\""),
         notNumberError(2)},
        {"not a number", "1 nan 3", 3, {}, "1 " + notNumberText(2, "\"nan\""), notNumberError(2)},
        {"infinity", "inf", 1, {}, notNumberText(1, "\"inf\""), notNumberError(1)},
        {"hexadecimal", "0x10", 1, {}, notNumberText(1, "\"0x10\""), notNumberError(1)},
        {"binary bytes", std::string("\x01\x02\0x", 4), 2, {},
         notNumberText(1, "\"\\x01\\x02\\x00x\""), notNumberError(1)},
        {"too large a number", "1 1e999 3", 3, {},
         "1 \nERROR: Value 2 of the marker location file locs.txt is too large in magnitude to "
         "be a number: \"1e999\".\n",
         "Value 2 of the marker location file locs.txt is too large in magnitude to be a number."},
        {"too large a negative first number", "-1e999", 1, {},
         "\nERROR: Value 1 of the marker location file locs.txt is too large in magnitude to be "
         "a number: \"-1e999\".\n",
         "Value 1 of the marker location file locs.txt is too large in magnitude to be a number."},
    };
    for (const DistCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureConsole capture;
        std::istringstream in(c.file);
        // The vector must have its final size before the call, since readDist takes the number of
        // values to read from it.
        std::vector<double> locations(c.markers, 0.0);
        if (c.error.empty()) {
            readDist(in, locations, "locs.txt");
            EXPECT_EQ(locations, c.locations);  // exact: decimal text read as double
        } else {
            expectError([&] { readDist(in, locations, "locs.txt"); }, c.error);
        }
        // The heading is expected in every case, even when the first value is already refused.
        EXPECT_EQ(capture.text(), kHead + c.console);
    }
}

// Without echo the values are read as before and only the warnings and
// errors are printed.
TEST(ReadDist, WithoutEchoPrintsOnlyWarningsAndErrors) {
    {
        CaptureConsole capture;
        std::istringstream in("10 20 30\n");
        std::vector<double> locations(3, 0.0);
        // The last argument turns off the echo, which covers the heading as well as the values.
        readDist(in, locations, "locs.txt", false);
        EXPECT_EQ(locations, (std::vector<double>{10, 20, 30}));
        EXPECT_EQ(capture.text(), "");
    }
    {
        CaptureConsole capture;
        std::istringstream in("10 20 30 40");
        std::vector<double> locations(3, 0.0);
        readDist(in, locations, "locs.txt", false);
        // The value 40 is one too many. The warning keeps its leading line end although no echoed
        // line comes before it.
        EXPECT_EQ(capture.text(), kExtraWarning);
    }
    CaptureConsole capture;
    std::istringstream in("10 5 30");
    std::vector<double> locations(3, 0.0);
    // Only the type of the exception is checked here; the console text below shows that the cause
    // was the order, 5 coming after 10.
    EXPECT_THROW(readDist(in, locations, "locs.txt", false), ZorezaveError);
    EXPECT_EQ(capture.text(), "Location 1 is less than location 0. Check file.\n");
}

}  // namespace

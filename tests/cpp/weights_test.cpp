/*
 * Checks readWeights, which reads lines of a weight followed by update type codes, or supplies
 * built-in weights when the file name is empty. Each test writes its input through TempFile,
 * captures the console, and compares the two output vectors, the dictionary flag, the printed text
 * and the error raised. Printed and raised texts are checked separately because they often differ.
 * CaptureConsole must exist before the call, since it collects what is printed during it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/error.h"
#include "helpers.h"
#include "input/weights.h"
#include "proposals/update_types.h"

namespace {

// Codes run from 1 without a gap, so the table's size is also the highest valid code. The
// expectations below are written for 9 types, including the text "the update types are 1 to 9",
// and need changing when a type is added.
const int kTypeCount = static_cast<int>(updateTypeTable().size());

const std::string kHeader = "\t\tWeights and corresponding update types\n";
// Printed to the console, while kLineError is what the raised error is matched against. It appears
// without kHeader even when an earlier line was good, so the table is printed only once the lines
// have been parsed.
const std::string kLineText =
    "ERROR: Problem in weights file. Need at least two values per line\n\n";
const std::string kLineError = "Problem in weights file";
const std::string kSumError = "ERROR: weights do not sum to 1";
const std::string kValueError = "ERROR: weights must be finite and not negative";

// A file in the temporary folder, removed when the test is done with it.
class TempFile {
public:
    explicit TempFile(const std::string& content) {
        static int counter = 0;
        // The process id keeps test programs running side by side apart, and the counter separates
        // files within one process.
        path_ = std::filesystem::temp_directory_path() /
                ("zorezave_weights_" + std::to_string(getpid()) + "_" +
                 std::to_string(++counter) + ".txt");
        // Binary mode keeps the "\r\n" of the carriage return case as written on any platform. The
        // stream is a temporary, so it is flushed and closed at the end of this statement, before
        // the name is handed to a reader.
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~TempFile() {
        std::error_code ignored;
        // The overload taking an error_code does not throw on a file system error, which matters
        // in a destructor that may run while another exception unwinds.
        std::filesystem::remove(path_, ignored);
    }
    std::string name() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// One input file with its full expected outcome. When error is set, weights and updateTypes are
// not compared, so those cases leave them empty.
struct WeightsCase {
    const char* name;
    std::string file;
    std::vector<double> weights;  // expected when there is no error
    std::vector<std::vector<int>> updateTypes;
    int useDictionary;  // expected, from 0 on entry
    std::string console;
    std::string error;  // empty: the read succeeds
};

TEST(ReadWeights, FileCases) {
    // Codes end at the first thing that is not an int: "1 3.5 4" gives 3 and stops at the point.
    // The same overflowing number that merely ends a list is an error as the first code, since the
    // line then has a weight alone. Weights print with six significant digits, so 0.49999995 shows
    // as 0.5 while the vector keeps the full value; its sum, 0.99999995, is within 1e-7 of 1. The
    // pair -0.5 and 1.5 sums to exactly 1, so only the check on single weights can refuse it.
    const std::vector<WeightsCase> cases = {
        {"two lines", "0.2 3 4\n0.8 1\n", {0.2, 0.8}, {{3, 4}, {1}}, 0,
         kHeader + "\t\t\t\t0.2 (3,4)\n\t\t\t\t0.8 (1)\n\n", ""},
        {"no final line end", "0.5 3\n0.5 1", {0.5, 0.5}, {{3}, {1}}, 0,
         kHeader + "\t\t\t\t0.5 (3)\n\t\t\t\t0.5 (1)\n\n", ""},
        {"carriage returns", "0.5 3\r\n0.5 1 2\r\n", {0.5, 0.5}, {{3}, {1, 2}}, 0,
         kHeader + "\t\t\t\t0.5 (3)\n\t\t\t\t0.5 (1,2)\n\n", ""},
        {"codes cut at a word", "0.5 3 4 x 5\n0.5 1\n", {0.5, 0.5}, {{3, 4}, {1}}, 0,
         kHeader + "\t\t\t\t0.5 (3,4)\n\t\t\t\t0.5 (1)\n\n", ""},
        {"codes cut at a decimal point", "1 3.5 4\n", {1}, {{3}}, 0,
         kHeader + "\t\t\t\t1 (3)\n\n", ""},
        {"code out of int range ends the codes", "1 3 99999999999 4\n", {1}, {{3}}, 0,
         kHeader + "\t\t\t\t1 (3)\n\n", ""},
        {"code 7 with weight 0 asks for the dictionary", "0 7\n1 3\n", {0, 1}, {{7}, {3}}, 1,
         kHeader + "\t\t\t\t0 (7)\n\t\t\t\t1 (3)\n\n", ""},
        {"code 7 after others", "1 6 7\n", {1}, {{6, 7}}, 1, kHeader + "\t\t\t\t1 (6,7)\n\n", ""},
        {"sum just inside the tolerance", "0.5 1\n0.49999995 2\n", {0.5, 0.49999995}, {{1}, {2}},
         0, kHeader + "\t\t\t\t0.5 (1)\n\t\t\t\t0.5 (2)\n\n", ""},
        {"only a weight", "0.5 3\n0.5\n", {}, {}, 0, kLineText, kLineError},
        {"a word as weight", "abc 3 4\n", {}, {}, 0, kLineText, kLineError},
        {"an empty line", "0.5 3\n\n0.5 1\n", {}, {}, 0, kLineText, kLineError},
        {"an empty last line", "0.5 3\n0.5 1\n\n", {}, {}, 0, kLineText, kLineError},
        {"blanks only", "   \n", {}, {}, 0, kLineText, kLineError},
        {"weight out of double range", "1e999 1\n", {}, {}, 0, kLineText, kLineError},
        {"first code out of int range", "1 99999999999\n", {}, {}, 0, kLineText, kLineError},
        // 0.5 + 0.4999999 lies just over 1e-7 below 1; the sum prints as 1.
        {"sum just outside the tolerance", "0.5 1\n0.4999999 2\n", {}, {}, 0,
         kHeader + "\t\t\t\t0.5 (1)\n\t\t\t\t0.5 (2)\n\nERROR: weights do not sum to 1:1\n",
         kSumError},
        {"sum too large", "0.6 1\n0.6 2\n", {}, {}, 0,
         kHeader + "\t\t\t\t0.6 (1)\n\t\t\t\t0.6 (2)\n\nERROR: weights do not sum to 1:1.2\n",
         kSumError},
        {"every code from 1 to 9", "1 1 2 3 4 5 6 7 8 9\n", {1}, {{1, 2, 3, 4, 5, 6, 7, 8, 9}}, 1,
         kHeader + "\t\t\t\t1 (1,2,3,4,5,6,7,8,9)\n\n", ""},
        {"negative weight offset by another", "-0.5 1\n1.5 2\n", {}, {}, 0,
         kHeader + "\t\t\t\t-0.5 (1)\n\t\t\t\t1.5 (2)\n\n"
                   "ERROR: the weight on line 1 (-0.5) is negative or not a finite number.\n",
         kValueError},
    };
    for (const WeightsCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        // Made anew for each case, so the text compared below comes from this one call.
        CaptureConsole capture;
        std::vector<double> weights;
        std::vector<std::vector<int>> updateTypes;
        int useDictionary = 0;
        if (c.error.empty()) {
            readWeights(weights, updateTypes, file.name(), 'h', useDictionary, kTypeCount);
            EXPECT_EQ(weights, c.weights);  // exact: decimal text read as double
            EXPECT_EQ(updateTypes, c.updateTypes);
        } else {
            expectError([&] { readWeights(weights, updateTypes, file.name(), 'h', useDictionary, kTypeCount); },
                        c.error);
        }
        // Checked after failures too: in the refused cases the flag must still be 0.
        EXPECT_EQ(useDictionary, c.useDictionary);
        EXPECT_EQ(capture.text(), c.console);
    }
}

// Refused as the file is read, before any output exists, rather than when
// the line is first drawn, which may be late in a long chain or never.
TEST(ReadWeights, UnknownCodesAndEmptyFilesNameTheFile) {
    struct Case {
        const char* content;
        int line;
        int code;
    };
    // Covers one past the highest code, zero, and a negative code. In "0.5 3 0" the bad code
    // follows a good one, so each code of a line has to be checked, not just the first.
    const std::vector<Case> cases = {
        {"0.5 3\n0.5 10\n", 2, 10},
        {"0.5 3 0\n0.5 1\n", 1, 0},
        {"0.9 1\n0.1 -2\n", 2, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        TempFile file(c.content);
        CaptureConsole capture;
        std::vector<double> weights;
        std::vector<std::vector<int>> updateTypes;
        int useDictionary = 0;
        // The sentence is shared by both outputs: the error ends it with a full stop, while the
        // console puts "ERROR: " before it and the valid range after it.
        const std::string text = "Line " + std::to_string(c.line) + " of the weights file " +
                                 file.name() + " lists update type " + std::to_string(c.code) +
                                 ", which does not exist";
        expectError([&] { readWeights(weights, updateTypes, file.name(), 'h', useDictionary, kTypeCount); },
                    text + ".");
        EXPECT_EQ(capture.text(), "ERROR: " + text + "; the update types are 1 to 9.\n");
    }
    // A file of no bytes has its own message, unlike a file with an empty line, which gets the "at
    // least two values" error.
    TempFile empty("");
    CaptureConsole capture;
    std::vector<double> weights;
    std::vector<std::vector<int>> updateTypes;
    int useDictionary = 0;
    expectError([&] { readWeights(weights, updateTypes, empty.name(), 'h', useDictionary, kTypeCount); },
                "The weights file " + empty.name() + " is empty.");
    // The temporary folder is used as a path that surely exists but is no file. On POSIX systems a
    // folder can be opened for reading and fails only at the read, so a check on opening alone
    // need not catch it.
    const std::string folder = std::filesystem::temp_directory_path().string();
    expectError([&] { readWeights(weights, updateTypes, folder, 'h', useDictionary, kTypeCount); },
                "The weights file " + folder + " is a folder, not a file.");
}

TEST(ReadWeights, DictionaryFlagIsNeverCleared) {
    // The file lists code 3 alone, so nothing in it asks for the dictionary; the flag must keep
    // the 1 it came in with.
    TempFile file("1 3\n");
    CaptureConsole capture;
    std::vector<double> weights;
    std::vector<std::vector<int>> updateTypes;
    int useDictionary = 1;
    readWeights(weights, updateTypes, file.name(), 'g', useDictionary, kTypeCount);
    EXPECT_EQ(useDictionary, 1);
}

TEST(ReadWeights, Defaults) {
    // The built-in set has seven lines of one code each, the same for every data type. Codes 8 and
    // 9 are not part of it and run only when a file lists them.
    const std::vector<std::vector<int>> codes = {{1}, {2}, {3}, {4}, {5}, {6}, {7}};
    struct Case {
        char dataType;
        std::vector<double> weights;
        std::string console;
    };
    const std::string haploTable =
        kHeader +
        "\t\t\t\t0.05 (1)\n\t\t\t\t0.05 (2)\n\t\t\t\t0.5 (3)\n\t\t\t\t0.15 (4)\n"
        "\t\t\t\t0.15 (5)\n\t\t\t\t0.1 (6)\n\t\t\t\t0 (7)\n\n";
    // Both columns sum to 1. They differ in codes 4, 5 and 7: genotypes take 0.05 from each of the
    // first two and give the 0.1 to code 7, which has weight 0 for haplotypes but is still listed
    // and printed.
    const std::vector<Case> cases = {
        {'h', {0.05, 0.05, 0.5, 0.15, 0.15, 0.1, 0.0}, haploTable},
        {'g', {0.05, 0.05, 0.5, 0.1, 0.1, 0.1, 0.1},
         kHeader +
             "\t\t\t\t0.05 (1)\n\t\t\t\t0.05 (2)\n\t\t\t\t0.5 (3)\n\t\t\t\t0.1 (4)\n"
             "\t\t\t\t0.1 (5)\n\t\t\t\t0.1 (6)\n\t\t\t\t0.1 (7)\n\n"},
        // Anything but 'g' gets the haplotype column.
        {'x', {0.05, 0.05, 0.5, 0.15, 0.15, 0.1, 0.0}, haploTable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.dataType));
        CaptureConsole capture;
        std::vector<double> weights;
        std::vector<std::vector<int>> updateTypes;
        int useDictionary = 0;
        // The empty file name is what selects the built-in weights; the data type then picks the
        // column.
        readWeights(weights, updateTypes, "", c.dataType, useDictionary, kTypeCount);
        EXPECT_EQ(weights, c.weights);
        EXPECT_EQ(updateTypes, codes);
        EXPECT_EQ(useDictionary, 0);  // not even for 'g', where code 7 has weight 0.1
        EXPECT_EQ(capture.text(), c.console);
    }
}

TEST(ReadWeights, MissingFile) {
    // The name is only composed, never created, and the process id makes a clash with a leftover
    // file unlikely.
    const std::string name =
        (std::filesystem::temp_directory_path() /
         ("zorezave_no_such_weights_" + std::to_string(getpid()) + ".txt"))
            .string();
    CaptureConsole capture;
    std::vector<double> weights;
    std::vector<std::vector<int>> updateTypes;
    int useDictionary = 0;
    expectError([&] { readWeights(weights, updateTypes, name, 'h', useDictionary, kTypeCount); },
                "The weights file cannot be opened.");
    // The console names the file, while the raised error does not.
    EXPECT_EQ(capture.text(), "The weights file " + name + " cannot be opened.\n");
}

}  // namespace

/*
 * Runs parseDecimal and parseInt over one shared table of texts, then checks how quoteText escapes
 * and shortens text.
 */
#include "base/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ParseNumbers, DecimalsAndWholeNumbers) {
    struct Case {
        std::string text;
        ParseResult asDecimal;
        double decimal;
        ParseResult asInt;
        int whole;
    };
    const ParseResult ok = ParseResult::ok, nan = ParseResult::notANumber,
                      range = ParseResult::outOfRange;
    // A point or exponent makes a text no whole number, even when its value is whole, as in "1.";
    // 2147483648 has the right form but exceeds int, hence out of range.
    const std::vector<Case> cases = {
        {"12", ok, 12, ok, 12},
        {"-0.5", ok, -0.5, nan, 0},
        {"+.5e1", ok, 5, nan, 0},
        {"1.", ok, 1, nan, 0},
        {"1e-400", ok, 0, nan, 0},  // underflows to zero: still a position
        {"2147483647", ok, 2147483647.0, ok, 2147483647},
        {"-2147483648", ok, -2147483648.0, ok, -2147483647 - 1},
        {"2147483648", ok, 2147483648.0, range, 0},
        {"99999999999999999999999", ok, 1e23, range, 0},
        {"1e999", range, 0, nan, 0},
        {"-1e999", range, 0, nan, 0},
        {"", nan, 0, nan, 0},
        {"-", nan, 0, nan, 0},
        {".", nan, 0, nan, 0},
        {"1e", nan, 0, nan, 0},
        {"nan", nan, 0, nan, 0},
        {"inf", nan, 0, nan, 0},
        {"0x10", nan, 0, nan, 0},
        {"12abc", nan, 0, nan, 0},
        {"1,5", nan, 0, nan, 0},
        {" 1", nan, 0, nan, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects -7, so a parser that writes its output on failure is caught, even if it
        // writes 0.
        double d = -7;
        EXPECT_EQ(parseDecimal(c.text, d), c.asDecimal);
        EXPECT_EQ(d, c.asDecimal == ok ? c.decimal : -7);  // untouched unless read
        int i = -7;
        EXPECT_EQ(parseInt(c.text, i), c.asInt);
        EXPECT_EQ(i, c.asInt == ok ? c.whole : -7);
    }
}

TEST(ParseNumbers, QuotedTextShowsWhatDoesNotPrint) {
    EXPECT_EQ(quoteText("abc"), "\"abc\"");
    EXPECT_EQ(quoteText("0101\r"), "\"0101\\r\"");
    // The literal is split because E is a hex digit and would join the \x7f escape; the length 4
    // keeps the embedded null byte in the string.
    EXPECT_EQ(quoteText(std::string("\x7f" "E\0\xff", 4)), "\"\\x7FE\\x00\\xFF\"");
    // With a limit of 4, four characters are kept and the dots go inside the closing quote.
    EXPECT_EQ(quoteText("0123456789", 4), "\"0123...\"");
}

}  // namespace

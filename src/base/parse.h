// Strict reading of the numbers in input files and option values, and the
// quoting of what could not be read, for messages a person can act on.
#pragma once

#include <cstddef>
#include <string>

enum class ParseResult { ok, notANumber, outOfRange };

// Plain decimal text only ("12", "-0.5", "1e3"): hexadecimal, "nan", "inf" and
// trailing characters are not numbers, and a value beyond the double range is
// out of range.
ParseResult parseDecimal(const std::string& text, double& value);
// A whole decimal number that fits an int.
ParseResult parseInt(const std::string& text, int& value);

// At most `limit` characters of `text` in double quotes, bytes that do not
// print written as \xNN and a carriage return as \r.
std::string quoteText(const std::string& text, std::size_t limit = 24);

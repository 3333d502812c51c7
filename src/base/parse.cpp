/*
 * Checks the whole text against a hand-written pattern before the C library converts it, because
 * strtod and strtoll skip leading blanks and stop quietly at trailing characters. The output
 * argument is written only on success, so a caller's default survives a failed read. Quoting works
 * byte by byte and knows no multi-byte characters.
 */
#include "base/parse.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
bool isDecimal(const std::string& t) {
    std::size_t k = 0;
    auto digits = [&] {
        const std::size_t from = k;
        while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
        return k - from;
    };
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
    std::size_t mantissa = digits();
    if (k < t.size() && t[k] == '.') {
        ++k;
        mantissa += digits();
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, "." and "+" do not.
    if (mantissa == 0) return false;
    if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
        ++k;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
        if (digits() == 0) return false;
    }
    return k == t.size();
}
}  // namespace

ParseResult parseDecimal(const std::string& text, double& value) {
    if (!isDecimal(text)) return ParseResult::notANumber;
    const double v = std::strtod(text.c_str(), nullptr);
    // Only overflow is refused; a value too small for a double comes back as a tiny number or zero
    // and passes.
    if (std::isinf(v)) return ParseResult::outOfRange;
    value = v;
    return ParseResult::ok;
}

ParseResult parseInt(const std::string& text, int& value) {
    std::size_t k = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (k == text.size()) return ParseResult::notANumber;
    for (; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return ParseResult::notANumber;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // errno catches text beyond long long, where strtoll only clamps; the limits catch the rest,
    // such as 2147483648 for a 32-bit int.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return ParseResult::outOfRange;
    value = static_cast<int>(v);
    return ParseResult::ok;
}

std::string quoteText(const std::string& text, std::size_t limit) {
    std::string out = "\"";
    for (std::size_t k = 0; k < text.size() && k < limit; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > limit) out += "...";
    return out + "\"";
}

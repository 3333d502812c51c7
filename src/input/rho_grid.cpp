/*
 * Reads a grid of rho values with prior weights, checks it and scales the weights to shares of
 * their total. Each line is split into tokens, converted by field and compared with the point
 * before it, so an error can name its line. Checks that need the whole grid, on its size and on
 * the sum and shares of the weights, follow once reading is done. grid and weights grow together
 * and stay parallel.
 */
#include "input/rho_grid.h"

#include <cmath>
#include <sstream>

#include "base/console.h"
#include "base/error.h"
#include "base/parse.h"

namespace {
const char* const kLineError = "The rho grid file has a line that is not a rho value and a weight.";
const char* const kValueError = "The rho grid values must be positive and strictly increasing.";
const char* const kWeightError = "The rho grid weights must be positive.";
const char* const kSizeError = "The rho grid needs at least two points.";

std::string where(int line, const std::string& source) {
    return "Line " + std::to_string(line) + " of the rho grid file " + source;
}

// Relies on the default precision of a fresh stream, which is six significant digits.
std::string sixDigits(double x) {
    std::ostringstream text;
    text << x;
    return text.str();
}

// Converts one token or fails with a message that tells a number out of range from text that is no
// number.
double field(const std::string& token, const char* what, int line, const std::string& source) {
    double value = 0;
    const ParseResult r = parseDecimal(token, value);
    if (r != ParseResult::ok)
        fail("ERROR: " + where(line, source) + ": its " + what + " " + quoteText(token) +
                 (r == ParseResult::outOfRange ? " is out of range." : " is not a number."),
             kLineError);
    return value;
}
}  // namespace

void readRhoGrid(std::istream& in, std::vector<double>& grid, std::vector<double>& weights,
                 const std::string& source) {
    // Earlier contents are discarded, so the ordering checks below compare points of this file
    // alone.
    grid.clear();
    weights.clear();
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        // Counted before blank lines are skipped, so messages give the line's place in the file.
        ++lineNumber;
        std::istringstream fields(line);
        std::vector<std::string> tokens;
        for (std::string t; fields >> t;) tokens.push_back(t);
        if (tokens.empty()) continue;
        if (tokens.size() != 2)
            fail("ERROR: " + where(lineNumber, source) + " holds " +
                     std::to_string(tokens.size()) +
                     (tokens.size() == 1 ? " field" : " fields") +
                     "; each line needs a rho value and its prior weight.",
                 kLineError);
        const double value = field(tokens[0], "rho value", lineNumber, source);
        const double weight = field(tokens[1], "weight", lineNumber, source);
        // The negated form also turns away a NaN, which compares false with everything; the same
        // holds for the order and weight tests below.
        if (!(value > 0))
            fail("ERROR: " + where(lineNumber, source) + ": the rho value " + tokens[0] +
                     " is not positive.",
                 kValueError);
        // Together with the six-digit test after it, comparing with the last point is enough,
        // because the grid is increasing. Values 1.0000001 and 1.0000002 pass here, yet both print
        // as 1 and are refused next.
        if (!grid.empty() && !(value > grid.back()))
            fail("ERROR: " + where(lineNumber, source) + ": the rho value " + tokens[0] +
                     " does not exceed the one before it (" + sixDigits(grid.back()) +
                     "); the values must be strictly increasing.",
                 kValueError);
        // The samples file writes six digits: two points it cannot tell apart
        // would make the chain's record of rho ambiguous.
        if (!grid.empty() && sixDigits(value) == sixDigits(grid.back()))
            fail("ERROR: " + where(lineNumber, source) + ": the rho values " +
                     sixDigits(grid.back()) + " and " + tokens[0] +
                     " are the same in six significant digits, which is all the samples file "
                     "keeps.",
                 kValueError);
        if (!(weight > 0))
            fail("ERROR: " + where(lineNumber, source) + ": the weight " + tokens[1] +
                     " is not positive.",
                 kWeightError);
        // Stored after both fields have passed, so a refused line adds to neither vector.
        grid.push_back(value);
        weights.push_back(weight);
    }
    if (grid.size() < 2)
        fail("ERROR: The rho grid file " + source + " holds " + std::to_string(grid.size()) +
                 (grid.size() == 1 ? " point" : " points") +
                 "; the grid update moves between neighbouring points and needs at least two.",
             kSizeError);
    double total = 0;
    for (double w : weights) total += w;
    // Finite weights can still overflow together: two of 1e308 sum to infinity, and dividing by
    // that would turn them into zeros.
    if (!std::isfinite(total))
        fail("ERROR: The weights of the rho grid file " + source +
                 " sum beyond the range of a double; scale them down.",
             kWeightError);
    // Weights 1 and 3 become 0.25 and 0.75. A weight of 1e-300 beside 1e300 underflows to 0 in the
    // division, although it was positive when read.
    for (std::size_t k = 0; k < weights.size(); ++k) {
        weights[k] /= total;
        // A weight that vanishes beside the others would give its point a log
        // prior of -inf.
        if (!(weights[k] > 0))
            fail("ERROR: The weight of rho " + sixDigits(grid[k]) + " in the rho grid file " +
                     source + " is too small beside the others to be held as a share of them.",
                 kWeightError);
    }
}

// Expects weights to have an entry for each grid point, as readRhoGrid leaves them.
void printRhoGrid(const std::vector<double>& grid, const std::vector<double>& weights) {
    console() << "Rho grid (value, prior weight)" << std::endl;
    for (std::size_t k = 0; k < grid.size(); ++k)
        console() << "\t\t" << grid[k] << "\t" << weights[k] << std::endl;
    console() << std::endl;
}

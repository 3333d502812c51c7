#include "input/weights.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "base/console.h"
#include "base/error.h"
#include "input/open.h"

namespace {
const char* const kOpenError = "The weights file cannot be opened.";
const char* const kLineError = "Problem in weights file";
const char* const kSumError = "ERROR: weights do not sum to 1";
const char* const kValueError = "ERROR: weights must be finite and not negative";

const double kHaploDefaults[] = {0.05, 0.05, 0.5, 0.15, 0.15, 0.1, 0.0};
const double kGenoDefaults[] = {0.05, 0.05, 0.5, 0.1, 0.1, 0.1, 0.1};

void readWeightsFile(std::istream& file, const std::string& fileName, std::vector<double>& weights,
                     std::vector<std::vector<int>>& updateTypes, double& sum,
                     int& useDictionary, int typeCount) {
    std::string line;
    int lineNumber = 0;
    while (std::getline(file, line)) {
        ++lineNumber;
        std::istringstream fields(line);
        double weight = 0.0;
        fields >> weight;
        weights.push_back(weight);
        sum += weight;
        // A failed weight read leaves the stream failed, so no code follows;
        // an out-of-range code fails like a word and ends the list there.
        std::vector<int> codes;
        int code = 0;
        while (fields >> code) {
            codes.push_back(code);
            if (code == 7) useDictionary = 1;
        }
        if (codes.empty())
            fail("ERROR: Problem in weights file. Need at least two values per line\n",
                 kLineError);
        // Refused here, before any output exists, not when the line is first
        // drawn late in a long chain.
        for (int c : codes) {
            if (c >= 1 && c <= typeCount) continue;
            const std::string text = "Line " + std::to_string(lineNumber) + " of the weights file " +
                                     fileName + " lists update type " + std::to_string(c) +
                                     ", which does not exist";
            fail("ERROR: " + text + "; the update types are 1 to " + std::to_string(typeCount) + ".",
                 text + ".");
        }
        updateTypes.push_back(codes);
    }
}
}  // namespace

void readWeights(std::vector<double>& weights, std::vector<std::vector<int>>& updateTypes,
                 const std::string& fileName, char dataType, int& useDictionary, int typeCount) {
    double sum = 0.0;
    if (!fileName.empty()) {
        std::ifstream file = openInputFile(fileName, "weights file",
                                           "The weights file " + fileName + " cannot be opened.",
                                           kOpenError);
        readWeightsFile(file, fileName, weights, updateTypes, sum, useDictionary, typeCount);
        if (weights.empty()) {
            const std::string text = "The weights file " + fileName + " is empty.";
            fail("ERROR: " + text, text);
        }
    } else {
        const double* defaults = dataType == 'g' ? kGenoDefaults : kHaploDefaults;
        for (int code = 1; code <= 7; ++code) {
            weights.push_back(defaults[code - 1]);
            updateTypes.push_back({code});
        }
        // Taken as exact: the rounded doubles need not add up to 1.
        sum = 1.0;
    }

    console() << "\t\tWeights and corresponding update types" << std::endl;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        console() << "\t\t\t\t" << weights[k] << " (";
        for (std::size_t c = 0; c < updateTypes[k].size(); ++c)
            console() << (c ? "," : "") << updateTypes[k][c];
        console() << ")" << std::endl;
    }
    console() << std::endl;

    if (std::fabs(sum - 1.0) > 1e-7) {
        console() << "ERROR: weights do not sum to 1:" << sum << std::endl;
        throw ZorezaveError(kSumError);
    }
    // A NaN sum passes the test above, and a negative weight can be offset by
    // others; either would hand the sampler a table it cannot draw from.
    for (std::size_t k = 0; k < weights.size(); ++k) {
        if (!std::isfinite(weights[k]) || weights[k] < 0.0) {
            console() << "ERROR: the weight on line " << k + 1 << " (" << weights[k]
                      << ") is negative or not a finite number." << std::endl;
            throw ZorezaveError(kValueError);
        }
    }
}

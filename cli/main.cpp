// Runs one chain from the command line, for profiling and debugging without R.
// Usage: zorezave-run key=value ... (keys are the option names, e.g.
// DataFile=haps.txt LocationFile=locs.txt FocalPoint=500 Seed=1).
// The values go through the same three option vectors, and so the same
// checks, as those of the R entry. TraceFile=name, the runner's own, writes
// the log posterior trace and the acceptance table at full precision, which
// tells two builds apart long before six digits do.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/error.h"
#include "base/parse.h"
#include "driver/options.h"
#include "driver/unpack.h"
#include "random/rng.h"

namespace {
// A whole double or an error naming the option; "nan" and "inf" are numbers
// here, so that the option checks can name them.
double realValue(const std::string& key, const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0')
        throw ZorezaveError("Option " + key + ": " + quoteText(text) + " is not a number.");
    return value;
}

bool writeTrace(const std::string& name, const runOut& result) {
    std::ofstream out(name);
    char line[64];
    for (std::size_t k = 0; k < result.postProb.iteration.size(); ++k) {
        std::snprintf(line, sizeof line, "%d %.17g\n", result.postProb.iteration[k],
                      result.postProb.logProb[k]);
        out << line;
    }
    for (std::size_t k = 0; k < result.accept.type.size(); ++k) {
        std::snprintf(line, sizeof line, "type %d %.17g %.17g\n", result.accept.type[k],
                      result.accept.total[k], result.accept.accepted[k]);
        out << line;
    }
    return static_cast<bool>(out);
}
}  // namespace

int main(int argc, char** argv) {
    OptionVectors vectors = defaultOptionVectors();
    Options options;
    std::string traceFile;
    std::set<std::string> given;
    try {
        for (int k = 1; k < argc; ++k) {
            const std::string arg = argv[k];
            const auto eq = arg.find('=');
            if (eq == std::string::npos)
                throw ZorezaveError("Arguments are key=value, not " + quoteText(arg) + ".");
            const std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
            // A second value would silently replace the first.
            if (!given.insert(key).second)
                throw ZorezaveError("Option " + key + " is given twice.");
            const OptionRow* row = findOption(key);
            const auto at = row ? static_cast<std::size_t>(row->position) : 0;
            if (key == "TraceFile") {
                traceFile = value;
            } else if (!row || std::holds_alternative<std::monostate>(row->field)) {
                throw ZorezaveError("Unknown option " + quoteText(key) + ".");
            } else if (row->kind == OptionKind::text) {
                vectors.chars[at] = value;
            } else if (row->kind == OptionKind::integer) {
                const ParseResult r = parseInt(value, vectors.ints[at]);
                if (r != ParseResult::ok)
                    throw ZorezaveError("Option " + key + ": " + quoteText(value) +
                                        (r == ParseResult::outOfRange ? " is out of range."
                                                                      : " is not a whole number."));
            } else {
                vectors.reals[at] = realValue(key, value);
            }
        }
        options = unpackOptions(vectors.chars, vectors.ints, vectors.reals);
    } catch (const ZorezaveError& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 2;
    }
    initRandom();
    ConsoleRedirect toStdout(std::cout);
    try {
        const runOut result = korvane(options);
        if (!result.failure.empty()) {
            std::cerr << "error: " << result.failure << "\n";
            return 1;
        }
        std::cout << "recorded " << result.postProb.iteration.size() << " iterations\n";
        std::cout << "type\tattempts\taccepted\n";
        for (std::size_t k = 0; k < result.accept.type.size(); ++k)
            std::cout << result.accept.type[k] << "\t" << result.accept.total[k] << "\t"
                      << result.accept.accepted[k] << "\n";
        if (!traceFile.empty() && !writeTrace(traceFile, result)) {
            std::cerr << "cannot write " << traceFile << "\n";
            return 1;
        }
    } catch (const std::bad_alloc&) {
        // What the estimate before the run did not foresee.
        std::cerr << "error: Insufficient memory.\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

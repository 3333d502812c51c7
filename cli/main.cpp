// Runs one chain from the command line, for profiling and debugging without R.
// Usage: zorezave-run key=value ... (keys are the option names, e.g.
// DataFile=haps.txt LocationFile=locs.txt FocalPoint=500 Seed=1), and
// TraceFile=name to write the log posterior trace and the acceptance table at
// full precision, which tells two builds apart long before six digits do.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "base/console.h"
#include "base/error.h"
#include "driver/options.h"
#include "random/rng.h"

namespace {
bool apply(Options& o, const std::string& key, const std::string& v) {
    const std::map<std::string, std::string*> texts = {
        {"RunName", &o.RunName},       {"DataFile", &o.DataFile},
        {"LocationFile", &o.LocationFile}, {"InitialTreeFile", &o.InitialTreeFile},
        {"InitialHaploFile", &o.InitialHaploFile}, {"HaploFreqFile", &o.HaploFreqFile},
        {"WeightFile", &o.WeightFile}, {"HaploListFile", &o.HaploListFile}};
    const std::map<std::string, int*> ints = {
        {"DetailedOutput", &o.DetailedOutput}, {"BurnIn", &o.BurnIn},
        {"Thinning", &o.Thinning},     {"ChainLength", &o.ChainLength},
        {"FocalPoint", &o.FocalPoint}, {"InitialTree", &o.InitialTree},
        {"InitialHaplos", &o.InitialHaplos}, {"HaploList", &o.HaploList}};
    const std::map<std::string, double*> reals = {
        {"InitialTheta", &o.InitialTheta}, {"InitialRho", &o.InitialRho},
        {"MinTheta", &o.MinTheta},     {"MaxTheta", &o.MaxTheta},
        {"ScaleRho", &o.ScaleRho},     {"ShapeRho", &o.ShapeRho}};
    if (auto t = texts.find(key); t != texts.end()) return *t->second = v, true;
    if (auto i = ints.find(key); i != ints.end()) return *i->second = std::stoi(v), true;
    if (auto r = reals.find(key); r != reals.end()) return *r->second = std::stod(v), true;
    if (key == "Seed") return o.Seed = std::stoll(v), true;
    if (key == "RandomTree") return o.RandomTree = std::stoi(v) != 0, true;
    if (key == "DataType" && !v.empty()) return o.DataType = v[0], true;
    return false;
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
    Options options;
    std::string traceFile;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        const auto eq = arg.find('=');
        if (eq != std::string::npos && arg.substr(0, eq) == "TraceFile") {
            traceFile = arg.substr(eq + 1);
            continue;
        }
        try {
            if (eq == std::string::npos || !apply(options, arg.substr(0, eq), arg.substr(eq + 1))) {
                std::cerr << "unknown option: " << arg << "\n";
                return 2;
            }
        } catch (const std::exception&) {
            std::cerr << "bad value: " << arg << "\n";
            return 2;
        }
    }
    initRandom();
    ConsoleRedirect toStdout(std::cout);
    try {
        const runOut result = korvane(options);
        std::cout << "recorded " << result.postProb.iteration.size() << " iterations\n";
        std::cout << "type\tattempts\taccepted\n";
        for (std::size_t k = 0; k < result.accept.type.size(); ++k)
            std::cout << result.accept.type[k] << "\t" << result.accept.total[k] << "\t"
                      << result.accept.accepted[k] << "\n";
        if (!traceFile.empty() && !writeTrace(traceFile, result)) {
            std::cerr << "cannot write " << traceFile << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// Runs one chain from the command line, for profiling and debugging without R.
// Usage: zorezave-run key=value ... (keys are the option names, e.g.
// DataFile=haps.txt LocationFile=locs.txt FocalPoint=500 Seed=1).
#include <cstdlib>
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
}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        const auto eq = arg.find('=');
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
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

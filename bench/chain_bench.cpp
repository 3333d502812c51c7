// Benchmarks of the sampler's hot paths on the bundled example data:
// one local-update sweep, and the log posterior recorded at every sample.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/console.h"
#include "input/frequencies.h"
#include "input/sequences.h"
#include "model/probability.h"
#include "proposals/local.h"
#include "random/rng.h"
#include "tree/build.h"

#ifndef ZOREZAVE_EXTDATA
#define ZOREZAVE_EXTDATA "inst/extdata"
#endif

namespace {

// The stream is declared before the redirect that uses it, so it is built first and destroyed
// last.
struct Example {
    std::ostringstream quiet;
    ConsoleRedirect redirect{quiet};
    RngSession session;
    std::vector<std::string> haplos;
    FreqTable alleleFreqs, haploFreqs;
    std::vector<double> locations;
    // Zero-based indexes of the markers either side of focalPoint, fixed by hand here, so a new
    // focal point or data set needs a new pair.
    std::vector<int> flankMarkers{26, 27};
    int focalPoint = 5000;
    // Owns the tree; nodes holds plain pointers into it, valid only while root lives.
    TreeOwner root;
    std::vector<treeNode*> nodes;

    Example() {
        gsl_rng_set(rng, 1);
        std::ifstream data(std::string(ZOREZAVE_EXTDATA) + "/haplotypes.txt");
        readSeq(data, haplos);
        alleleProbs(haplos, alleleFreqs);
        haploProbs(haplos, haploFreqs);
        // Gives one slot per marker before readDist fills them; at(0) throws if no haplotype was
        // read.
        locations.assign(haplos.at(0).size(), 0.0);
        std::ifstream locs(std::string(ZOREZAVE_EXTDATA) + "/locations.txt");
        readDist(locs, locations);
        root = createInitialTree(haplos, flankMarkers, locations, focalPoint, 0.1);
        // A binary tree with n leaves has n - 1 internal nodes: 4 haplotypes need 7 slots.
        nodes.assign(2 * haplos.size() - 1, nullptr);
        getNodePtrs(nodes, root.get());
    }
};

void BM_LocalUpdateSweep(benchmark::State& state) {
    Example ex;
    for (auto _ : state) {
        // Each sweep starts from the tree the previous one left.
        benchmark::DoNotOptimize(updateP3(ex.nodes, ex.flankMarkers, ex.focalPoint, ex.locations,
                                          0.1, 2.0, ex.alleleFreqs, ex.haploFreqs));
    }
}
BENCHMARK(BM_LocalUpdateSweep);

void BM_LogPosterior(benchmark::State& state) {
    Example ex;
    for (auto _ : state) {
        // No sweep runs here, so the starting tree is scored; 0.1 is rho, 2.0 theta.
        benchmark::DoNotOptimize(probAll_relative(ex.nodes, 0.1, 2.0, ex.flankMarkers,
                                                  ex.locations, ex.focalPoint, ex.alleleFreqs,
                                                  ex.haploFreqs, 1.0, 0.1));
    }
}
BENCHMARK(BM_LogPosterior);

}  // namespace

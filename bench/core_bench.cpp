// Benchmarks of the sampler's core, no R in the loop: one benchmark per update
// type, the log posterior that every recorded iteration computes, and a whole
// default chain per data type, on the data sets that bench/make-data.R writes.
// The topology and phase updates are left out of a core that has none, so
// that older cores can be measured with the same suite.
//
// Flags besides Google Benchmark's own:
//   --data=FOLDER  where the data sets are (default: data/ in the build folder)
//   --calls=K      run every benchmark exactly K times (for callgrind, where a
//                  time-based count would differ from run to run)
// Under callgrind only the benchmarked calls are counted: instrumentation
// starts once the state is built, and collection is on only inside the calls,
// so run with --instr-atstart=no --collect-atstart=no.
//
// Counters: node_markers is (2n - 1) times the number of markers; carried is
// the number of node-markers the genealogy carries when the calls start (the
// z values), passed the number its branches pass down (the R values), which
// is what the per-marker loops run over. state_heap_B is the heap the state
// holds when the calls start, peak_heap_B the most in use while they run,
// both counted from the heap in use before the state was built.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <new>
#include <sstream>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include "base/console.h"
#include "driver/options.h"
#if __has_include("proposals/major.h")
#define ZOREZAVE_HAS_TOPOLOGY 1
#include "proposals/major.h"
#include "proposals/minor.h"
#endif
#if __has_include("proposals/phase.h")
#define ZOREZAVE_HAS_GENOTYPES 1
#include "driver/genotype_setup.h"
#include "proposals/phase.h"
#endif
#if __has_include("proposals/phase_topology.h")
#define ZOREZAVE_HAS_DICTIONARY 1
#include "proposals/dictionary.h"
#include "proposals/phase_topology.h"
#endif
#if __has_include("proposals/pair_scores.h")
#define ZOREZAVE_HAS_PAIR_SCORE_CACHE 1
#include "proposals/pair_scores.h"
#endif
#if __has_include("proposals/p7_workspace.h")
#define ZOREZAVE_HAS_P7_WORKSPACE 1
#include "proposals/p7_workspace.h"
#endif
#if __has_include("model/range_exps.h")
#define ZOREZAVE_HAS_RANGE_EXPS 1
#include "model/range_exps.h"
#endif
#include "input/frequencies.h"
#include "input/sequences.h"
#include "model/probability.h"
#include "proposals/local.h"
#include "proposals/rates.h"
#include "random/rng.h"
#include "tree/build.h"
#include "tree/node.h"

#ifndef ZOREZAVE_BENCH_DATA
#define ZOREZAVE_BENCH_DATA "data"
#endif

// Heap in use, counted by usable block size so that every delete matches its
// new. One thread only, as the sampler.
namespace {
std::size_t heapLive = 0;
std::size_t heapPeak = 0;

void* countedAlloc(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    heapLive += malloc_usable_size(p);
    if (heapLive > heapPeak) heapPeak = heapLive;
    return p;
}

void countedFree(void* p) {
    if (!p) return;
    heapLive -= malloc_usable_size(p);
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return countedAlloc(size); }
void* operator new[](std::size_t size) { return countedAlloc(size); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }

namespace {

constexpr int kFocalPoint = 5000;
// Sweeps run before measuring, so that the calls see a chain under way
// rather than the starting tree.
constexpr int kWarmUpSweeps = 3;
constexpr int kChainLength = 100;

std::string dataFolder = ZOREZAVE_BENCH_DATA;
int fixedCalls = 0;

std::string hapFile(int n, int markers) {
    return dataFolder + "/hap_n" + std::to_string(n) + "_m" + std::to_string(markers) + ".txt";
}
std::string locFile(int markers) {
    return dataFolder + "/loc_m" + std::to_string(markers) + ".txt";
}
std::string genoFile(int individuals) {
    return dataFolder + "/geno_i" + std::to_string(individuals) + "_m40.txt";
}
std::string freqFile(int individuals) {
    return dataFolder + "/freq_i" + std::to_string(individuals) + "_m40.txt";
}

// Console text is dropped: a string stream would grow from run to run and
// show up in the heap figures.
struct Discard : std::streambuf {
    int overflow(int c) override { return c; }
};
struct Quiet {
    Discard buffer;
    std::ostream stream{&buffer};
    ConsoleRedirect redirect{stream};
};

std::ifstream openData(const std::string& name) {
    std::ifstream in(name);
    if (!in) {
        std::fprintf(stderr, "cannot open %s (run bench/make-data.R first)\n", name.c_str());
        std::exit(2);
    }
    return in;
}

// The run state as set-up builds it: default theta window and rho prior, a
// UPGMA start, generator seeded with 1, then a few local sweeps.
struct ChainState {
    std::size_t heapBefore = heapLive;
    Quiet quiet;
    RngSession session;
    std::vector<std::string> haplos;
    AlleleFreqs alleleFreqs;
    HaploFreqs haploFreqs;
    std::vector<double> locations;
    std::vector<int> flankMarkers{0, 0};
    double theta = 0, minTheta = 0, maxTheta = 0;
    double rho = 0.1, shape = 1.0, scale = 0.1;
    std::vector<treeNode*> nodes;

    ChainState() { gsl_rng_set(rng, 1); }
    ~ChainState() { deleteTree(nodes); }
    ChainState(const ChainState&) = delete;
    ChainState& operator=(const ChainState&) = delete;

    void start(int markers) {
        locations.assign(haplos.at(0).size(), 0.0);
        std::ifstream locs = openData(locFile(markers));
        readDist(locs, locations);
        const double span = 0.0004 * (locations.back() - locations.front());
        theta = span;
        minTheta = 0.1 * span;
        maxTheta = 100 * span;
        int j = 0;
        while (j < static_cast<int>(locations.size()) && locations[j] < kFocalPoint) ++j;
        flankMarkers = {j - 1, j};
        TreeOwner root = createInitialTree(haplos, flankMarkers, locations, kFocalPoint, rho);
        nodes.assign(2 * haplos.size() - 1, nullptr);
        getNodePtrs(nodes, root.release());
        for (int k = 0; k < kWarmUpSweeps; ++k) sweep();
    }

#ifdef ZOREZAVE_HAS_RANGE_EXPS
    RangeExpTable exps;  // kept from sweep to sweep, as a chain keeps it
    int sweep() {
        return updateP3(nodes, flankMarkers, kFocalPoint, locations, rho, theta, alleleFreqs,
                        haploFreqs, 1, &exps);
    }
#else
    int sweep() {
        return updateP3(nodes, flankMarkers, kFocalPoint, locations, rho, theta, alleleFreqs,
                        haploFreqs);
    }
#endif
};

struct HaplotypeChain : ChainState {
    HaplotypeChain(int n, int markers) {
        std::ifstream data = openData(hapFile(n, markers));
        readSeq(data, haplos);
        alleleProbs(haplos, alleleFreqs);
        haploProbs(haplos, haploFreqs);
        start(markers);
    }
};

#ifdef ZOREZAVE_HAS_GENOTYPES
// Genotype data as set-up reads them: starting phases drawn from the
// frequency file, no list of likely haplotypes.
struct GenotypeChain : ChainState {
    GenotypeRun geno;
    GenotypeChain(int individuals, int markers) {
        Options o;
        o.DataType = 'g';
        o.DataFile = genoFile(individuals);
        o.HaploFreqFile = freqFile(individuals);
        std::ifstream data = openData(o.DataFile);
        readGenotypeData(o, data, 0, geno, haplos, haploFreqs, alleleFreqs);
        start(markers);
    }
};
#endif

#ifdef ZOREZAVE_HAS_DICTIONARY
// The genotypes with each individual's heterozygous loci beyond the first
// `maxHet` made homozygous ('0'), so that every phase can be listed; read
// with the dictionary.
std::string limitHetLoci(std::istream& in, int maxHet) {
    std::string out, line;
    while (std::getline(in, line)) {
        int het = 0;
        for (char& c : line)
            if (c == '1' && ++het > maxHet) c = '0';
        out += line + "\n";
    }
    return out;
}

struct DictionaryChain : ChainState {
    GenotypeRun geno;
    DictionaryChain(int individuals, int markers, int maxHet) {
        Options o;
        o.DataType = 'g';
        o.DataFile = genoFile(individuals);
        o.HaploFreqFile = freqFile(individuals);
        std::ifstream file = openData(o.DataFile);
        std::istringstream data(limitHetLoci(file, maxHet));
        readGenotypeData(o, data, 1, geno, haplos, haploFreqs, alleleFreqs);
        start(markers);
    }
#ifdef ZOREZAVE_HAS_PAIR_SCORE_CACHE
    // The run's incremental scores, as the driver keeps them.
    PairScoreCache scores;
#ifdef ZOREZAVE_HAS_P7_WORKSPACE
    // And the move's workspace.
    P7Workspace workspace;
    int move() {
        return updateP7_topo(nodes, geno.genos, haploFreqs, alleleFreqs, theta, rho, flankMarkers,
                             locations, kFocalPoint, geno.pairWeights, geno.pairIndex,
                             geno.currentPair, geno.phaseChanged, geno.newPair, nullptr, 1,
                             &scores, &workspace);
    }
#else
    int move() {
        return updateP7_topo(nodes, geno.genos, haploFreqs, alleleFreqs, theta, rho, flankMarkers,
                             locations, kFocalPoint, geno.pairWeights, geno.pairIndex,
                             geno.currentPair, geno.phaseChanged, geno.newPair, nullptr, 1,
                             &scores);
    }
#endif
    void scoreAll() {
        recomputePairScores(nodes, geno.genos, geno.pairWeights, geno.currentPair);
        const std::vector<int> first = firstPairIndex(geno.genos);
        for (std::size_t i = 0; i < geno.genos.size(); ++i)
            if (geno.genos[i].hetLoci.size() >= 2)
                scoreIndividualPairsCached(nodes, geno.genos, static_cast<int>(i), first[i],
                                           geno.pairWeights, scores);
    }
#else
    int move() {
        return updateP7_topo(nodes, geno.genos, haploFreqs, alleleFreqs, theta, rho, flankMarkers,
                             locations, kFocalPoint, geno.pairWeights, geno.pairIndex,
                             geno.currentPair, geno.phaseChanged, geno.newPair);
    }
    void scoreAll() {
        recomputePairScores(nodes, geno.genos, geno.pairWeights, geno.currentPair);
    }
#endif
    // Another phase for one individual, as an accepted phase change of the
    // chain would leave it: the next listed pair, individuals in turn.
    void changeOnePhase() {
        for (std::size_t tries = 0; tries < geno.genos.size(); ++tries) {
            const genoNode& g = geno.genos[nextIndividual++ % geno.genos.size()];
            if (g.hetLoci.size() < 2 || g.haploPairs.size() < 2) continue;
            const HaploPair& pair = g.haploPairs[nextPair++ % g.haploPairs.size()];
            changeS(nodes[static_cast<std::size_t>(g.hap1)], pair[0]);
            changeS(nodes[static_cast<std::size_t>(g.hap2)], pair[1]);
            geno.phaseChanged = true;
            return;
        }
    }
    std::size_t nextIndividual = 0, nextPair = 1;
};
#endif

// A whole run as the R entry makes it, set-up and output files included, with
// the default weights table.
struct ChainRun {
    std::size_t heapBefore = heapLive;
    Quiet quiet;
    std::filesystem::path folder;
    Options options;

    ChainRun(const std::string& name, int markers) {
        folder = std::filesystem::temp_directory_path() / ("zorezave-bench-" + name);
        std::filesystem::create_directories(folder);
        options.RunName = (folder / "run").string();
        options.Seed = 1;
        options.LocationFile = locFile(markers);
        options.FocalPoint = kFocalPoint;
        options.ChainLength = kChainLength;
        options.BurnIn = 0;
        options.Thinning = 10;
        initRandom();
    }
    ~ChainRun() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Markers carried (z values) and passed down (R values) over the genealogy.
std::pair<double, double> markerLoad(const std::vector<treeNode*>& nodes) {
    double carried = 0, passed = 0;
    for (const treeNode* v : nodes) {
        carried += std::max(v->zLeft - 1, 0) + std::max(v->zRight - 1, 0);
        passed += std::max(v->rLeft - 1, 0) + std::max(v->rRight - 1, 0);
    }
    return {carried, passed};
}

void addLoad(benchmark::State& state, const ChainState& chain) {
    const auto [carried, passed] = markerLoad(chain.nodes);
    state.counters["carried"] = carried;
    state.counters["passed"] = passed;
}
void addLoad(benchmark::State&, const ChainRun&) {}

// Runs `call` once per benchmark iteration, counted by callgrind and by the
// heap counter; the state is built before.
template <typename State>
void measure(benchmark::State& state, State& chain, int n, int markers,
             const std::function<void(State&)>& call) {
    addLoad(state, chain);
    const std::size_t atStart = heapLive;
    heapPeak = heapLive;
    CALLGRIND_START_INSTRUMENTATION;
    for (auto _ : state) {
        CALLGRIND_TOGGLE_COLLECT;
        call(chain);
        CALLGRIND_TOGGLE_COLLECT;
    }
    state.counters["n"] = n;
    state.counters["markers"] = markers;
    state.counters["node_markers"] = static_cast<double>(2 * n - 1) * markers;
    state.counters["state_heap_B"] = static_cast<double>(atStart - chain.heapBefore);
    state.counters["peak_heap_B"] = static_cast<double>(heapPeak - chain.heapBefore);
}

void benchTheta(benchmark::State& state, int n, int markers) {
    HaplotypeChain chain(n, markers);
    measure<HaplotypeChain>(state, chain, n, markers, [](HaplotypeChain& c) {
        benchmark::DoNotOptimize(
            updateP1(c.theta, c.nodes, c.flankMarkers, c.minTheta, c.maxTheta));
    });
}

void benchRho(benchmark::State& state, int n, int markers) {
    HaplotypeChain chain(n, markers);
    measure<HaplotypeChain>(state, chain, n, markers, [](HaplotypeChain& c) {
        benchmark::DoNotOptimize(updateP2_gamma(c.rho, c.nodes, c.flankMarkers, c.locations,
                                                kFocalPoint, c.shape, c.scale));
    });
}

void benchLocalSweep(benchmark::State& state, int n, int markers) {
    HaplotypeChain chain(n, markers);
    measure<HaplotypeChain>(state, chain, n, markers,
                            [](HaplotypeChain& c) { benchmark::DoNotOptimize(c.sweep()); });
}

#ifdef ZOREZAVE_HAS_TOPOLOGY
void benchMajor(benchmark::State& state, int n, int markers) {
    HaplotypeChain chain(n, markers);
    measure<HaplotypeChain>(state, chain, n, markers, [](HaplotypeChain& c) {
        benchmark::DoNotOptimize(updateP4(c.nodes, c.theta, c.rho, c.flankMarkers, kFocalPoint,
                                          c.locations, c.haploFreqs, c.alleleFreqs));
    });
}

void benchMinor(benchmark::State& state, int n, int markers) {
    HaplotypeChain chain(n, markers);
    measure<HaplotypeChain>(state, chain, n, markers, [](HaplotypeChain& c) {
        benchmark::DoNotOptimize(updateP5(c.nodes, c.theta, c.rho, c.flankMarkers, kFocalPoint,
                                          c.locations, c.haploFreqs, c.alleleFreqs));
    });
}
#endif

void benchLogPosterior(benchmark::State& state, int n, int markers) {
    HaplotypeChain chain(n, markers);
    measure<HaplotypeChain>(state, chain, n, markers, [](HaplotypeChain& c) {
        benchmark::DoNotOptimize(probAll_relative(c.nodes, c.rho, c.theta, c.flankMarkers,
                                                  c.locations, kFocalPoint, c.alleleFreqs,
                                                  c.haploFreqs, c.shape, c.scale));
    });
}

void benchChain(benchmark::State& state, int n, int markers) {
    ChainRun run("h" + std::to_string(n) + "-" + std::to_string(markers), markers);
    run.options.DataFile = hapFile(n, markers);
    measure<ChainRun>(state, run, n, markers,
                      [](ChainRun& r) { benchmark::DoNotOptimize(korvane(r.options)); });
}

#ifdef ZOREZAVE_HAS_GENOTYPES
// For genotype data n counts chromosomes, two per individual.
void benchPhase(benchmark::State& state, int individuals, int markers) {
    GenotypeChain chain(individuals, markers);
    measure<GenotypeChain>(state, chain, 2 * individuals, markers, [](GenotypeChain& c) {
        benchmark::DoNotOptimize(updateP7_sequence(
            c.nodes, c.geno.genos, c.geno.multiHetIndivs, c.haploFreqs, c.alleleFreqs, c.theta,
            c.flankMarkers, "swap", 1, c.geno.phaseChanged, c.geno.newPair));
    });
}

void benchGenotypeChain(benchmark::State& state, int individuals, int markers) {
    ChainRun run("g" + std::to_string(individuals), markers);
    run.options.DataType = 'g';
    run.options.DataFile = genoFile(individuals);
    run.options.HaploFreqFile = freqFile(individuals);
    measure<ChainRun>(state, run, 2 * individuals, markers,
                      [](ChainRun& r) { benchmark::DoNotOptimize(korvane(r.options)); });
}
#endif

#ifdef ZOREZAVE_HAS_DICTIONARY
// One call of the dictionary move; with `recompute` every score is made
// current and then one other individual's phase changes before each call
// (outside the count), as after an accepted phase change, so the chosen
// individual's pair scores are computed again; otherwise they are all
// computed already.
void benchDictionary(benchmark::State& state, int individuals, int markers, int maxHet,
                     bool recompute) {
    DictionaryChain chain(individuals, markers, maxHet);
    chain.scoreAll();
    chain.geno.phaseChanged = false;
    state.counters["pairs"] = static_cast<double>(chain.geno.pairIndex.size());
    measure<DictionaryChain>(state, chain, 2 * individuals, markers,
                             [&state, recompute](DictionaryChain& c) {
                                 if (recompute) {
                                     CALLGRIND_TOGGLE_COLLECT;
                                     state.PauseTiming();
                                     c.scoreAll();
                                     c.changeOnePhase();
                                     state.ResumeTiming();
                                     CALLGRIND_TOGGLE_COLLECT;
                                 }
                                 benchmark::DoNotOptimize(c.move());
                                 if (recompute || !c.geno.phaseChanged) return;
                                 // An accepted move: the scores are made whole
                                 // again outside the count.
                                 CALLGRIND_TOGGLE_COLLECT;
                                 state.PauseTiming();
                                 c.scoreAll();
                                 c.geno.phaseChanged = false;
                                 state.ResumeTiming();
                                 CALLGRIND_TOGGLE_COLLECT;
                             });
}

// The full rescan of one individual's pair scores against every other leaf,
// individuals in turn: pairs x leaves similarities, where the bit count is
// the cost.
void benchPairScores(benchmark::State& state, int individuals, int markers, int maxHet) {
    DictionaryChain chain(individuals, markers, maxHet);
    const std::vector<int> first = firstPairIndex(chain.geno.genos);
    std::size_t next = 0;
    measure<DictionaryChain>(state, chain, 2 * individuals, markers, [&](DictionaryChain& c) {
        const std::size_t person = next++ % c.geno.genos.size();
        scoreIndividualPairs(c.nodes, c.geno.genos, static_cast<int>(person), first[person],
                             c.geno.pairWeights);
        benchmark::DoNotOptimize(c.geno.pairWeights.data());
    });
}

// Code 6 on the same genotypes, beside it.
void benchPhaseLimited(benchmark::State& state, int individuals, int markers, int maxHet) {
    DictionaryChain chain(individuals, markers, maxHet);
    measure<DictionaryChain>(state, chain, 2 * individuals, markers, [](DictionaryChain& c) {
        benchmark::DoNotOptimize(updateP7_sequence(
            c.nodes, c.geno.genos, c.geno.multiHetIndivs, c.haploFreqs, c.alleleFreqs, c.theta,
            c.flankMarkers, "swap", 1, c.geno.phaseChanged, c.geno.newPair));
    });
}
#endif

#if defined(ZOREZAVE_HAS_PAIR_SCORE_CACHE)
// --p7-parts=FILE: a chain of every update type on the 20 individuals at 40
// markers (at most 12 heterozygous loci each) that writes, for each code-7
// attempt after a warm-up, its outcome and the parts of its log acceptance
// ratio, one tab-separated line each.
int logP7Parts(const std::string& file, int attempts, int warmUp) {
    DictionaryChain c(20, 40, 12);
    std::ofstream out(file);
    out << "iteration\tresult\treversible\tlogTarget\tlogProposal\ttargetLeaves\ttargetTree"
           "\ttargetSequences\ttargetRValues\tproposalPair\tproposalRegraft\tproposalTimes"
           "\tproposalSequences\tproposalRValues\thetLoci\tpairs\tswitches\tdiffering\tredrawn\n";
    const std::vector<int> first = firstPairIndex(c.geno.genos);
    int accepted[3] = {0, 0, 0};
    out.precision(10);
    for (int it = 1; it <= warmUp + attempts; ++it) {
        updateP1(c.theta, c.nodes, c.flankMarkers, c.minTheta, c.maxTheta);
        updateP2_gamma(c.rho, c.nodes, c.flankMarkers, c.locations, kFocalPoint, c.shape,
                       c.scale);
        c.sweep();
        const bool counted = it > warmUp;
        const int major = updateP4(c.nodes, c.theta, c.rho, c.flankMarkers, kFocalPoint,
                                   c.locations, c.haploFreqs, c.alleleFreqs);
        const int minor = updateP5(c.nodes, c.theta, c.rho, c.flankMarkers, kFocalPoint,
                                   c.locations, c.haploFreqs, c.alleleFreqs);
        accepted[0] += counted && major == 1;
        accepted[1] += counted && minor == 1;
        for (int k = 0; k < 5; ++k) {
            const int swap = updateP7_sequence(c.nodes, c.geno.genos, c.geno.multiHetIndivs,
                                               c.haploFreqs, c.alleleFreqs, c.theta,
                                               c.flankMarkers, "swap", 1, c.geno.phaseChanged,
                                               c.geno.newPair);
            accepted[2] += counted && swap == 1;
        }
        MoveRatioP7 r;
        r.parts = true;
        const int result = updateP7_topo(c.nodes, c.geno.genos, c.haploFreqs, c.alleleFreqs,
                                         c.theta, c.rho, c.flankMarkers, c.locations, kFocalPoint,
                                         c.geno.pairWeights, c.geno.pairIndex, c.geno.currentPair,
                                         c.geno.phaseChanged, c.geno.newPair, &r, 1, &c.scores);
        if (it <= warmUp || result < 0) continue;
        out << it << '\t' << result << '\t' << (r.parts ? 1 : 0) << '\t' << r.logTarget << '\t'
            << r.logProposal << '\t' << r.targetLeaves << '\t' << r.targetTree << '\t'
            << r.targetSequences << '\t' << r.targetRValues << '\t' << r.proposalPair << '\t'
            << r.proposalRegraft << '\t' << r.proposalTimes << '\t' << r.proposalSequences
            << '\t' << r.proposalRValues;
        // How far the proposed phase is from the present one: switches
        // between them along the heterozygous loci, and loci whose phase
        // relative to the first locus differs.
        int het = -1, pairs = -1, switches = -1, differing = -1;
        if (r.individual >= 0) {
            const genoNode& g = c.geno.genos[static_cast<std::size_t>(r.individual)];
            const HaploPair& x = g.haploPairs[static_cast<std::size_t>(r.oldPair - first[r.individual])];
            const HaploPair& y = g.haploPairs[static_cast<std::size_t>(r.newPair - first[r.individual])];
            het = static_cast<int>(g.hetLoci.size());
            pairs = static_cast<int>(g.haploPairs.size());
            switches = differing = 0;
            bool before = true;
            for (std::size_t k = 0; k < g.hetLoci.size(); ++k) {
                const std::size_t j = static_cast<std::size_t>(g.hetLoci[k]);
                const bool same = x[0][j] == y[0][j];
                differing += !same;
                if (k > 0 && same != before) ++switches;
                before = same;
            }
        }
        out << '\t' << het << '\t' << pairs << '\t' << switches << '\t' << differing << '\t'
            << r.redrawn << '\n';
    }
    std::cerr << "accepted of " << attempts << ": code 4 " << accepted[0] << ", code 5 "
              << accepted[1] << ", code 6 " << accepted[2] << " (of " << 5 * attempts << ")\n";
    return out ? 0 : 1;
}
#endif

struct Size {
    int n, markers;
};
// Haplotypes: n = 50 to 800 at 50 markers, and 25 to 400 markers at n = 100.
const Size kHaplotypeSizes[] = {{50, 50},  {100, 50}, {200, 50},  {400, 50},  {800, 50},
                                {100, 25}, {100, 100}, {100, 200}, {100, 400}};
const Size kChainSizes[] = {{100, 50}, {200, 50}};
// Genotypes: 25, 50 and 100 individuals at 40 markers.
const Size kGenotypeSizes[] = {{25, 40}, {50, 40}, {100, 40}};

using Bench = void (*)(benchmark::State&, int, int);

void add(const std::string& name, Bench bench, const Size& s, char dataType) {
    const std::string label = name + "/" + (dataType == 'g' ? "i" : "n") + std::to_string(s.n) +
                              "_m" + std::to_string(s.markers);
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
        label.c_str(), [bench, s](benchmark::State& st) { bench(st, s.n, s.markers); });
    b->Unit(benchmark::kMillisecond);
    if (fixedCalls > 0) b->Iterations(fixedCalls);
}

void registerAll() {
    std::vector<std::pair<const char*, Bench>> perUpdate = {
        {"Theta", benchTheta}, {"Rho", benchRho}, {"LocalSweep", benchLocalSweep}};
#ifdef ZOREZAVE_HAS_TOPOLOGY
    perUpdate.push_back({"Major", benchMajor});
    perUpdate.push_back({"Minor", benchMinor});
#endif
    perUpdate.push_back({"LogPosterior", benchLogPosterior});
    for (const auto& [name, bench] : perUpdate)
        for (const Size& s : kHaplotypeSizes) add(name, bench, s, 'h');
    for (const Size& s : kChainSizes) add("Chain", benchChain, s, 'h');
#ifdef ZOREZAVE_HAS_GENOTYPES
    for (const Size& s : kGenotypeSizes) add("Phase", benchPhase, s, 'g');
    for (const Size& s : kGenotypeSizes) add("GenotypeChain", benchGenotypeChain, s, 'g');
#endif
#ifdef ZOREZAVE_HAS_DICTIONARY
    // 20, 50 and 100 individuals at 40 markers, at most 8 or 12 heterozygous
    // loci each.
    for (int individuals : {20, 50, 100}) {
        for (int maxHet : {8, 12}) {
            const std::string size = "/i" + std::to_string(individuals) + "_m40_h" +
                                     std::to_string(maxHet);
            auto reg = [&](const std::string& name, std::function<void(benchmark::State&)> f) {
                benchmark::internal::Benchmark* b =
                    benchmark::RegisterBenchmark((name + size).c_str(), f);
                b->Unit(benchmark::kMillisecond);
                if (fixedCalls > 0) b->Iterations(fixedCalls);
            };
            reg("Dictionary", [=](benchmark::State& st) {
                benchDictionary(st, individuals, 40, maxHet, false);
            });
            reg("DictionaryRescored", [=](benchmark::State& st) {
                benchDictionary(st, individuals, 40, maxHet, true);
            });
            reg("PairScores", [=](benchmark::State& st) {
                benchPairScores(st, individuals, 40, maxHet);
            });
            reg("PhaseBeside", [=](benchmark::State& st) {
                benchPhaseLimited(st, individuals, 40, maxHet);
            });
        }
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    std::string partsFile;
    int partsAttempts = 3000;
    for (int k = 0; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg.rfind("--data=", 0) == 0)
            dataFolder = arg.substr(7);
        else if (arg.rfind("--calls=", 0) == 0)
            fixedCalls = std::stoi(arg.substr(8));
#if defined(ZOREZAVE_HAS_PAIR_SCORE_CACHE)
        else if (arg.rfind("--p7-parts=", 0) == 0)
            partsFile = arg.substr(11);
        else if (arg.rfind("--p7-attempts=", 0) == 0)
            partsAttempts = std::stoi(arg.substr(14));
#endif
        else
            rest.push_back(argv[k]);
    }
#if defined(ZOREZAVE_HAS_PAIR_SCORE_CACHE)
    if (!partsFile.empty()) return logP7Parts(partsFile, partsAttempts, 1000);
#endif
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

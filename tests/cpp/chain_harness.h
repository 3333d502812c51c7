// Runs the sampler's tree updates for many iterations with theta and rho held
// fixed, and compares what it records with exact values, within a tolerance
// taken from each series' effective sample size.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "reference_posterior.h"
#include "tree/node.h"

using ChainRecorder = std::function<void(const std::vector<treeNode*>& nodes)>;

// Reads the starting genealogy (node table form; its leaves must hold the
// data's sequences), seeds the generator, then runs `iterations` iterations:
// each calls every update type of `types` once, in the order given (3 local
// sweep, 4 major and 5 minor topology update, 8 rho on a grid), then `record`. The tree's
// invariants are checked every `checkEvery` iterations.
// With a rho grid, type 8 moves rho on it (starting at the point `indicator`
// names) and the tree updates use the current point's rho in place of
// data.rho.
struct ChainRhoGrid {
    std::vector<double> grid, weights;
    unsigned int indicator = 1;
};
// `regraftSharpness` is the major update's (1: its weights as they are).
void runChain(const ReferenceData& data, const std::string& startTree,
              const std::vector<int>& types, long iterations, unsigned long seed,
              const ChainRecorder& record, long checkEvery = 10000,
              ChainRhoGrid* rhoGrid = nullptr, double regraftSharpness = 1);

// Metropolis-coupled copies of the same chain, at the inverse temperatures
// `heat` (heat[0] = 1, the cold copy): every iteration runs `types` on each
// copy in turn with its own generator (the cold copy's seeded with `seed`,
// the others as the sampler seeds its heated copies), then, every
// `swapEvery` iterations, a swap of two adjacent copies drawn from the cold
// copy's generator, then `record` for each copy.
using CopyRecorder = std::function<void(int copy, const std::vector<treeNode*>& nodes)>;
void runTemperedChain(const ReferenceData& data, const std::string& startTree,
                      const std::vector<int>& types, long iterations, unsigned long seed,
                      const std::vector<double>& heat, long swapEvery,
                      const CopyRecorder& record);

struct SeriesSummary {
    long count = 0;
    double mean = 0;
    double variance = 0;       // of the single values
    double standardError = 0;  // of the mean
    double ess = 0;            // variance / standardError^2
};

// Collects a scalar series as means of consecutive batches, which keeps the
// memory small and leaves the mean and its asymptotic variance unchanged; the
// standard error comes from Geyer's initial monotone sequence estimator
// applied to the batch means. A trailing incomplete batch is dropped.
class SeriesAccumulator {
public:
    explicit SeriesAccumulator(long batch = 50) : batch_(batch) {}
    void add(double x);
    SeriesSummary summary() const;

private:
    long batch_;
    long inBatch_ = 0;
    double batchSum_ = 0;
    double batchSquares_ = 0;
    double squares_ = 0;  // over complete batches
    std::vector<double> means_;
};

// Asymptotic variance of the mean of a stationary series, times its length
// (the sum of all autocovariances), by Geyer's initial monotone sequence
// estimator.
double geyerAsymptoticVariance(const std::vector<double>& series);

// |mean - expected| must stay below `limit` standard errors, and the series
// must carry at least `minEss` effective draws for that to mean anything.
// Prints one line with the figures either way.
void expectMatches(const SeriesSummary& s, double expected, const std::string& what,
                   double limit = 4.5, double minEss = 1000);
// The same for the difference of two independent chains' means.
void expectAgree(const SeriesSummary& a, const SeriesSummary& b, const std::string& what,
                 double limit = 4.5);
// A number as the stream writes it, for the names of the checks.
std::string number(double x);

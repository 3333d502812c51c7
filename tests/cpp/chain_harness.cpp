/*
 * Runs the sampler's tree updates under a fixed seed and judges the resulting series against known
 * values. A run parses the starting tree from text, checks it, then applies the listed updates in
 * order on each iteration and hands the nodes to a recorder. The tempered run does this for
 * several copies and exchanges their states between neighbours. SeriesAccumulator turns recorded
 * numbers into batch means, from which the summary derives a standard error that allows for
 * autocorrelation. The expect functions at the end compare means in units of that error.
 */
#include "chain_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>

#include "driver/run_update.h"
#include "helpers.h"
#include "proposals/swap.h"
#include "proposals/update_types.h"
#include "random/rng.h"
#include "tree/check.h"

namespace {

// The run's fixed parts as the driver holds them, theta's bounds unused.
RunContext contextOf(const ReferenceData& data, const ChainRhoGrid* rhoGrid,
                     double regraftSharpness) {
    RunContext r;
    r.locations = data.locations;
    r.focalPoint = data.focalPoint;
    r.flankMarkers = data.flankMarkers;
    r.alleleFreqs = AlleleFreqs(data.alleleFreqs);
    r.haploFreqs = HaploFreqs(data.haploFreqs);
    if (rhoGrid) {
        r.rhoGrid = rhoGrid->grid;
        r.rhoGridWeights = rhoGrid->weights;
    }
    r.regraftSharpness = regraftSharpness;
    // A binary tree with n leaves has n - 1 internal nodes, so 8 leaves give 7.
    r.internalNodes = static_cast<double>(data.leaves.size() - 1);
    return r;
}

// The tree updates the harness may run: theta and rho stay fixed.
bool runsTree(int type) { return type == 3 || type == 4 || type == 5 || type == 8; }

}  // namespace

// A failed ASSERT only returns from this function, so the caller carries on with whatever was
// recorded up to then.
void runChain(const ReferenceData& data, const std::string& startTree,
              const std::vector<int>& types, long iterations, unsigned long seed,
              const ChainRecorder& record, long checkEvery, ChainRhoGrid* rhoGrid,
              double regraftSharpness) {
    for (int type : types) {
        ASSERT_TRUE(runsTree(type)) << "update type " << type << " is not run by the harness";
        if (type == kRhoGridUpdate) ASSERT_NE(rhoGrid, nullptr) << "update type 8 needs a rho grid";
    }
    SeededRng seeded(seed);
    const int n = static_cast<int>(data.leaves.size());
    const RunContext context = contextOf(data, rhoGrid, regraftSharpness);
    ChainCopy copy;
    copy.tallies.assign(updateTypeTable().size(), UpdateTally{});
    CopyState& x = copy.state;
    // release() keeps the tree alive after the temporary TreeOwner is gone; from here on it is
    // reached through the node list.
    x.genealogy.nodes = indexTree(treeFromText(startTree).release(), n);
    const std::vector<treeNode*>& nodes = x.genealogy.nodes;
    // The first n list entries are the leaves, and their sequences must match the data in the same
    // order.
    for (int k = 0; k < n; ++k)
        ASSERT_EQ(nodes[k]->seq, data.leaves[k]) << "leaf " << k + 1 << " of the starting tree";
    ASSERT_TRUE(checkTree(nodes, data.flankMarkers).empty()) << "starting tree";

    x.theta = data.theta;
    // The indicator counts from 1: indicator 1 reads grid element 0, and at() throws for a value
    // outside the grid.
    x.rho = rhoGrid ? rhoGrid->grid.at(rhoGrid->indicator - 1) : data.rho;
    if (rhoGrid) x.rhoIndicator = rhoGrid->indicator;
    CaptureConsole console;
    for (long it = 1; it <= iterations; ++it) {
        // The driver's own dispatch.
        for (int type : types) runUpdate(*findUpdateType(type), context, copy);
        // Copied back before the recorder runs, so a recorder that looks at the caller's grid sees
        // the indicator belonging to this iteration's tree.
        if (rhoGrid) rhoGrid->indicator = x.rhoIndicator;
        record(nodes);
        // checkEvery must not be zero, as it is the divisor here.
        if (it % checkEvery == 0) {
            const std::vector<std::string> problems = checkTree(nodes, data.flankMarkers);
            ASSERT_TRUE(problems.empty()) << "iteration " << it << ": " << problems.front();
        }
    }
    // A warning from the sampler would mean it met a state the model forbids.
    EXPECT_EQ(console.text(), "");
}

void runTemperedChain(const ReferenceData& data, const std::string& startTree,
                      const std::vector<int>& types, long iterations, unsigned long seed,
                      const std::vector<double>& heat, long swapEvery,
                      const CopyRecorder& record) {
    for (int type : types)
        ASSERT_TRUE(runsTree(type) && type != kRhoGridUpdate)
            << "update type " << type << " is not run by the tempered harness";
    SeededRng seeded(seed);
    const int n = static_cast<int>(data.leaves.size());
    const std::size_t K = heat.size();
    const RunContext context = contextOf(data, nullptr, 1);
    std::vector<ChainCopy> copies(K);
    for (std::size_t k = 0; k < K; ++k) {
        ChainCopy& c = copies[k];
        c.beta = heat[k];
        c.tallies.assign(updateTypeTable().size(), UpdateTally{});
        c.state.genealogy.nodes = indexTree(treeFromText(startTree).release(), n);
        c.state.theta = data.theta;
        c.state.rho = data.rho;
        // Copy 0 has no generator of its own and draws from the seeded one. The others are seeded
        // by their position counted from 1, so index 1 passes 2 to copySeed.
        if (k > 0)
            c.generator = std::make_unique<CopyGenerator>(
                copySeed(static_cast<std::uint32_t>(seed), static_cast<int>(k + 1)));
    }
    // All copies are parsed from the same text, so checking the first covers them all.
    ASSERT_TRUE(checkTree(copies[0].state.genealogy.nodes, data.flankMarkers).empty())
        << "starting tree";

    // Heat plays no part here: the value is computed from the copy's state alone, and updateSwap
    // receives the heats separately.
    auto logPost = [&](int k) {
        const CopyState& x = copies[static_cast<std::size_t>(k)].state;
        return probAll_relative(x.genealogy.nodes, x.rho, x.theta, context.flankMarkers,
                                context.locations, context.focalPoint, context.alleleFreqs,
                                context.haploFreqs, 0.0);
    };
    CaptureConsole console;
    for (long it = 1; it <= iterations; ++it) {
        for (ChainCopy& c : copies) {
            // The guard lasts for one pass of this loop body, so it is gone before the next copy
            // runs and before a swap is proposed.
            std::optional<GeneratorInUse> own;
            if (c.generator) own.emplace(c.generator->get());
            for (int type : types) runUpdate(*findUpdateType(type), context, c);
        }
        // Only the states change places. Heat, generator and tallies stay with the position, so
        // index k stands for heat[k] throughout and the recorder sees the states after the swap.
        if (K > 1 && it % swapEvery == 0) {
            const SwapProposal swap = updateSwap(heat, logPost);
            if (swap.accepted)
                std::swap(copies[static_cast<std::size_t>(swap.lower)].state,
                          copies[static_cast<std::size_t>(swap.lower) + 1].state);
        }
        for (std::size_t k = 0; k < K; ++k)
            record(static_cast<int>(k), copies[k].state.genealogy.nodes);
        if (it % 10000 == 0) {
            for (std::size_t k = 0; k < K; ++k) {
                const std::vector<std::string> problems =
                    checkTree(copies[k].state.genealogy.nodes, data.flankMarkers);
                ASSERT_TRUE(problems.empty()) << "iteration " << it << ", copy " << k + 1 << ": "
                                              << problems.front();
            }
        }
    }
    EXPECT_EQ(console.text(), "");
}

void SeriesAccumulator::add(double x) {
    batchSum_ += x;
    batchSquares_ += x * x;
    // Sums reach the totals only when a batch is full, which keeps squares_ and means_ over the
    // same draws. With batches of 100, 250 values give two means and the last 50 are left out.
    if (++inBatch_ < batch_) return;
    means_.push_back(batchSum_ / batch_);
    squares_ += batchSquares_;
    inBatch_ = 0;
    batchSum_ = 0;
    batchSquares_ = 0;
}

// Computes -c0 + 2 * (sum of the kept pairs), which equals c0 + 2 * (c1 + c2 + ...) up to the cut.
// For 1, 1, -1, -1 the first pair is 1 + 0.25 and the second is negative, so the result is -1 +
// 2.5 = 1.5.
double geyerAsymptoticVariance(const std::vector<double>& series) {
    const std::size_t m = series.size();
    if (m < 4) return std::numeric_limits<double>::quiet_NaN();
    double mean = 0;
    for (double y : series) mean += y;
    mean /= m;
    std::vector<double> c(m);
    for (std::size_t i = 0; i < m; ++i) c[i] = series[i] - mean;
    auto autocovariance = [&](std::size_t lag) {
        double sum = 0;
        for (std::size_t i = 0; i + lag < m; ++i) sum += c[i] * c[i + lag];
        // Divides by m at every lag, not by the number of products summed.
        return sum / m;
    };
    // Sums of adjacent pairs of autocovariances are positive and decreasing
    // for a reversible chain: stop at the first that is not positive and
    // clamp each to the one before.
    double variance = -autocovariance(0);
    // Infinity leaves the first pair unclamped.
    double previous = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; 2 * k + 1 < m; ++k) {
        double pair = autocovariance(2 * k) + autocovariance(2 * k + 1);
        if (pair <= 0) break;
        pair = std::min(pair, previous);
        variance += 2 * pair;
        previous = pair;
    }
    return variance;
}

SeriesSummary SeriesAccumulator::summary() const {
    SeriesSummary s;
    const std::size_t m = means_.size();
    s.count = static_cast<long>(m) * batch_;
    // Without a full batch the divisions below would be by zero.
    if (m == 0) return s;
    for (double y : means_) s.mean += y;
    s.mean /= m;
    // This is the variance of single draws, not of batch means; the floor at 0 absorbs rounding
    // when the draws are nearly constant.
    s.variance = std::max(0.0, squares_ / s.count - s.mean * s.mean);
    const double batchVariance = geyerAsymptoticVariance(means_);
    // With fewer than four batches the variance is NaN, and max(0.0, NaN) returns its first
    // argument, so the standard error and ess both become 0.
    s.standardError = std::sqrt(std::max(0.0, batchVariance) / m);
    // The number of independent draws that would give the same error: variance 4 with standard
    // error 0.1 gives 400.
    s.ess = s.standardError > 0 ? s.variance / (s.standardError * s.standardError) : 0;
    return s;
}

void expectMatches(const SeriesSummary& s, double expected, const std::string& what, double limit,
                   double minEss) {
    // A zero standard error makes z infinite or NaN, and either one fails the limit check below.
    const double z = (s.mean - expected) / s.standardError;
    std::printf("[posterior] %-40s chain %.6f  exact %.6f  se %.6f  ess %.0f  z %+.2f\n",
                what.c_str(), s.mean, expected, s.standardError, s.ess, z);
    EXPECT_GE(s.ess, minEss) << what << ": too few effective draws for the tolerance";
    EXPECT_LT(std::fabs(z), limit) << what << ": chain " << s.mean << " exact " << expected
                                   << " se " << s.standardError << " ess " << s.ess;
}

void expectAgree(const SeriesSummary& a, const SeriesSummary& b, const std::string& what,
                 double limit) {
    // Errors of two independent chains add in squares: 0.03 and 0.04 give 0.05, so means 0.1 apart
    // have z = 2.
    const double se = std::hypot(a.standardError, b.standardError);
    const double z = (a.mean - b.mean) / se;
    std::printf("[posterior] %-40s chains %.6f vs %.6f  se %.6f  z %+.2f\n", what.c_str(), a.mean,
                b.mean, se, z);
    EXPECT_LT(std::fabs(z), limit) << what << ": " << a.mean << " vs " << b.mean << " se " << se;
}

// Stream formatting keeps six significant digits and drops trailing zeros, so 0.1 gives "0.1"
// where std::to_string would give "0.100000".
std::string number(double x) {
    std::ostringstream out;
    out << x;
    return out.str();
}

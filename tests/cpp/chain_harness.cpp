#include "chain_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>

#include "helpers.h"
#include "proposals/local.h"
#include "proposals/major.h"
#include "proposals/minor.h"
#include "proposals/node_values.h"
#include "proposals/rates.h"
#include "proposals/swap.h"
#include "random/rng.h"
#include "tree/check.h"

void runChain(const ReferenceData& data, const std::string& startTree,
              const std::vector<int>& types, long iterations, unsigned long seed,
              const ChainRecorder& record, long checkEvery, ChainRhoGrid* rhoGrid,
              double regraftSharpness) {
    SeededRng seeded(seed);
    TreeOwner tree = treeFromText(startTree);
    const int n = static_cast<int>(data.leaves.size());
    std::vector<treeNode*> nodes = indexTree(tree.release(), n);
    // From here on the genealogy is owned through the root at the end of
    // `nodes`: a rejected major update replaces every record.
    struct ListOwner {
        std::vector<treeNode*>& nodes;
        ~ListOwner() { deleteTree(nodes.back()); }
    } owner{nodes};
    for (int k = 0; k < n; ++k)
        ASSERT_EQ(nodes[k]->seq, data.leaves[k]) << "leaf " << k + 1 << " of the starting tree";
    ASSERT_TRUE(checkTree(nodes, data.flankMarkers).empty()) << "starting tree";

    double rho = rhoGrid ? rhoGrid->grid.at(rhoGrid->indicator - 1) : data.rho;
    CaptureConsole console;
    for (long it = 1; it <= iterations; ++it) {
        for (int type : types) {
            switch (type) {
                case 3:
                    updateP3(nodes, data.flankMarkers, data.focalPoint, data.locations, rho,
                             data.theta, data.alleleFreqs, data.haploFreqs);
                    break;
                case 4:
                    updateP4(nodes, data.theta, rho, data.flankMarkers, data.focalPoint,
                             data.locations, data.haploFreqs, data.alleleFreqs, 1,
                             regraftSharpness);
                    break;
                case 5:
                    updateP5(nodes, data.theta, rho, data.flankMarkers, data.focalPoint,
                             data.locations, data.haploFreqs, data.alleleFreqs);
                    break;
                case 8:
                    ASSERT_NE(rhoGrid, nullptr) << "update type 8 needs a rho grid";
                    updateI_rho(rhoGrid->indicator, rhoGrid->weights, rhoGrid->grid, rho, nodes,
                                data.flankMarkers, data.locations, data.focalPoint);
                    break;
                default:
                    FAIL() << "update type " << type << " is not run by the harness";
            }
        }
        record(nodes);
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
    SeededRng seeded(seed);
    const int n = static_cast<int>(data.leaves.size());
    const std::size_t K = heat.size();
    std::vector<std::vector<treeNode*>> copies;
    struct ListsOwner {
        std::vector<std::vector<treeNode*>>& lists;
        ~ListsOwner() {
            for (auto& nodes : lists) deleteTree(nodes.back());
        }
    } owner{copies};
    std::vector<std::unique_ptr<CopyGenerator>> generators;
    for (std::size_t k = 0; k < K; ++k) {
        copies.push_back(indexTree(treeFromText(startTree).release(), n));
        generators.push_back(k == 0 ? nullptr
                                    : std::make_unique<CopyGenerator>(copySeed(
                                          static_cast<std::uint32_t>(seed), static_cast<int>(k + 1))));
    }
    ASSERT_TRUE(checkTree(copies[0], data.flankMarkers).empty()) << "starting tree";

    const double rho = data.rho, theta = data.theta;
    auto logPost = [&](int k) {
        return probAll_relative(copies[static_cast<std::size_t>(k)], rho, theta, data.flankMarkers,
                                data.locations, data.focalPoint, data.alleleFreqs,
                                data.haploFreqs, 0.0);
    };
    CaptureConsole console;
    for (long it = 1; it <= iterations; ++it) {
        for (std::size_t k = 0; k < K; ++k) {
            std::optional<GeneratorInUse> own;
            if (generators[k]) own.emplace(generators[k]->get());
            std::vector<treeNode*>& nodes = copies[k];
            const double beta = heat[k];
            for (int type : types) {
                switch (type) {
                    case 3:
                        updateP3(nodes, data.flankMarkers, data.focalPoint, data.locations, rho,
                                 theta, data.alleleFreqs, data.haploFreqs, beta);
                        break;
                    case 4:
                        updateP4(nodes, theta, rho, data.flankMarkers, data.focalPoint,
                                 data.locations, data.haploFreqs, data.alleleFreqs, beta);
                        break;
                    case 5:
                        updateP5(nodes, theta, rho, data.flankMarkers, data.focalPoint,
                                 data.locations, data.haploFreqs, data.alleleFreqs, beta);
                        break;
                    default:
                        FAIL() << "update type " << type << " is not run by the tempered harness";
                }
            }
        }
        if (K > 1 && it % swapEvery == 0) {
            const SwapProposal swap = updateSwap(heat, logPost);
            if (swap.accepted)
                copies[static_cast<std::size_t>(swap.lower)].swap(
                    copies[static_cast<std::size_t>(swap.lower) + 1]);
        }
        for (std::size_t k = 0; k < K; ++k) record(static_cast<int>(k), copies[k]);
        if (it % 10000 == 0) {
            for (std::size_t k = 0; k < K; ++k) {
                const std::vector<std::string> problems = checkTree(copies[k], data.flankMarkers);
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
    if (++inBatch_ < batch_) return;
    means_.push_back(batchSum_ / batch_);
    squares_ += batchSquares_;
    inBatch_ = 0;
    batchSum_ = 0;
    batchSquares_ = 0;
}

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
        return sum / m;
    };
    // Sums of adjacent pairs of autocovariances are positive and decreasing
    // for a reversible chain: stop at the first that is not positive and
    // clamp each to the one before.
    double variance = -autocovariance(0);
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
    if (m == 0) return s;
    for (double y : means_) s.mean += y;
    s.mean /= m;
    s.variance = std::max(0.0, squares_ / s.count - s.mean * s.mean);
    const double batchVariance = geyerAsymptoticVariance(means_);
    s.standardError = std::sqrt(std::max(0.0, batchVariance) / m);
    s.ess = s.standardError > 0 ? s.variance / (s.standardError * s.standardError) : 0;
    return s;
}

void expectMatches(const SeriesSummary& s, double expected, const std::string& what, double limit,
                   double minEss) {
    const double z = (s.mean - expected) / s.standardError;
    std::printf("[posterior] %-40s chain %.6f  exact %.6f  se %.6f  ess %.0f  z %+.2f\n",
                what.c_str(), s.mean, expected, s.standardError, s.ess, z);
    EXPECT_GE(s.ess, minEss) << what << ": too few effective draws for the tolerance";
    EXPECT_LT(std::fabs(z), limit) << what << ": chain " << s.mean << " exact " << expected
                                   << " se " << s.standardError << " ess " << s.ess;
}

void expectAgree(const SeriesSummary& a, const SeriesSummary& b, const std::string& what,
                 double limit) {
    const double se = std::hypot(a.standardError, b.standardError);
    const double z = (a.mean - b.mean) / se;
    std::printf("[posterior] %-40s chains %.6f vs %.6f  se %.6f  z %+.2f\n", what.c_str(), a.mean,
                b.mean, se, z);
    EXPECT_LT(std::fabs(z), limit) << what << ": " << a.mean << " vs " << b.mean << " se " << se;
}

std::string number(double x) {
    std::ostringstream out;
    out << x;
    return out.str();
}

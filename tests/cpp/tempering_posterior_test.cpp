// Exact-posterior tests of Metropolis-coupled chains: with swaps every
// iteration, the cold copy still samples the posterior, and a heated copy
// the tempered target (every factor raised to its inverse temperature).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "chain_harness.h"
#include "proposals/swap.h"
#include "reference_posterior.h"
#include "topology_fixtures.h"

namespace {

TEST(HeatLadder, InverseTemperaturesAndSwapRatioByHand) {
    // 1 / (1 + d (k - 1)).
    struct Case {
        int copies;
        double temperature;
        std::vector<double> heat;
    };
    const std::vector<Case> cases = {
        {1, 0.1, {1}},
        {4, 0.5, {1, 1 / 1.5, 0.5, 0.4}},
        {3, 0.1, {1, 1 / 1.1, 1 / 1.2}},
        {2, 0, {1, 1}},
    };
    for (const Case& c : cases) {
        const std::vector<double> heat = getHeatLadder(c.copies, c.temperature);
        ASSERT_EQ(heat.size(), c.heat.size()) << c.copies << " copies";
        for (std::size_t k = 0; k < heat.size(); ++k)
            EXPECT_NEAR(heat[k], c.heat[k], 1e-15) << c.copies << " copies, copy " << k + 1;
    }
    // The colder copy takes the better state gladly: (1 - 0.5)(-10 - -12) = 1,
    // and the move back is the inverse.
    EXPECT_DOUBLE_EQ(logRatioSwap(1, 0.5, -12, -10), 1);
    EXPECT_DOUBLE_EQ(logRatioSwap(1, 0.5, -10, -12), -1);
    EXPECT_DOUBLE_EQ(logRatioSwap(0.5, 0.5, -10, -12), 0);
}

struct CopySeries {
    std::vector<std::vector<SeriesAccumulator>> topology;  // [copy][topology]
    std::vector<SeriesAccumulator> rootTime;
};

struct TemperedCase {
    const char* name;
    ReferenceData data;
    const char* start;
    std::vector<int> types;
    long iterations;
    unsigned long seed;
    bool checkHeated;  // the heated copies against the tempered target too
};

const std::vector<TemperedCase> kTemperedCases = {
    {"3 leaves {3,5}", threeLeaves(), kThreeLeafStart, {3, 5}, 400000, 41, true},
    {"4 leaves {3,4,5}", fourLeaves(), kFourLeafStart, {3, 4, 5}, 300000, 43, false},
};

// One test per case, so that they run side by side.
class TemperedPosterior : public ::testing::TestWithParam<std::size_t> {};

// Three copies at inverse temperatures 1, 2/3 and 1/2, a swap proposed every
// iteration.
TEST_P(TemperedPosterior, ColdCopySamplesThePosteriorAndHeatedCopiesTheTemperedTarget) {
    const std::vector<double> heat = getHeatLadder(3, 0.5);
    const TemperedCase& c = kTemperedCases[GetParam()];
    const std::vector<History> all = labelledHistories(static_cast<int>(c.data.leaves.size()));
    std::vector<ReferenceSummary> exact;
    for (double beta : heat) {
        ReferenceData tempered = c.data;
        tempered.beta = beta;
        exact.push_back(referencePosterior(tempered, all));
    }
    std::map<std::string, int> index;
    for (std::size_t k = 0; k < exact[0].topologies.size(); ++k)
        index[exact[0].topologies[k]] = static_cast<int>(k);
    CopySeries series;
    series.topology.assign(heat.size(),
                           std::vector<SeriesAccumulator>(exact[0].topologies.size()));
    series.rootTime.assign(heat.size(), SeriesAccumulator());
    runTemperedChain(c.data, c.start, c.types, c.iterations, c.seed, heat, 1,
                     [&](int copy, const std::vector<treeNode*>& nodes) {
                         const auto found = index.find(topologyKey(nodes.back()));
                         ASSERT_NE(found, index.end());
                         auto& mine = series.topology[static_cast<std::size_t>(copy)];
                         for (std::size_t k = 0; k < mine.size(); ++k)
                             mine[k].add(found->second == static_cast<int>(k));
                         series.rootTime[static_cast<std::size_t>(copy)].add(
                             nodes.back()->time);
                     });
    const std::size_t checked = c.checkHeated ? heat.size() : 1;
    for (std::size_t copy = 0; copy < checked; ++copy) {
        const std::string name =
            std::string(c.name) + " copy " + std::to_string(copy + 1) + " (beta " +
            number(heat[copy]) + ")";
        for (std::size_t k = 0; k < exact[copy].topologies.size(); ++k)
            expectMatches(series.topology[copy][k].summary(),
                          exact[copy].topologyProbability[k],
                          name + " P" + exact[copy].topologies[k]);
        const SeriesSummary root = series.rootTime[copy].summary();
        expectMatches(root, exact[copy].rootTimeMean, name + " root time mean");
        // The check can tell the tempered target from the posterior: the
        // hottest copy's root is older by many standard errors.
        if (copy + 1 == heat.size())
            EXPECT_GT(exact[copy].rootTimeMean - exact[0].rootTimeMean,
                      10 * root.standardError)
                << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TemperedPosterior, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return info.param == 0 ? std::string("ThreeLeaves")
                                                    : std::string("FourLeaves");
                         });

// The flat likelihood of six identical haplotypes (theta 1e-6, rho 1e-9):
// the posterior is the coalescent prior of the times, and its tempered form
// prior^beta makes interval k exponential with rate beta k(k-1)/2, so the
// root's mean height is (5/3) / beta; the rare states that carry a break or
// a mutation, made likelier by heating, move it by well under a standard
// error.
TEST(TemperedFlatPosterior, FlatLikelihoodGivesTheTemperedCoalescentPrior) {
    ReferenceData d;
    d.leaves.assign(6, "00");
    d.flankMarkers = {0, 1};
    d.locations = {99, 101};
    d.focalPoint = 100;
    d.theta = 1e-6;
    d.rho = 1e-9;
    d.alleleFreqs = {{0.5, 0.5}, {0.5, 0.5}};
    d.haploFreqs = {{0.25, 0.25, 0.25, 0.25}};
    const std::vector<double> heat = getHeatLadder(3, 0.5);
    std::vector<SeriesAccumulator> rootTime(heat.size());
    runTemperedChain(d, kSixLeafStart, {3}, 300000, 45, heat, 1,
                     [&](int copy, const std::vector<treeNode*>& nodes) {
                         rootTime[static_cast<std::size_t>(copy)].add(nodes.back()->time);
                     });
    for (std::size_t k = 0; k < heat.size(); ++k)
        expectMatches(rootTime[k].summary(), 5.0 / 3 / heat[k],
                      "flat copy " + std::to_string(k + 1) + " (beta " + number(heat[k]) +
                          ") root height mean");
}

}  // namespace

// Exact-posterior tests of the topology updates: chains of the local update
// with the minor and/or the major topology update visit each labelled
// topology as often as the independent reference says, on three and four
// haplotypes with theta and rho held fixed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "chain_harness.h"
#include "reference_posterior.h"
#include "topology_fixtures.h"

namespace {

struct TopologyChain {
    std::vector<SeriesSummary> topology;  // in the reference's order
    SeriesSummary rootTime;
    std::vector<SeriesSummary> below;  // P(root <= q) at the probes
};

TopologyChain runTopologyChain(const ReferenceData& data, const char* start,
                               const std::vector<int>& types, long iterations, unsigned long seed,
                               const std::vector<std::string>& topologies,
                               const std::vector<double>& probes = {},
                               double regraftSharpness = 1) {
    std::map<std::string, int> index;
    for (std::size_t k = 0; k < topologies.size(); ++k) index[topologies[k]] = static_cast<int>(k);
    std::vector<SeriesAccumulator> topology(topologies.size());
    SeriesAccumulator rootTime;
    std::vector<SeriesAccumulator> below(probes.size());
    const ChainRecorder record = [&](const std::vector<treeNode*>& nodes) {
        const auto found = index.find(topologyKey(nodes.back()));
        ASSERT_NE(found, index.end());
        for (std::size_t k = 0; k < topology.size(); ++k)
            topology[k].add(found->second == static_cast<int>(k));
        const double T = nodes.back()->time;
        rootTime.add(T);
        for (std::size_t k = 0; k < probes.size(); ++k) below[k].add(T <= probes[k]);
    };
    runChain(data, start, types, iterations, seed, record, 10000, nullptr, regraftSharpness);
    TopologyChain out;
    for (const SeriesAccumulator& a : topology) out.topology.push_back(a.summary());
    out.rootTime = rootTime.summary();
    for (const SeriesAccumulator& a : below) out.below.push_back(a.summary());
    return out;
}

void expectTopologies(const TopologyChain& chain, const ReferenceSummary& exact,
                      const std::string& name) {
    for (std::size_t k = 0; k < exact.topologies.size(); ++k)
        expectMatches(chain.topology[k], exact.topologyProbability[k],
                      name + " P" + exact.topologies[k]);
    expectMatches(chain.rootTime, exact.rootTimeMean, name + " root time mean");
}

TEST(TopologyPosterior, ThreeLeavesLocalAndMinor) {
    const ReferenceData data = threeLeaves();
    const ReferenceSummary exact = referencePosterior(data, labelledHistories(3));
    const TopologyChain chain =
        runTopologyChain(data, kThreeLeafStart, {3, 5}, 1000000, 21, exact.topologies);
    expectTopologies(chain, exact, "3 leaves {3,5}");
}

// Each chain against the reference; the chains of the two topology updates
// also against each other, which needs no reference at all; the root time's
// quartiles on the chain that runs all three updates.
TEST(TopologyPosterior, FourLeavesMajorAndMinorEachAndAgreeing) {
    const ReferenceData data = fourLeaves();
    const ReferenceSummary exact = referencePosterior(data, labelledHistories(4));
    const TopologyChain major =
        runTopologyChain(data, kFourLeafStart, {3, 4}, 1000000, 31, exact.topologies);
    expectTopologies(major, exact, "4 leaves {3,4}");
    const TopologyChain minor =
        runTopologyChain(data, kFourLeafStart, {3, 5}, 1000000, 32, exact.topologies);
    expectTopologies(minor, exact, "4 leaves {3,5}");
    for (std::size_t k = 0; k < exact.topologies.size(); ++k)
        expectAgree(major.topology[k], minor.topology[k],
                    "4 leaves {3,4} vs {3,5} P" + exact.topologies[k]);
    expectAgree(major.rootTime, minor.rootTime, "4 leaves {3,4} vs {3,5} root time mean");
}

TEST(TopologyPosterior, FourLeavesAllThree) {
    const ReferenceData data = fourLeaves();
    const std::vector<History> all = labelledHistories(4);
    const ReferenceSummary exact = referencePosterior(data, all);
    const std::vector<double> levels = {0.25, 0.5, 0.75};
    std::vector<double> probes;
    for (double p : levels) probes.push_back(referenceRootTimeQuantile(data, all, p));
    const TopologyChain chain =
        runTopologyChain(data, kFourLeafStart, {3, 4, 5}, 1000000, 33, exact.topologies, probes);
    expectTopologies(chain, exact, "4 leaves {3,4,5}");
    for (std::size_t k = 0; k < levels.size(); ++k)
        expectMatches(chain.below[k], levels[k],
                      "4 leaves {3,4,5} P(root <= q" + number(levels[k]) + ")");
}

// Sharpened new-sibling weights (power 8: on these sequences a candidate that
// agrees at every marker is then thousands of times likelier than one that
// agrees at a third) leave the posterior as it is, with the major update
// alone and with all three updates. tools/check-broken-ratios shows that the
// check fails when the reverse choice is weighted otherwise.
class SharpenedRegraftPosterior : public ::testing::TestWithParam<int> {};

TEST_P(SharpenedRegraftPosterior, FourLeavesMatchTheReference) {
    const ReferenceData data = fourLeaves();
    const std::vector<History> all = labelledHistories(4);
    const ReferenceSummary exact = referencePosterior(data, all);
    const std::vector<int> types =
        GetParam() == 0 ? std::vector<int>{3, 4} : std::vector<int>{3, 4, 5};
    const std::vector<double> probes = {referenceRootTimeQuantile(data, all, 0.5)};
    const std::string name = GetParam() == 0 ? "4 leaves {3,4} sharpness 8"
                                             : "4 leaves {3,4,5} sharpness 8";
    const TopologyChain chain = runTopologyChain(data, kFourLeafStart, types, 1000000,
                                                 51 + GetParam(), exact.topologies, probes, 8);
    expectTopologies(chain, exact, name);
    expectMatches(chain.below[0], 0.5, name + " P(root <= median)");
}

INSTANTIATE_TEST_SUITE_P(Updates, SharpenedRegraftPosterior, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("Major")
                                                    : std::string("AllThree");
                         });

}  // namespace

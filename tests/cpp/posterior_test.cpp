// Exact-posterior tests of the local update: chains on tiny data sets against
// the independent reference of reference_posterior.h, and the checks of the
// reference and of the effective sample size estimator they rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gsl/gsl_rng.h>
#include <gsl/gsl_randist.h>

#include "chain_harness.h"
#include "helpers.h"
#include "reference_posterior.h"
#include "topology_fixtures.h"

namespace {

// ---- Data sets -------------------------------------------------------------

// One marker on each side of the focal point 100 (distances 2 and 3).
ReferenceData threeLeavesTwoMarkers() {
    ReferenceData d;
    d.leaves = {"01", "00", "11"};
    d.flankMarkers = {0, 1};
    d.locations = {98, 103};
    d.focalPoint = 100;
    d.theta = 1.5;
    d.rho = 0.8;
    d.alleleFreqs = {{0.6, 0.4}, {0.55, 0.45}};
    d.haploFreqs = {{0.35, 0.25, 0.2, 0.2}};
    return d;
}

// ((1,2),3): node 4 at 0.5 over leaves 1 and 2, the root at 1.
const char* const kThreeLeafStart =
    "5 0 4 3 1 0 2 0 2 0 01\n"
    "4 5 1 2 0.5 0.5 2 2 2 2 01\n"
    "1 4 0 0 0 0.5 2 2 2 2 01\n"
    "2 4 0 0 0 0.5 2 2 2 2 00\n"
    "3 5 0 0 0 1 2 2 2 2 11\n";

// Two markers left of the focal point (indices 1 and 0, distances 1 and 3,
// the second 3.6 away) and one right of it, so R values reach 3 on the left
// and the outer left allele follows the pair frequencies.
ReferenceData threeLeavesThreeMarkers() {
    ReferenceData d;
    d.leaves = {"011", "001", "110"};
    d.flankMarkers = {1, 2};
    d.locations = {96.4, 99, 102};
    d.focalPoint = 100;
    d.theta = 1.2;
    d.rho = 0.6;
    d.alleleFreqs = {{0.5, 0.5}, {0.6, 0.4}, {0.45, 0.55}};
    d.haploFreqs = {{0.4, 0.1, 0.2, 0.3}, {0.3, 0.3, 0.15, 0.25}};
    return d;
}

const char* const kThreeMarkerStart =
    "5 0 4 3 1 0 3 0 2 0 011\n"
    "4 5 1 2 0.5 0.5 3 3 2 2 011\n"
    "1 4 0 0 0 0.5 3 3 2 2 011\n"
    "2 4 0 0 0 0.5 3 3 2 2 001\n"
    "3 5 0 0 0 1 3 3 2 2 110\n";

// ---- The reference ---------------------------------------------------------

TEST(ReferencePosterior, EnumeratesEveryLabelledHistoryAndTopology) {
    struct Case {
        int leaves, histories, topologies;
    };
    // n!(n-1)!/2^(n-1) labelled histories, (2n-3)!! labelled topologies.
    for (const Case& c : std::vector<Case>{{2, 1, 1}, {3, 3, 3}, {4, 18, 15}, {5, 180, 105}}) {
        const std::vector<History> all = labelledHistories(c.leaves);
        std::set<std::string> keys;
        for (const History& h : all) keys.insert(topologyKey(h));
        EXPECT_EQ(static_cast<int>(all.size()), c.histories) << c.leaves << " leaves";
        EXPECT_EQ(static_cast<int>(keys.size()), c.topologies) << c.leaves << " leaves";
    }
    const std::vector<History> four = labelledHistories(4);
    EXPECT_EQ(historiesOfTopology(four, "((1,2),(3,4))").size(), 2u);
    EXPECT_EQ(historiesOfTopology(four, "(((1,3),2),4)").size(), 1u);
}

TEST(ReferencePosterior, TopologyKeyOfAGenealogyMatchesItsHistory) {
    TreeOwner tree = treeFromText(kThreeLeafStart);
    EXPECT_EQ(topologyKey(tree.get()), "((1,2),3)");
    History h;
    h.leaves = 3;
    h.joins = {{{2, 1}}, {{3, 0}}};  // (3,2) first, then with 1
    EXPECT_EQ(topologyKey(h), "(1,(2,3))");
}

// Two leaves with one left marker, joined at t: by hand, with p = exp(-rho t
// d/2) the chance that a branch keeps the marker, e = exp(-theta t/2) and M
// the two-state transition (1 +- e)/2, the root carries the marker unless
// both branches broke:
//   p^2 sum_a pi_a M(a,a1) M(a,a2) + p(1-p) [sum_a pi_a M(a,a1)] pi_a2
//   + (1-p)p pi_a1 [sum_a pi_a M(a,a2)] + (1-p)^2 pi_a1 pi_a2.
TEST(ReferencePosterior, DataProbabilityOfTwoLeavesByHand) {
    ReferenceData d;
    d.flankMarkers = {0, 2};
    d.locations = {97.5, 100};  // marker 1 sits at the focal point; d = 2
    d.focalPoint = 100;
    d.alleleFreqs = {{0.7, 0.3}, {0.5, 0.5}};
    d.haploFreqs = {{0.25, 0.25, 0.25, 0.25}};
    History h;
    h.leaves = 2;
    h.joins = {{{0, 1}}};
    for (const std::string a : {"00", "01", "10"}) {
        for (const std::string b : {"00", "10"}) {
            for (double t : {0.1, 0.7, 2.5}) {
                d.leaves = {a, b};
                d.theta = 1.3;
                d.rho = 0.9;
                const double p = std::exp(-d.rho * t * 2 / 2);
                const double e = std::exp(-d.theta * t / 2);
                const int a1 = a[0] - '0', a2 = b[0] - '0';
                const double pi[2] = {0.7, 0.3};
                auto M = [&](int x, int y) { return x == y ? (1 + e) / 2 : (1 - e) / 2; };
                double both = 0, one1 = 0, one2 = 0;
                for (int x = 0; x < 2; ++x) {
                    both += pi[x] * M(x, a1) * M(x, a2);
                    one1 += pi[x] * M(x, a1);
                    one2 += pi[x] * M(x, a2);
                }
                const double expected = p * p * both + p * (1 - p) * one1 * pi[a2] +
                                        (1 - p) * p * pi[a1] * one2 +
                                        (1 - p) * (1 - p) * pi[a1] * pi[a2];
                EXPECT_NEAR(dataProbability(d, h, {t}), expected, 1e-14)
                    << a << " " << b << " t " << t;
                // Restricting leaf 2 to a break in the first interval keeps
                // the two terms where its branch broke.
                const LeafRValue broke{1, true, 1};
                EXPECT_NEAR(dataProbability(d, h, {t}, &broke),
                            p * (1 - p) * one1 * pi[a2] + (1 - p) * (1 - p) * pi[a1] * pi[a2],
                            1e-14);
            }
        }
    }
}

// Beyond a break the alleles follow the population's chain outward from the
// focal point: a single leaf under a root that carries nothing (both leaves
// broke before the first marker) has P = pi(a1) P(a2 | a1).
TEST(ReferencePosterior, OuterMarkersFollowThePairFrequencies) {
    ReferenceData d;
    d.leaves = {"10", "01"};
    d.flankMarkers = {1, 2};  // both markers on the left: index 1 nearer
    d.locations = {90, 95};
    d.focalPoint = 100;
    d.theta = 1;
    d.rho = 1e6;  // every branch breaks in the first interval
    d.alleleFreqs = {{0.3, 0.7}, {0.6, 0.4}};
    d.haploFreqs = {{0.1, 0.2, 0.5, 0.2}};
    History h;
    h.leaves = 2;
    h.joins = {{{0, 1}}};
    // Leaf "10": inner marker 1 holds 0, outer marker 0 holds 1: pair "10".
    // Leaf "01": inner 1, outer 0: pair "01".
    const double leaf1 = 0.6 * (0.5 / 0.6);
    const double leaf2 = 0.4 * (0.2 / 0.4);
    EXPECT_NEAR(dataProbability(d, h, {1.0}), leaf1 * leaf2, 1e-12);
}

// The peeled sum must equal the term-by-term one, for every history, at
// times that make every R value and allele count, with and without an R
// event, with up to three markers on a side.
TEST(ReferencePosterior, PeeledSumEqualsTheEnumeration) {
    ReferenceData four;
    four.leaves = {"0110", "0011", "1100", "0101"};
    four.flankMarkers = {1, 2};
    four.locations = {95, 99, 101, 104};
    four.focalPoint = 100;
    four.theta = 1.1;
    four.rho = 0.7;
    four.alleleFreqs = {{0.3, 0.7}, {0.6, 0.4}, {0.45, 0.55}, {0.5, 0.5}};
    four.haploFreqs = {{0.2, 0.1, 0.4, 0.3}, {0.3, 0.3, 0.15, 0.25}, {0.1, 0.4, 0.3, 0.2}};
    ReferenceData three = threeLeavesThreeMarkers();
    three.leaves = {"1011", "0001", "1110"};
    three.flankMarkers = {2, 3};
    three.locations = {92, 96.4, 99, 102};
    three.alleleFreqs.insert(three.alleleFreqs.begin(), {0.35, 0.65});
    three.haploFreqs.insert(three.haploFreqs.begin(), {0.1, 0.3, 0.2, 0.4});
    gsl_rng* r = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(r, 3);
    for (const ReferenceData* d : {&four, &three}) {
        const int n = static_cast<int>(d->leaves.size());
        for (const History& h : labelledHistories(n)) {
            std::vector<double> times;
            double t = 0;
            for (int i = 0; i < n - 1; ++i) times.push_back(t += gsl_ran_exponential(r, 0.6));
            const double plain = dataProbabilityByEnumeration(*d, h, times);
            EXPECT_GT(plain, 0);
            EXPECT_NEAR(dataProbability(*d, h, times), plain, 1e-12 * plain) << topologyKey(h);
            for (const LeafRValue event : {LeafRValue{0, true, 2}, LeafRValue{n - 1, false, 1}}) {
                const double part = dataProbabilityByEnumeration(*d, h, times, &event);
                EXPECT_GT(part, 0);
                EXPECT_LT(part, plain);
                EXPECT_NEAR(dataProbability(*d, h, times, &event), part, 1e-12 * plain);
            }
        }
    }
    gsl_rng_free(r);
}

// With no mutation and no recombination identical leaves have probability
// 1 whatever the times, so the reference must return the coalescent prior:
// labelled histories equally likely, intervals exponential with rates
// k(k-1)/2, the root time a sum of them.
TEST(ReferencePosterior, FlatLikelihoodGivesTheCoalescentPrior) {
    ReferenceData d;
    d.leaves = {"01", "01", "01", "01"};
    d.flankMarkers = {0, 1};
    d.locations = {99, 101};
    d.focalPoint = 100;
    d.theta = 0;
    d.rho = 0;
    d.alleleFreqs = {{0.5, 0.5}, {0.5, 0.5}};
    d.haploFreqs = {{0.25, 0.25, 0.25, 0.25}};
    const std::vector<History> all = labelledHistories(4);
    const ReferenceSummary s = referencePosterior(d, all);
    ASSERT_EQ(s.topologies.size(), 15u);
    for (std::size_t t = 0; t < s.topologies.size(); ++t) {
        const bool balanced = s.topologies[t].rfind("((", 0) == 0 &&
                              s.topologies[t].find("),(") != std::string::npos;
        EXPECT_NEAR(s.topologyProbability[t], (balanced ? 2.0 : 1.0) / 18, 1e-12)
            << s.topologies[t];
    }
    EXPECT_NEAR(s.rootTimeMean, 1.0 / 6 + 1.0 / 3 + 1.0, 1e-10);
    EXPECT_NEAR(s.lowestJoinMean, 1.0 / 6, 1e-10);
    // Hypoexponential distribution of the root time with rates 6, 3, 1.
    auto cdf = [](double q) {
        const double l[3] = {6, 3, 1};
        double survive = 0;
        for (int i = 0; i < 3; ++i) {
            double c = 1;
            for (int j = 0; j < 3; ++j)
                if (j != i) c *= l[j] / (l[j] - l[i]);
            survive += c * std::exp(-l[i] * q);
        }
        return 1 - survive;
    };
    for (double q : {0.3, 1.0, 2.5}) EXPECT_NEAR(referenceRootTimeCdf(d, all, q), cdf(q), 1e-10);
    const double median = referenceRootTimeQuantile(d, all, 0.5);
    EXPECT_NEAR(cdf(median), 0.5, 1e-9);
}

// The quadrature must be far finer than any chain's standard error: doubling
// every order moves nothing beyond 1e-6.
TEST(ReferencePosterior, QuadratureHasConverged) {
    for (const ReferenceData& d : {threeLeavesTwoMarkers(), threeLeavesThreeMarkers()}) {
        const std::vector<History> all = labelledHistories(3);
        const LeafRValue event{2, true, 1};
        const ReferenceSummary coarse = referencePosterior(d, all, {}, &event);
        const ReferenceSummary fine = referencePosterior(d, all, {48, 32}, &event);
        for (std::size_t t = 0; t < coarse.topologies.size(); ++t)
            EXPECT_NEAR(coarse.topologyProbability[t], fine.topologyProbability[t], 1e-6);
        EXPECT_NEAR(coarse.rootTimeMean, fine.rootTimeMean, 1e-6);
        EXPECT_NEAR(coarse.lowestJoinMean, fine.lowestJoinMean, 1e-6);
        EXPECT_NEAR(coarse.eventProbability, fine.eventProbability, 1e-6);
        EXPECT_NEAR(referenceRootTimeCdf(d, all, 1.2), referenceRootTimeCdf(d, all, 1.2, {48, 32}),
                    1e-6);
    }
}

// ---- The effective sample size estimator ------------------------------------

// An AR(1) series x' = phi x + noise has asymptotic variance factor
// (1 + phi)/(1 - phi): ESS = N (1 - phi)/(1 + phi).
TEST(EffectiveSampleSize, MatchesAutoregressiveSeries) {
    gsl_rng* r = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(r, 7);
    for (double phi : {0.0, 0.5, 0.95}) {
        SeriesAccumulator acc;
        double x = 0;
        const long n = 1000000;
        for (long i = 0; i < n; ++i) {
            x = phi * x + gsl_ran_gaussian(r, 1.0);
            acc.add(x);
        }
        const SeriesSummary s = acc.summary();
        const double expected = n * (1 - phi) / (1 + phi);
        EXPECT_NEAR(s.ess / expected, 1.0, 0.1) << "phi " << phi;
        EXPECT_NEAR(s.variance, 1 / (1 - phi * phi), 0.05 / (1 - phi * phi)) << "phi " << phi;
    }
    gsl_rng_free(r);
}

// ---- Local update on a fixed topology -----------------------------------------

struct FixedTopologyCase {
    const char* name;
    ReferenceData data;
    const char* start;
    long iterations;
};

void checkLocalUpdateOnFixedTopology(const FixedTopologyCase& c) {
    SCOPED_TRACE(c.name);
    const std::vector<History> histories =
        historiesOfTopology(labelledHistories(3), "((1,2),3)");
    // Leaf 3 sits alone under the root; its left branch breaks before the
    // first left marker with a probability that the data and times set.
    const LeafRValue broke{2, true, 1};
    const ReferenceSummary exact = referencePosterior(c.data, histories, {}, &broke);
    const std::vector<double> levels = {0.1, 0.5, 0.9};
    std::vector<double> quantiles;
    for (double p : levels) quantiles.push_back(referenceRootTimeQuantile(c.data, histories, p));

    SeriesAccumulator rootTime, lowest, leafBroke;
    std::vector<SeriesAccumulator> below(levels.size());
    runChain(c.data, c.start, {3}, c.iterations, 11, [&](const std::vector<treeNode*>& nodes) {
        const double T = nodes.back()->time;
        rootTime.add(T);
        lowest.add(nodes[3]->time);
        leafBroke.add(nodes[2]->rLeft == 1);
        for (std::size_t k = 0; k < levels.size(); ++k) below[k].add(T <= quantiles[k]);
    });
    expectMatches(rootTime.summary(), exact.rootTimeMean, std::string(c.name) + " root time mean");
    expectMatches(lowest.summary(), exact.lowestJoinMean, std::string(c.name) + " lower join mean");
    expectMatches(leafBroke.summary(), exact.eventProbability,
                  std::string(c.name) + " P(leaf 3 left R = 1)");
    for (std::size_t k = 0; k < levels.size(); ++k)
        expectMatches(below[k].summary(), levels[k],
                      std::string(c.name) + " P(root <= q" + number(levels[k]) + ")");
}

TEST(LocalUpdatePosterior, ThreeLeavesOneMarkerEachSide) {
    checkLocalUpdateOnFixedTopology(
        {"1+1 markers", threeLeavesTwoMarkers(), kThreeLeafStart, 1000000});
}

TEST(LocalUpdatePosterior, ThreeLeavesTwoMarkersOnTheLeft) {
    checkLocalUpdateOnFixedTopology(
        {"2+1 markers", threeLeavesThreeMarkers(), kThreeMarkerStart, 1000000});
}

// Six identical haplotypes with theta 1e-6 and rho 1e-9: every R value and
// inner allele stays as the leaves have it but with probability O(1e-6), so
// the likelihood is flat and the times follow the coalescent prior given the
// topology. The intervals are then independent, interval k (k lineages)
// exponential with rate k(k-1)/2, whatever the ranking, and every ranking of
// the topology's joins is equally likely. Exact: the root height is the sum
// of the intervals (mean 2(1 - 1/6) = 5/3, a hypoexponential distribution);
// the time part of the log posterior, probT = sum_k ln lambda_k - lambda_k
// dt_k, has variance 5 (one unit per interval) and mean sum_k ln lambda_k -
// 5. The whole log posterior (probAll_relative) is not exact here: its R and
// sequence terms stay near constant only while no branch breaks and no inner
// allele differs, and on the rare states where one does they drop by about
// ln(theta t) = -14, so its variance hangs on a few rare visits. The start
// is kSixLeafStart, whose joins can come in six orders.
TEST(LocalUpdatePosterior, FlatLikelihoodGivesTheCoalescentPrior) {
    ReferenceData d;
    d.leaves.assign(6, "00");
    d.flankMarkers = {0, 1};
    d.locations = {99, 101};
    d.focalPoint = 100;
    d.theta = 1e-6;
    d.rho = 1e-9;
    d.alleleFreqs = {{0.5, 0.5}, {0.5, 0.5}};
    d.haploFreqs = {{0.25, 0.25, 0.25, 0.25}};
    const int n = 6;
    const double rates[] = {15, 10, 6, 3, 1};
    double sumLogRates = 0;
    for (double l : rates) sumLogRates += std::log(l);
    auto rootCdf = [&](double q) {
        double survive = 0;
        for (double li : rates) {
            double c = 1;
            for (double lj : rates)
                if (lj != li) c *= lj / (lj - li);
            survive += c * std::exp(-li * q);
        }
        return 1 - survive;
    };
    const std::vector<double> probes = {0.8, 1.5, 3.0};

    SeriesAccumulator rootTime, timePart, timePartSquare;
    std::vector<SeriesAccumulator> below(probes.size());
    std::map<std::string, int> rankings;
    std::vector<SeriesAccumulator> ranking(6);
    runChain(d, kSixLeafStart, {3}, 1000000, 5, [&](const std::vector<treeNode*>& nodes) {
        const double T = nodes.back()->time;
        rootTime.add(T);
        double logDensity = 0;
        for (int i = n; i < 2 * n - 1; ++i) {
            const double l = rates[i - n];
            logDensity += std::log(l) - l * (nodes[i]->time - nodes[i - 1]->time);
        }
        timePart.add(logDensity);
        timePartSquare.add((logDensity - (sumLogRates - 5)) * (logDensity - (sumLogRates - 5)));
        for (std::size_t k = 0; k < probes.size(); ++k) below[k].add(T <= probes[k]);
        // The ranking: the order of the four lower joins, named by the
        // smallest leaf below them and their size.
        std::string order;
        for (int i = n; i < 2 * n - 2; ++i) order += topologyKey(nodes[i]) + " ";
        const auto found = rankings.emplace(order, static_cast<int>(rankings.size()));
        ASSERT_LT(found.first->second, 6) << "a seventh ranking: " << order;
        for (int k = 0; k < 6; ++k) ranking[k].add(found.first->second == k);
    });
    expectMatches(rootTime.summary(), 5.0 / 3, "flat root height mean");
    expectMatches(timePart.summary(), sumLogRates - 5, "flat probT mean");
    expectMatches(timePartSquare.summary(), 5, "flat probT variance");
    for (std::size_t k = 0; k < probes.size(); ++k)
        expectMatches(below[k].summary(), rootCdf(probes[k]),
                      "flat P(root <= " + number(probes[k]) + ")");
    EXPECT_EQ(rankings.size(), 6u);
    for (const auto& [order, k] : rankings)
        expectMatches(ranking[k].summary(), 1.0 / 6, "flat ranking " + order);
}

}  // namespace

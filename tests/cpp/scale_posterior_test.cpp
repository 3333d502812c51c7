// Exact-posterior test of the joint scale of node times against theta and
// rho (update type 9): chains of every haplotype update with theta and rho
// free, against the reference integrated over theta's uniform and rho's
// gamma prior by quadrature; and the check that the move's target part is
// the change of the whole posterior.
#include <gtest/gtest.h>
#include <gsl/gsl_integration.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "chain_harness.h"
#include "helpers.h"
#include "model/probability.h"
#include "proposals/chain_copy.h"
#include "proposals/local.h"
#include "proposals/major.h"
#include "proposals/minor.h"
#include "proposals/rates.h"
#include "proposals/run_context.h"
#include "proposals/scale.h"
#include "random/rng.h"
#include "reference_posterior.h"
#include "topology_fixtures.h"
#include "tree/check.h"

namespace {

// Three leaves with markers 10 left and 4 right of the focal point, so that
// rho's data term is not flat.
ReferenceData scaleData() {
    ReferenceData d = threeLeaves();
    d.leaves = {"01", "00", "11"};
    d.locations = {90, 104};
    return d;
}

constexpr double kMinTheta = 0.3, kMaxTheta = 3;
constexpr double kShape = 2, kScale = 0.5;

struct Exact {
    double theta = 0, rho = 0, rootTime = 0;
    std::vector<std::string> topologies;
    std::vector<double> topology;
};

// Gauss-Legendre nodes and weights of [a, b].
struct Rule {
    std::vector<double> x, w;
};
Rule legendre(double a, double b, int points) {
    Rule r;
    std::unique_ptr<gsl_integration_glfixed_table, void (*)(gsl_integration_glfixed_table*)> t(
        gsl_integration_glfixed_table_alloc(static_cast<std::size_t>(points)),
        gsl_integration_glfixed_table_free);
    for (int i = 0; i < points; ++i) {
        double x = 0, w = 0;
        gsl_integration_glfixed_point(a, b, static_cast<std::size_t>(i), &x, &w, t.get());
        r.x.push_back(x);
        r.w.push_back(w);
    }
    return r;
}

// The posterior of (genealogy, theta, rho) is uniform(theta) x gamma(rho) x
// P(data, genealogy | theta, rho): the reference's mass at each (theta, rho)
// weighs its conditional summaries.
Exact exactPosterior(const ReferenceData& data) {
    const std::vector<History> all = labelledHistories(3);
    const Rule thetas = legendre(kMinTheta, kMaxTheta, 16);
    Rule rhos;
    // gamma(2, 0.5) keeps below 1e-9 of its mass beyond 12.
    const double cuts[] = {0, 1, 2.5, 5, 12};
    for (int k = 0; k < 4; ++k) {
        const Rule part = legendre(cuts[k], cuts[k + 1], 10);
        rhos.x.insert(rhos.x.end(), part.x.begin(), part.x.end());
        rhos.w.insert(rhos.w.end(), part.w.begin(), part.w.end());
    }
    Exact e;
    double total = 0;
    for (std::size_t i = 0; i < thetas.x.size(); ++i) {
        for (std::size_t j = 0; j < rhos.x.size(); ++j) {
            ReferenceData at = data;
            at.theta = thetas.x[i];
            at.rho = rhos.x[j];
            const ReferenceSummary s = referencePosterior(at, all);
            const double rhoPrior = at.rho / (kScale * kScale) * std::exp(-at.rho / kScale);
            const double w = thetas.w[i] * rhos.w[j] * rhoPrior * s.mass;
            total += w;
            e.theta += w * at.theta;
            e.rho += w * at.rho;
            e.rootTime += w * s.rootTimeMean;
            if (e.topologies.empty()) {
                e.topologies = s.topologies;
                e.topology.assign(s.topologies.size(), 0);
            }
            for (std::size_t k = 0; k < s.topologies.size(); ++k)
                e.topology[k] += w * s.topologyProbability[k];
        }
    }
    e.theta /= total;
    e.rho /= total;
    e.rootTime /= total;
    for (double& p : e.topology) p /= total;
    return e;
}

struct Visits {
    SeriesSummary theta, rho, rootTime;
    std::vector<SeriesSummary> topology;
    double scaleAcceptance = 0;
};

// Every iteration runs theta, rho, the local sweep, both topology updates
// and `scales` joint scales, theta and rho moving with the genealogy.
Visits runScaleChain(const ReferenceData& data, const Exact& exact, int scales, long iterations,
                     unsigned long seed) {
    SeededRng seeded(seed);
    std::vector<treeNode*> nodes = indexTree(treeFromText(kThreeLeafStart).release(), 3);
    struct ListOwner {
        std::vector<treeNode*>& nodes;
        ~ListOwner() { deleteTree(nodes.back()); }
    } owner{nodes};
    ReferenceData d = data;
    for (int k = 0; k < 3; ++k) nodes[static_cast<std::size_t>(k)]->seq = d.leaves[k];
    // The fixture's start holds the other leaves' alleles: give the inner
    // nodes alleles their children can descend from.
    for (std::size_t k = 3; k < nodes.size(); ++k) nodes[k]->seq = "01";
    EXPECT_TRUE(checkTree(nodes, d.flankMarkers).empty());
    const AlleleFreqs alleleFreqs(d.alleleFreqs);
    const HaploFreqs haploFreqs(d.haploFreqs);
    double theta = 1, rho = 1;
    SeriesAccumulator t, r, h;
    std::vector<SeriesAccumulator> top(exact.topologies.size());
    long accepted = 0, tried = 0;
    CaptureConsole console;
    for (long it = 1; it <= iterations; ++it) {
        updateP1(theta, nodes, d.flankMarkers, kMinTheta, kMaxTheta);
        updateP2_gamma(rho, nodes, d.flankMarkers, d.locations, d.focalPoint, kShape, kScale);
        updateP3(nodes, d.flankMarkers, d.focalPoint, d.locations, rho, theta, alleleFreqs,
                 haploFreqs);
        updateP4(nodes, theta, rho, d.flankMarkers, d.focalPoint, d.locations, haploFreqs,
                 alleleFreqs);
        updateP5(nodes, theta, rho, d.flankMarkers, d.focalPoint, d.locations, haploFreqs,
                 alleleFreqs);
        for (int k = 0; k < scales; ++k) {
            ++tried;
            accepted += updateScale(nodes, theta, rho, kMinTheta, kMaxTheta, kShape, kScale) == 1;
        }
        t.add(theta);
        r.add(rho);
        h.add(nodes.back()->time);
        const std::string key = topologyKey(nodes.back());
        for (std::size_t k = 0; k < top.size(); ++k) top[k].add(key == exact.topologies[k]);
        if (it % 10000 == 0) {
            const std::vector<std::string> problems = checkTree(nodes, d.flankMarkers);
            EXPECT_TRUE(problems.empty()) << "iteration " << it << ": " << problems.front();
            if (!problems.empty()) break;
        }
    }
    EXPECT_EQ(console.text(), "");
    Visits v{t.summary(), r.summary(), h.summary(), {}, double(accepted) / std::max(1L, tried)};
    for (const SeriesAccumulator& a : top) v.topology.push_back(a.summary());
    return v;
}

TEST(ScalePosterior, ThreeHaplotypesWithThetaAndRhoFreeAgreeWithTheQuadrature) {
    const ReferenceData data = scaleData();
    const Exact exact = exactPosterior(data);
    // Without the scale the same chain must agree too: it tells a fault of
    // the reference from one of the move.
    struct Case {
        int scales;
        long iterations;
        unsigned long seed;
    };
    for (const Case& c : {Case{0, 400000, 21}, Case{3, 400000, 22}}) {
        SCOPED_TRACE("scales per iteration " + std::to_string(c.scales));
        const Visits v = runScaleChain(data, exact, c.scales, c.iterations, c.seed);
        const std::string at = " (" + std::to_string(c.scales) + " scales)";
        expectMatches(v.theta, exact.theta, "E theta" + at);
        expectMatches(v.rho, exact.rho, "E rho" + at);
        expectMatches(v.rootTime, exact.rootTime, "E root time" + at);
        for (std::size_t k = 0; k < exact.topologies.size(); ++k)
            expectMatches(v.topology[k], exact.topology[k], "P(" + exact.topologies[k] + ")" + at);
        if (c.scales > 0) {
            std::printf("[posterior] scale acceptance %.3f\n", v.scaleAcceptance);
            EXPECT_GT(v.scaleAcceptance, 0.2);
        }
    }
}

// The move leaves R values and sequences to theta t and rho t, which it
// keeps: its target part must be the whole posterior's change, and a
// rejection must put back every bit.
TEST(ScalePosterior, TheTargetPartIsTheChangeOfTheWholePosterior) {
    const ReferenceData d = fourLeaves();
    std::vector<treeNode*> nodes = indexTree(treeFromText(kFourLeafStart).release(), 4);
    struct ListOwner {
        std::vector<treeNode*>& nodes;
        ~ListOwner() { deleteTree(nodes.back()); }
    } owner{nodes};
    SeededRng seeded(5);
    const AlleleFreqs alleleFreqs(d.alleleFreqs);
    const HaploFreqs haploFreqs(d.haploFreqs);
    for (int k = 0; k < 50; ++k) {
        double theta = 1.3, rho = 0.7;
        std::vector<double> times, lengths;
        for (treeNode* v : nodes) {
            times.push_back(v->time);
            lengths.push_back(v->branchLength);
        }
        const double before = probAll_relative(nodes, rho, theta, d.flankMarkers, d.locations,
                                               d.focalPoint, alleleFreqs, haploFreqs, kShape,
                                               kScale);
        RunContext r;
        r.minTheta = 0.01;
        r.maxTheta = 100;
        r.shape = kShape;
        r.scale = kScale;
        {
            LentCopy lent(nodes, theta, rho);
            const CopyState& x = lent.copy.state;
            const MoveProposal p = proposeScale(r, lent.copy);
            ASSERT_EQ(p.status, MoveStatus::proposed);
            EXPECT_TRUE(checkTree(x.genealogy.nodes, d.flankMarkers).empty());
            const double after = probAll_relative(x.genealogy.nodes, x.rho, x.theta,
                                                  d.flankMarkers, d.locations, d.focalPoint,
                                                  alleleFreqs, haploFreqs, kShape, kScale);
            // Rounding of theta t and rho t only.
            EXPECT_NEAR(p.logTarget, after - before, 1e-10);
            const double c = x.genealogy.nodes.back()->time / times.back();
            EXPECT_NEAR(p.logProposal(), (3 - 2) * std::log(c), 1e-12);
            p.settle(false);
        }
        EXPECT_EQ(theta, 1.3);
        EXPECT_EQ(rho, 0.7);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            EXPECT_EQ(nodes[i]->time, times[i]);
            if (nodes[i]->parent) EXPECT_EQ(nodes[i]->branchLength, lengths[i]);
        }
    }
    // A theta pushed past its bound is a target of ln 0.
    double theta = 1.3, rho = 0.7;
    RunContext r;
    r.minTheta = r.maxTheta = 1.3;
    r.shape = kShape;
    r.scale = kScale;
    {
        LentCopy lent(nodes, theta, rho);
        const MoveProposal p = proposeScale(r, lent.copy);
        EXPECT_EQ(p.logTarget, -INFINITY);
        p.settle(false);
    }
    EXPECT_EQ(theta, 1.3);
}

}  // namespace

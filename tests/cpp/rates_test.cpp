#include "proposals/rates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/error.h"
#include "helpers.h"

namespace {

// The next three draws of the run's generator, read from a clone so that the
// generator itself does not move.
struct NextDraws {
    double u, v, after;
    NextDraws() {
        gsl_rng* c = gsl_rng_clone(rng);
        u = gsl_rng_uniform(c);
        v = gsl_rng_uniform(c);
        after = gsl_rng_uniform(c);
        gsl_rng_free(c);
    }
    // gsl_ran_flat(a, b) from the second draw.
    double flat(double a, double b) const { return a * (1 - v) + b * v; }
};

struct ThreeLeaves {
    TreeOwner tree = treeFromText(kThreeLeafTree);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 3);
    std::vector<int> flank{0, 1};
    std::vector<double> locations{7.5, 13.2};  // d_left = 2, d_right = 3
    int focal = 10;
};

struct LikelihoodCase {
    const char* name;
    std::vector<treeNode*> nodes;
    std::function<double(double)> likelihood;
};

// Over 40 seeds, an update started at 1 whose window is [0.5, 2] must accept
// exactly when u < min(1, ratio(proposed)), consume two draws and print
// nothing; both outcomes must occur, so the ratio is really tested.
void expectDecisionsMatch(const char* name, const std::function<double(double)>& ratioOf,
                          const std::function<int(double&)>& update) {
    int accepted = 0, rejected = 0;
    for (unsigned long seed = 1; seed <= 40; ++seed) {
        SeededRng seeded(seed);
        const NextDraws next;
        const double proposed = next.flat(0.5, 2);
        const double ratio = ratioOf(proposed);
        // A decision this close to the ratio would hang on rounding.
        ASSERT_GT(std::abs(next.u - ratio), 1e-9);
        double value = 1;
        CaptureConsole console;
        const int result = update(value);
        const bool accept = next.u < std::min(1.0, ratio);
        EXPECT_EQ(result, accept ? 1 : 0) << name << " seed " << seed;
        EXPECT_NEAR(value, accept ? proposed : 1, 1e-15) << name << " seed " << seed;
        EXPECT_EQ(gsl_rng_uniform(rng), next.after) << "two draws per call";
        EXPECT_EQ(console.text(), "");
        (accept ? accepted : rejected)++;
    }
    EXPECT_GT(accepted, 0) << name;
    EXPECT_GT(rejected, 0) << name;
}

TEST(ProposeRateUnif, WindowClippedByTheBounds) {
    struct Case {
        double current, lower, upper;
        double lo, hi;
    };
    const Case cases[] = {
        {1, 0.1, 10, 0.5, 2},       // inside the bounds
        {4, 0.1, 4, 2, 4},          // at the upper bound
        {0.15, 0.1, 10, 0.1, 0.3},  // half the value is below the lower bound
        {1, 0.8, 1.5, 0.8, 1.5},    // clipped at both ends
    };
    SeededRng seeded(3);
    for (const Case& c : cases) {
        NextDraws next;
        double value = -1;
        const double density = proposeRateUnif_2(true, value, c.current, c.lower, c.upper, 2);
        EXPECT_NEAR(density, 1 / (c.hi - c.lo), 1e-12) << c.current;
        EXPECT_NEAR(value, c.lo * (1 - next.u) + c.hi * next.u, 1e-15) << c.current;

        // The density alone: no draw, value untouched.
        NextDraws before;
        double untouched = -1;
        EXPECT_NEAR(proposeRateUnif_2(false, untouched, c.current, c.lower, c.upper, 2),
                    1 / (c.hi - c.lo), 1e-12);
        EXPECT_EQ(untouched, -1);
        EXPECT_EQ(gsl_rng_uniform(rng), before.u);
    }
    double value = 0;
    EXPECT_TRUE(std::isinf(proposeRateUnif_2(true, value, 1, 1, 1, 2)));
    EXPECT_EQ(value, 1);
}

// The theta likelihood of kThreeLeafTree with leaf 2 changed to "10", so that
// it differs from node 4 at marker 0. With a = exp(-theta/4) (branches 0.5)
// and b = exp(-theta/2) (leaf 3, branch 1), the alleles passed down are:
// leaf 1 two equal, leaf 2 one different, node 4 one equal, leaf 3 one equal:
// L = ((1 + a)/2)^3 * (1 - a)/2 * (1 + b)/2.
double thetaLikelihood(double theta) {
    const double a = std::exp(-theta / 4);
    const double b = std::exp(-theta / 2);
    return std::pow((1 + a) / 2, 3) * (1 - a) / 2 * (1 + b) / 2;
}

TEST(UpdateP1, AcceptsAgainstTheHandRatio) {
    ThreeLeaves t;
    changeS(t.nodes[1], "10");
    treeNode single;
    const LikelihoodCase cases[] = {
        {"three leaves", t.nodes, thetaLikelihood},
        {"one node", {&single}, [](double) { return 1.0; }},
    };
    for (const LikelihoodCase& c : cases) {
        // Window [0.5, 2] around theta 1 inside the bounds; the reverse
        // window [theta'/2, 2 theta'], so qR / qF = 1.5 / (1.5 theta').
        expectDecisionsMatch(
            c.name,
            [&](double proposed) { return c.likelihood(proposed) / c.likelihood(1) / proposed; },
            [&](double& theta) { return updateP1(theta, c.nodes, t.flank, 0.01, 100); });
    }
}

TEST(UpdateP1, WindowClippedAtEitherBound) {
    treeNode single;
    const std::vector<treeNode*> nodes{&single};
    const std::vector<int> flank{0, 1};
    for (unsigned long seed = 1; seed <= 20; ++seed) {
        SeededRng seeded(seed);
        const NextDraws next;
        // Theta at the upper bound 4: forward window [2, 4] (qF = 1/2), so
        // theta' <= 4 and the reverse window is [theta'/2, 4].
        const double proposed = next.flat(2, 4);
        const double ratio = (1 / (4 - proposed / 2)) / 0.5;
        double theta = 4;
        const int result = updateP1(theta, nodes, flank, 0.1, 4);
        EXPECT_LE(theta, 4);
        EXPECT_EQ(result, next.u < std::min(1.0, ratio) ? 1 : 0) << "upper, seed " << seed;
        EXPECT_NEAR(theta, result ? proposed : 4, 1e-15);
    }
    for (unsigned long seed = 1; seed <= 20; ++seed) {
        SeededRng seeded(seed);
        const NextDraws next;
        // Theta 0.15 with lower bound 0.1: forward window [0.1, 0.3]
        // (qF = 5); the reverse window starts at max(theta'/2, 0.1).
        const double proposed = next.flat(0.1, 0.3);
        const double ratio = (1 / (2 * proposed - std::max(proposed / 2, 0.1))) / 5;
        double theta = 0.15;
        const int result = updateP1(theta, nodes, flank, 0.1, 10);
        EXPECT_EQ(result, next.u < std::min(1.0, ratio) ? 1 : 0) << "lower, seed " << seed;
        EXPECT_NEAR(theta, result ? proposed : 0.15, 1e-15);
    }
}

TEST(UpdateP1, ZeroWidthWindowWarnsAndRejects) {
    ThreeLeaves t;
    SeededRng seeded(4);
    const NextDraws next;
    CaptureConsole console;
    double theta = 1;
    // qF = qR = +infinity, so the ratio is infinity - infinity: NaN.
    EXPECT_EQ(updateP1(theta, t.nodes, t.flank, 1, 1), 0);
    EXPECT_EQ(theta, 1);
    EXPECT_EQ(console.text(),
              "WARNING: infinity value\n"
              "WARNING: Probability of proposed theta is infinity\n");
    EXPECT_EQ(gsl_rng_uniform(rng), next.after);
}

TEST(UpdateP1, CurrentThetaOfProbabilityZeroStopsTheRun) {
    // With no upper bound, 2 theta' overflows to infinity once theta' passes
    // half the largest double, and the reverse density 1 / infinity is 0.
    treeNode single;
    const std::vector<treeNode*> nodes{&single};
    SeededRng seeded(1);
    const NextDraws next;
    ASSERT_TRUE(std::isinf(2 * next.flat(4e307, 1.6e308)));
    CaptureConsole console;
    double theta = 8e307;
    expectError([&] { updateP1(theta, nodes, {0, 1}, 0, std::numeric_limits<double>::infinity()); },
                "ERROR: Probability of current theta is 0");
    EXPECT_EQ(console.text(), "WARNING: 0 value\nERROR: Probability of current theta is 0\n");
    EXPECT_EQ(theta, 8e307);
}

// R probabilities of kThreeLeafTree with d_left = 2, d_right = 3 and
// x = rho t / 2: leaf 1 (t 0.5, r = z both sides) exp(-5 rho / 4); leaf 2 and
// node 4 (t 0.5, left r = z, right r = 1 < z) exp(-rho/2) (1 - exp(-3 rho/4));
// leaf 3 (t 1, left r = 1 < z, right r = z) (1 - exp(-rho)) exp(-3 rho / 2).
double rhoLikelihood(double rho) {
    const double mid = std::exp(-rho / 2) * (1 - std::exp(-3 * rho / 4));
    return std::exp(-5 * rho / 4) * mid * mid * (1 - std::exp(-rho)) * std::exp(-3 * rho / 2);
}

TEST(UpdateP2Gamma, AcceptsAgainstTheHandRatio) {
    ThreeLeaves t;
    treeNode single;
    const LikelihoodCase cases[] = {
        {"three leaves", t.nodes, rhoLikelihood},
        {"one node", {&single}, [](double) { return 1.0; }},
    };
    for (const LikelihoodCase& c : cases) {
        // rho 1: rho' on [0.5, 2]. Gamma shape 3, scale 0.5 is
        // proportional to x^2 exp(-2x), and qR / qF = rho / rho', so the
        // prior and proposal give rho' exp(-2 (rho' - 1)).
        expectDecisionsMatch(
            c.name,
            [&](double proposed) {
                return c.likelihood(proposed) / c.likelihood(1) * proposed *
                       std::exp(-2 * (proposed - 1));
            },
            [&](double& rho) {
                return updateP2_gamma(rho, c.nodes, t.flank, t.locations, t.focal, 3, 0.5);
            });
    }
}

TEST(UpdateP2Gamma, NonPositiveProposalChangesNothing) {
    ThreeLeaves t;
    for (double start : {0.0, -1.0}) {
        SeededRng seeded(5);
        const NextDraws next;
        CaptureConsole console;
        double rho = start;
        EXPECT_EQ(updateP2_gamma(rho, t.nodes, t.flank, t.locations, t.focal, 1, 0.1), -1);
        EXPECT_EQ(rho, start);
        EXPECT_EQ(console.text(), "");
        EXPECT_EQ(gsl_rng_uniform(rng), next.after);
    }
}

TEST(UpdateP2Gamma, NaNRatioRejects) {
    // Far out in the tail both gamma densities underflow to 0 and the ratio
    // is 0/0; every draw must be rejected.
    treeNode single;
    const std::vector<treeNode*> nodes{&single};
    for (unsigned long seed = 1; seed <= 10; ++seed) {
        SeededRng seeded(seed);
        CaptureConsole console;
        double rho = 1e4;
        EXPECT_EQ(updateP2_gamma(rho, nodes, {0, 1}, {7.5, 13.2}, 10, 1, 0.1), 0);
        EXPECT_EQ(rho, 1e4);
        EXPECT_EQ(console.text(), "");
    }
}

TEST(UpdateP2Gamma, DensitiesOfZeroStopTheRun) {
    treeNode single;
    const std::vector<treeNode*> nodes{&single};
    const std::vector<int> flank{0, 1};
    const std::vector<double> locations{7.5, 13.2};
    struct Case {
        double rho;
        std::string error;
    };
    // 2 rho overflows: rho' is infinite and qF = 1 / infinity = 0.
    // 2 rho is finite but 2 rho' is not (seed 1 draws rho' near the top of
    // the window): qR = 0.
    const Case cases[] = {
        {1.5e308, "ERROR: Probability of proposed rho is infinity or 0"},
        {8e307, "ERROR: Probability of current rho is 0"},
    };
    for (const Case& c : cases) {
        SeededRng seeded(1);
        ASSERT_TRUE(std::isinf(2 * NextDraws().flat(c.rho / 2, 2 * c.rho)));
        CaptureConsole console;
        double rho = c.rho;
        expectError([&] { updateP2_gamma(rho, nodes, flank, locations, 10, 1, 0.1); }, c.error);
        EXPECT_EQ(console.text(), "WARNING: 0 value\n" + c.error + "\n");
        EXPECT_EQ(rho, c.rho);
    }
}

}  // namespace

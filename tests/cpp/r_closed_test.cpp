#include "model/r_closed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "helpers.h"
#include "model/probability.h"
#include "proposals/node_values.h"
#include "random/rng.h"
#include "tree/node.h"

namespace {

// `perSide` markers on each side of one at the focal point, `spacing` apart
// (distances are whole numbers, so a spacing below 1 repeats distances).
struct Markers {
    std::vector<int> flank;
    std::vector<double> locations;
    int focal = 1000;
    Markers(int perSide, double spacing) : flank{perSide - 1, perSide + 1} {
        for (int k = 0; k <= 2 * perSide; ++k) locations.push_back(focal + spacing * (k - perSide));
    }
};

struct RangeCase {
    const char* name;
    int perSide;
    double spacing;
    double x;  // rho, on a branch of length 2
    int z, lower, upper;
};

// Lower = 1 and above it, ranges that end at z and before it, one value,
// long ranges, distances that repeat, x from tiny to large.
const RangeCase kRanges[] = {
    {"all values", 10, 3, 0.05, 10, 1, 10},
    {"from 1, before z", 10, 3, 0.05, 10, 1, 6},
    {"from inside to z", 10, 3, 0.05, 10, 4, 10},
    {"inside", 10, 3, 0.05, 10, 4, 7},
    {"two values", 10, 3, 0.05, 10, 9, 10},
    {"one value", 10, 3, 0.05, 10, 5, 5},
    {"z = 1", 10, 3, 0.05, 1, 1, 1},
    {"z = 2", 10, 3, 0.05, 2, 1, 2},
    {"long range", 120, 2.5, 0.004, 120, 1, 120},
    {"long range inside", 120, 2.5, 0.004, 120, 17, 96},
    {"tiny x", 40, 5, 1e-12, 40, 1, 40},
    {"tiny x inside", 40, 5, 1e-9, 40, 3, 30},
    {"large x", 40, 5, 2.0, 40, 1, 40},
    {"large x, far out", 40, 5, 2.0, 40, 30, 40},
    {"repeated distances", 30, 0.6, 0.3, 30, 1, 30},
    {"repeated distances inside", 30, 0.6, 0.3, 30, 5, 22},
};

treeNode nodeWith(int z, double branchLength) {
    treeNode node;
    node.zLeft = node.zRight = z;
    node.branchLength = branchLength;
    return node;
}

// The closed-form probabilities are the summed-weights ones, on both sides,
// and each weight is probRsided's value itself.
// A parent with two children on branches of length 2, every z at `z` but the
// sibling's (2, below the parent's R value `r`), so that the child's case-1
// range starts at r.
struct Cherry {
    TreeOwner parent{createNode()};
    treeNode* child = createNode();
    treeNode* sibling = createNode();
    Cherry(int z, int r) {
        assignChildren(parent.get(), child, sibling);
        child->id = 1;
        sibling->id = 2;
        parent->id = 3;
        for (treeNode* x : {child, sibling}) {
            assignParent(x, parent.get());
            x->zLeft = x->zRight = z;
            x->branchLength = 2;
        }
        parent->rLeft = parent->rRight = r;
        parent->zLeft = parent->zRight = z;
        sibling->zLeft = sibling->zRight = 2;
    }
};

TEST(ClosedRValues, ProbabilitiesMatchTheSummedWeights) {
    for (const RangeCase& c : kRanges) {
        SCOPED_TRACE(c.name);
        const Markers m(c.perSide, c.spacing);
        const MarkerLayout layout = getMarkerLayout(m.flank, m.locations, m.focal);
        treeNode node = nodeWith(c.z, 2);
        for (bool left : {true, false}) {
            ClosedRRange range;
            ASSERT_TRUE(closedRRange(left, &node, c.x, layout, c.lower, c.upper, range));
            std::vector<double> weights;
            const double sum =
                probRsidedRange(left, &node, c.x, layout, c.lower, c.upper, weights);
            for (int r = c.lower; r <= c.upper; ++r) {
                const double w = weights[static_cast<std::size_t>(r - c.lower)];
                EXPECT_EQ(closedRWeight(range, r), w) << "r = " << r;
                const double closed = closedRWeight(range, r) / range.total;
                EXPECT_NEAR(closed, w / sum, 1e-12 * (w / sum)) << "r = " << r;
            }
        }
    }
}

// Draws by inversion from uniforms of a fixed seed have the distribution's
// frequencies: a chi-square over the values, with classes of expected count
// below 20 pooled, against a bound far in its tail.
TEST(ClosedRValues, InversionDrawsHaveTheDistribution) {
    SeededRng seeded{2024};
    constexpr int kDraws = 200000;
    for (const RangeCase& c : kRanges) {
        SCOPED_TRACE(c.name);
        const Markers m(c.perSide, c.spacing);
        const MarkerLayout layout = getMarkerLayout(m.flank, m.locations, m.focal);
        treeNode node = nodeWith(c.z, 2);
        ClosedRRange range;
        ASSERT_TRUE(closedRRange(true, &node, c.x, layout, c.lower, c.upper, range));
        std::vector<double> counts(static_cast<std::size_t>(c.upper - c.lower + 1), 0);
        for (int i = 0; i < kDraws; ++i) {
            const int r = closedRInverse(range, generateStdUnif());
            ASSERT_GE(r, c.lower);
            ASSERT_LE(r, c.upper);
            ++counts[static_cast<std::size_t>(r - c.lower)];
        }
        double chi2 = 0;
        int classes = 0;
        double pooledObserved = 0, pooledExpected = 0;
        for (int r = c.lower; r <= c.upper; ++r) {
            const double expected = kDraws * closedRWeight(range, r) / range.total;
            const double observed = counts[static_cast<std::size_t>(r - c.lower)];
            if (expected < 20) {
                pooledObserved += observed;
                pooledExpected += expected;
                continue;
            }
            chi2 += (observed - expected) * (observed - expected) / expected;
            ++classes;
        }
        if (pooledExpected >= 20) {
            chi2 += (pooledObserved - pooledExpected) * (pooledObserved - pooledExpected) /
                    pooledExpected;
            ++classes;
        } else {
            // Values too rare to test are also (nearly) never drawn.
            EXPECT_LE(pooledObserved, pooledExpected + 6 * std::sqrt(pooledExpected + 1));
        }
        const double df = std::max(classes - 1, 1);
        EXPECT_LT(chi2, df + 6 * std::sqrt(2 * df)) << "classes " << classes;
    }
}

// The ends of [0, 1) take the first and the last value of positive weight.
TEST(ClosedRValues, InversionAtTheEndsOfTheUniform) {
    const Markers m(10, 3);
    const MarkerLayout layout = getMarkerLayout(m.flank, m.locations, m.focal);
    treeNode node = nodeWith(10, 2);
    const double belowOne = std::nextafter(1.0, 0.0);
    for (auto [lower, upper] : {std::pair{1, 10}, {1, 6}, {4, 10}, {4, 7}}) {
        ClosedRRange range;
        ASSERT_TRUE(closedRRange(true, &node, 0.05, layout, lower, upper, range));
        EXPECT_EQ(closedRInverse(range, 0.0), lower);
        EXPECT_EQ(closedRInverse(range, belowOne), upper);
    }
}

// Where the closed form does not serve, closedRRange says so, and updateR
// draws and scores from the summed weights: without a NaN, and without a
// draw where no value has a positive weight.
TEST(ClosedRValues, UnusableRangesKeepTheSummedWeights) {
    const Markers m(10, 3);
    const MarkerLayout layout = getMarkerLayout(m.flank, m.locations, m.focal);
    const MarkerLayout untabled = getMarkerLayout(m.flank, m.locations, m.focal, false);
    Markers reversed(10, 3);
    std::swap(reversed.locations[reversed.flank[0]], reversed.locations[reversed.flank[0] - 1]);
    const MarkerLayout unordered =
        getMarkerLayout(reversed.flank, reversed.locations, reversed.focal);
    struct Case {
        const char* name;
        const MarkerLayout& layout;
        double rho, branch;
        int lower, upper;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"no distance tables", untabled, 0.05, 2, 1, 10},
        {"distances that decrease", unordered, 0.05, 2, 1, 10},
        {"lower 0", layout, 0.05, 2, 0, 10},
        {"upper beyond z", layout, 0.05, 2, 1, 11},
        {"empty range", layout, 0.05, 2, 6, 5},
        {"branch of length 0", layout, 0.05, 0, 1, 10},
        {"rho 0", layout, 0, 2, 1, 10},
        {"infinite rho", layout, inf, 2, 1, 10},
        {"NaN rho", layout, std::nan(""), 2, 1, 10},
        {"total that underflows", layout, 400, 2, 3, 10},
        {"subnormal total", layout, 119, 2, 3, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        treeNode node = nodeWith(10, c.branch);
        ClosedRRange range;
        EXPECT_FALSE(closedRRange(true, &node, c.rho, c.layout, c.lower, c.upper, range));
    }

    // A chain's node whose range underflows: the draw finds no valid value
    // and says so, as it did before.
    SeededRng seeded{5};
    // Case 1 starts at the parent's R value when the sibling's z is below it.
    Cherry cherry(10, 3);
    treeNode* child = cherry.child;
    child->rLeft = child->rRight = 5;
    CaptureConsole quiet;
    NodeValueScratch scratch;
    EXPECT_THROW(updateR(true, child, 400, layout, 1, nullptr, nullptr, scratch),
                 NoValidProposal);
    // One that does not: drawn from the summed weights, with a score that is
    // the probability the draw returned.
    const double q = updateR(true, child, 0.05, untabled, 1, nullptr, nullptr, scratch);
    EXPECT_TRUE(q > 0 && q <= 1);
    EXPECT_DOUBLE_EQ(updateR(false, child, 0.05, untabled, 1, nullptr, nullptr, scratch), q);
}

// The chain's draws and scores agree: the probability a draw returns is the
// score of the value it drew, and probRsided's value is the weight it keeps.
TEST(ClosedRValues, DrawsAndScoresAgree) {
    SeededRng seeded{9};
    const Markers m(30, 0.6);
    const MarkerLayout layout = getMarkerLayout(m.flank, m.locations, m.focal);
    Cherry cherry(30, 4);
    treeNode* child = cherry.child;
    NodeValueScratch scratch;
    for (double rho : {1e-9, 0.01, 0.3, 5.0}) {
        for (int i = 0; i < 200; ++i) {
            const double q = updateR(true, child, rho, layout, 1, nullptr, nullptr, scratch);
            ASSERT_TRUE(q > 0 && q <= 1) << rho;
            EXPECT_EQ(updateR(false, child, rho, layout, 1, nullptr, nullptr, scratch), q);
            EXPECT_GE(child->rLeft, 4);
            EXPECT_EQ(scratch.drawnWeights[0], probRsided(true, child, rho, layout));
            EXPECT_EQ(scratch.drawnWeights[1], probRsided(false, child, rho, layout));
        }
    }
}

}  // namespace

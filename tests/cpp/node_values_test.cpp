#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gsl/gsl_randist.h>

#include "base/error.h"
#include "helpers.h"
#include "proposals/node_values.h"
#include "proposals/rates.h"
#include "swept_tree.h"

namespace {

// Three markers on each side of the focal point at 100, 10 units apart, so
// the distances are d_k = 10k on both sides.
const std::vector<int> kFlank6 = {2, 3};
const std::vector<double> kLocations6 = {70, 80, 90, 110, 120, 130};
constexpr int kFocal = 100;

// ((((1,2)5,3)6,4)7): every node carries all six markers.
const char* const kFourLeafTree =
    "7 0 6 4 2 0 4 0 4 0 000111\n"
    "6 7 5 3 1 1 4 4 4 4 000111\n"
    "5 6 1 2 0.5 0.5 4 4 4 4 000111\n"
    "1 5 0 0 0 0.5 4 4 4 4 000111\n"
    "2 5 0 0 0 0.5 4 4 4 4 000111\n"
    "3 6 0 0 0 1 4 4 4 4 000111\n"
    "4 7 0 0 0 2 4 4 4 4 000111\n";

// kThreeLeafTree: marker 0 left and marker 1 right of the focal point.
const std::vector<int> kFlank2 = {0, 1};
const std::vector<double> kLocations2 = {90, 110};

int& rOn(treeNode* node, const std::string& side) {
    return side == "left" ? node->rLeft : node->rRight;
}
int& zOn(treeNode* node, const std::string& side) {
    return side == "left" ? node->zLeft : node->zRight;
}

gsl_rng* cloneRng() { return gsl_rng_clone(rng); }

// The first value k of 0, 1, ... whose running sum reaches u, as samplePMF draws.
int pick(double u, const std::vector<double>& p) {
    double c = 0;
    for (std::size_t k = 0; k < p.size(); ++k) {
        c += p[k];
        if (u <= c) return static_cast<int>(k);
    }
    return -1;
}

TEST(UpdateT, RootUsesAUnitExponentialAboveTheOlderChild) {
    SeededRng seeded(4);
    TreeOwner tree = treeFromText(kThreeLeafTree);
    treeNode* root = tree.get();
    CaptureConsole console;
    // Root at 1, older child (node 4) at 0.5.
    EXPECT_NEAR(updateT(false, root), std::exp(-0.5), 1e-15);
    EXPECT_DOUBLE_EQ(root->time, 1.0);

    gsl_rng* reference = cloneRng();
    const double e = gsl_ran_exponential(reference, 1.0);
    gsl_rng_free(reference);
    EXPECT_NEAR(updateT(true, root), std::exp(-e), 1e-15);
    EXPECT_DOUBLE_EQ(root->time, 0.5 + e);
    EXPECT_DOUBLE_EQ(root->child1->branchLength, e);
    EXPECT_DOUBLE_EQ(root->child2->branchLength, 0.5 + e);
    EXPECT_EQ(console.text(), "");

    root->time = 0.5;
    EXPECT_EQ(updateT(false, root), 1.0);
    EXPECT_EQ(console.text(), "prob of time is 1 in updateT\n");
}

TEST(UpdateT, InnerNodeIsUniformBetweenOlderChildAndParent) {
    SeededRng seeded(8);
    TreeOwner tree = treeFromText(kFourLeafTree);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 4);
    treeNode* node6 = nodes[5];  // children at 0.5 and 0, parent at 2
    EXPECT_DOUBLE_EQ(updateT(false, node6), 1 / 1.5);
    EXPECT_DOUBLE_EQ(node6->time, 1.0);

    gsl_rng* reference = cloneRng();
    const double t = gsl_ran_flat(reference, 0.5, 2.0);
    gsl_rng_free(reference);
    EXPECT_DOUBLE_EQ(updateT(true, node6), 1 / 1.5);
    EXPECT_DOUBLE_EQ(node6->time, t);
    EXPECT_DOUBLE_EQ(node6->branchLength, 2.0 - t);
    EXPECT_DOUBLE_EQ(nodes[4]->branchLength, t - 0.5);
    EXPECT_DOUBLE_EQ(nodes[2]->branchLength, t);

    // A parent at the older child's time leaves a window of width 0: its
    // density is infinite, and a draw from it is no move, made without a
    // draw of the generator and without changing the node.
    nodes[6]->time = 0.5;
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(updateT(false, node6), inf);
    reference = cloneRng();
    CaptureConsole console;
    EXPECT_THROW(updateT(true, node6), NoValidProposal);
    EXPECT_EQ(node6->time, t);
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(gsl_rng_get(rng), gsl_rng_get(reference));
    gsl_rng_free(reference);
}

// Left and right fields of the nodes around node 5 (or 6) that the bounds read.
struct BoundCase {
    const char* what;
    int whichCase;
    int v;  // id of the node whose distribution is built
    int z, pr, pz, sr, sz, gz, xr, xz, yr;
    bool extras;  // pass leaf 4 and leaf 2 as the extra nodes
    int lower, upper;
};

TEST(GetRiPMF, BoundsOfEveryCaseOnBothSides) {
    const std::vector<BoundCase> cases = {
        {"1: sibling z below parent r", 1, 5, 4, 3, 4, 3, 2, 4, 0, 0, 0, false, 3, 4},
        {"1: sibling z reaches parent r", 1, 5, 4, 3, 4, 3, 3, 4, 0, 0, 0, false, 1, 4},
        {"2: sibling r below parent r", 2, 5, 4, 3, 4, 2, 4, 4, 0, 0, 0, false, 3, 4},
        {"2: sibling r reaches parent r", 2, 5, 4, 2, 4, 2, 4, 4, 0, 0, 0, false, 1, 4},
        {"3: sibling r is parent z", 3, 5, 4, 1, 3, 3, 4, 4, 0, 0, 0, false, 1, 3},
        {"3: sibling r is not parent z", 3, 5, 4, 1, 3, 2, 4, 4, 0, 0, 0, false, 3, 3},
        {"4: no constraint", 4, 5, 4, 4, 4, 4, 4, 4, 0, 0, 0, false, 1, 4},
        {"4: z of 1", 4, 5, 1, 4, 4, 4, 4, 4, 0, 0, 0, false, 1, 1},
        {"5: keeps grandparent z", 5, 5, 4, 1, 4, 2, 4, 3, 2, 4, 0, true, 3, 4},
        {"5: extra r is grandparent z", 5, 5, 4, 1, 4, 2, 4, 3, 3, 4, 0, true, 1, 4},
        {"5: sibling r reaches grandparent z", 5, 5, 4, 1, 4, 3, 4, 3, 2, 4, 0, true, 1, 4},
        {"6: parent z above both extras", 6, 5, 4, 1, 3, 4, 4, 4, 4, 2, 2, true, 3, 3},
        {"6: second extra r reaches parent z", 6, 5, 4, 1, 3, 4, 4, 4, 4, 1, 3, true, 1, 3},
        {"6: no extras", 6, 5, 4, 1, 2, 4, 4, 4, 0, 0, 0, false, 2, 2},
        {"7: grandparent z above sibling and extra", 7, 5, 4, 1, 4, 2, 4, 3, 2, 4, 0, true, 3, 4},
        {"7: extra r reaches grandparent z", 7, 5, 4, 1, 4, 2, 4, 3, 3, 4, 0, true, 1, 4},
        {"7: parent is the root, no grandparent", 7, 6, 4, 0, 4, 1, 4, 0, 0, 0, 0, false, 1, 4},
    };
    for (const std::string side : {"left", "right"}) {
        const std::string other = side == "left" ? "right" : "left";
        for (const BoundCase& c : cases) {
            SCOPED_TRACE(side + " case " + c.what);
            TreeOwner tree = treeFromText(kFourLeafTree);
            std::vector<treeNode*> nodes = indexTree(tree.get(), 4);
            treeNode* v = nodes[c.v - 1];
            treeNode* parent = v->parent;
            treeNode* sibling = parent->child1 == v ? parent->child2 : parent->child1;
            zOn(v, side) = c.z;
            rOn(v, side) = 1;
            rOn(parent, side) = c.pr;
            zOn(parent, side) = c.pz;
            rOn(sibling, side) = c.sr;
            zOn(sibling, side) = c.sz;
            if (parent->parent) zOn(parent->parent, side) = c.gz;
            rOn(nodes[3], side) = c.xr;
            zOn(nodes[3], side) = c.xz;
            rOn(nodes[1], side) = c.yr;
            // The other side keeps the fixture's values: a side mix-up shows.
            const treeNode* x = c.extras ? nodes[3] : nullptr;
            const treeNode* y = c.extras ? nodes[1] : nullptr;
            std::vector<double> probabilities = {9.0};
            std::vector<int> values = {9};
            getRiPMF(side, v, probabilities, values, 0.1, kFlank6, kLocations6, kFocal,
                     c.whichCase, x, y);
            std::vector<int> expected;
            for (int i = c.lower; i <= c.upper; ++i) expected.push_back(i);
            EXPECT_EQ(values, expected);
            ASSERT_EQ(probabilities.size(), values.size());
            double sum = 0;
            for (double p : probabilities) {
                EXPECT_GT(p, 0);
                sum += p;
            }
            EXPECT_NEAR(sum, 1.0, 1e-12);
            EXPECT_EQ(rOn(v, side), 1);
            EXPECT_EQ(zOn(parent, side), c.pz);
            EXPECT_EQ(rOn(v, other), 4);
        }
    }
}

TEST(GetRiPMF, ProbabilitiesFollowTheBranchBreakModel) {
    TreeOwner tree = treeFromText(kFourLeafTree);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 4);
    treeNode* node5 = nodes[4];
    std::vector<double> probabilities;
    std::vector<int> values;
    // rho 0.1 and branch 0.5 give x = 0.025; d = 10, 20, 30, so with
    // a = exp(-0.25): P(1) = 1 - a, P(2) = a - a^2, P(3) = a^2 - a^3, P(4) = a^3,
    // which already sums to 1.
    const double a = std::exp(-0.25);
    getRiPMF("right", node5, probabilities, values, 0.1, kFlank6, kLocations6, kFocal, 4,
             nullptr, nullptr);
    const std::vector<double> full = {1 - a, a - a * a, a * a - a * a * a, a * a * a};
    ASSERT_EQ(probabilities.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(probabilities[k], full[k], 1e-12) << k;

    // Case 3 with the sibling at the parent's z of 2: values 1 and 2 only,
    // renormalised over 1 - a^2.
    nodes[5]->zLeft = 2;
    nodes[2]->rLeft = 2;
    getRiPMF("left", node5, probabilities, values, 0.1, kFlank6, kLocations6, kFocal, 3,
             nullptr, nullptr);
    EXPECT_EQ(values, (std::vector<int>{1, 2}));
    ASSERT_EQ(probabilities.size(), 2u);
    EXPECT_NEAR(probabilities[0], (1 - a) / (1 - a * a), 1e-12);
    EXPECT_NEAR(probabilities[1], (a - a * a) / (1 - a * a), 1e-12);
}

TEST(GetRiPMF, RootHasTheSingleValueZero) {
    TreeOwner tree = treeFromText(kFourLeafTree);
    std::vector<double> probabilities = {0.5, 0.5};
    std::vector<int> values = {1, 2};
    // Even an invalid case is not looked at for the root.
    getRiPMF("left", tree.get(), probabilities, values, 0.1, kFlank6, kLocations6, kFocal, 9,
             nullptr, nullptr);
    EXPECT_EQ(values, std::vector<int>{0});
    EXPECT_EQ(probabilities, std::vector<double>{1.0});
}

TEST(GetRiPMF, InvalidOrEmptyDistributionsAreErrors) {
    struct Case {
        const char* what;
        std::string side;
        int whichCase;
        bool zeroBranch;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"case 0", "left", 0, false, "getRiPMF: Not a valid case"},
        {"case 8", "right", 8, false, "getRiPMF: Not a valid case"},
        // Parent r of 5 above z of 4: lower bound 5, upper bound 4.
        {"no value", "left", 1, false, "ERROR: No valid R value for node 5 on the left side"},
        // A branch of length 0 gives every r below z probability 0, and case 3
        // with the sibling at parent z 2 allows only r = 1, 2 < z.
        {"all zero", "right", 3, true, "ERROR: No valid R value for node 5 on the right side"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TreeOwner tree = treeFromText(kFourLeafTree);
        std::vector<treeNode*> nodes = indexTree(tree.get(), 4);
        treeNode* node5 = nodes[4];
        if (c.whichCase == 1) {
            nodes[5]->rLeft = 5;
            nodes[2]->zLeft = 2;
        }
        if (c.zeroBranch) {
            node5->branchLength = 0;
            nodes[5]->zRight = 2;
            nodes[2]->rRight = 2;
        }
        std::vector<double> probabilities;
        std::vector<int> values;
        CaptureConsole console;
        expectError(
            [&] {
                getRiPMF(c.side, node5, probabilities, values, 0.1, kFlank6, kLocations6, kFocal,
                         c.whichCase, nullptr, nullptr);
            },
            c.text);
        EXPECT_EQ(console.text(), c.text + "\n");
        EXPECT_EQ(node5->rLeft, 4);
        EXPECT_EQ(node5->rRight, 4);
    }
}

TEST(UpdateR, RootReturnsOneAndKeepsZero) {
    SeededRng seeded(2);
    TreeOwner tree = treeFromText(kFourLeafTree);
    treeNode* root = tree.get();
    gsl_rng* reference = cloneRng();
    EXPECT_EQ(updateR(false, root, 0.1, kFlank6, kLocations6, kFocal, 1, nullptr, nullptr), 1.0);
    EXPECT_EQ(updateR(true, root, 0.1, kFlank6, kLocations6, kFocal, 1, nullptr, nullptr), 1.0);
    EXPECT_EQ(root->rLeft, 0);
    EXPECT_EQ(root->rRight, 0);
    EXPECT_EQ(root->zLeft, 4);
    // The draw is still made, once per side, so later draws do not shift.
    gsl_rng_uniform(reference);
    gsl_rng_uniform(reference);
    EXPECT_EQ(gsl_rng_get(rng), gsl_rng_get(reference));
    gsl_rng_free(reference);
}

TEST(UpdateR, DrawsLeftThenRightAndScoresTheDrawnValues) {
    // Case 4 on node 5: both sides have the distribution of the hand
    // computation above.
    const double a = std::exp(-0.25);
    const std::vector<double> full = {1 - a, a - a * a, a * a - a * a * a, a * a * a};
    for (unsigned long seed = 1; seed <= 20; ++seed) {
        SeededRng seeded(seed);
        TreeOwner tree = treeFromText(kFourLeafTree);
        std::vector<treeNode*> nodes = indexTree(tree.get(), 4);
        treeNode* node5 = nodes[4];
        gsl_rng* reference = cloneRng();
        const int left = pick(gsl_rng_uniform(reference), full) + 1;
        const int right = pick(gsl_rng_uniform(reference), full) + 1;
        gsl_rng_free(reference);

        const double p = updateR(true, node5, 0.1, kFlank6, kLocations6, kFocal, 4, nullptr,
                                 nullptr);
        EXPECT_EQ(node5->rLeft, left) << seed;
        EXPECT_EQ(node5->rRight, right) << seed;
        EXPECT_NEAR(p, full[left - 1] * full[right - 1], 1e-12) << seed;
        // Parent 6's z follows its children's R values (sibling 3 has 4).
        EXPECT_EQ(nodes[5]->zLeft, 4);
        EXPECT_NEAR(updateR(false, node5, 0.1, kFlank6, kLocations6, kFocal, 4, nullptr, nullptr),
                    p, 1e-12);
    }

    SeededRng seeded(3);
    TreeOwner tree = treeFromText(kFourLeafTree);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 4);
    nodes[2]->rLeft = 1;  // leaf 3
    nodes[2]->rRight = 1;
    updateR(true, nodes[4], 0.1, kFlank6, kLocations6, kFocal, 4, nullptr, nullptr);
    EXPECT_EQ(nodes[5]->zLeft, nodes[4]->rLeft);
    EXPECT_EQ(nodes[5]->zRight, nodes[4]->rRight);
}

TEST(UpdateR, CurrentValueOutsideTheDistributionIsAnError) {
    struct Case {
        std::string side;
        std::string console;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"left", "ERROR: rvalue is not valid\nTo find: 1\n", "ERROR: rvalue is not valid To find:"},
        {"right", "ERROR: rvalue is not valid\nTo find: 1\n", "ERROR: rvalue is not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        TreeOwner tree = treeFromText(kFourLeafTree);
        std::vector<treeNode*> nodes = indexTree(tree.get(), 4);
        // Case 1 with sibling z 2 below parent r 3 allows 3 and 4 only.
        rOn(nodes[5], c.side) = 3;
        zOn(nodes[2], c.side) = 2;
        rOn(nodes[4], c.side) = 1;
        CaptureConsole console;
        expectError(
            [&] {
                updateR(false, nodes[4], 0.1, kFlank6, kLocations6, kFocal, 1, nullptr, nullptr);
            },
            c.error);
        EXPECT_EQ(console.text(), c.console);
    }
}

// Node 4 of kThreeLeafTree (branch 0.5, children with branch 0.5) at theta 1,
// e = exp(-0.25).
//  left, marker 0: node 4 and both children pass it down; the root and both
//    leaves hold '0': P(a) ∝ ((1 ± e)/2)^3, + for a = 0.
//  right, marker 1: node 4's R of 1 puts its break just inside marker 1, so
//    node 4's allele comes from alleleFreqs[1] = (0.3, 0.7); only leaf 1
//    (R 2, allele '1') passes it: P(0) ∝ 0.3 (1 - e)/2, P(1) ∝ 0.7 (1 + e)/2.
struct SijExpected {
    double left0;
    double right0;
};
SijExpected handSij() {
    const double e = std::exp(-0.25);
    const double up = (1 + e) / 2, down = (1 - e) / 2;
    const double l0 = up * up * up, l1 = down * down * down;
    const double r0 = 0.3 * down, r1 = 0.7 * up;
    return {l0 / (l0 + l1), r0 / (r0 + r1)};
}
const AlleleFreqs kAlleleFreqs2 = {{0.5, 0.5}, {0.3, 0.7}};
const HaploFreqs kHaploFreqs2 = {{0.25, 0.25, 0.25, 0.25}};

TEST(GetSijPMF, MatchesTheHandComputation) {
    TreeOwner tree = treeFromText(kThreeLeafTree);
    treeNode* node4 = tree->child1;
    const SijExpected hand = handSij();
    std::vector<double> probabilities;
    getSijPMF("left", node4, probabilities, kFlank2, 0, 1.0, kAlleleFreqs2, kHaploFreqs2);
    ASSERT_EQ(probabilities.size(), 2u);
    EXPECT_NEAR(probabilities[0], hand.left0, 1e-12);
    EXPECT_NEAR(probabilities[1], 1 - hand.left0, 1e-12);
    getSijPMF("right", node4, probabilities, kFlank2, 1, 1.0, kAlleleFreqs2, kHaploFreqs2);
    ASSERT_EQ(probabilities.size(), 2u);
    EXPECT_NEAR(probabilities[0], hand.right0, 1e-12);  // about 0.0506
    EXPECT_NEAR(probabilities[1], 1 - hand.right0, 1e-12);
    EXPECT_EQ(node4->seq, "01");

    // The root at marker 0: its own allele from alleleFreqs[0] = (0.5, 0.5);
    // node 4 (R 2, allele '0') passes the marker up, leaf 3 breaks just
    // inside it (R 1) and does not, so P(0) = (1 + e)/2, about 0.889.
    getSijPMF("left", tree.get(), probabilities, kFlank2, 0, 1.0, kAlleleFreqs2, kHaploFreqs2);
    ASSERT_EQ(probabilities.size(), 2u);
    EXPECT_NEAR(probabilities[0], (1 + std::exp(-0.25)) / 2, 1e-12);
}

TEST(GetSijPMF, BothAllelesImpossibleIsAnError) {
    TreeOwner tree = treeFromText(kThreeLeafTree);
    treeNode* node4 = tree->child1;
    const AlleleFreqs noAlleles = {{0.5, 0.5}, {0.0, 0.0}};
    std::vector<double> probabilities;
    CaptureConsole console;
    const std::string text = "ERROR: No valid allele for node 4 on the right side at marker 1";
    expectError(
        [&] { getSijPMF("right", node4, probabilities, kFlank2, 1, 1.0, noAlleles, kHaploFreqs2); },
        text);
    EXPECT_EQ(console.text(), text + "\n");
    EXPECT_EQ(node4->seq, "01");
}

TEST(UpdateS, DrawsOutwardLeftThenRightAndScoresTheDraw) {
    const SijExpected hand = handSij();
    for (unsigned long seed = 1; seed <= 30; ++seed) {
        SeededRng seeded(seed);
        TreeOwner tree = treeFromText(kThreeLeafTree);
        treeNode* node4 = tree->child1;
        gsl_rng* reference = cloneRng();
        const bool left0 = gsl_rng_uniform(reference) <= hand.left0;
        const bool right0 = gsl_rng_uniform(reference) <= hand.right0;
        gsl_rng_free(reference);
        const double q = updateS(true, node4, kFlank2, 1.0, kAlleleFreqs2, kHaploFreqs2);
        EXPECT_EQ(node4->seq, std::string(left0 ? "0" : "1") + (right0 ? "0" : "1")) << seed;
        const double expected =
            (left0 ? hand.left0 : 1 - hand.left0) * (right0 ? hand.right0 : 1 - hand.right0);
        EXPECT_NEAR(q, expected, 1e-12) << seed;
        // One marker per side: scoring the new sequence gives the same number.
        EXPECT_NEAR(updateS(false, node4, kFlank2, 1.0, kAlleleFreqs2, kHaploFreqs2), q, 1e-12);
    }
}

TEST(UpdateS, ScoringReportsOddCharactersAndZeros) {
    const SijExpected hand = handSij();
    TreeOwner tree = treeFromText(kThreeLeafTree);
    treeNode* node4 = tree->child1;
    {
        node4->seq = "-1";
        CaptureConsole console;
        EXPECT_NEAR(updateS(false, node4, kFlank2, 1.0, kAlleleFreqs2, kHaploFreqs2),
                    1 - hand.right0, 1e-12);
        EXPECT_EQ(console.text(), "Neither 0 nor 1\n");
        EXPECT_EQ(node4->seq, "-1");
    }
    {
        // Theta 0 forbids any change along a branch: '1' under a root of '0'
        // has probability 0, and the message repeats for every later marker.
        node4->seq = "11";
        CaptureConsole console;
        EXPECT_EQ(updateS(false, node4, kFlank2, 0.0, kAlleleFreqs2, kHaploFreqs2), 0.0);
        EXPECT_EQ(console.text(), "Prob = 0; Left; Prob\nProb = 0; Right; prob\n");
    }
}

TEST(UpdateS, NodeCarryingNoMarkerKeepsOnlyTheFocalMarker) {
    SeededRng seeded(6);
    // Marker 1 sits at the focal point; both children break at once (R 1).
    TreeOwner tree = treeFromText(
        "5 0 4 3 1 0 2 0 2 0 010\n"
        "4 5 1 2 0.5 0.5 1 1 1 1 010\n"
        "1 4 0 0 0 0.5 2 1 2 1 011\n"
        "2 4 0 0 0 0.5 2 1 2 1 110\n"
        "3 5 0 0 0 1 2 2 2 2 010\n");
    treeNode* node4 = tree->child1;
    const std::vector<int> flank = {0, 2};
    const AlleleFreqs alleles = {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}};
    const HaploFreqs haplos = {{0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25}};
    gsl_rng* reference = cloneRng();
    CaptureConsole console;
    EXPECT_EQ(updateS(true, node4, flank, 1.0, alleles, haplos), 1.0);
    EXPECT_EQ(node4->seq, "-1-");
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(gsl_rng_get(rng), gsl_rng_get(reference));  // nothing was drawn
    gsl_rng_free(reference);
}

// updateS as its algorithm reads, marker by marker through getSijPMF and
// samplePMF, for sequences of '0' and '1'.
double referenceUpdateS(bool propose, treeNode* v, const std::vector<int>& flank, double theta,
                        const AlleleFreqs& alleles, const HaploFreqs& pairs) {
    std::vector<double> p;
    double q = 1;
    auto visit = [&](const char* side, int j) {
        getSijPMF(side, v, p, flank, j, theta, alleles, pairs);
        const int k = propose ? samplePMF(p) : v->seq[j] - '0';
        if (propose) v->seq[j] = k == 0 ? '0' : '1';
        q *= p[k];
    };
    const int f = flank[0], g = flank[1];
    for (int j = f; j >= f - v->zLeft + 2; --j) visit("left", j);
    if (propose)
        for (int j = 0; j <= f - v->zLeft + 1; ++j) v->seq[j] = '-';
    for (int j = g; j <= g + v->zRight - 2; ++j) visit("right", j);
    if (propose)
        for (int j = g + v->zRight - 1; j < static_cast<int>(v->seq.size()); ++j) v->seq[j] = '-';
    return q;
}

// A genealogy in mid-chain with the sweep's tables of sequence factors and
// scratch, and a generator to keep the state in (`perSide`: see SweptTree).
struct TabledSweep {
    TabledSweep() : tabled(factorsOf(t)) {}
    explicit TabledSweep(int perSide) : t(perSide), tabled(factorsOf(t)) {}
    static SequenceFactors factorsOf(const SweptTree& t) {
        return getSequenceFactors(t.flank, t.alleles, t.pairs,
                                  static_cast<int>(t.locations.size()));
    }
    SweptTree t;
    SequenceFactors tabled;
    NodeValueScratch scratch;
    std::unique_ptr<gsl_rng, void (*)(gsl_rng*)> saved{gsl_rng_alloc(gsl_rng_mt19937),
                                                       gsl_rng_free};
};

// A draw on the generator's present state against the reference's draw from
// the same state: the same probability, the same sequence, and the generator
// left where the reference leaves it. `saved` is scratch for the state.
template <class Draw>
void expectDrawIsTheReference(treeNode* v, const SweptTree& t, gsl_rng* saved, Draw draw) {
    const std::string before = v->seq;
    gsl_rng_memcpy(saved, rng);
    const double expected = referenceUpdateS(true, v, t.flank, t.theta, t.alleles, t.pairs);
    const std::string drawn = v->seq;
    const unsigned long next = gsl_rng_get(rng);
    v->seq = before;
    gsl_rng_memcpy(rng, saved);
    EXPECT_EQ(draw(), expected);
    EXPECT_EQ(v->seq, drawn);
    EXPECT_EQ(gsl_rng_get(rng), next);
}

// The sequence draw works from tables of factors; it must score and draw
// exactly as the marker-by-marker algorithm does, on every internal node of
// a genealogy in mid-chain, and consume the same random numbers.
TEST(UpdateS, TabledDrawIsTheMarkerByMarkerDrawBitForBit) {
    TabledSweep sweep;
    SweptTree& t = sweep.t;
    const SequenceFactors& tabled = sweep.tabled;
    NodeValueScratch& scratch = sweep.scratch;
    gsl_rng* saved = sweep.saved.get();
    int nodes = 0;
    for (treeNode* v : t.nodes) {
        if (!v->child1) continue;
        ++nodes;
        // The tabled draw of the sweep, then the public one with its own buffers.
        for (bool withTables : {true, false}) {
            SCOPED_TRACE("node " + std::to_string(v->id) + (withTables ? " tabled" : " public"));
            auto draw = [&](bool propose) {
                return withTables ? updateS(propose, v, t.theta, tabled, scratch)
                                  : updateS(propose, v, t.flank, t.theta, t.alleles, t.pairs);
            };
            EXPECT_EQ(draw(false),
                      referenceUpdateS(false, v, t.flank, t.theta, t.alleles, t.pairs));
            expectDrawIsTheReference(v, t, saved, [&] { return draw(true); });
        }
    }
    EXPECT_EQ(nodes, 15);
}

// The same over 20 markers a side, where the draw takes eight inherited
// markers at a time; and with a parent's character other than an allele at
// a marker the node inherits, which that path leaves to the checked one.
TEST(UpdateS, TabledDrawOverLongSidesIsTheMarkerByMarkerDrawBitForBit) {
    TabledSweep sweep(20);
    SweptTree& t = sweep.t;
    const SequenceFactors& tabled = sweep.tabled;
    NodeValueScratch& scratch = sweep.scratch;
    gsl_rng* saved = sweep.saved.get();
    int inheritedRuns = 0;
    for (treeNode* v : t.nodes) {
        if (!v->child1 || !v->parent) continue;
        // The marker nearest the focal point on the left, which a node with
        // a left R value above 1 takes from its parent.
        const int j = t.flank[0];
        for (bool offAllele : {false, true}) {
            if (offAllele && v->rLeft < 2) continue;
            SCOPED_TRACE("node " + std::to_string(v->id) + (offAllele ? " with '?' above" : ""));
            const char kept = v->parent->seq[j];
            if (offAllele) v->parent->seq[j] = '?';
            if (v->rLeft >= 10 || v->rRight >= 10) ++inheritedRuns;
            EXPECT_EQ(updateS(false, v, t.theta, tabled, scratch),
                      referenceUpdateS(false, v, t.flank, t.theta, t.alleles, t.pairs));
            const std::string before = v->seq;
            expectDrawIsTheReference(v, t, saved,
                                     [&] { return updateS(true, v, t.theta, tabled, scratch); });
            v->seq = before;
            v->parent->seq[j] = kept;
        }
    }
    // Runs of at least eight inherited markers were drawn.
    EXPECT_GT(inheritedRuns, 0);
}

// Grid {0.5, 1, 2} over kThreeLeafTree. To see both the proposed point and q,
// the weight of the expected new point is set so that the acceptance ratio
// lands just above or just below u when q has its expected value.
TEST(UpdateIRho, ProposesTheNeighbourWithTheRightProposalRatio) {
    struct Case {
        std::vector<double> grid;
        unsigned int from;
        double qDown;  // q when the move goes to from - 1
        double qUp;    // q when the move goes to from + 1
    };
    const std::vector<Case> cases = {
        {{0.5, 1.0}, 1, 0, 1.0},
        {{0.5, 1.0}, 2, 1.0, 0},
        {{0.5, 1.0, 2.0}, 1, 0, 0.5},
        {{0.5, 1.0, 2.0}, 3, 0.5, 0},
        {{0.5, 1.0, 2.0}, 2, 2.0, 2.0},
        {{0.5, 1.0, 2.0, 4.0}, 2, 2.0, 1.0},
        {{0.5, 1.0, 2.0, 4.0}, 3, 1.0, 2.0},
    };
    TreeOwner tree = treeFromText(kThreeLeafTree);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 3);
    auto likelihood = [&](double rho) {
        double p = 1;
        for (int k = 0; k < 4; ++k) p *= probRi(nodes[k], rho, kFlank2, kLocations2, kFocal);
        return p;
    };
    for (const Case& c : cases) {
        for (unsigned long seed = 1; seed <= 6; ++seed) {
            for (double margin : {1.001, 0.999}) {
                SCOPED_TRACE("K " + std::to_string(c.grid.size()) + " from " +
                             std::to_string(c.from) + " seed " + std::to_string(seed) +
                             " margin " + std::to_string(margin));
                SeededRng seeded(seed);
                gsl_rng* reference = cloneRng();
                const double u = gsl_rng_uniform(reference);
                const unsigned int count = static_cast<unsigned int>(c.grid.size());
                unsigned int to;
                if (c.from == count)
                    to = count - 1;
                else if (c.from == 1)
                    to = 2;
                else
                    to = c.from - 1 + 2 * static_cast<unsigned int>(
                                              gsl_rng_uniform_int(reference, 2));
                gsl_rng_free(reference);
                const double q = to < c.from ? c.qDown : c.qUp;
                ASSERT_GT(q, 0);
                const double lr = likelihood(c.grid[to - 1]) / likelihood(c.grid[c.from - 1]);
                std::vector<double> weights(count, 1.0);
                weights[to - 1] = margin * u / (lr * q);
                unsigned int indicator = c.from;
                double rho = c.grid[c.from - 1];
                updateI_rho(indicator, weights, c.grid, rho, nodes, kFlank2, kLocations2, kFocal);
                if (margin > 1) {
                    EXPECT_EQ(indicator, to);
                    EXPECT_EQ(rho, c.grid[to - 1]);
                } else {
                    EXPECT_EQ(indicator, c.from);
                    EXPECT_EQ(rho, c.grid[c.from - 1]);
                }
            }
        }
    }
}

TEST(UpdateIRho, MismatchedOrTooSmallGridsAreErrors) {
    struct Case {
        std::vector<double> weights;
        std::vector<double> grid;
        unsigned int indicator;
        double rho;
        std::string text;
    };
    const std::string tooSmall =
        "ERROR: The rho grid update needs at least two grid points and one prior weight per "
        "grid point";
    const std::vector<Case> cases = {
        {{0.5, 0.5}, {0.5, 1.0}, 1, 0.7, "There is a problem in updateI"},
        {{0.5, 0.5}, {0.5, 1.0}, 3, 0.5, "There is a problem in updateI"},
        {{0.5, 0.5}, {0.5, 1.0}, 0, 0.5, "There is a problem in updateI"},
        {{}, {}, 1, 0.5, tooSmall},
        {{1.0}, {0.5}, 1, 0.5, tooSmall},
        {{0.5, 0.5}, {0.5, 1.0, 2.0}, 1, 0.5, tooSmall},
    };
    TreeOwner tree = treeFromText(kThreeLeafTree);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 3);
    SeededRng seeded(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.indicator));
        unsigned int indicator = c.indicator;
        double rho = c.rho;
        CaptureConsole console;
        expectError(
            [&] {
                updateI_rho(indicator, c.weights, c.grid, rho, nodes, kFlank2, kLocations2, kFocal);
            },
            c.text);
        EXPECT_EQ(console.text(), c.text + "\n");
        EXPECT_EQ(indicator, c.indicator);
        EXPECT_EQ(rho, c.rho);
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "helpers.h"
#include "model/probability.h"
#include "proposals/local.h"
#include "proposals/metropolis.h"
#include "proposals/node_values.h"
#include "swept_tree.h"

namespace {

constexpr int kFocal = 100;

// What a sweep may change, per list position, to compare before and after.
struct NodeState {
    const treeNode* node;
    int id;
    double time, branchLength;
    int rLeft, rRight, zLeft, zRight;
    std::string seq;
    bool operator==(const NodeState& o) const {
        return node == o.node && id == o.id && time == o.time && branchLength == o.branchLength &&
               rLeft == o.rLeft && rRight == o.rRight && zLeft == o.zLeft &&
               zRight == o.zRight && seq == o.seq;
    }
};

std::vector<NodeState> snapshot(const std::vector<treeNode*>& nodes) {
    std::vector<NodeState> out;
    for (const treeNode* n : nodes)
        out.push_back({n, n->id, n->time, n->branchLength, n->rLeft, n->rRight, n->zLeft,
                       n->zRight, n->seq});
    return out;
}

// The genealogy invariants a sweep must keep: ids by position, leaves first,
// internal nodes in time order, root last, branch lengths, z values as the
// maxima of the children's R values, R within 1..z, and an internal node's
// sequence '-' exactly outside the markers it carries.
void expectTreeInvariants(const std::vector<treeNode*>& nodes, const std::vector<int>& flank) {
    const int size = static_cast<int>(nodes.size());
    const int n = (size + 1) / 2;
    const int f = flank[0], g = flank[1];
    for (int k = 0; k < size; ++k) {
        SCOPED_TRACE("position " + std::to_string(k));
        const treeNode* v = nodes[k];
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->id, k + 1);
        if (k > 0) EXPECT_LE(nodes[k - 1]->time, v->time);
        if (k < n) {
            EXPECT_EQ(v->child1, nullptr);
            EXPECT_EQ(v->time, 0);
        } else {
            ASSERT_NE(v->child1, nullptr);
            ASSERT_NE(v->child2, nullptr);
            EXPECT_EQ(v->child1->parent, v);
            EXPECT_EQ(v->child2->parent, v);
            EXPECT_LT(std::max(v->child1->time, v->child2->time), v->time);
            EXPECT_EQ(v->zLeft, std::max(v->child1->rLeft, v->child2->rLeft));
            EXPECT_EQ(v->zRight, std::max(v->child1->rRight, v->child2->rRight));
            for (int j = 0; j <= f; ++j)
                EXPECT_EQ(v->seq[j] == '-', j < f - v->zLeft + 2) << "marker " << j;
            for (int j = g; j < static_cast<int>(v->seq.size()); ++j)
                EXPECT_EQ(v->seq[j] == '-', j > g + v->zRight - 2) << "marker " << j;
        }
        if (k == size - 1) {
            EXPECT_EQ(v->parent, nullptr);
            EXPECT_EQ(v->rLeft, 0);
            EXPECT_EQ(v->rRight, 0);
        } else {
            ASSERT_NE(v->parent, nullptr);
            EXPECT_DOUBLE_EQ(v->branchLength, v->parent->time - v->time);
            EXPECT_GE(v->rLeft, 1);
            EXPECT_LE(v->rLeft, v->zLeft);
            EXPECT_GE(v->rRight, 1);
            EXPECT_LE(v->rRight, v->zRight);
        }
    }
}

// Two left markers, one at the focal point, two right markers. Two cherries,
// (1,2) at 0.2 and (3,4) at 0.3, can pass each other in time. The root's
// child1 is leaf 5.
const char* const kFiveLeafTree =
    "9 0 5 8 1 0 3 0 3 0 01011\n"
    "5 9 0 0 0 1 3 3 3 3 00100\n"
    "8 9 6 7 0.6 0.4 3 3 3 3 01011\n"
    "6 8 1 2 0.2 0.4 3 3 3 3 01010\n"
    "1 6 0 0 0 0.2 3 3 3 3 01010\n"
    "2 6 0 0 0 0.2 3 3 3 3 01110\n"
    "7 8 3 4 0.3 0.3 3 3 3 3 11011\n"
    "3 7 0 0 0 0.3 3 3 3 3 11001\n"
    "4 7 0 0 0 0.3 3 3 3 3 10011\n";
const std::vector<int> kFlank5 = {1, 3};
const std::vector<double> kLocations5 = {80, 90, 100, 110, 125};
const AlleleFreqs kAlleleFreqs5(5, {0.5, 0.5});
const HaploFreqs kHaploFreqs5(4, {0.3, 0.2, 0.2, 0.3});

TEST(UpdateP3, SingleLeafHasNothingToVisit) {
    SeededRng seeded(1);
    TreeOwner tree = treeFromText("1 0 0 0 0 0 2 2 2 2 01\n");
    std::vector<treeNode*> nodes = indexTree(tree.get(), 1);
    const std::vector<NodeState> before = snapshot(nodes);
    gsl_rng* reference = gsl_rng_clone(rng);
    CaptureConsole console;
    EXPECT_EQ(updateP3(nodes, {0, 1}, kFocal, {90, 110}, 1.0, 1.0, {{0.5, 0.5}, {0.5, 0.5}},
                       {{0.25, 0.25, 0.25, 0.25}}),
              0);
    EXPECT_TRUE(snapshot(nodes) == before);
    EXPECT_EQ(console.text(), "");
    // Each node draws its own uniform, so a sweep over no node draws nothing.
    EXPECT_EQ(gsl_rng_get(rng), gsl_rng_get(reference));
    gsl_rng_free(reference);
}

TEST(UpdateP3, RejectedSweepRestoresEveryValueAndTheOrder) {
    // All sequences hold the rare allele '0' and every branch keeps all of its
    // material (R = z). A rho of 100 makes almost every proposed R value break
    // at the first marker, whose allele must then come from the population at
    // frequency 0.001: every proposal is far less likely than the present
    // state. Node 6 may be proposed above node 7, so the restore also has to
    // undo a re-sort. Times are exact in binary, so that restored branch
    // lengths compare equal to the ones read.
    const char* const table =
        "9 0 8 5 0.125 0 2 0 2 0 00\n"
        "8 9 6 7 0.09375 0.03125 2 2 2 2 00\n"
        "6 8 1 2 0.03125 0.0625 2 2 2 2 00\n"
        "1 6 0 0 0 0.03125 2 2 2 2 00\n"
        "2 6 0 0 0 0.03125 2 2 2 2 00\n"
        "7 8 3 4 0.046875 0.046875 2 2 2 2 00\n"
        "3 7 0 0 0 0.046875 2 2 2 2 00\n"
        "4 7 0 0 0 0.046875 2 2 2 2 00\n"
        "5 9 0 0 0 0.125 2 2 2 2 00\n";
    const AlleleFreqs rare = {{0.001, 0.999}, {0.001, 0.999}};
    for (unsigned long seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SeededRng seeded(seed);
        TreeOwner tree = treeFromText(table);
        std::vector<treeNode*> nodes = indexTree(tree.get(), 5);
        const std::vector<NodeState> before = snapshot(nodes);
        CaptureConsole console;
        EXPECT_EQ(updateP3(nodes, {0, 1}, kFocal, {90, 110}, 100.0, 0.01, rare,
                           {{0.25, 0.25, 0.25, 0.25}}),
                  0);
        EXPECT_TRUE(snapshot(nodes) == before);
        EXPECT_EQ(console.text(), "");
        expectTreeInvariants(nodes, {0, 1});
    }
}

TEST(UpdateP3, AcceptedSweepsKeepTheTreeInvariants) {
    SeededRng seeded(1);
    TreeOwner tree = treeFromText(kFiveLeafTree);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 5);
    expectTreeInvariants(nodes, kFlank5);
    const std::vector<NodeState> start = snapshot(nodes);
    int accepted = 0;
    int reorders = 0;
    CaptureConsole console;
    for (int sweep = 0; sweep < 30; ++sweep) {
        SCOPED_TRACE("sweep " + std::to_string(sweep));
        const treeNode* sixth = nodes[5];
        const int count = updateP3(nodes, kFlank5, kFocal, kLocations5, 1.0, 1.0, kAlleleFreqs5,
                                   kHaploFreqs5);
        EXPECT_GE(count, 0);
        EXPECT_LE(count, 4);
        accepted += count;
        if (nodes[5] != sixth) ++reorders;
        expectTreeInvariants(nodes, kFlank5);
        // Leaves keep their data and their time.
        for (int k = 0; k < 5; ++k) EXPECT_EQ(nodes[k]->seq, start[k].seq);
    }
    EXPECT_EQ(console.text(), "");
    // The run must have exercised acceptance and the re-sort, or the checks
    // above prove little.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(reorders, 0);
}

// Seeds whose first uniform, the first visited node's u, is below the
// threshold: with such a u that node accepts unless its ratio is tiny.
std::vector<unsigned long> seedsWithSmallU(double threshold, int count) {
    std::vector<unsigned long> seeds;
    gsl_rng* probe = gsl_rng_alloc(gsl_rng_mt19937);
    for (unsigned long seed = 1; static_cast<int>(seeds.size()) < count; ++seed) {
        gsl_rng_set(probe, seed);
        if (gsl_rng_uniform(probe) < threshold) seeds.push_back(seed);
    }
    gsl_rng_free(probe);
    return seeds;
}

TEST(UpdateP3, VisitingOrderFollowsTheTopologyNotTheTimes) {
    // Cherry (1,2) at 1/64 is visited first and is almost surely proposed
    // above cherry (3,4) at 1/32, which swaps them in the list. The sweep must
    // still visit the second cherry next, not the first one again.
    const char* const table =
        "9 0 5 8 1 0 3 0 3 0 01011\n"
        "5 9 0 0 0 1 3 3 3 3 00100\n"
        "8 9 6 7 0.5 0.5 3 3 3 3 01011\n"
        "6 8 1 2 0.015625 0.484375 3 3 3 3 01010\n"
        "1 6 0 0 0 0.015625 3 3 3 3 01010\n"
        "2 6 0 0 0 0.015625 3 3 3 3 01110\n"
        "7 8 3 4 0.03125 0.46875 3 3 3 3 11011\n"
        "3 7 0 0 0 0.03125 3 3 3 3 11001\n"
        "4 7 0 0 0 0.03125 3 3 3 3 10011\n";
    for (unsigned long seed : seedsWithSmallU(1e-3, 3)) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SeededRng seeded(seed);
        TreeOwner tree = treeFromText(table);
        std::vector<treeNode*> nodes = indexTree(tree.get(), 5);
        const treeNode* first = nodes[5];
        const treeNode* second = nodes[6];
        updateP3(nodes, kFlank5, kFocal, kLocations5, 1.0, 1.0, kAlleleFreqs5, kHaploFreqs5);
        EXPECT_NE(first->time, 0.015625);
        EXPECT_NE(second->time, 0.03125);
        expectTreeInvariants(nodes, kFlank5);
    }
}

TEST(UpdateP3, EqualChildTimesMakeChild2TheOlder) {
    // Node 4 sits at 0.99 over two leaves (equal times 0). The older child is
    // drawn first with case 1 and is free; the younger is drawn second with
    // case 2 and must reach node 4's R of 2 when the older one broke below it.
    // A rho of 30 makes the free draw break at 1 on both sides almost always.
    // With child2 as the older child the proposal lands on "child2 broke,
    // child1 kept", as now, and is accepted whenever the new time is below
    // 0.99; with child1 as the older one it would propose the mirror state,
    // which is far less likely, and be rejected. Theta 1e4 and frequencies of
    // 0.5 make the sequences uninformative.
    const char* const table =
        "5 0 4 3 1 0 2 0 2 0 00\n"
        "4 5 1 2 0.99 0.01 2 2 2 2 00\n"
        "1 4 0 0 0 0.99 2 2 2 2 00\n"
        "2 4 0 0 0 0.99 2 1 2 1 00\n"
        "3 5 0 0 0 1 2 2 2 2 00\n";
    int asNow = 0;
    int mirrored = 0;
    for (unsigned long seed = 1; seed <= 20; ++seed) {
        SeededRng seeded(seed);
        TreeOwner tree = treeFromText(table);
        std::vector<treeNode*> nodes = indexTree(tree.get(), 3);
        const treeNode* node4 = tree->child1;
        const treeNode* leaf1 = node4->child1;
        const treeNode* leaf2 = node4->child2;
        updateP3(nodes, {0, 1}, kFocal, {90, 110}, 30.0, 1e4, {{0.5, 0.5}, {0.5, 0.5}},
                 {{0.25, 0.25, 0.25, 0.25}});
        if (node4->time == 0.99) continue;  // node 4 rejected
        const bool leaf1Kept = leaf1->rLeft == 2 && leaf1->rRight == 2;
        const bool leaf2Kept = leaf2->rLeft == 2 && leaf2->rRight == 2;
        const bool leaf1Broke = leaf1->rLeft == 1 && leaf1->rRight == 1;
        const bool leaf2Broke = leaf2->rLeft == 1 && leaf2->rRight == 1;
        if (leaf2Broke && leaf1Kept) ++asNow;
        if (leaf1Broke && leaf2Kept) ++mirrored;
    }
    // About 19 of the 20 seeds accept the expected state; the mirror is rare
    // either way and the wrong tie rule would give almost no acceptances.
    EXPECT_GE(asNow, 15);
    EXPECT_EQ(mirrored, 0);
}

TEST(UpdateP3, ImpossibleCurrentSequenceIsAnError) {
    // Theta 0 forbids any change along a branch, and node 4 holds a '1' under a
    // root of '0' whose children both hold '0': proposing it again has
    // probability 0.
    SeededRng seeded(1);
    TreeOwner tree = treeFromText(
        "5 0 4 3 1 0 2 0 2 0 00\n"
        "4 5 1 2 0.5 0.5 2 2 2 2 10\n"
        "1 4 0 0 0 0.5 2 2 2 2 00\n"
        "2 4 0 0 0 0.5 2 2 2 2 00\n"
        "3 5 0 0 0 1 2 2 2 2 00\n");
    std::vector<treeNode*> nodes = indexTree(tree.get(), 3);
    CaptureConsole console;
    const std::string text = "ERROR: Probability of proposing current values in local updates is 0";
    expectError(
        [&] {
            updateP3(nodes, {0, 1}, kFocal, {90, 110}, 1.0, 0.0, {{0.5, 0.5}, {0.5, 0.5}},
                     {{0.25, 0.25, 0.25, 0.25}});
        },
        text);
    EXPECT_EQ(console.text(), "Prob = 0; Left; Prob\nProb = 0; Right; prob\nWARNING: 0 value\n" +
                                  text + "\n");
}

TEST(ProbP3, LocalTermsAndCoalescentWindow) {
    TreeOwner tree = treeFromText(kFiveLeafTree);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 5);
    struct Case {
        int v;
        int a, b;  // the probT window expected
    };
    const std::vector<Case> cases = {
        {6, 5, 7},  // leaf children: from the last leaf's interval to parent 8
        {8, 6, 8},  // from child1 (node 6) to parent 9
        {9, 5, 8},  // child1 is leaf 5, although child2 is node 8; ends at the root
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("node " + std::to_string(c.v));
        const treeNode* v = nodes[c.v - 1];
        double expected = probT(nodes, c.a, c.b);
        for (const treeNode* x : {v, static_cast<const treeNode*>(v->child1),
                                  static_cast<const treeNode*>(v->child2)})
            expected += std::log(probSi(x, 1.0, kFlank5, kAlleleFreqs5, kHaploFreqs5)) +
                        std::log(probRi(x, 0.5, kFlank5, kLocations5, kFocal));
        EXPECT_NEAR(probP3(v, 1.0, 0.5, kFlank5, kFocal, kLocations5, kAlleleFreqs5, kHaploFreqs5,
                           nodes),
                    expected, 1e-12);
    }
}

// Internal nodes, child1's subtree first, then child2's, then the node.
void postOrder(treeNode* v, std::vector<treeNode*>& order) {
    if (!v->child1) return;
    postOrder(v->child1, order);
    postOrder(v->child2, order);
    order.push_back(v);
}

// One sweep as the local update's algorithm reads: probP3 over the whole
// windows before and after each proposal, the window re-sorted by the
// ranged sort.
int referenceSweep(std::vector<treeNode*>& nodes, const SweptTree& t) {
    const int size = static_cast<int>(nodes.size());
    std::vector<treeNode*> order;
    postOrder(nodes.back(), order);
    int accepted = 0;
    for (treeNode* v : order) {
        const double u = generateStdUnif();
        const bool child1Older = v->child1->time > v->child2->time;
        treeNode* older = child1Older ? v->child1 : v->child2;
        treeNode* younger = child1Older ? v->child2 : v->child1;
        const treeNode saved1 = *v->child1;
        const treeNode saved2 = *v->child2;
        const double savedTime = v->time;
        const std::string savedSeq = v->seq;
        auto score = [&] {
            return probP3(v, t.theta, t.rho, t.flank, t.focal, t.locations, t.alleles, t.pairs,
                          nodes);
        };
        const double current = score();
        double logQrev = std::log(updateS(false, v, t.flank, t.theta, t.alleles, t.pairs));
        logQrev += std::log(updateR(false, older, t.rho, t.flank, t.locations, t.focal, 1,
                                    nullptr, nullptr));
        logQrev += std::log(updateR(false, younger, t.rho, t.flank, t.locations, t.focal, 2,
                                    nullptr, nullptr));
        logQrev += std::log(updateT(false, v));
        double logQfwd = std::log(updateT(true, v));
        logQfwd += std::log(updateR(true, older, t.rho, t.flank, t.locations, t.focal, 1,
                                    nullptr, nullptr));
        logQfwd += std::log(updateR(true, younger, t.rho, t.flank, t.locations, t.focal, 2,
                                    nullptr, nullptr));
        logQfwd += std::log(updateS(true, v, t.flank, t.theta, t.alleles, t.pairs));
        const int start = std::max(v->child1->id, v->child2->id);
        const int end = v->parent ? v->parent->id - 1 : size;
        sortNodePtrs(nodes, start, end);
        const double proposed = score();
        if (acceptMove(u, (proposed - current) + logQrev - logQfwd)) {
            ++accepted;
            continue;
        }
        changeR(v->child1, saved1);
        changeR(v->child2, saved2);
        changeT(v, savedTime);
        changeS(v, savedSeq);
        sortNodePtrs(nodes, start, end);
    }
    return accepted;
}

// Every value of every list position, times to the last bit.
std::vector<std::string> describe(const std::vector<treeNode*>& nodes) {
    std::vector<std::string> out;
    for (const treeNode* n : nodes) {
        std::ostringstream line;
        line << std::hexfloat << n->id << " " << (n->parent ? n->parent->id : 0) << " "
             << n->time << " " << n->branchLength << " " << n->zLeft << n->rLeft << " "
             << n->zRight << n->rRight << " " << n->seq;
        out.push_back(line.str());
    }
    return out;
}

// The sweep decides from the intervals its node moved across, and from the
// whole windows only when those cannot tell; its chain must be the one the
// algorithm gives, sweep by sweep, random number by random number.
TEST(UpdateP3, DecidesAsTheWholeWindowsWould) {
    SweptTree t;
    TreeOwner copyA(copyTree(t.tree.get()));
    TreeOwner copyB(copyTree(t.tree.get()));
    TreeOwner copyC(copyTree(t.tree.get()));
    std::vector<treeNode*> reference = indexTree(copyA.get(), 16);
    std::vector<treeNode*> windows = indexTree(copyB.get(), 16);
    // The same sweeps with the exponentials kept from one to the next.
    std::vector<treeNode*> kept = indexTree(copyC.get(), 16);
    RangeExpTable exps;
    std::vector<treeNode*>& fast = t.nodes;
    gsl_rng* start = gsl_rng_alloc(gsl_rng_mt19937);
    int accepted = 0, moved = 0;
    CaptureConsole console;
    for (int sweep = 0; sweep < 40; ++sweep) {
        SCOPED_TRACE("sweep " + std::to_string(sweep));
        const std::vector<treeNode*> before = fast;
        gsl_rng_memcpy(start, rng);
        const int expected = referenceSweep(reference, t);
        const unsigned long next = gsl_rng_get(rng);
        gsl_rng_memcpy(rng, start);
        EXPECT_EQ(updateP3FromWindows(windows, t.flank, t.focal, t.locations, t.rho, t.theta,
                                      t.alleles, t.pairs),
                  expected);
        EXPECT_EQ(gsl_rng_get(rng), next);
        gsl_rng_memcpy(rng, start);
        EXPECT_EQ(updateP3(fast, t.flank, t.focal, t.locations, t.rho, t.theta, t.alleles,
                           t.pairs),
                  expected);
        EXPECT_EQ(gsl_rng_get(rng), next);
        gsl_rng_memcpy(rng, start);
        EXPECT_EQ(updateP3(kept, t.flank, t.focal, t.locations, t.rho, t.theta, t.alleles,
                           t.pairs, 1, &exps),
                  expected);
        EXPECT_EQ(describe(windows), describe(reference));
        EXPECT_EQ(describe(fast), describe(reference));
        EXPECT_EQ(describe(kept), describe(reference));
        accepted += expected;
        if (fast != before) ++moved;
    }
    gsl_rng_free(start);
    EXPECT_EQ(console.text(), "");
    // Acceptances and reorderings both happened, or the comparison says little.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(moved, 10);
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "helpers.h"
#include "input/frequencies.h"
#include "model/probability.h"
#include "proposals/local.h"
#include "proposals/major.h"
#include "proposals/minor.h"
#include "tree/build.h"
#include "tree/check.h"

namespace {

// Two markers on each side of the focal point at 100; every branch keeps
// all of its material (R = z = 3), so every node with a grandparent is a
// valid moved node. Cherries 7 = (1,2) and 8 = (4,5) are equally old (0.2),
// which puts the parent of leaves 1 and 2 exactly as old as node 8.
//
//            11 (0.6)
//          /        \.
//      10 (0.4)     9 (0.3)
//      /    \       /    \.
//   7 (0.2)  6     3   8 (0.2)
//   /   \              /   \.
//  1     2            4     5
const char* const kSixLeafTree =
    "11 0 10 9 0.6 0 3 0 3 0 0101\n"
    "10 11 7 6 0.4 0.2 3 3 3 3 0000\n"
    "7 10 1 2 0.2 0.2 3 3 3 3 0000\n"
    "1 7 0 0 0 0.2 3 3 3 3 0000\n"
    "2 7 0 0 0 0.2 3 3 3 3 0000\n"
    "6 10 0 0 0 0.4 3 3 3 3 0101\n"
    "9 11 3 8 0.3 0.3 3 3 3 3 0101\n"
    "3 9 0 0 0 0.3 3 3 3 3 1111\n"
    "8 9 4 5 0.2 0.1 3 3 3 3 0101\n"
    "4 8 0 0 0 0.2 3 3 3 3 0101\n"
    "5 8 0 0 0 0.2 3 3 3 3 0101\n";
const std::vector<int> kFlank = {1, 2};
const std::vector<double> kLocations = {80, 90, 110, 120};
constexpr int kFocal = 100;
const AlleleFreqs kAlleleFreqs(4, {0.5, 0.5});
const HaploFreqs kHaploFreqs(3, {0.25, 0.25, 0.25, 0.25});

struct Tree {
    TreeOwner owner;
    std::vector<treeNode*> nodes;
    explicit Tree(const std::string& table, int leaves) : owner(treeFromText(table)) {
        nodes = indexTree(owner.get(), leaves);
    }
    // Proposals may replace the whole genealogy; the list then owns it.
    ~Tree() {
        owner.release();
        deleteTree(nodes.back());
    }
    treeNode* at(int id) const { return nodes[id - 1]; }
};

std::vector<int> idsOf(const std::vector<treeNode*>& list) {
    std::vector<int> ids;
    for (const treeNode* x : list) ids.push_back(x->id);
    return ids;
}

std::string problemsOf(const std::vector<treeNode*>& nodes) {
    std::string text;
    for (const std::string& p : checkTree(nodes, kFlank)) text += p + "\n";
    return text;
}

// Every value of every node by list position, pointers as ids, so that two
// genealogies made of different records can be compared.
struct NodeValues {
    int id, parent, child1, child2;
    double time, branchLength;
    int zLeft, rLeft, zRight, rRight;
    std::string seq;
    bool operator==(const NodeValues& o) const {
        return id == o.id && parent == o.parent && child1 == o.child1 && child2 == o.child2 &&
               time == o.time && branchLength == o.branchLength && zLeft == o.zLeft &&
               rLeft == o.rLeft && zRight == o.zRight && rRight == o.rRight && seq == o.seq;
    }
};

std::vector<NodeValues> valuesOf(const std::vector<treeNode*>& nodes) {
    auto idOf = [](const treeNode* x) { return x ? x->id : 0; };
    std::vector<NodeValues> out;
    for (const treeNode* n : nodes)
        out.push_back({n->id, idOf(n->parent), idOf(n->child1), idOf(n->child2), n->time,
                       n->branchLength, n->zLeft, n->rLeft, n->zRight, n->rRight, n->seq});
    return out;
}

TEST(FindValidNodesP4, ValidityFollowsTheSiblingZAndTheAuntR) {
    {
        Tree tree("3 0 1 2 1 0 2 0 2 0 01\n1 3 0 0 0 1 2 2 2 2 01\n2 3 0 0 0 1 2 2 2 2 00\n", 2);
        std::vector<treeNode*> valid;
        findValidNodesP4(valid, tree.nodes.back());
        EXPECT_TRUE(valid.empty()) << "no node of a two-leaf tree has a grandparent";
    }
    {
        Tree tree(kSixLeafTree, 6);
        std::vector<treeNode*> valid;
        findValidNodesP4(valid, tree.nodes.back());
        // Pre-order, child1 before child2; the root and its children have no
        // grandparent.
        EXPECT_EQ(idsOf(valid), (std::vector<int>{7, 1, 2, 6, 3, 8, 4, 5}));
    }
    {
        // Leaves 4 and 5 break at the first left interval, so node 8 carries no
        // left marker; node 10 broke there too. For leaf 3 the sibling (8)
        // reaches 1 and the aunt (10) 1 on the left, short of the root's 3.
        const std::string table =
            "11 0 10 9 0.6 0 3 0 3 0 0101\n"
            "10 11 7 6 0.4 0.2 3 1 3 3 0000\n"
            "7 10 1 2 0.2 0.2 3 3 3 3 0000\n"
            "1 7 0 0 0 0.2 3 3 3 3 0000\n"
            "2 7 0 0 0 0.2 3 3 3 3 0000\n"
            "6 10 0 0 0 0.4 3 3 3 3 0101\n"
            "9 11 3 8 0.3 0.3 3 3 3 3 1111\n"
            "3 9 0 0 0 0.3 3 3 3 3 1111\n"
            "8 9 4 5 0.2 0.1 1 1 3 3 --01\n"
            "4 8 0 0 0 0.2 3 1 3 3 0101\n"
            "5 8 0 0 0 0.2 3 1 3 3 0101\n";
        Tree tree(table, 6);
        ASSERT_EQ(problemsOf(tree.nodes), "");
        std::vector<treeNode*> valid;
        findValidNodesP4(valid, tree.nodes.back());
        EXPECT_EQ(idsOf(valid), (std::vector<int>{7, 1, 2, 6, 8, 4, 5}));
    }
}

TEST(SelectOtherNodeP4, ExclusionsAndWeights) {
    const double floor = 0.0001;
    const double half = (2 + floor) / (4 + floor);  // two of the four markers agree
    struct Case {
        int moved;
        std::vector<int> candidates;
        std::vector<double> raw;  // weights before normalising
        const char* why;
    };
    const Case cases[] = {
        // P = 7, B = 2, G = 10, H = 6 go; every other non-root node is above A.
        {1, {8, 9, 3, 4, 5}, {half, half, floor, half, half}, "A, B, P, G and H excluded"},
        // B = 8 and its children 4 and 5 go, with A, P = 9 and H = 10.
        {3, {7, 1, 2, 6}, {floor, floor, floor, half}, "children of B excluded"},
        // A = 8 at 0.2: the branches above 1 and 2 end exactly at A's time,
        // those above 4 and 5 below it.
        {8, {7, 6}, {half, 1}, "parent not older than A excluded"},
    };
    Tree tree(kSixLeafTree, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<double> weights{0.5};
        std::vector<treeNode*> candidates{tree.at(1)};
        selectOtherNodeP4(weights, candidates, tree.nodes, tree.at(c.moved), kFlank);
        std::vector<int> got = idsOf(candidates);
        std::vector<int> want = c.candidates;
        // Candidates come in list order, which is id order.
        std::sort(want.begin(), want.end());
        ASSERT_EQ(got, want);
        double sum = 0;
        for (double w : c.raw) sum += w;
        for (std::size_t k = 0; k < got.size(); ++k) {
            const auto at = std::find(c.candidates.begin(), c.candidates.end(), got[k]);
            const double raw = c.raw[at - c.candidates.begin()];
            EXPECT_NEAR(weights[k], raw / sum, 1e-12) << "candidate " << got[k];
        }
    }
}

// A sharpness s gives each candidate w^s / sum(w^s) of the plain weights w:
// 0 is uniform, 1 the plain weights; at 50 the floor-weight candidate's
// share, near 1e-200, is still exact in logs where the plain power would
// underflow, and at 1000 no share falls below e^-600 of the largest.
TEST(SelectOtherNodeP4, SharpnessRaisesTheWeightsToAPower) {
    Tree tree(kSixLeafTree, 6);
    const treeNode* moved = tree.at(1);
    std::vector<double> plain;
    std::vector<treeNode*> candidates;
    selectOtherNodeP4(plain, candidates, tree.nodes, moved, kFlank);
    ASSERT_EQ(idsOf(candidates), (std::vector<int>{3, 4, 5, 8, 9}));
    for (double s : {0.0, 1.0, 3.0, 50.0}) {
        SCOPED_TRACE("sharpness " + std::to_string(s));
        std::vector<double> sharp;
        std::vector<treeNode*> again;
        selectOtherNodeP4(sharp, again, tree.nodes, moved, kFlank, s);
        ASSERT_EQ(again, candidates);
        // Shares relative to candidate 4 (a "half" weight), in logs.
        const double ref = std::log(plain[1]);
        double sum = 0;
        for (std::size_t k = 0; k < sharp.size(); ++k) {
            ASSERT_GT(sharp[k], 0) << "candidate " << idsOf(again)[k];
            EXPECT_NEAR(std::log(sharp[k]) - std::log(sharp[1]), s * (std::log(plain[k]) - ref),
                        1e-9)
                << "candidate " << idsOf(again)[k];
            sum += sharp[k];
        }
        EXPECT_NEAR(sum, 1, 1e-12);
    }
    // Candidate 3 carries the floor weight: at 50 its share is near 1e-200.
    std::vector<double> sharp;
    selectOtherNodeP4(sharp, candidates, tree.nodes, moved, kFlank, 50);
    EXPECT_LT(sharp[0], 1e-150);
    EXPECT_GT(sharp[0], 1e-250);
    // At 1000 it would be e^-8517 of the others (all "half"): it is held at
    // e^-600, and the others share the rest evenly.
    selectOtherNodeP4(sharp, candidates, tree.nodes, moved, kFlank, 1000);
    EXPECT_NEAR(std::log(sharp[0]) - std::log(sharp[1]), -600, 1e-9);
    for (std::size_t k = 1; k < sharp.size(); ++k) EXPECT_NEAR(sharp[k], 0.25, 1e-12);
}

TEST(SelectOtherNodeP4, NoSharedMarkersGetTheFloorWeight) {
    // Every branch breaks at the first interval on both sides, so internal
    // nodes carry no marker: the moved cherry 7 shares none with anyone.
    const std::string table =
        "11 0 10 9 0.6 0 1 0 1 0 ----\n"
        "10 11 7 6 0.4 0.2 1 1 1 1 ----\n"
        "7 10 1 2 0.2 0.2 1 1 1 1 ----\n"
        "1 7 0 0 0 0.2 3 1 3 1 0000\n"
        "2 7 0 0 0 0.2 3 1 3 1 0000\n"
        "6 10 0 0 0 0.4 3 1 3 1 0101\n"
        "9 11 3 8 0.3 0.3 1 1 1 1 ----\n"
        "3 9 0 0 0 0.3 3 1 3 1 1111\n"
        "8 9 4 5 0.25 0.05 1 1 1 1 ----\n"
        "4 8 0 0 0 0.25 3 1 3 1 0101\n"
        "5 8 0 0 0 0.25 3 1 3 1 0101\n";
    Tree tree(table, 6);
    ASSERT_EQ(problemsOf(tree.nodes), "");
    std::vector<double> weights;
    std::vector<treeNode*> candidates;
    selectOtherNodeP4(weights, candidates, tree.nodes, tree.at(7), kFlank);
    ASSERT_EQ(idsOf(candidates), (std::vector<int>{3, 4, 5, 8}));
    for (double w : weights) EXPECT_DOUBLE_EQ(w, 0.25);
}

TEST(TopologyChangeP4, RegraftsTheParentAboveTheNewSibling) {
    Tree tree(kSixLeafTree, 6);
    treeNode* a = tree.at(1);
    treeNode* b = tree.at(2);
    treeNode* p = tree.at(7);
    treeNode* g = tree.at(10);
    treeNode* n = tree.at(8);
    treeNode* o = tree.at(9);
    EXPECT_DOUBLE_EQ(topologyChangeP4(a, n, b), 0.4);
    EXPECT_EQ(g->child1, b);  // B took P's slot in G
    EXPECT_EQ(b->parent, g);
    EXPECT_DOUBLE_EQ(b->branchLength, 0.4);
    EXPECT_EQ(o->child2, p);  // P took N's slot in O
    EXPECT_EQ(p->parent, o);
    EXPECT_EQ(p->child1, a);  // A keeps its slot, N takes B's
    EXPECT_EQ(p->child2, n);
    EXPECT_EQ(n->parent, p);
    EXPECT_EQ(p->time, 0.2);  // times wait for the value draws
}

TEST(FindValidNodesP5, OlderChildsChildrenWithTiesToChild2) {
    struct Case {
        const char* table;
        int leaves;
        std::vector<int> expected;
        const char* why;
    };
    const Case cases[] = {
        {kSixLeafTree, 6, {7, 6, 1, 2, 4, 5}, "pre-order, two entries per contributing node"},
        {"7 0 5 6 1 0 2 0 2 0 01\n5 7 1 2 0.5 0.5 2 2 2 2 01\n1 5 0 0 0 0.5 2 2 2 2 01\n"
         "2 5 0 0 0 0.5 2 2 2 2 01\n6 7 3 4 0.5 0.5 2 2 2 2 11\n3 6 0 0 0 0.5 2 2 2 2 11\n"
         "4 6 0 0 0 0.5 2 2 2 2 11\n",
         4, {3, 4}, "equal times: child2 (6) is the older child"},
        {"7 0 6 5 1 0 2 0 2 0 01\n6 7 3 4 0.5 0.5 2 2 2 2 11\n3 6 0 0 0 0.5 2 2 2 2 11\n"
         "4 6 0 0 0 0.5 2 2 2 2 11\n5 7 1 2 0.5 0.5 2 2 2 2 01\n1 5 0 0 0 0.5 2 2 2 2 01\n"
         "2 5 0 0 0 0.5 2 2 2 2 01\n",
         4, {1, 2}, "equal times: child2 (5) is the older child"},
        {"3 0 1 2 1 0 2 0 2 0 01\n1 3 0 0 0 1 2 2 2 2 01\n2 3 0 0 0 1 2 2 2 2 00\n", 2, {},
         "two leaves: no candidate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Tree tree(c.table, c.leaves);
        std::vector<treeNode*> found;
        findValidNodesP5(found, tree.nodes.back());
        EXPECT_EQ(idsOf(found), c.expected);
    }
}

TEST(TopologyChangeP5, SwapsTheNodeWithItsAunt) {
    Tree tree(kSixLeafTree, 6);
    treeNode* x = tree.at(1);
    treeNode* y = tree.at(7);
    treeNode* s = tree.at(2);
    treeNode* w = tree.at(10);
    treeNode* k = tree.at(6);
    k->rLeft = 2;  // so that Y's new z value shows where it came from
    s->rLeft = 1;
    topologyChangeP5(x, k, s);
    EXPECT_EQ(y->child1, k);
    EXPECT_EQ(y->child2, s);
    EXPECT_EQ(w->child1, y);
    EXPECT_EQ(w->child2, x);
    EXPECT_EQ(k->parent, y);
    EXPECT_EQ(x->parent, w);
    EXPECT_DOUBLE_EQ(x->branchLength, 0.4);
    EXPECT_DOUBLE_EQ(k->branchLength, 0.2);
    EXPECT_EQ(y->zLeft, 2);
    EXPECT_EQ(y->zRight, 3);
    EXPECT_EQ(w->zLeft, 3);  // the new parent's z values are left alone
}

// Runs a move over many seeds and checks each outcome's promise: accepted
// moves keep the invariants, rejected ones give back the old genealogy in the
// same node records, so no pointer into the tree goes stale.
template <typename Move>
void checkOutcomes(Move move) {
    int accepted = 0;
    int rejected = 0;
    for (unsigned long seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SeededRng seeded(seed);
        Tree tree(kSixLeafTree, 6);
        const std::vector<NodeValues> before = valuesOf(tree.nodes);
        const std::vector<treeNode*> records = tree.nodes;
        const treeNode* root = tree.nodes.back();
        CaptureConsole console;
        const int result = move(tree.nodes);
        EXPECT_EQ(console.text(), "");
        ASSERT_EQ(problemsOf(tree.nodes), "");
        if (result == 1) {
            ++accepted;
            EXPECT_EQ(tree.nodes.back(), root);
        } else {
            ASSERT_EQ(result, 0);
            ++rejected;
            EXPECT_TRUE(valuesOf(tree.nodes) == before);
            EXPECT_EQ(tree.nodes, records);
        }
    }
    EXPECT_GT(accepted, 10);
    EXPECT_GT(rejected, 10);
}

TEST(UpdateP4, AcceptedAndRejectedMovesKeepTheGenealogySound) {
    checkOutcomes(
        [](std::vector<treeNode*>& nodes) {
            return updateP4(nodes, 0.5, 1.0, kFlank, kFocal, kLocations, kHaploFreqs,
                            kAlleleFreqs);
        });
}

TEST(UpdateP5, AcceptedAndRejectedMovesKeepTheGenealogySound) {
    checkOutcomes(
        [](std::vector<treeNode*>& nodes) {
            return updateP5(nodes, 0.5, 1.0, kFlank, kFocal, kLocations, kHaploFreqs,
                            kAlleleFreqs);
        });
}

TEST(TopologyUpdates, NoMoveOnTwoLeaves) {
    const char* const table = "3 0 1 2 1 0 2 0 2 0 01\n1 3 0 0 0 1 2 2 2 2 01\n2 3 0 0 0 1 2 2 2 2 00\n";
    for (int code : {4, 5}) {
        SCOPED_TRACE("type " + std::to_string(code));
        SeededRng seeded(1);
        Tree tree(table, 2);
        const std::vector<NodeValues> before = valuesOf(tree.nodes);
        const std::vector<treeNode*> records = tree.nodes;
        const AlleleFreqs alleles(2, {0.5, 0.5});
        const HaploFreqs pairs(1, {0.25, 0.25, 0.25, 0.25});
        const int result = code == 4 ? updateP4(tree.nodes, 1, 1, {0, 1}, 100, {90, 110}, pairs,
                                                alleles)
                                     : updateP5(tree.nodes, 1, 1, {0, 1}, 100, {90, 110}, pairs,
                                                alleles);
        EXPECT_EQ(result, code == 4 ? -1 : 0);
        EXPECT_TRUE(valuesOf(tree.nodes) == before);
        EXPECT_EQ(tree.nodes, records);
    }
}

TEST(UpdateP5, EqualTimesThatBlockTheReverseMoveReject) {
    // X (node 5) is as old as its parent Y (node 6), which is W's child1.
    // After the exchange W's children are Y and X at equal times, X in
    // child2's slot counts as the older one, so K (leaf 1) would have no way
    // back: the move must be rejected, never accepted or an error.
    const char* const table =
        "7 0 6 1 1 0 2 0 2 0 01\n"
        "6 7 5 2 0.5 0.5 2 2 2 2 01\n"
        "5 6 4 3 0.5 0 2 2 2 2 01\n"
        "4 5 0 0 0 0.5 2 2 2 2 01\n"
        "3 5 0 0 0 0.5 2 2 2 2 01\n"
        "2 6 0 0 0 0.5 2 2 2 2 01\n"
        "1 7 0 0 0 1 2 2 2 2 01\n";
    int tried = 0;
    for (unsigned long seed = 1; tried < 10; ++seed) {
        // The move draws its uniform, then the candidate among [5, 2, 4, 3].
        gsl_rng* probe = gsl_rng_alloc(gsl_rng_mt19937);
        gsl_rng_set(probe, seed);
        gsl_rng_uniform(probe);
        const unsigned long pick = gsl_rng_uniform_int(probe, 4);
        gsl_rng_free(probe);
        if (pick != 0) continue;
        ++tried;
        SCOPED_TRACE("seed " + std::to_string(seed));
        SeededRng seeded(seed);
        Tree tree(table, 4);
        std::vector<treeNode*> found;
        findValidNodesP5(found, tree.nodes.back());
        ASSERT_EQ(idsOf(found), (std::vector<int>{5, 2, 4, 3}));
        const std::vector<NodeValues> before = valuesOf(tree.nodes);
        CaptureConsole console;
        EXPECT_EQ(updateP5(tree.nodes, 0.5, 1.0, {0, 1}, 100, {90, 110},
                           HaploFreqs(1, {0.25, 0.25, 0.25, 0.25}), AlleleFreqs(2, {0.5, 0.5})),
                  0);
        EXPECT_TRUE(valuesOf(tree.nodes) == before);
        EXPECT_EQ(console.text(), "");
    }
}

TEST(TopologyUpdates, InvariantsHoldAfterEveryUpdateOfAMixedChain) {
    // Twelve sequences over six markers; the starting tree is built as a run
    // builds it, and local, major and minor updates take turns.
    const std::vector<std::string> haplos = {"000000", "000001", "001001", "011001",
                                             "111000", "110000", "000111", "100111",
                                             "101011", "010101", "000000", "111111"};
    const std::vector<int> flank = {2, 3};
    const std::vector<double> locations = {10, 20, 30, 70, 80, 90};
    const int focal = 50;
    AlleleFreqs alleles;
    HaploFreqs pairs;
    alleleProbs(haplos, alleles);
    haploProbs(haplos, pairs);
    SeededRng seeded(11);
    CaptureConsole console;
    TreeOwner root = createInitialTree(haplos, flank, locations, focal, 0.5);
    std::vector<treeNode*> nodes = indexTree(root.release(), 12);
    int moved[2] = {0, 0};
    for (int step = 0; step < 3000; ++step) {
        const int code = 3 + step % 3;
        int result = 0;
        if (code == 3)
            result = updateP3(nodes, flank, focal, locations, 0.5, 1.0, alleles, pairs);
        else if (code == 4)
            result = updateP4(nodes, 1.0, 0.5, flank, focal, locations, pairs, alleles);
        else
            result = updateP5(nodes, 1.0, 0.5, flank, focal, locations, pairs, alleles);
        if (code > 3 && result == 1) ++moved[code - 4];
        const std::vector<std::string> problems = checkTree(nodes, flank);
        ASSERT_TRUE(problems.empty()) << "after type " << code << " at step " << step << ": "
                                      << problems.front();
        for (int k = 0; k < 12; ++k) ASSERT_EQ(nodes[k]->seq, haplos[k]);
    }
    deleteTree(nodes.back());
    EXPECT_GT(moved[0], 0);
    EXPECT_GT(moved[1], 0);
    EXPECT_EQ(console.text(), "");
}

}  // namespace

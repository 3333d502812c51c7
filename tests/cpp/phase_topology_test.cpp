// The parts of the dictionary move on hand-built genealogies: the pair
// scores and the pair draw, the candidate new siblings and their weights,
// the regraft, the upward walk and its allele probabilities, and whole moves
// checked against the tree's invariants after every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.h"
#include "input/genotypes.h"
#include "model/probability.h"
#include "proposals/dictionary.h"
#include "proposals/haplolist.h"
#include "proposals/local.h"
#include "proposals/major.h"
#include "proposals/minor.h"
#include "proposals/phase.h"
#include "proposals/rates.h"
#include "proposals/phase_topology.h"
#include "proposals/upward.h"
#include "tree/build.h"
#include "tree/check.h"

namespace {

// Parent and child pointers agree, every node of the list is reached from
// the one root, and the list holds no other node.
std::vector<std::string> structureProblems(const std::vector<treeNode*>& nodes) {
    std::vector<std::string> problems;
    const treeNode* root = nullptr;
    for (const treeNode* v : nodes) {
        if (!v->parent) {
            if (root) problems.push_back("two roots");
            root = v;
        } else if (v->parent->child1 != v && v->parent->child2 != v) {
            problems.push_back("node " + std::to_string(v->id) + " is not a child of its parent");
        }
        for (const treeNode* c : {v->child1, v->child2})
            if (c && c->parent != v)
                problems.push_back("child of " + std::to_string(v->id) + " points elsewhere");
    }
    if (!root) return {"no root"};
    std::vector<const treeNode*> pending{root};
    std::size_t reached = 0;
    while (!pending.empty()) {
        const treeNode* v = pending.back();
        pending.pop_back();
        if (++reached > nodes.size()) return {"a cycle below the root"};
        if (std::find(nodes.begin(), nodes.end(), v) == nodes.end())
            problems.push_back("a node outside the list");
        if (v->child1) pending.push_back(v->child1);
        if (v->child2) pending.push_back(v->child2);
    }
    if (reached != nodes.size()) problems.push_back("not every node is reached from the root");
    return problems;
}

// Leaves with the given sequences, followed by inner nodes that the scores
// never read.
struct LeafList {
    std::vector<std::unique_ptr<treeNode>> owned;
    std::vector<treeNode*> nodes;
    explicit LeafList(const std::vector<std::string>& leaves) {
        for (std::size_t k = 0; k < 2 * leaves.size() - 1; ++k) {
            owned.push_back(std::make_unique<treeNode>());
            owned.back()->id = static_cast<int>(k) + 1;
            owned.back()->seq = k < leaves.size() ? leaves[k] : "---";
            nodes.push_back(owned.back().get());
        }
    }
};

int pairAt(const genoNode& g, int first, const std::string& h1) {
    for (std::size_t k = 0; k < g.haploPairs.size(); ++k)
        if (g.haploPairs[k][0] == h1) return first + static_cast<int>(k);
    return -1;
}

// Individuals 111 (leaves 111, 000), 111 (110, 001) and 001 (001, 000).
TEST(DictionaryScores, BestMatchesAmongTheOtherIndividualsLeaves) {
    PairIndex pairIndex;
    const std::vector<genoNode> genos = readDictionary("1 1 1\n1 1 1\n0 0 1\n", pairIndex);
    const LeafList list({"111", "000", "110", "001", "001", "000"});
    std::vector<double> scores(pairIndex.size(), -7);
    std::vector<int> current;
    recomputePairScores(list.nodes, genos, scores, current);
    const std::vector<int> first = firstPairIndex(genos);
    ASSERT_EQ(first, (std::vector<int>{0, 4, 8, 9}));

    // Against 110, 001, 001, 000 (first individual) and 111, 000, 001, 000
    // (second): the best similarity of each haplotype, summed.
    struct Case {
        int person;
        const char* h1;
        double score;
    } cases[] = {{0, "111", 2 + 3}, {0, "110", 3 + 3}, {0, "101", 2 + 2}, {0, "100", 2 + 2},
                 {1, "111", 3 + 3}, {1, "110", 2 + 3}, {1, "101", 2 + 2}, {1, "100", 2 + 2}};
    for (const Case& c : cases) {
        const int at = pairAt(genos[c.person], first[c.person], c.h1);
        ASSERT_GE(at, 0) << c.h1;
        EXPECT_EQ(scores[at], c.score) << "individual " << c.person + 1 << " pair " << c.h1;
    }
    EXPECT_EQ(current, (std::vector<int>{pairAt(genos[0], 0, "111"), pairAt(genos[1], 4, "110"),
                                         -1}));
    // One heterozygous locus: a score of 0 and no current pair.
    EXPECT_EQ(scores[8], 0);
    // A pair found exactly among the leaves weighs exp(-theta).
    EXPECT_NEAR(std::exp(logPoissonWeight(2 * 3 - 6, 1.7)), std::exp(-1.7), 1e-15);
    EXPECT_NEAR(std::exp(logPoissonWeight(2, 1.7)), 1.7 * 1.7 / 2 * std::exp(-1.7), 1e-15);
}

TEST(DictionaryDraw, ForwardAndReverseProbabilitiesOfThePairChoice) {
    PairIndex pairIndex;
    const std::vector<genoNode> genos = readDictionary("1 1 1\n0 0 1\n", pairIndex);
    const double theta = 0.8;
    for (unsigned long seed = 1; seed <= 20; ++seed) {
        SeededRng rng(seed);
        LeafList list({"111", "000", "011", "000"});
        std::vector<double> weights(pairIndex.size(), 0.0);
        std::vector<int> current(genos.size(), 0);
        bool phaseChanged = true;
        DictionaryDraw draw;
        ASSERT_EQ(updateS_dict(draw, list.nodes, genos, theta, weights, pairIndex, current,
                               phaseChanged),
                  1);
        EXPECT_FALSE(phaseChanged);
        // Each pair against the other individual's leaves 011 and 000.
        const genoNode& g = genos[0];
        std::vector<double> w;
        for (const HaploPair& p : g.haploPairs) {
            int b1 = 0, b2 = 0;
            for (const char* s : {"011", "000"}) {
                b1 = std::max(b1, simscore(p[0], s));
                b2 = std::max(b2, simscore(p[1], s));
            }
            w.push_back(std::pow(theta, 6 - b1 - b2) / std::tgamma(7 - b1 - b2) *
                        std::exp(-theta));
        }
        const int own = pairAt(g, 0, "111");
        const int chosen = draw.newPair;
        ASSERT_NE(chosen, own);
        EXPECT_EQ(draw.oldPair, own);
        double others = 0, back = 0;
        for (std::size_t k = 0; k < w.size(); ++k) {
            if (static_cast<int>(k) != own) others += w[k];
            if (static_cast<int>(k) != chosen) back += w[k];
        }
        EXPECT_NEAR(draw.logForward, std::log(w[chosen] / others), 1e-12);
        EXPECT_NEAR(draw.logReverse, std::log(w[own] / back), 1e-12);
        // The written pair: '1' at the first heterozygous locus on hap1.
        EXPECT_EQ(list.nodes[0]->seq[0], '1');
        EXPECT_EQ(list.nodes[0]->seq, g.haploPairs[chosen][0]);
        EXPECT_EQ(list.nodes[1]->seq, g.haploPairs[chosen][1]);
        EXPECT_EQ(list.nodes[2]->seq, "011");
        EXPECT_EQ(draw.oldLeaves, (HaploPair{"111", "000"}));
    }
}

TEST(DictionaryDraw, NoMoveWhenNoIndividualHasAnotherPair) {
    struct Case {
        const char* name;
        std::string genotypes;
        std::vector<std::string> leaves;
        std::vector<std::string> haploList;
    } cases[] = {
        {"fewer than two heterozygous loci", "1 0 0\n0 0 1\n", {"100", "000", "001", "000"}, {}},
        {"leaves that no listed pair explains", "1 1 1\n0 0 2\n", {"101", "010", "001", "001"},
         {"111", "110", "001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairIndex pairIndex;
        const std::vector<genoNode> genos = readDictionary(c.genotypes, pairIndex, c.haploList);
        LeafList list(c.leaves);
        std::vector<double> weights(pairIndex.size(), 0.0);
        std::vector<int> current(genos.size(), 0);
        bool phaseChanged = true;
        DictionaryDraw draw;
        SeededRng rng(3);
        EXPECT_EQ(updateS_dict(draw, list.nodes, genos, 1.0, weights, pairIndex, current,
                               phaseChanged),
                  0);
        for (std::size_t k = 0; k < c.leaves.size(); ++k)
            EXPECT_EQ(list.nodes[k]->seq, c.leaves[k]);
    }
}

// Six leaves, three markers, flanking markers 1 and 2:
//
//               11 (1.2)
//             /          \.
//         8 (0.3)       10 (0.8)
//         /    \        /     \.
//        1      3    9 (0.5)   2
//                    /    \.
//                7 (0.2)   6
//                /   \.
//               4     5
const char* const kSixLeaves =
    "11 0 8 10 1.2 0 2 0 2 0 -01\n"
    "8 11 1 3 0.3 0.9 3 2 2 2 011\n"
    "1 8 0 0 0 0.3 3 3 2 2 111\n"
    "3 8 0 0 0 0.3 3 2 2 1 101\n"
    "10 11 9 2 0.8 0.4 1 1 2 2 --1\n"
    "9 10 7 6 0.5 0.3 3 1 2 2 100\n"
    "7 9 4 5 0.2 0.3 3 3 2 1 101\n"
    "4 7 0 0 0 0.2 3 3 2 2 000\n"
    "5 7 0 0 0 0.2 3 1 2 2 011\n"
    "6 9 0 0 0 0.5 3 2 2 2 000\n"
    "2 10 0 0 0 0.8 3 1 2 1 000\n";

struct Genealogy {
    TreeOwner owner;
    std::vector<treeNode*> nodes;
    Genealogy(const char* text, int leaves)
        : owner(treeFromText(text)), nodes(indexTree(owner.get(), leaves)) {}
    treeNode* at(int id) const { return nodes[static_cast<std::size_t>(id - 1)]; }
};

// Sequences longer than a word of eight markers, each candidate's markers
// at another offset and of another length, so that the agreeing markers are
// counted over whole words, a word cut short at either end and single
// markers.
TEST(SelectOtherNodeP7, LongSequencesAgainstAHandComputation) {
    const std::vector<int> flank = {17, 18};
    const double theta = 1.5;
    auto sequence = [](unsigned seed) {
        std::string s(37, '0');
        for (std::size_t j = 0; j < s.size(); ++j) {
            seed = seed * 1103515245u + 12345u;
            if ((seed >> 16) & 1) s[j] = '1';
        }
        return s;
    };
    // id, zLeft, zRight, time; leaves 1 to 4, parents 5 (of 1, 2), 6 (of 3,
    // 4) and the root 7. Leaf 1 moves.
    struct Record {
        int id, zLeft, zRight;
        double time;
    } records[] = {{1, 19, 20, 0},  {2, 19, 20, 0}, {3, 10, 5, 0},  {4, 2, 3, 0},
                 {5, 19, 20, 0.3}, {6, 1, 1, 0.5}, {7, 3, 2, 1.0}};
    std::vector<TreeOwner> owned;
    std::vector<treeNode*> nodes;
    for (const Record& x : records) {
        owned.emplace_back(createNode(x.id, x.zLeft, x.zRight, sequence(7u * x.id)));
        owned.back()->time = x.time;
        nodes.push_back(owned.back().get());
    }
    auto link = [&](int parent, int c1, int c2) {
        treeNode* p = nodes[parent - 1];
        assignChildren(p, nodes[c1 - 1], nodes[c2 - 1]);
        assignParent(nodes[c1 - 1], p);
        assignParent(nodes[c2 - 1], p);
    };
    link(5, 1, 2);
    link(6, 3, 4);
    link(7, 5, 6);
    // The weights by hand, marker by marker over each candidate's z range.
    const treeNode* m = nodes[0];
    auto weight = [&](const treeNode* x) {
        if (x->zLeft < 2 && x->zRight < 2) return 0.000001;
        const double t =
            x->parent ? (std::max(x->time, m->time) + x->parent->time) / 2 : x->time + 1;
        const double e = std::exp(-theta / 2 * ((t - m->time) + (t - x->time)));
        double w = 1;
        const int first = std::max(flank[0] - x->zLeft + 2, 0);
        const int last = std::min(flank[1] + x->zRight - 2, 36);
        for (int j = first; j <= last; ++j) w *= m->seq[j] == x->seq[j] ? 1 + e : 1 - e;
        return w;
    };
    std::vector<double> logW;
    std::vector<treeNode*> candidates;
    selectOtherNodeP7(logW, candidates, nodes, m, flank, theta, nullptr);
    std::vector<int> ids;
    for (const treeNode* x : candidates) ids.push_back(x->id);
    ASSERT_EQ(ids, (std::vector<int>{2, 3, 4, 6, 7}));
    double total = 0;
    for (const treeNode* x : candidates) total += weight(x);
    for (std::size_t k = 0; k < candidates.size(); ++k)
        EXPECT_NEAR(logW[k], std::log(weight(candidates[k]) / total), 1e-10)
            << "candidate " << candidates[k]->id;
    for (TreeOwner& x : owned) x.release();
    for (treeNode* x : nodes) delete x;
}

TEST(SelectOtherNodeP7, WeightsAgainstAHandComputation) {
    Genealogy t(kSixLeaves, 6);
    const std::vector<int> flank = {1, 2};
    const double theta = 2;
    std::vector<double> logW;
    std::vector<treeNode*> candidates;
    // Leaf 4 moves, leaf 6 excluded: 4's parent 7 and, once 4 is cut off,
    // 6's parent 9 are no candidates either.
    selectOtherNodeP7(logW, candidates, t.nodes, t.at(4), flank, theta, t.at(6));
    std::vector<int> ids;
    for (const treeNode* x : candidates) ids.push_back(x->id);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 5, 8, 10, 11}));
    double total = 0;
    for (double w : logW) total += std::exp(w);
    EXPECT_NEAR(total, 1, 1e-12);

    // Unnormalised weights, by hand: per marker 1 + e where the sequences
    // agree and 1 - e where they differ. Leaf 4 carries 000.
    auto factor = [&](double t, double tx, bool same) {
        const double e = std::exp(-theta / 2 * ((t - 0) + (t - tx)));
        return same ? 1 + e : 1 - e;
    };
    // Leaf 1 (111, z 3 and 2): t = 0.15, markers 0..2 all differ.
    const double w1 = std::pow(factor(0.15, 0, false), 3);
    // Node 10 (--1, z 1 and 2): t = 1.0, only marker 2, which differs.
    const double w10 = factor(1.0, 0.8, false);
    // The root (-01, z 2 and 2): t = 1.2 + 1, markers 1 and 2: same, differs.
    const double w11 = factor(2.2, 1.2, true) * factor(2.2, 1.2, false);
    // Leaf 5 (011): t = 0.1, marker 0 same, 1 and 2 differ.
    const double w5 = factor(0.1, 0, true) * std::pow(factor(0.1, 0, false), 2);
    auto logOf = [&](int id) {
        for (std::size_t k = 0; k < candidates.size(); ++k)
            if (candidates[k]->id == id) return logW[k];
        return std::nan("");
    };
    EXPECT_NEAR(logOf(10) - logOf(1), std::log(w10 / w1), 1e-12);
    EXPECT_NEAR(logOf(11) - logOf(1), std::log(w11 / w1), 1e-12);
    EXPECT_NEAR(logOf(5) - logOf(1), std::log(w5 / w1), 1e-12);

    // Without an excluded node the sibling and the other leaves are in.
    selectOtherNodeP7(logW, candidates, t.nodes, t.at(2), flank, theta, nullptr);
    ids.clear();
    for (const treeNode* x : candidates) ids.push_back(x->id);
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 4, 5, 6, 7, 8, 9, 11}));
}

TEST(TopologyChangeP7, RegraftsKeepOneTreeOfAllNodes) {
    struct Case {
        const char* name;
        int moved, newSibling;
        int rootAfter;  // id of the root after the move
        int parentOfMoved, otherChild;
    } cases[] = {
        // Leaf 2's parent 10 is below the root; regrafted above the root it
        // becomes the root.
        {"the root as new sibling", 2, 11, 10, 10, 11},
        // Leaf 3's parent 8 leaves the root for the branch above node 9.
        {"an inner node as new sibling", 3, 9, 11, 8, 9},
        {"the present sibling", 4, 5, 11, 7, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Genealogy t(kSixLeaves, 6);
        topologyChangeP7(t.at(c.moved), t.at(c.newSibling));
        EXPECT_EQ(structureProblems(t.nodes), std::vector<std::string>{});
        treeNode* root = t.nodes[0];
        while (root->parent) root = root->parent;
        EXPECT_EQ(root->id, c.rootAfter);
        const treeNode* p = t.at(c.moved)->parent;
        EXPECT_EQ(p->id, c.parentOfMoved);
        EXPECT_EQ(siblingOf(t.at(c.moved))->id, c.otherChild);
        t.owner.release();
        t.owner.reset(root);
    }
    // The moved parent was the root: its other child becomes the root.
    Genealogy three(kThreeLeafTree, 3);
    topologyChangeP7(three.at(3), three.at(1));
    EXPECT_EQ(structureProblems(three.nodes), std::vector<std::string>{});
    EXPECT_EQ(three.at(4)->parent, nullptr);
    EXPECT_EQ(three.at(5)->parent, three.at(4));
    EXPECT_EQ(three.at(1)->parent, three.at(5));
    EXPECT_EQ(three.at(4)->branchLength, 0);
    three.owner.release();
    three.owner.reset(three.at(4));
}

TEST(ReturnPointP7, WhereTheFirstLeafGoesBack) {
    Genealogy t(kSixLeaves, 6);
    struct Case {
        int a, b, expected;
    } cases[] = {
        {1, 2, 3},  // A's sibling
        {4, 5, 6},  // siblings: their parent's sibling
        {6, 4, 5},  // B below A's sibling 7: B's sibling
        {2, 4, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(returnPointP7(t.at(c.a), t.at(c.b))->id, c.expected) << c.a << " " << c.b;
}

// The allele probability for node v with sibling u below p, on five
// markers with flanking markers 2 and 3.
TEST(ProbSijP7, BoundaryCasesOnBothSides) {
    const std::vector<int> flank = {2, 3};
    const AlleleFreqs alleleFreqs = {{0.6, 0.4}, {0.3, 0.7}, {0.5, 0.5}, {0.2, 0.8}, {0.9, 0.1}};
    const HaploFreqs haploFreqs = {{0.2, 0.1, 0.4, 0.3},
                                  {0.25, 0.05, 0.25, 0.45},
                                  {0.1, 0.4, 0.1, 0.4},
                                  {0.15, 0.05, 0.75, 0.05}};
    const double theta = 1;
    treeNode p, v, u;
    p.child1 = &v;
    p.child2 = &u;
    v.parent = u.parent = &p;
    p.seq = "-----";
    v.seq = "01101";
    u.seq = "11001";
    v.branchLength = 0.3;
    u.branchLength = 0.5;
    const double e = std::exp(-0.8 * theta / 2);
    const double same = (1 - e) / 2 + e, differ = (1 - e) / 2;
    struct Case {
        const char* side;
        int rv, ru, position;
        bool sibling;
        double expected;
        const char* what;
    } cases[] = {
        {"left", 2, 1, 2, true, differ, "inside: v and u differ at 2"},
        {"left", 2, 1, 1, true, alleleFreqs[1][1], "at the boundary 2 - 2 + 1"},
        {"left", 2, 1, 0, true, haploFreqs[0][2 * 0 + 1] / alleleFreqs[1][1],
         "beyond: 0 given 1 at marker 1"},
        {"left", 2, 3, 1, true, same, "a larger sibling R widens the stretch"},
        {"left", 2, 3, 0, true, alleleFreqs[0][0], "... and moves the boundary"},
        {"left", 2, 0, 1, true, alleleFreqs[1][1], "a sibling R of 0 leaves v in charge"},
        {"left", 2, 1, 2, false, alleleFreqs[2][1], "no sibling: the frequencies inside"},
        {"right", 2, 3, 3, true, same, "inside: v and u agree at 3"},
        {"right", 2, 3, 4, true, alleleFreqs[4][1], "at the boundary 3 + 2 - 1"},
        {"right", 3, 1, 3, true, alleleFreqs[3][0], "a smaller sibling R narrows the stretch"},
        {"right", 3, 1, 4, true, haploFreqs[3][2 * 0 + 1] / alleleFreqs[3][0],
         "beyond: 1 at 4 given 0 at 3"},
        {"right", 3, 0, 4, true, same, "a sibling R of 0: v's R 3 covers marker 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool left = std::string(c.side) == "left";
        (left ? v.rLeft : v.rRight) = c.rv;
        (left ? u.rLeft : u.rRight) = c.ru;
        EXPECT_NEAR(probSij_P7(c.side, &v, c.position, theta, flank, alleleFreqs, haploFreqs,
                               c.sibling ? &u : nullptr),
                    c.expected, 1e-12);
    }
    // The root: its frequency at the flanking marker, its pair table beyond.
    treeNode root;
    root.seq = "10110";
    EXPECT_NEAR(probSij_P7("left", &root, 2, theta, flank, alleleFreqs, haploFreqs, nullptr),
                alleleFreqs[2][1], 1e-12);
    EXPECT_NEAR(probSij_P7("left", &root, 1, theta, flank, alleleFreqs, haploFreqs, nullptr),
                haploFreqs[1][2 * 0 + 1] / alleleFreqs[2][1], 1e-12);
    EXPECT_NEAR(probSij_P7("right", &root, 3, theta, flank, alleleFreqs, haploFreqs, nullptr),
                alleleFreqs[3][1], 1e-12);
    EXPECT_NEAR(probSij_P7("right", &root, 4, theta, flank, alleleFreqs, haploFreqs, nullptr),
                haploFreqs[3][2 * 1 + 0] / alleleFreqs[3][1], 1e-12);
}

}  // namespace

namespace {

std::vector<int> idsOf(const std::vector<treeNode*>& list) {
    std::vector<int> ids;
    for (const treeNode* x : list) ids.push_back(x->id);
    return ids;
}

// Every value of every node, by id, to tell whether a genealogy changed.
std::string snapshot(const std::vector<treeNode*>& nodes) {
    std::ostringstream out;
    for (const treeNode* v : nodes)
        out << v->id << ' ' << (v->parent ? v->parent->id : 0) << ' '
            << (v->child1 ? v->child1->id : 0) << ' ' << (v->child2 ? v->child2->id : 0) << ' '
            << v->time << ' ' << v->branchLength << ' ' << v->zLeft << ' ' << v->rLeft << ' '
            << v->zRight << ' ' << v->rRight << ' ' << v->seq << '\n';
    return out.str();
}

const std::vector<int> kFlank = {1, 2};
const std::vector<double> kLocations = {96.4, 99, 102};
const AlleleFreqs kAlleleFreqs = {{0.6, 0.4}, {0.45, 0.55}, {0.3, 0.7}};
const HaploFreqs kHaploFreqs = {{0.35, 0.25, 0.10, 0.30}, {0.15, 0.30, 0.15, 0.40}};

TEST(UpdateUpTree, VisitsTheUnionOfThePathsOnceAndEndsAtTheRoot) {
    struct Case {
        const char* name;
        std::array<int, 6> starts;  // ids, 0 for none
        std::vector<int> visited;   // in walk order
        std::vector<int> redrawn;
    } cases[] = {
        // Leaves in list order (first, second, fifth) on their equal times.
        {"two leaves and a sibling", {4, 2, 0, 0, 6, 0}, {4, 2, 6, 7, 9, 10, 11},
         {7, 9, 10, 11}},
        // Node 9 lies above start 4: its sequence is drawn; start 8 has no
        // start below it and keeps its own.
        {"inner starts", {4, 2, 9, 8, 0, 0}, {4, 2, 7, 8, 9, 10, 11}, {7, 9, 10, 11}},
        {"a leaf start below an inner start", {4, 1, 9, 8, 9, 4}, {4, 1, 7, 8, 9, 10, 11},
         {7, 8, 9, 10, 11}},
        {"all on one path", {5, 7, 9, 10, 0, 5}, {5, 7, 9, 10, 11}, {7, 9, 10, 11}},
    };
    for (const bool draw : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (draw ? ", drawn" : ", scored"));
            Genealogy t(kSixLeaves, 6);
            std::array<treeNode*, 6> starts{};
            for (std::size_t k = 0; k < 6; ++k) starts[k] = c.starts[k] ? t.at(c.starts[k]) : nullptr;
            const std::string before = snapshot(t.nodes);
            SeededRng rng(5);
            const UpwardWalk walk = updateUpTree(draw, starts, 2.0, 3.0, kFlank, kLocations, 100,
                                                 kAlleleFreqs, kHaploFreqs);
            EXPECT_EQ(idsOf(walk.visited), c.visited);
            EXPECT_EQ(idsOf(walk.redrawn), c.redrawn);
            EXPECT_EQ(t.at(11)->rLeft, 0);
            EXPECT_EQ(t.at(11)->rRight, 0);
            EXPECT_TRUE(std::isfinite(walk.logSequences) && walk.logSequences <= 0);
            EXPECT_TRUE(std::isfinite(walk.logRValues) && walk.logRValues <= 0);
            EXPECT_EQ(checkTree(t.nodes, kFlank), std::vector<std::string>{});
            if (!draw) EXPECT_EQ(snapshot(t.nodes), before);
            // Nodes off the walk and the sequences of kept starts never change.
            for (const treeNode* v : t.nodes) {
                const bool redrawn = std::find(walk.redrawn.begin(), walk.redrawn.end(), v) !=
                                     walk.redrawn.end();
                if (!redrawn) {
                    Genealogy fresh(kSixLeaves, 6);
                    EXPECT_EQ(v->seq, fresh.at(v->id)->seq) << "node " << v->id;
                }
            }
        }
    }
}

TEST(UpdateUpTree, ScoringADrawGivesTheDrawsProbability) {
    Genealogy t(kSixLeaves, 6);
    const std::array<treeNode*, 6> starts = {t.at(4), t.at(2), t.at(3), nullptr, t.at(6), nullptr};
    SeededRng rng(11);
    const UpwardWalk drawn =
        updateUpTree(true, starts, 2.0, 3.0, kFlank, kLocations, 100, kAlleleFreqs, kHaploFreqs);
    const UpwardWalk scored =
        updateUpTree(false, starts, 2.0, 3.0, kFlank, kLocations, 100, kAlleleFreqs, kHaploFreqs);
    EXPECT_NEAR(scored.logSequences, drawn.logSequences, 1e-12);
    EXPECT_NEAR(scored.logRValues, drawn.logRValues, 1e-12);
}

// The walk as a proposal: every outcome of its draws must turn up as often
// as its scored probability says. Node 5's sibling, node 6, is drawn after
// it, so a walk that conditioned on node 6's value at the time of the draw
// would score its outcomes by another value than it drew them with.
TEST(UpdateUpTree, DrawsEachOutcomeWithItsScoredProbability) {
    const char* const balanced =
        "7 0 5 6 1 0 3 0 2 0 101\n"
        "5 7 1 2 0.3 0.7 3 3 2 2 111\n"
        "1 5 0 0 0 0.3 3 3 2 2 111\n"
        "2 5 0 0 0 0.3 3 3 2 2 000\n"
        "6 7 3 4 0.6 0.4 3 3 2 2 011\n"
        "3 6 0 0 0 0.6 3 3 2 2 011\n"
        "4 6 0 0 0 0.6 3 3 2 2 000\n";
    const Genealogy start(balanced, 4);
    const long draws = 200000;
    std::map<std::string, long> seen;
    std::map<std::string, double> scored;
    SeededRng rng(13);
    for (long k = 0; k < draws; ++k) {
        TreeOwner copy(copyTree(start.owner.get()));
        std::vector<treeNode*> nodes = indexTree(copy.get(), 4);
        const std::array<treeNode*, 6> starts = {nodes[0], nodes[2], nullptr, nullptr, nullptr,
                                                 nullptr};
        updateUpTree(true, starts, 0.05, 1.2, kFlank, kLocations, 100, kAlleleFreqs, kHaploFreqs);
        const std::string outcome = snapshot(nodes);
        if (seen[outcome]++ == 0) {
            const UpwardWalk s = updateUpTree(false, starts, 0.05, 1.2, kFlank, kLocations, 100,
                                              kAlleleFreqs, kHaploFreqs);
            scored[outcome] = std::exp(s.logSequences + s.logRValues);
        }
    }
    int checked = 0;
    double worst = 0, total = 0;
    for (const auto& [outcome, count] : seen) {
        const double p = scored[outcome];
        total += p;
        if (p * draws < 200) continue;
        ++checked;
        const double z = (count - draws * p) / std::sqrt(draws * p * (1 - p));
        worst = std::max(worst, std::fabs(z));
        EXPECT_LT(std::fabs(z), 4.5) << "seen " << count << ", scored " << p * draws;
    }
    std::printf("[posterior] upward walk: %zu outcomes, %d checked, max |z| %.2f\n", seen.size(),
                checked, worst);
    EXPECT_GE(checked, 10);
    EXPECT_LE(total, 1 + 1e-9);
}

// Three individuals on the six leaves: 111 on leaves 1 and 2, 101 on 3 and
// 4, 011 on 5 and 6 (the leaves carry 111/000, 101/000, 011/000).
struct MoveFixture {
    Genealogy t{kSixLeaves, 6};
    PairIndex pairIndex;
    std::vector<genoNode> genos;
    std::vector<double> pairWeights;
    std::vector<int> currentPair;
    bool phaseChanged = true;
    HaploPair newPair;
    MoveFixture() {
        genos = readDictionary("1 1 1\n1 0 1\n0 1 1\n", pairIndex);
        pairWeights.assign(pairIndex.size(), 0.0);
        currentPair.assign(genos.size(), 0);
        t.owner.release();  // a rejected move replaces every record: the list owns the tree
    }
    ~MoveFixture() { deleteTree(t.nodes.back()); }
    int move(MoveRatioP7* ratio = nullptr, P7Workspace* workspace = nullptr) {
        return updateP7_topo(t.nodes, genos, kHaploFreqs, kAlleleFreqs, 3.0, 2.0, kFlank,
                             kLocations, 100, pairWeights, pairIndex, currentPair, phaseChanged,
                             newPair, ratio, 1, nullptr, workspace);
    }
};

TEST(UpdateP7Topo, EveryOutcomeLeavesASoundGenealogy) {
    MoveFixture f;
    SeededRng rng(41);
    CaptureConsole console;
    int outcomes[3] = {0, 0, 0};
    int rootChanges = 0;
    for (int call = 0; call < 3000; ++call) {
        const std::string before = snapshot(f.t.nodes);
        const int oldRoot = f.t.nodes.back()->child1->id * 100 + f.t.nodes.back()->child2->id;
        std::vector<std::string> leaves;
        for (int k = 0; k < 6; ++k) leaves.push_back(f.t.nodes[k]->seq);
        MoveRatioP7 ratio;
        const int result = f.move(&ratio);
        ASSERT_GE(result, -1);
        ++outcomes[result + 1];
        ASSERT_EQ(checkTree(f.t.nodes, kFlank), std::vector<std::string>{}) << "call " << call;
        ASSERT_EQ(structureProblems(f.t.nodes), std::vector<std::string>{});
        if (result != 1) {
            ASSERT_EQ(snapshot(f.t.nodes), before) << "call " << call;
            continue;
        }
        EXPECT_TRUE(f.phaseChanged);
        EXPECT_TRUE(std::isfinite(ratio.logTarget) && std::isfinite(ratio.logProposal));
        // One individual changed phase; every leaf still explains its genotype
        // with '1' on the hap1 leaf at the first heterozygous locus.
        int changed = 0;
        for (const genoNode& g : f.genos) {
            const std::string& h1 = f.t.nodes[g.hap1]->seq;
            const std::string& h2 = f.t.nodes[g.hap2]->seq;
            EXPECT_EQ(phaseMismatch(g.genotype, h1, h2), -1);
            EXPECT_EQ(h1[g.hetLoci.front()], '1');
            if (h1 != leaves[g.hap1]) {
                ++changed;
                EXPECT_EQ(f.newPair, (HaploPair{h1, h2}));
            }
        }
        EXPECT_EQ(changed, 1);
        const int newRoot = f.t.nodes.back()->child1->id * 100 + f.t.nodes.back()->child2->id;
        rootChanges += newRoot != oldRoot;
    }
    EXPECT_EQ(console.text(), "");
    EXPECT_GT(outcomes[2], 30) << "accepted";
    EXPECT_GT(outcomes[1], 30) << "rejected";
    EXPECT_GT(rootChanges, 0);
}

// The move's target part must be the whole posterior's change, which the
// full sum over every node computes without knowing which nodes the move
// touched: a term left out (a child off the walk whose parent's sequence
// was drawn again, say) shows here on a single move.
TEST(UpdateP7Topo, TheTargetPartIsTheChangeOfTheWholePosterior) {
    MoveFixture f;
    SeededRng rng(17);
    CaptureConsole console;
    const auto logPosterior = [&f] {
        return probAll_relative(f.t.nodes, 2.0, 3.0, kFlank, kLocations, 100, kAlleleFreqs,
                                kHaploFreqs, 1.0, 1.0);
    };
    int accepted = 0;
    for (int call = 0; call < 3000; ++call) {
        const double before = logPosterior();
        MoveRatioP7 ratio;
        if (f.move(&ratio) != 1) continue;
        ++accepted;
        const double change = logPosterior() - before;
        ASSERT_NEAR(ratio.logTarget, change, 1e-9 * (1 + std::fabs(change))) << "call " << call;
    }
    EXPECT_GT(accepted, 30);
}

TEST(UpdateP7Topo, NoMoveChangesNothing) {
    struct Case {
        const char* name;
        const char* tree;
        int leaves;
        std::string genotypes;
    } cases[] = {
        {"one individual", "3 0 1 2 1 0 2 0 2 0 01\n1 3 0 0 0 1 2 2 2 2 01\n"
                           "2 3 0 0 0 1 2 2 2 2 10\n",
         2, "1 1\n"},
        {"nobody with two heterozygous loci", kSixLeaves, 6, "1 0 0\n0 0 1\n0 1 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Genealogy t(c.tree, c.leaves);
        // The six-leaf tree's leaves hold other alleles; only the phases
        // that readGenos lists matter here.
        PairIndex pairIndex;
        std::vector<genoNode> genos = readDictionary(c.genotypes, pairIndex);
        std::vector<double> weights(pairIndex.size(), 0.0);
        std::vector<int> current(genos.size(), 0);
        bool phaseChanged = true;
        HaploPair newPair;
        const std::string before = snapshot(t.nodes);
        SeededRng rng(2);
        EXPECT_EQ(updateP7_topo(t.nodes, genos, kHaploFreqs, kAlleleFreqs, 3.0, 2.0, kFlank,
                                kLocations, 100, weights, pairIndex, current, phaseChanged,
                                newPair),
                  -1);
        EXPECT_EQ(snapshot(t.nodes), before);
    }
}

// Every update type on a larger genealogy, the invariants checked after each
// update: eight individuals at seven markers, every phase listed or a short
// list that the accepted phases grow.
TEST(UpdateP7Topo, EveryUpdateTypeKeepsTheInvariants) {
    const std::string genotypes =
        "1 1 0 2 1 1 0\n2 1 1 1 0 1 1\n1 0 1 1 1 2 0\n0 1 1 0 1 1 1\n"
        "1 1 1 1 0 0 1\n2 2 1 1 1 0 0\n1 0 0 1 1 1 2\n0 1 2 1 1 0 1\n";
    const std::vector<double> locations = {10, 20, 30, 45, 60, 70, 80};
    const int focalPoint = 40;
    const std::vector<int> flank = {2, 3};
    const AlleleFreqs alleleFreqs(7, {0.5, 0.5});
    const HaploFreqs haploFreqs(6, {0.3, 0.2, 0.2, 0.3});
    for (const bool withList : {false, true}) {
        SCOPED_TRACE(withList ? "a short list" : "every phase");
        // Starting phases: '1' on the first haplotype wherever heterozygous.
        std::vector<std::string> haplos = firstPhaseHaplos(genotypes);
        std::vector<std::string> haploList;
        if (withList) haploList = haplos;
        PairIndex pairIndex;
        std::vector<genoNode> genos = readDictionary(genotypes, pairIndex, haploList);
        std::vector<int> multiHet;
        for (const genoNode& g : genos)
            if (g.hetLoci.size() >= 2) multiHet.push_back(g.indivNum);
        std::vector<double> pairWeights(pairIndex.size(), 0.0);
        std::vector<int> currentPair(genos.size(), 0);
        bool phaseChanged = true;
        HaploPair newPair;
        double theta = 1.5, rho = 0.05;

        SeededRng rng(withList ? 61 : 60);
        TreeOwner tree = createInitialTree(haplos, flank, locations, focalPoint, rho);
        std::vector<treeNode*> nodes = indexTree(tree.release(), 16);
        struct ListOwner {
            std::vector<treeNode*>& nodes;
            ~ListOwner() { deleteTree(nodes.back()); }
        } owner{nodes};
        CaptureConsole console;
        int accepted = 0;
        auto check = [&](int code, int iteration) {
            const std::vector<std::string> problems = checkTree(nodes, flank);
            ASSERT_TRUE(problems.empty())
                << "code " << code << ", iteration " << iteration << ": " << problems.front();
            for (const genoNode& g : genos) {
                const std::string& h1 = nodes[g.hap1]->seq;
                ASSERT_EQ(phaseMismatch(g.genotype, h1, nodes[g.hap2]->seq), -1);
                if (!g.hetLoci.empty()) ASSERT_EQ(h1[g.hetLoci.front()], '1');
            }
        };
        auto grow = [&] {
            if (withList) updateHaploList(newPair, haploList, genos, pairIndex, pairWeights, true);
        };
        for (int it = 1; it <= 400; ++it) {
            updateP1(theta, nodes, flank, 0.5, 5);
            check(1, it);
            updateP2_gamma(rho, nodes, flank, locations, focalPoint, 1, 0.1);
            check(2, it);
            updateP3(nodes, flank, focalPoint, locations, rho, theta, alleleFreqs, haploFreqs);
            check(3, it);
            updateP4(nodes, theta, rho, flank, focalPoint, locations, haploFreqs, alleleFreqs);
            check(4, it);
            updateP5(nodes, theta, rho, flank, focalPoint, locations, haploFreqs, alleleFreqs);
            check(5, it);
            if (updateP7_sequence(nodes, genos, multiHet, haploFreqs, alleleFreqs, theta, flank,
                                  "swap", 1, phaseChanged, newPair) == 1)
                grow();
            check(6, it);
            if (updateP7_topo(nodes, genos, haploFreqs, alleleFreqs, theta, rho, flank,
                              locations, focalPoint, pairWeights, pairIndex, currentPair,
                              phaseChanged, newPair) == 1) {
                ++accepted;
                grow();
            }
            check(7, it);
            if (HasFatalFailure()) return;
        }
        std::printf("[moves] eight individuals, %s: %d dictionary moves accepted of 400\n",
                    withList ? "short list" : "every phase", accepted);
        EXPECT_GT(accepted, 0);
        EXPECT_EQ(console.text().find("ERROR"), std::string::npos);
    }
}

// A workspace kept from call to call serves the same moves as a fresh one,
// and a move not taken leaves the same node records in the same list order.
TEST(UpdateP7Topo, AKeptWorkspaceMakesTheSameMovesAndKeepsTheRecords) {
    MoveFixture kept, fresh;
    P7Workspace workspace;
    CaptureConsole console;
    int accepted = 0, rejected = 0;
    for (int call = 0; call < 1500; ++call) {
        const std::vector<treeNode*> before = kept.t.nodes;
        int a, b;
        {
            SeededRng rng(1000 + static_cast<unsigned long>(call));
            a = kept.move(nullptr, &workspace);
        }
        {
            SeededRng rng(1000 + static_cast<unsigned long>(call));
            b = fresh.move();
        }
        ASSERT_EQ(a, b) << "call " << call;
        ASSERT_EQ(snapshot(kept.t.nodes), snapshot(fresh.t.nodes)) << "call " << call;
        ASSERT_EQ(kept.newPair, fresh.newPair);
        if (a == 1) {
            ++accepted;
        } else {
            ++rejected;
            ASSERT_EQ(kept.t.nodes, before) << "call " << call;
        }
    }
    EXPECT_GT(accepted, 20);
    EXPECT_GT(rejected, 20);
    EXPECT_EQ(console.text(), "");
}

}  // namespace

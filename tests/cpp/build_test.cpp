#include "tree/build.h"

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "helpers.h"
#include "tree/check.h"

namespace {

// ---- distance helpers -------------------------------------------------------

TEST(UniqueSeq, GroupsInOrderOfFirstAppearance) {
    const std::vector<SeqData> groups =
        uniqueSeq({"0101", "0011", "0101", "0101", "1111", "0011", "010"});
    ASSERT_EQ(groups.size(), 4u);
    const std::vector<std::pair<std::string, std::vector<int>>> expected = {
        {"0101", {1, 3, 4}}, {"0011", {2, 6}}, {"1111", {5}}, {"010", {7}}};
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(groups[k].sequence, expected[k].first);
        EXPECT_EQ(groups[k].count, static_cast<int>(expected[k].second.size()));
        EXPECT_EQ(groups[k].ids, expected[k].second);
    }
    EXPECT_TRUE(uniqueSeq({}).empty());
}

TEST(ComputeDistMat, CountsDifferingCharacters) {
    // Any character counts: 0101 / 0-11 differ at 1 and 2; 0101 / 1100 at 0
    // and 3; 0-11 / 1100 at 0, 1, 2 and 3.
    DistMatrix matrix(3, std::vector<double>(3, 0.0));
    computeDistMat(matrix, {"0101", "0-11", "1100"});
    EXPECT_EQ(matrix, (DistMatrix{{0, 2, 2}, {2, 0, 4}, {2, 4, 0}}));

    DistMatrix untouched{{7}};
    computeDistMat(untouched, {});
    EXPECT_EQ(untouched, DistMatrix{{7}});
}

// All off-diagonal distances 5 except the listed lower-triangle cells.
DistMatrix matrixWith(int size, const std::vector<std::pair<std::pair<int, int>, double>>& cells) {
    DistMatrix m(size, std::vector<double>(size, 5.0));
    for (int i = 0; i < size; ++i) m[i][i] = 0;
    for (const auto& [cell, d] : cells) m[cell.first][cell.second] = m[cell.second][cell.first] = d;
    return m;
}

TEST(FindMinPair, TieRuleAndScanOrder) {
    // Scan order of a 4 x 4 matrix: (1,0) (2,0) (2,1) (3,0) (3,1) (3,2).
    // 3499211612 mod 2, 3, 4, 5 = 0, 2, 0, 2: first, third, first, third tie.
    struct Case {
        const char* name;
        DistMatrix matrix;
        std::pair<int, int> expected;
    };
    const std::vector<Case> cases = {
        {"2 x 2", {{0, 3}, {3, 0}}, {0, 1}},
        {"single minimum", matrixWith(4, {{{3, 1}, 1}}), {1, 3}},
        {"k = 2 takes the first", matrixWith(4, {{{2, 0}, 1}, {{3, 1}, 1}}), {0, 2}},
        {"k = 3 takes the third", matrixWith(4, {{{1, 0}, 1}, {{2, 1}, 1}, {{3, 2}, 1}}), {2, 3}},
        {"k = 4 takes the first",
         matrixWith(4, {{{2, 0}, 1}, {{2, 1}, 1}, {{3, 0}, 1}, {{3, 2}, 1}}),
         {0, 2}},
        {"k = 5 takes the third", matrixWith(4, {{{3, 1}, 9}}), {1, 2}},
        {"a later smaller value drops earlier ties",
         matrixWith(4, {{{1, 0}, 2}, {{2, 0}, 2}, {{3, 2}, 1}}),
         {2, 3}},
    };
    SeededRng seeded(3);
    gsl_rng* before = gsl_rng_clone(rng);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::pair<int, int> pair{-1, -1};
        findMinPair(pair, c.matrix);
        EXPECT_EQ(pair, c.expected);
        findMinPair(pair, c.matrix);
        EXPECT_EQ(pair, c.expected) << "same choice on every call";
    }
    // The ties never draw from the run's generator.
    EXPECT_EQ(gsl_rng_get(rng), gsl_rng_get(before));
    gsl_rng_free(before);
}

TEST(UpdateDistMat, AveragesByClusterSizeAndDropsJ) {
    // Merge (1,2) with sizes 2 and 1: d(0,new) = (3*2 + 6*1)/3 = 4,
    // d(3,new) = (9*2 + 3*1)/3 = 7; d(0,3) = 5 stays; row 3 becomes row 2.
    DistMatrix m{{0, 3, 6, 5}, {3, 0, 2, 9}, {6, 2, 0, 3}, {5, 9, 3, 0}};
    updateDistMat(m, {1, 2}, {1, 2, 1, 3});
    const DistMatrix expected{{0, 4, 5}, {4, 0, 7}, {5, 7, 0}};
    ASSERT_EQ(m.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(m[i].size(), 3u);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[i][j], expected[i][j], 1e-12) << i << "," << j;
    }

    // Merge (0,2) of three with sizes 2 and 3: d(1,new) = (4*2 + 10*3)/5 = 7.6.
    DistMatrix small{{0, 4, 1}, {4, 0, 10}, {1, 10, 0}};
    updateDistMat(small, {0, 2}, {2, 1, 3});
    ASSERT_EQ(small.size(), 2u);
    EXPECT_NEAR(small[0][1], 7.6, 1e-12);
    EXPECT_NEAR(small[1][0], 7.6, 1e-12);
    EXPECT_EQ(small[0][0], 0);
    EXPECT_EQ(small[1][1], 0);
}

// ---- joining ----------------------------------------------------------------

// Seven markers at 5, 20, ..., 95 with the focal point at 50, on marker 3:
// left flank 2, right flank 4, so leaves get z = 4 on each side.
const std::vector<double> kLocations{5, 20, 35, 50, 65, 80, 95};
const int kFocal = 50;
const std::vector<int> kFlanks{2, 4};
const std::pair<int, int> kLeafR{4, 4};

// With rho = 0 every R distribution puts all its mass on R = z, so joins are
// deterministic apart from the generator's uniform numbers.
TEST(JoinNodes, FillsFromTheChildThatPassesMaterialUp) {
    struct Case {
        const char* name;
        int z1;
        std::string seq1;
        int z2;
        std::string seq2;
        std::string representative;
        std::string expected;
    };
    // A child with z = 2 carries one marker per side (indices 2 and 4); the
    // focal marker (index 3) keeps the representative's character.
    const std::vector<Case> cases = {
        // The representative lacks indices 0, 1 and 5, 6; child 2 passes them.
        {"short representative", 2, "--1-1--", 4, "0101010", "--1-1--", "011-110"},
        {"full representative", 4, "0101010", 2, "--0-0--", "0101010", "0101010"},
        // Neither child passes the outer markers up: they become '-'.
        {"both short", 2, "--1-1--", 2, "--0-0--", "--1-1--", "--1-1--"},
        {"leaf representative, short children", 2, "--1-1--", 2, "--0-0--", "1101011", "--010--"},
    };
    SeededRng seeded(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeOwner first(createNode(1, c.z1, c.z1, c.seq1));
        TreeOwner second(createNode(2, c.z2, c.z2, c.seq2));
        TreeOwner v(joinNodes(9, 0.75, c.representative, kLeafR, first.get(), second.get(),
                              kLocations, kFocal, kFlanks, 0.0));
        (void)first.release();
        (void)second.release();
        EXPECT_EQ(v->seq, c.expected);
        EXPECT_EQ(v->id, 9);
        EXPECT_EQ(v->time, 0.75);
        EXPECT_EQ(v->rLeft, 4);
        EXPECT_EQ(v->rRight, 4);
        EXPECT_EQ(v->zLeft, std::max(c.z1, c.z2));
        EXPECT_EQ(v->zRight, std::max(c.z1, c.z2));
        for (const treeNode* child : {v->child1, v->child2}) {
            EXPECT_EQ(child->parent, v.get());
            EXPECT_EQ(child->branchLength, 0.75);
            EXPECT_EQ(child->rLeft, child->zLeft);
            EXPECT_EQ(child->rRight, child->zRight);
        }
        EXPECT_EQ(v->child1->id, 1);
        EXPECT_EQ(v->child2->id, 2);
    }
}

TEST(JoinNodes, FailedDrawLeavesTheChildrenToTheCaller) {
    // z = 0 on the left leaves no R value to draw.
    SeededRng seeded(1);
    TreeOwner first(createNode(1, 0, 4, "0101010"));
    TreeOwner second(createNode(2, 0, 4, "0101010"));
    CaptureConsole console;
    expectError(
        [&] {
            (void)joinNodes(3, 0.5, "0101010", {0, 4}, first.get(), second.get(), kLocations,
                            kFocal, kFlanks, 0.5);
        },
        "ERROR: No valid R value for node 1 on the left side");
    EXPECT_EQ(console.text(), "ERROR: No valid R value for node 1 on the left side\n");
    EXPECT_EQ(first->parent, nullptr);
    EXPECT_EQ(second->parent, nullptr);
}

// ---- builders ---------------------------------------------------------------

struct Built {
    TreeOwner root;
    std::vector<treeNode*> nodes;
    Built(TreeOwner tree, int leaves)
        : root(std::move(tree)), nodes(indexTree(root.get(), leaves)) {}
    // The ids that the node at list position k joined.
    std::pair<int, int> joined(int k) const {
        return {nodes[k]->child1->id, nodes[k]->child2->id};
    }
};

using Builder = TreeOwner (*)(const std::vector<std::string>&, const std::vector<int>&,
                              const std::vector<double>&, int, double);

struct NamedBuilder {
    const char* name;
    Builder build;
};
const std::vector<NamedBuilder> kBuilders = {{"UPGMA", createInitialTree},
                                             {"random", createRandomTree}};

// The coalescent waiting times the builder draws first, from a clone.
std::vector<double> waitingTimes(gsl_rng* clone, int n) {
    std::vector<double> waits;
    for (int k = n; k >= 2; --k) waits.push_back(gsl_ran_exponential(clone, 2.0 / (k * (k - 1))));
    return waits;
}

// Each join draws one uniform per side for each of its two children.
void skipRDraws(gsl_rng* clone) {
    for (int k = 0; k < 4; ++k) gsl_rng_uniform(clone);
}

std::string tableOf(const treeNode* root) {
    std::ostringstream out;
    printTreeFull(root, out);
    return out.str();
}

const std::vector<std::string> kMixedHaplos{"0010110", "0010110", "1100101", "1100101",
                                            "1100101", "0111000", "1011011", "0001111"};

TEST(StartingTree, KthJoinHasTheKthCoalescentTime) {
    for (const NamedBuilder& b : kBuilders) {
        SCOPED_TRACE(b.name);
        SeededRng seeded(5);
        gsl_rng* clone = gsl_rng_clone(rng);
        const std::vector<double> waits = waitingTimes(clone, 8);
        gsl_rng_free(clone);
        Built tree(b.build(kMixedHaplos, kFlanks, kLocations, kFocal, 0.1), 8);
        double t = 0;
        for (int k = 0; k < 7; ++k) {
            t += waits[k];
            // Summed in the same order as the builder: equal up to rounding.
            EXPECT_DOUBLE_EQ(tree.nodes[8 + k]->time, t) << "join " << k + 1;
        }
    }
}

TEST(StartingTree, TreesSatisfyEveryInvariant) {
    // Over many seeds the R draws must leave some node short of the full
    // range, or the '-' checks would never have anything to see. For the
    // random tree, a node whose first child lacks a marker the node carries
    // shows that the material was filled from the second child.
    for (const NamedBuilder& b : kBuilders) {
        SCOPED_TRACE(b.name);
        bool sawDash = false;
        bool sawFill = false;
        for (unsigned long seed = 1; seed <= 40; ++seed) {
            SeededRng seeded(seed);
            Built tree(b.build(kMixedHaplos, kFlanks, kLocations, kFocal, 0.5), 8);
            std::string problems;
            for (const std::string& p : checkTree(tree.nodes, kFlanks)) problems += p + "\n";
            EXPECT_EQ(problems, "") << "seed " << seed;
            EXPECT_EQ(tree.nodes.back(), tree.root.get());
            for (int k = 8; k < 15; ++k) {
                const treeNode* v = tree.nodes[k];
                if (v->seq.find('-') != std::string::npos) sawDash = true;
                for (int j = kFlanks[0] - v->zLeft + 2; j <= kFlanks[0]; ++j)
                    if (v->child1->seq[j] == '-') sawFill = true;
                for (int j = kFlanks[1]; j <= kFlanks[1] + v->zRight - 2; ++j)
                    if (v->child1->seq[j] == '-') sawFill = true;
            }
        }
        EXPECT_TRUE(sawDash);
        if (std::string(b.name) == "random") EXPECT_TRUE(sawFill);
    }
}

TEST(StartingTree, SameSeedSameTree) {
    for (const NamedBuilder& b : kBuilders) {
        SCOPED_TRACE(b.name);
        std::vector<std::string> tables;
        for (unsigned long seed : {21ul, 21ul, 22ul}) {
            SeededRng seeded(seed);
            TreeOwner root = b.build(kMixedHaplos, kFlanks, kLocations, kFocal, 0.5);
            tables.push_back(tableOf(root.get()));
        }
        EXPECT_EQ(tables[0], tables[1]);
        EXPECT_NE(tables[0], tables[2]);
    }
}

TEST(CreateRandomTree, DrawsPairsAfterAllWaitingTimes) {
    // Replays the draws: waiting times, then per join h, l (redrawn while
    // equal to h) and the four R draws. Lineage h becomes the new node.
    const std::vector<std::string> haplos{"0010110", "1100101", "0111000", "1011011", "0001111"};
    for (unsigned long seed : {1ul, 2ul, 3ul}) {
        SCOPED_TRACE(seed);
        SeededRng seeded(seed);
        gsl_rng* clone = gsl_rng_clone(rng);
        waitingTimes(clone, 5);
        std::vector<int> lineages{1, 2, 3, 4, 5};
        std::vector<std::pair<int, int>> expected;
        for (int id = 6; lineages.size() > 1; ++id) {
            const unsigned long size = lineages.size();
            const unsigned long h = gsl_rng_uniform_int(clone, size);
            unsigned long l;
            do {
                l = gsl_rng_uniform_int(clone, size);
            } while (l == h);
            skipRDraws(clone);
            expected.push_back({lineages[h], lineages[l]});
            lineages[h] = id;
            lineages.erase(lineages.begin() + l);
        }
        const unsigned long next = gsl_rng_get(clone);
        gsl_rng_free(clone);

        Built tree(createRandomTree(haplos, kFlanks, kLocations, kFocal, 0.5), 5);
        EXPECT_EQ(gsl_rng_get(rng), next) << "no other draws";
        for (int k = 0; k < 4; ++k) EXPECT_EQ(tree.joined(5 + k), expected[k]) << "join " << k + 1;
        EXPECT_EQ(tree.root->rLeft, 0);
        EXPECT_EQ(tree.root->rRight, 0);
    }
}

// Replays the merging of identical sequences: per join one uniform for the
// group (weights = each unfinished group's share of the lineages left in
// unfinished groups), two positions in its id list, then the four R draws.
std::vector<std::pair<int, int>> replayMerges(gsl_rng* clone, std::vector<std::vector<int>> groups,
                                              int nextId) {
    std::vector<std::pair<int, int>> joins;
    for (;;) {
        std::vector<double> weights;
        int left = 0;
        for (const auto& g : groups) left += g.size() >= 2 ? static_cast<int>(g.size()) : 0;
        if (left == 0) return joins;
        for (const auto& g : groups)
            weights.push_back(g.size() >= 2 ? static_cast<double>(g.size()) / left : 0.0);
        const double u = gsl_rng_uniform(clone);
        std::size_t pick = 0;
        double cumulative = weights[0];
        while (u > cumulative && pick + 1 < weights.size()) cumulative += weights[++pick];
        std::vector<int>& ids = groups[pick];
        const unsigned long a = gsl_rng_uniform_int(clone, ids.size());
        const int first = ids[a];
        ids.erase(ids.begin() + a);
        const unsigned long b = gsl_rng_uniform_int(clone, ids.size());
        const int second = ids[b];
        ids.erase(ids.begin() + b);
        skipRDraws(clone);
        joins.push_back({first, second});
        ids.push_back(nextId++);
    }
}

TEST(CreateInitialTree, AllIdenticalOnlyMerges) {
    const std::vector<std::string> haplos(5, "0110100");
    for (unsigned long seed : {1ul, 2ul, 3ul}) {
        SCOPED_TRACE(seed);
        SeededRng seeded(seed);
        gsl_rng* clone = gsl_rng_clone(rng);
        waitingTimes(clone, 5);
        const auto expected = replayMerges(clone, {{1, 2, 3, 4, 5}}, 6);
        const unsigned long next = gsl_rng_get(clone);
        gsl_rng_free(clone);

        Built tree(createInitialTree(haplos, kFlanks, kLocations, kFocal, 0.5), 5);
        EXPECT_EQ(gsl_rng_get(rng), next) << "no other draws";
        ASSERT_EQ(expected.size(), 4u);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(tree.joined(5 + k), expected[k]) << "join " << k + 1;
        EXPECT_EQ(tree.root->id, 9);
        EXPECT_EQ(tree.root->rLeft, 0);
        EXPECT_EQ(tree.root->rRight, 0);
        EXPECT_TRUE(checkTree(tree.nodes, kFlanks).empty());
    }
}

TEST(CreateInitialTree, MergesGroupsThenJoinsThemByDistance) {
    // Groups A = {1, 4}, B = {2, 3, 5}, C = {6}. d(A,B) = 2, d(A,C) = 7,
    // d(B,C) = 5: A and B join first (B, the larger, gives the sequence),
    // then that cluster joins C and, being larger, passes B's sequence on.
    const std::string a = "0000000", b = "0000011", c = "1111111";
    const std::vector<std::string> haplos{a, b, b, a, b, c};
    for (unsigned long seed : {4ul, 5ul}) {
        SCOPED_TRACE(seed);
        SeededRng seeded(seed);
        gsl_rng* clone = gsl_rng_clone(rng);
        waitingTimes(clone, 6);
        const auto merges = replayMerges(clone, {{1, 4}, {2, 3, 5}, {6}}, 7);
        gsl_rng_free(clone);

        Built tree(createInitialTree(haplos, kFlanks, kLocations, kFocal, 0.0), 6);
        ASSERT_EQ(merges.size(), 3u);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(tree.joined(6 + k), merges[k]) << "merge " << k + 1;
        // The last merge of each group stands for it.
        int lastA = 0, lastB = 0;
        for (int k = 0; k < 3; ++k) (tree.nodes[6 + k]->seq == a ? lastA : lastB) = 7 + k;
        const treeNode* ab = tree.nodes[9];
        EXPECT_EQ(ab->child1->id, lastA);
        EXPECT_EQ(ab->child2->id, lastB);
        EXPECT_EQ(ab->seq, b);
        EXPECT_EQ(tree.root->child1, ab);
        EXPECT_EQ(tree.root->child2->id, 6);
        EXPECT_EQ(tree.root->seq, b);
        EXPECT_TRUE(checkTree(tree.nodes, kFlanks).empty());
    }
}

TEST(CreateInitialTree, AllDistinctIsPlainUpgma) {
    // d(1,2) = d(3,4) = 1 tie, the first in scan order wins: (1,2) joins.
    // Then d({1,2},3) = (4+3)/2, d({1,2},4) = (5+4)/2, d(3,4) = 1: (3,4).
    // Equal sizes give cluster j's sequence: 2 for node 5, 4 for 6 and root.
    const std::vector<std::string> haplos{"0000000", "1000000", "1101100", "1111100"};
    SeededRng seeded(9);
    Built tree(createInitialTree(haplos, kFlanks, kLocations, kFocal, 0.0), 4);
    const treeNode* five = tree.nodes[4];
    const treeNode* six = tree.nodes[5];
    EXPECT_EQ(tree.joined(4), std::make_pair(1, 2));
    EXPECT_EQ(tree.joined(5), std::make_pair(3, 4));
    EXPECT_EQ(tree.root->child1, five);
    EXPECT_EQ(tree.root->child2, six);
    EXPECT_EQ(five->seq, haplos[1]);
    EXPECT_EQ(six->seq, haplos[3]);
    EXPECT_EQ(tree.root->seq, haplos[3]);
    EXPECT_TRUE(checkTree(tree.nodes, kFlanks).empty());
}

TEST(CreateInitialTree, RepresentativeOfUnequalAndEqualClusters) {
    // rho = 0 makes every node carry every marker, so the root's sequence is
    // the representative of the last join exactly.
    const std::string a = "0000000", c = "1111111";
    struct Case {
        const char* name;
        std::vector<std::string> haplos;
        std::string root;
    };
    const std::vector<Case> cases = {
        {"larger cluster i", {a, a, c}, a},
        {"larger cluster j", {c, a, a}, a},
        {"equal singletons give j", {a, c}, c},
        {"equal pairs give j", {a, a, c, c}, c},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SeededRng seeded(2);
        const int n = static_cast<int>(k.haplos.size());
        Built tree(createInitialTree(k.haplos, kFlanks, kLocations, kFocal, 0.0), n);
        EXPECT_EQ(tree.root->seq, k.root);
        EXPECT_TRUE(checkTree(tree.nodes, kFlanks).empty());
    }
}

TEST(StartingTree, FewerThanTwoSequencesFail) {
    for (const NamedBuilder& b : kBuilders) {
        for (const std::vector<std::string>& haplos :
             {std::vector<std::string>{}, std::vector<std::string>{"0101010"}}) {
            SCOPED_TRACE(b.name);
            SeededRng seeded(1);
            CaptureConsole console;
            expectError([&] { b.build(haplos, kFlanks, kLocations, kFocal, 0.5); },
                        "A starting tree needs at least two sequences.");
            EXPECT_EQ(console.text(), "A starting tree needs at least two sequences.\n");
        }
    }
}

TEST(StartingTree, FreesThePartialTreeWhenAJoinFails) {
    // No marker left of the focal point: the first join cannot draw an R
    // value; the sanitiser build checks that nothing leaks.
    const std::vector<std::string> haplos{"0000000", "1000000"};
    const std::vector<int> noLeft{-1, 4};
    for (const NamedBuilder& b : kBuilders) {
        SCOPED_TRACE(b.name);
        SeededRng seeded(6);
        gsl_rng* clone = gsl_rng_clone(rng);
        waitingTimes(clone, 2);
        // UPGMA joins leaf 1 first; the random tree its first draw h.
        const int firstChild = std::string(b.name) == "random"
                                   ? static_cast<int>(gsl_rng_uniform_int(clone, 2)) + 1
                                   : 1;
        gsl_rng_free(clone);
        const std::string text =
            "ERROR: No valid R value for node " + std::to_string(firstChild) + " on the left side";
        CaptureConsole console;
        expectError([&] { (void)b.build(haplos, noLeft, kLocations, kFocal, 0.5); }, text);
        EXPECT_EQ(console.text(), text + "\n");
    }
}

}  // namespace

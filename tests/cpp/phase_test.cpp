#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "helpers.h"
#include "input/genotypes.h"
#include "model/probability.h"
#include "proposals/phase.h"
#include "tree/check.h"

namespace {

treeNode leafWith(const std::string& seq) {
    treeNode leaf;
    leaf.seq = seq;
    return leaf;
}

struct Tree {
    TreeOwner owner;
    std::vector<treeNode*> nodes;
    Tree(const std::string& table, int leaves) : owner(treeFromText(table)) {
        nodes = indexTree(owner.get(), leaves);
    }
    treeNode* at(int id) const { return nodes[id - 1]; }
};

std::string problemsOf(const std::vector<treeNode*>& nodes, const std::vector<int>& flank) {
    std::string text;
    for (const std::string& p : checkTree(nodes, flank)) text += p + "\n";
    return text;
}

TEST(UpdateSAlleleswap, ExchangesTheAllelesAtEachListedLocus) {
    struct Case {
        std::vector<int> loci;
        const char *seq1, *seq2, *want1, *want2;
    };
    const Case cases[] = {
        {{}, "1010", "0101", "1010", "0101"},
        {{0}, "1010", "0101", "0010", "1101"},
        {{1}, "1010", "0101", "1110", "0001"},
        {{0, 3}, "1010", "0101", "0011", "1100"},
        // Homozygous loci in between are never touched.
        {{0, 2}, "1110", "0100", "0100", "1110"},
    };
    for (const Case& c : cases) {
        treeNode a = leafWith(c.seq1);
        treeNode b = leafWith(c.seq2);
        updateS_alleleswap(c.loci, &a, &b);
        EXPECT_EQ(a.seq, c.want1) << c.seq1 << " " << c.seq2;
        EXPECT_EQ(b.seq, c.want2) << c.seq1 << " " << c.seq2;
    }
}

TEST(UpdateSAlleleswap, AHomozygousLocusStopsTheRun) {
    const char* const text = "ERROR - A homozygote was sampled in the haplotype sampler";
    for (const char* pair : {"00", "11"}) {
        treeNode a = leafWith(std::string("1") + pair[0]);
        treeNode b = leafWith(std::string("0") + pair[1]);
        CaptureConsole console;
        expectError([&] { updateS_alleleswap({0, 1}, &a, &b); }, text, pair);
        EXPECT_EQ(console.text(), std::string(text) + "\n");
    }
}

// Row 0 of the pair table favours coupling: d = 0.3 * 0.4 / (0.2 * 0.1 + 0.3 * 0.4).
const HaploFreqs kPairRows = {{0.3, 0.2, 0.1, 0.4}, {0.25, 0.25, 0.25, 0.25},
                             {0.1, 0.4, 0.4, 0.1}};
constexpr double kCoupling0 = 0.12 / 0.14;
constexpr double kCoupling2 = 0.01 / 0.17;

TEST(UpdateSHaploprobs, ScoresTheCurrentAlleles) {
    struct Case {
        const char* genotype;
        std::vector<int> loci;
        const char* seq1;
        double expected;
        const char* why;
    };
    const Case cases[] = {
        {"1111", {}, "1111", 1, "no locus"},
        {"1111", {0}, "1111", 0.5, "locus 0 has no previous locus"},
        {"1201", {3}, "1101", 0.5, "the previous locus is homozygous"},
        {"1111", {1}, "1111", kCoupling0, "'1' then '1' is coupling"},
        {"1111", {1}, "0011", kCoupling0, "'0' then '0' is coupling"},
        {"1111", {1}, "1011", 1 - kCoupling0, "'1' then '0' is repulsion"},
        {"1111", {3}, "1101", 1 - kCoupling2, "row 2 favours repulsion"},
        {"1111", {0, 1, 3}, "1001", 0.5 * (1 - kCoupling0) * (1 - kCoupling2), "a product"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const genoNode g = genoRecord(c.genotype, 1, 0, 1);
        treeNode a = leafWith(c.seq1);
        std::string other = c.seq1;
        for (int j : g.hetLoci) other[j] = c.seq1[j] == '1' ? '0' : '1';
        treeNode b = leafWith(other);
        EXPECT_NEAR(updateS_haploprobs(false, c.loci, &a, &b, kPairRows, g), c.expected, 1e-15);
        EXPECT_EQ(a.seq, c.seq1);
        EXPECT_EQ(b.seq, other);
    }
}

TEST(UpdateSHaploprobs, DrawsFollowTheScoresTheyReturn) {
    SeededRng seeded(11);
    const genoNode g = genoRecord("1111", 1, 0, 1);
    const std::vector<int> loci = {0, 1, 3};
    const int draws = 20000;
    int coupled01 = 0;  // loci 0 and 1 carry the same allele on leaf 1
    int leading1 = 0;   // leaf 1 carries '1' at locus 0
    for (int k = 0; k < draws; ++k) {
        treeNode a = leafWith("1010");
        treeNode b = leafWith("0101");
        const double p = updateS_haploprobs(true, loci, &a, &b, kPairRows, g);
        // The returned value is the probability of the alleles now in place.
        ASSERT_NEAR(p, updateS_haploprobs(false, loci, &a, &b, kPairRows, g), 1e-15);
        for (int j = 0; j < 4; ++j) ASSERT_NE(a.seq[j], b.seq[j]) << a.seq << " " << b.seq;
        ASSERT_EQ(a.seq[2], '1') << "locus 2 was not listed";
        coupled01 += a.seq[0] == a.seq[1];
        leading1 += a.seq[0] == '1';
    }
    // Binomial standard errors below 0.004; five of them as the bound.
    EXPECT_NEAR(coupled01 / double(draws), kCoupling0, 0.02);
    EXPECT_NEAR(leading1 / double(draws), 0.5, 0.02);
}

// Three markers: index 1 nearest left of the focal point, index 0 beyond it,
// index 2 on the right. Leaf 1 breaks in the first left interval, so marker 1
// comes from the allele frequencies and marker 0 from the pair table given
// marker 1; on the right it passes marker 2 down. Leaf 2 passes both left
// markers down and draws marker 2 from the allele frequencies.
const char* const kTwoLeafTree =
    "3 0 1 2 0.5 0 3 0 2 0 011\n"
    "1 3 0 0 0 0.5 3 1 2 2 011\n"
    "2 3 0 0 0 0.5 3 3 2 1 000\n";
const std::vector<int> kFlank = {1, 2};
const AlleleFreqs kAlleles = {{0.6, 0.4}, {0.7, 0.3}, {0.2, 0.8}};
const HaploFreqs kHaplos = {{0.5, 0.1, 0.2, 0.2}, {0.1, 0.6, 0.1, 0.2}};

// Marker 0 on the left, markers 1 and 2 on the right. Leaf 1 breaks in the
// first right interval: marker 1 from the allele frequencies, marker 2 from
// the pair table given marker 1. Leaf 2 passes everything down.
const char* const kRightSideTree =
    "3 0 1 2 0.5 0 2 0 3 0 011\n"
    "1 3 0 0 0 0.5 2 2 3 1 111\n"
    "2 3 0 0 0 0.5 2 2 3 3 001\n";

// Marker 1 sits at the focal point. Leaves 1 and 3 form an individual with
// different parents, which disagree at marker 1.
const char* const kFocalMarkerTree =
    "5 0 4 3 1 0 2 0 2 0 011\n"
    "4 5 1 2 0.5 0.5 2 2 2 2 001\n"
    "1 4 0 0 0 0.5 2 2 2 2 111\n"
    "2 4 0 0 0 0.5 2 2 2 2 000\n"
    "3 5 0 0 0 1 2 2 2 2 000\n";

TEST(ProbP7Sequence, MatchesTheHandComputation) {
    const double e = std::exp(-0.5);  // theta 2, branch 0.5
    struct Case {
        const char* table;
        int leaves;
        std::vector<int> flank;
        const char* genotype;
        int hap1, hap2;
        const char *new1, *new2;
        double expected;
        const char* why;
    };
    const Case cases[] = {
        {kTwoLeafTree, 2, kFlank, "011", 0, 1, "011", "000", 0, "nothing changed"},
        // Leaf 1 passes '1' -> '0' below a '1'; leaf 2 draws '1' instead of '0'
        // from (0.2, 0.8).
        {kTwoLeafTree, 2, kFlank, "011", 0, 1, "010", "001",
         std::log((1 - e) / (1 + e)) + std::log(0.8 / 0.2), "right-hand locus"},
        // Leaf 1: alleleFreqs[1][a] * haploFreqs[0][a] / alleleFreqs[1][a] goes
        // from 0.1 to 0.5, the neighbour term at marker 0 included; leaf 2 now
        // agrees with the root at marker 1.
        {kTwoLeafTree, 2, kFlank, "011", 0, 1, "001", "010",
         std::log(5.0) + std::log((1 + e) / (1 - e)), "left-hand locus and its outer neighbour"},
        {kTwoLeafTree, 2, kFlank, "011", 0, 1, "000", "011", std::log(5.0) + std::log(4.0),
         "both loci"},
        // Leaf 1: haploFreqs[1][2a + 1] goes from 0.2 to 0.6 with the term of
        // marker 2; leaf 2 now agrees with the root at marker 1.
        {kRightSideTree, 2, {0, 1}, "112", 0, 1, "101", "011",
         std::log(3.0) + std::log((1 + e) / (1 - e)), "right-hand locus and its outer neighbour"},
        // No sequence term holds the focal marker.
        {kFocalMarkerTree, 3, {0, 2}, "111", 0, 2, "101", "010", 0, "marker at the focal point"},
    };
    const double theta = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Tree tree(c.table, c.leaves);
        ASSERT_EQ(problemsOf(tree.nodes, c.flank), "");
        const genoNode g = genoRecord(c.genotype, 1, c.hap1, c.hap2);
        treeNode* leaf1 = tree.nodes[c.hap1];
        treeNode* leaf2 = tree.nodes[c.hap2];
        const treeNode old1 = *leaf1;
        const treeNode old2 = *leaf2;
        changeS(leaf1, c.new1);
        changeS(leaf2, c.new2);
        EXPECT_NEAR(probP7_sequence(g, leaf1, leaf2, old1, old2, theta, c.flank, kAlleles,
                                    kHaplos),
                    c.expected, 1e-12);
    }
}

// Two individuals on four leaves: genotype 1 1 1 on leaves 1 and 3, 1 0 1 on
// leaves 2 and 4, so an individual's slots are not neighbours.
const char* const kFourLeafTree =
    "7 0 5 6 1 0 3 0 2 0 011\n"
    "5 7 1 2 0.3 0.7 3 2 2 2 111\n"
    "1 5 0 0 0 0.3 3 3 2 2 111\n"
    "2 5 0 0 0 0.3 3 1 2 1 101\n"
    "6 7 3 4 0.6 0.4 3 3 2 2 001\n"
    "3 6 0 0 0 0.6 3 2 2 1 000\n"
    "4 6 0 0 0 0.6 3 3 2 2 000\n";

struct FourLeaves {
    Tree tree{kFourLeafTree, 4};
    std::vector<genoNode> genos = {genoRecord("111", 1, 0, 2), genoRecord("101", 2, 1, 3)};
    std::vector<int> multiHet = {1, 2};
};

TEST(UpdateP7Sequence, AcceptedSwapAtTheFirstLocusExchangesIdsAndSlots) {
    SeededRng seeded(5);
    FourLeaves f;
    std::vector<treeNode*>& nodes = f.tree.nodes;
    ASSERT_EQ(problemsOf(nodes, kFlank), "");
    int exchanged = 0, kept = 0, rejected = 0;
    for (int k = 0; k < 400; ++k) {
        const std::vector<treeNode*> before = nodes;
        std::vector<std::string> seqs;
        for (const treeNode* x : before) seqs.push_back(x->seq);
        bool phaseChanged = false;
        HaploPair newPair;
        const int result = updateP7_sequence(nodes, f.genos, f.multiHet, kHaplos, kAlleles, 1.0,
                                             kFlank, "swap", 1, phaseChanged, newPair);
        ASSERT_EQ(problemsOf(nodes, kFlank), "") << "proposal " << k;
        if (result == 0) {
            ++rejected;
            ASSERT_EQ(nodes, before);
            for (std::size_t i = 0; i < nodes.size(); ++i) ASSERT_EQ(nodes[i]->seq, seqs[i]);
            ASSERT_FALSE(phaseChanged);
            continue;
        }
        ASSERT_EQ(result, 1);
        ASSERT_TRUE(phaseChanged);
        // Exactly one individual differs, at exactly one heterozygous locus,
        // and it is the one newPair reports.
        int changedIndividual = -1, changedLocus = -1;
        for (int i = 0; i < 2; ++i) {
            const genoNode& g = f.genos[i];
            const treeNode* first = before[g.hap1];
            for (int j = 0; j < 3; ++j) {
                if (first->seq[j] == seqs[g.hap1][j]) continue;
                ASSERT_EQ(changedLocus, -1) << "two loci changed";
                changedIndividual = i;
                changedLocus = j;
            }
        }
        ASSERT_NE(changedLocus, -1);
        const genoNode& g = f.genos[changedIndividual];
        ASSERT_EQ(g.genotype[changedLocus], '1');
        if (changedLocus == g.hetLoci.front()) {
            ++exchanged;
            EXPECT_EQ(nodes[g.hap1], before[g.hap2]);
            EXPECT_EQ(nodes[g.hap2], before[g.hap1]);
        } else {
            ++kept;
            EXPECT_EQ(nodes, before);
        }
        for (const genoNode& other : f.genos) {
            EXPECT_EQ(nodes[other.hap1]->seq[other.hetLoci.front()], '1');
            for (int j = 0; j < 3; ++j) {
                const int ones = (nodes[other.hap1]->seq[j] == '1') +
                                 (nodes[other.hap2]->seq[j] == '1');
                EXPECT_EQ(ones, other.genotype[j] - '0') << "individual " << other.indivNum;
            }
        }
        EXPECT_EQ(newPair[0], nodes[g.hap1]->seq);
        EXPECT_EQ(newPair[1], nodes[g.hap2]->seq);
    }
    // Each path must have been taken for the checks above to mean anything.
    EXPECT_GT(exchanged, 10);
    EXPECT_GT(kept, 10);
    EXPECT_GT(rejected, 10);
}

TEST(UpdateP7Sequence, OneLocusOfThreeEachWithEqualChance) {
    // Ten markers, two on the right of the focal point. A huge theta makes
    // every passed-down allele probability 1/2 whatever the parent holds,
    // and every leaf passes all of its markers down, so every swap has ratio
    // 1 and is accepted; the changed locus shows which one was chosen.
    std::string table = "3 0 1 2 0.5 0 9 0 3 0 0000000000\n";
    table += "1 3 0 0 0 0.5 9 9 3 3 0010010001\n";
    table += "2 3 0 0 0 0.5 9 9 3 3 0000000000\n";
    Tree tree(table, 2);
    const std::vector<int> flank = {7, 8};
    ASSERT_EQ(problemsOf(tree.nodes, flank), "");
    const AlleleFreqs alleles(10, {0.5, 0.5});
    const HaploFreqs haplos(9, {0.25, 0.25, 0.25, 0.25});
    const std::vector<genoNode> genos = {genoRecord("0010010001", 1, 0, 1)};
    SeededRng seeded(3);
    int chosen[10] = {};
    const int proposals = 3000;
    for (int k = 0; k < proposals; ++k) {
        // Followed by pointer: an exchange moves this leaf to the second slot.
        const treeNode* first = tree.nodes[0];
        const std::string before = first->seq;
        bool phaseChanged = false;
        HaploPair newPair;
        ASSERT_EQ(updateP7_sequence(tree.nodes, genos, {1}, haplos, alleles, 1e4, flank, "swap",
                                    1, phaseChanged, newPair),
                  1);
        int changes = 0;
        for (int j = 0; j < 10; ++j) {
            if (first->seq[j] == before[j]) continue;
            ++chosen[j];
            ++changes;
        }
        ASSERT_EQ(changes, 1);
    }
    // Binomial standard error 0.0086; the bound is about five of them.
    for (int j : {2, 5, 9}) EXPECT_NEAR(chosen[j] / double(proposals), 1.0 / 3, 0.04) << j;
    EXPECT_EQ(chosen[2] + chosen[5] + chosen[9], proposals);
}

TEST(UpdateP7Sequence, NobodyToRephaseDrawsOnlyTheUniform) {
    SeededRng seeded(9);
    FourLeaves f;
    const std::vector<treeNode*> before = f.tree.nodes;
    gsl_rng* reference = gsl_rng_clone(rng);
    bool phaseChanged = false;
    HaploPair newPair;
    EXPECT_EQ(updateP7_sequence(f.tree.nodes, f.genos, {}, kHaplos, kAlleles, 1.0, kFlank, "swap",
                                1, phaseChanged, newPair),
              0);
    EXPECT_EQ(f.tree.nodes, before);
    EXPECT_FALSE(phaseChanged);
    gsl_rng_uniform(reference);
    EXPECT_EQ(gsl_rng_get(rng), gsl_rng_get(reference));
    gsl_rng_free(reference);
}

TEST(UpdateP7Sequence, ProbModeWithANaNRatioRejects) {
    // A pair row of zeros makes the coupling probability 0/0.
    const HaploFreqs haplos = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    SeededRng seeded(2);
    FourLeaves f;
    std::vector<std::string> seqs;
    for (const treeNode* x : f.tree.nodes) seqs.push_back(x->seq);
    for (int k = 0; k < 50; ++k) {
        bool phaseChanged = false;
        HaploPair newPair;
        // Only individual 1 has heterozygous neighbours, so count 3 redraws
        // loci 1 and 2 from the zero rows: the ratio is NaN every time.
        ASSERT_EQ(updateP7_sequence(f.tree.nodes, f.genos, {1}, haplos, kAlleles, 1.0, kFlank,
                                    "prob", 3, phaseChanged, newPair),
                  0);
        for (std::size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(f.tree.nodes[i]->seq, seqs[i]);
    }
}

TEST(UpdateP7Sequence, ProbModeWithRatioOneIsAlwaysAccepted) {
    // Two leaves with the same branch and R values below the root, and pair
    // rows that allow only coupling: redrawing the whole individual gives back
    // the current phase or its mirror image, D = 0 and w / A = 1 either way.
    const char* const table =
        "3 0 1 2 0.5 0 2 0 1 0 -1-\n"
        "1 3 0 0 0 0.5 3 2 2 1 111\n"
        "2 3 0 0 0 0.5 3 2 2 1 000\n";
    Tree tree(table, 2);
    ASSERT_EQ(problemsOf(tree.nodes, kFlank), "");
    const HaploFreqs coupled = {{0.5, 0, 0, 0.5}, {0.5, 0, 0, 0.5}};
    const std::vector<genoNode> genos = {genoRecord("111", 1, 0, 1)};
    SeededRng seeded(4);
    int same = 0, mirrored = 0;
    for (int k = 0; k < 100; ++k) {
        const treeNode* first = tree.nodes[0];
        bool phaseChanged = false;
        HaploPair newPair;
        ASSERT_EQ(updateP7_sequence(tree.nodes, genos, {1}, coupled, kAlleles, 2.0, kFlank, "prob",
                                    5, phaseChanged, newPair),
                  1);
        EXPECT_EQ(tree.at(1)->seq, "111");
        EXPECT_EQ(tree.at(2)->seq, "000");
        EXPECT_EQ(newPair, (HaploPair{"111", "000"}));
        (tree.nodes[0] == first ? same : mirrored) += 1;
    }
    EXPECT_GT(same, 20);
    EXPECT_GT(mirrored, 20);
}

}  // namespace

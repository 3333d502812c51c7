// The trees file read back: heights, clades, and the maximum clade
// credibility tree against counts made by hand.
#include <cmath>
#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "helpers.h"
#include "tree/clades.h"

namespace {

// Clades lie end to end in one array, t.words 64-bit words apiece, so clade k starts at k *
// t.words. Tip n is bit (n - 1) % 64 of word (n - 1) / 64: tip 70 is bit 5 of word 1. The result
// is ascending, whatever order the line names the tips in.
std::vector<int> tipsOf(const TreeLine& t, std::size_t k) {
    std::vector<int> tips;
    for (int tip = 1; tip <= t.tips; ++tip)
        if (t.clades[k * t.words + (tip - 1) / 64] >> ((tip - 1) % 64) & 1u) tips.push_back(tip);
    return tips;
}

struct TempTrees {
    std::string path;
    explicit TempTrees(const std::string& text) {
        // ctest runs every test in a process of its own, several at once, so
        // the name carries the process and the test.
        static int made = 0;
        path = testing::TempDir() + "clades_test_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               std::to_string(++made) + "_trees.out";
        // The temporary stream closes at the end of this statement, so the text is written out
        // before a test reads it.
        std::ofstream(path) << text;
    }
    ~TempTrees() { std::remove(path.c_str()); }
};

}  // namespace

// A clade is listed when its bracket closes, so inner ones precede those around them and the root
// is last. Heights add up from the tips: 1, then 1 + 1.5 = 2.5, then 2.5 + 0.5 = 3.
TEST(TreeLine, ReadsCladesAndHeights) {
    TreeLine t;
    parseTreeLine("7 (((3:1,1:1):1.5,2:2.5):0.5,4:3);", t, "f", 1);
    EXPECT_EQ(t.iteration, 7);
    EXPECT_EQ(t.tips, 4);
    ASSERT_EQ(t.cladeHeights.size(), 3u);
    EXPECT_EQ(tipsOf(t, 0), (std::vector<int>{1, 3}));
    EXPECT_EQ(tipsOf(t, 1), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(tipsOf(t, 2), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_DOUBLE_EQ(t.cladeHeights[0], 1);
    EXPECT_DOUBLE_EQ(t.cladeHeights[1], 2.5);
    EXPECT_DOUBLE_EQ(t.cladeHeights[2], 3);
    EXPECT_DOUBLE_EQ(t.height, 3);
}

TEST(TreeLine, NodeHeightIsTheLongestPathBelowIt) {
    // The file rounds lengths, so the two paths to the root differ slightly.
    TreeLine t;
    parseTreeLine("1 ((1:0.1,2:0.1):0.2,3:0.30001);", t, "f", 1);
    EXPECT_DOUBLE_EQ(t.height, 0.30001);
    EXPECT_DOUBLE_EQ(t.cladeHeights[0], 0.1);
}

TEST(TreeLine, TipsBeyondOneWordKeepTheirBits) {
    std::string nested = "1:1";
    // Each round wraps the text in one more tip, so clade k, counted from 0, holds tips 1 to k +
    // 2. The final ":0" would be a length on the root and is cut off below.
    for (int tip = 2; tip <= 70; ++tip) nested = "(" + nested + "," + std::to_string(tip) + ":1):0";
    const std::string text = "3 " + nested.substr(0, nested.size() - 2) + ";";
    TreeLine t;
    parseTreeLine(text, t, "f", 1);
    EXPECT_EQ(t.tips, 70);
    EXPECT_EQ(t.words, 2);
    EXPECT_EQ(tipsOf(t, 67).size(), 69u);
    EXPECT_EQ(tipsOf(t, 68).back(), 70);
}

// The tip range follows from the line's own tip count: "(1:1,3:1)" has two tips, so 3 is too
// large. In the tall tree each length fits a double, but 1e308 + 1e308 overflows.
TEST(TreeLine, RefusesLinesThatAreNotTrees) {
    const struct {
        const char* line;
        const char* problem;
    } cases[] = {
        {"x (1:1,2:1);", "does not start with an iteration"},
        {"5;", "does not start with an iteration"},
        {"5 ;", "holds no tree"},
        {"5 (1:1,1:1);", "holds tip 1 twice"},
        {"5 (1:1,3:1);", "holds a tip that is not a number from 1 to 2"},
        {"5 (1:1,-2:1);", "holds a tip that is not a number from 1 to 2"},
        {"5 (1:1,2:1)", "does not end its tree with ';'"},
        {"5 (1:1,2:1));", "does not end its tree with ';'"},
        {"5 (1:a,2:1);", "holds a branch length that is not a number"},
        {"5 (1:-1,2:1);", "holds a negative branch length"},
        {"5 ((1:1e308,2:1):1e308,3:1);", "holds a tree too tall to measure"},
        {"5 ((1:1,2:1):1;", "is not a nested tree"},
        {"5 (1:1,2:1)x;", "does not end its tree with ';'"},
        {"5 ((1:1,2:1):2,(3:.5):2.5);", "holds a node with fewer than two children"},
        {"5 (1:1);", "holds a node with fewer than two children"},
    };
    // Text after a NUL, which the parse would not see.
    const std::string nul = std::string("5 (1:1,2:1);") + '\0' + "(3:1,4:1);";
    // What stands before the NUL is a whole tree, so the refusal has to come from the characters
    // themselves.
    TreeLine t;
    expectError([&] { parseTreeLine(nul, t, "run_trees.out", 4); },
                "\"run_trees.out\" is not a trees file of a run: line 4 holds a character that is not text.",
                "NUL");
    for (const auto& c : cases) {
        TreeLine t;
        expectError([&] { parseTreeLine(c.line, t, "run_trees.out", 4); },
                    std::string("\"run_trees.out\" is not a trees file of a run: line 4 ") + c.problem + ".",
                    c.line);
    }
}

// Four trees of four tips. Clades: {1,2} in trees 1, 2, 4; {3,4} in 1, 2, 4;
// {1,3} and {1,2,3} in tree 3 only.
const char* const kFourTrees =
    "10 ((1:1,2:1):2,(3:0.5,4:0.5):2.5);\n"
    "20 ((1:1,2:1):1,(3:1,4:1):1);\n"
    "30 (((1:1,3:1):1,2:2):1,4:3);\n"
    "40 ((1:2,2:2):2,(3:1,4:1):3);\n";

TEST(CladeCredibility, MatchesCountsByHand) {
    TempTrees file(kFourTrees);
    const CladeCredibility c = findMaxCladeCredibility({TreeSource{file.path, 0, 0}});
    EXPECT_EQ(c.trees, 4);
    // Trees 1, 2 and 4 score (3/4)^2; the first of them is chosen.
    EXPECT_EQ(c.iteration, 10);
    EXPECT_EQ(c.newick, "((1:1,2:1):2,(3:0.5,4:0.5):2.5);");
    // The root clade is in all four trees and adds log 1 = 0, which leaves two clades at log(3/4)
    // each. Tree 3 scores only (1/4)^2.
    EXPECT_NEAR(c.logCredibility, 2 * std::log(0.75), 1e-12);
    ASSERT_EQ(c.clades.size(), 3u);
    EXPECT_EQ(c.clades[0].tips, (std::vector<int>{1, 2}));
    EXPECT_EQ(c.clades[0].count, 3);
    // One height for each tree holding the clade, in reading order: trees 1, 2 and 4. Whole and
    // half lengths are exact in a double, so they can be compared with ==.
    EXPECT_EQ(c.clades[0].heights, (std::vector<double>{1, 1, 2}));
    EXPECT_EQ(c.clades[1].tips, (std::vector<int>{3, 4}));
    EXPECT_EQ(c.clades[1].heights, (std::vector<double>{0.5, 1, 1}));
    EXPECT_EQ(c.clades[2].count, 4);
    EXPECT_EQ(c.clades[2].heights, (std::vector<double>{3, 2, 3, 4}));
}

// The second field of TreeSource shifts a file's iterations for the comparison with the first one
// wanted: with 20, the later file's 10 and 20 count as 30 and 40. The result keeps the file's own
// number, hence iteration 10 with source 1 in the last case. The blank line is skipped.
TEST(CladeCredibility, UsesOnlyTreesFromTheFirstIterationOnAcrossFiles) {
    TempTrees early("10 ((1:1,2:1):2,(3:0.5,4:0.5):2.5);\n20 ((1:1,2:1):1,(3:1,4:1):1);\n");
    TempTrees late("10 (((1:1,3:1):1,2:2):1,4:3);\n\n20 ((1:2,2:2):2,(3:1,4:1):3);\n");
    const struct {
        long long first;
        long long trees, iteration;
        std::size_t source;
        long long supportOfFirstClade;
    } cases[] = {
        {0, 4, 10, 0, 3},   // all four, as in one file
        {20, 3, 20, 0, 2},  // trees 2 to 4: trees 2 and 4 tie, tree 2 comes first
        {30, 2, 10, 1, 1},  // the later file alone: its two trees tie
    };
    for (const auto& c : cases) {
        const CladeCredibility mcc = findMaxCladeCredibility(
            {TreeSource{early.path, 0, c.first}, TreeSource{late.path, 20, c.first}});
        EXPECT_EQ(mcc.trees, c.trees) << c.first;
        EXPECT_EQ(mcc.iteration, c.iteration) << c.first;
        EXPECT_EQ(mcc.source, c.source) << c.first;
        EXPECT_EQ(mcc.clades.at(0).count, c.supportOfFirstClade) << c.first;
    }
    // When no tree is late enough the result is a count of 0, not an error.
    EXPECT_EQ(findMaxCladeCredibility({TreeSource{early.path, 0, 1000}}).trees, 0);
}

// The message names the line in the file, 2, and not the iteration, 20.
TEST(CladeCredibility, RefusesTreesOfDifferentSizesAndMissingFiles) {
    TempTrees mixed("10 (1:1,2:1);\n20 ((1:1,2:1):1,3:2);\n");
    expectError([&] { findMaxCladeCredibility({TreeSource{mixed.path, 0, 0}}); },
                "\"" + mixed.path + "\" is not a trees file of a run: line 2 has 3 tips where earlier trees have 2.");
    expectError([&] { readTreeHeights("/nonexistent/run_trees.out"); },
                "The trees file \"/nonexistent/run_trees.out\" cannot be read.");
}

TEST(TreeHeights, OnePerLineInFileOrder) {
    TempTrees file(kFourTrees);
    // Entry i of both vectors comes from the same line; tree 4, for one, is 2 + 2 = 4 high.
    const TreeHeights h = readTreeHeights(file.path);
    EXPECT_EQ(h.iterations, (std::vector<long long>{10, 20, 30, 40}));
    EXPECT_EQ(h.heights, (std::vector<double>{3, 2, 3, 4}));
}

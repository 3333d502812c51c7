// The trees file's trees as ape's edge tables: numbering and order of edges
// as ape::read.tree gives them (worked out by hand below), and every text
// that is not the sampler's plain form refused, for R to hand it to ape.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tree/edge_table.h"

namespace {

TEST(EdgeTable, NumbersNodesAndOrdersEdgesAsApe) {
    struct Case {
        std::string text;
        std::vector<int> parent, child;
        std::vector<double> length;
        std::vector<std::string> labels;
        int internal;
    };
    // Tips by first appearance; the root n + 1; the other internal nodes by
    // their opening parentheses; edges in the order their children appear.
    const Case cases[] = {
        {"(2:1e-05,1:3.25E2);", {3, 3}, {1, 2}, {1e-05, 325}, {"2", "1"}, 1},
        {"((1:1,2:1):1,3:2);", {4, 5, 5, 4}, {5, 1, 2, 3}, {1, 1, 1, 2}, {"1", "2", "3"}, 2},
        {"((3:0.5,(1:0.25,2:0.25):0.25):1.5,4:2);",
         {5, 6, 6, 7, 7, 5},
         {6, 1, 7, 2, 3, 4},
         {1.5, 0.5, 0.25, 0.25, 0.25, 2},
         {"3", "1", "2", "4"},
         3},
        {"((10:0.1,12:.5):4,(1:0,3:2):2.5);",
         {5, 6, 6, 5, 7, 7},
         {6, 1, 2, 7, 3, 4},
         {4, 0.1, 0.5, 2.5, 0, 2},
         {"10", "12", "1", "3"},
         3},
    };
    for (const Case& c : cases) {
        EdgeTable t;
        ASSERT_TRUE(readEdgeTable(c.text, std::strtod, t)) << c.text;
        EXPECT_EQ(t.tips, static_cast<int>(c.labels.size())) << c.text;
        EXPECT_EQ(t.internalNodes, c.internal) << c.text;
        EXPECT_EQ(t.parent, c.parent) << c.text;
        EXPECT_EQ(t.child, c.child) << c.text;
        EXPECT_EQ(t.length, c.length) << c.text;
        EXPECT_EQ(t.tipLabels, c.labels) << c.text;
    }
}

TEST(EdgeTable, RefusesWhatTheSamplerDoesNotWrite) {
    const char* const texts[] = {
        "((1:1,2:1)x:1,3:2);",      // node label
        "((1:1,2:1):1,3:2):0.5;",   // root edge
        "((1:1,2:1):1,3:2)",        // no end
        "(('a b':1,2:1):1,3:2);",   // quotes
        "((1:1[&a=1],2:1):1,3:2);", // comment
        "((1,2:1):1,3:2);",         // tip without length
        "((1:1,2:1),3:2);",         // clade without length
        "((1:1,2:1):x,3:2);",       // length not a number
        "((1:1,2:1):1,:2);",        // tip without label
        "(():1,1:1);",              // clade without children
        "(1:1,2:1);(1:1,2:1);",     // two trees
        "(1:1,2:1));",              // unbalanced
        "((1:1,2:1):1;",            // unbalanced
        "1:1;",                     // a single tip
        "( 1:1,2:1);",              // blank
        "",
    };
    for (const char* text : texts) {
        EdgeTable t;
        EXPECT_FALSE(readEdgeTable(text, std::strtod, t)) << text;
    }
}

}  // namespace

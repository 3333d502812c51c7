/*
 * Breaks a sound tree in one way at a time and looks for the exact message checkTree returns; an
 * empty result means a sound tree. Each case builds a fresh ListedTree from a node table, changes
 * the list or a node in it, and passes the list on with the flank indices. Messages use "position"
 * for a 0-based index and "node" for an id, so n[3] starts out as node 4. Leaves come first and
 * the root last.
 */
#include "tree/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "helpers.h"

namespace {

// Five markers: indices 0 and 1 left of the focal point (f = 1), index 2 at it,
// 3 and 4 right of it (g = 3), so leaves have z = 3 on both sides. Node 4 only
// carries markers 1 and 3; its focal marker holds '-' and the root's holds '1',
// both of which are fine.
const char* const kFiveMarkerTree =
    "5 0 4 3 1 0 3 0 3 0 01110\n"
    "4 5 1 2 0.5 0.5 2 2 2 1 -1-1-\n"
    "1 4 0 0 0 0.5 3 1 3 2 01001\n"
    "2 4 0 0 0 0.5 3 2 3 1 11010\n"
    "3 5 0 0 0 1 3 3 3 3 00011\n";
// The last index left of the focal point and the first one right of it. A leaf's z is one more
// than the markers on that side, here 2 + 1 = 3.
const std::vector<int> kFiveFlanks{1, 3};

// The list owns the nodes, so a case may rewire pointers freely.
struct ListedTree {
    std::vector<treeNode*> nodes;
    explicit ListedTree(const char* table, int leaves) {
        TreeOwner tree = treeFromText(table);
        nodes = indexTree(tree.get(), leaves);
        // The list frees the nodes from here on, so the owner must let go of them; otherwise both
        // would free the same tree.
        tree.release();
    }
    ~ListedTree() { deleteTree(nodes); }
};

// Searches among all messages because one change can break several rules: pointing leaf 1 at the
// root yields both "does not point back to node 4" and "not a child of its parent 5".
bool reports(const std::vector<std::string>& problems, const std::string& text) {
    return std::find(problems.begin(), problems.end(), text) != problems.end();
}

std::string joined(const std::vector<std::string>& problems) {
    std::string out;
    for (const std::string& p : problems) out += p + "\n";
    return out;
}

TEST(CheckTree, SoundTreesPass) {
    {
        ListedTree tree(kFiveMarkerTree, 3);
        EXPECT_EQ(joined(checkTree(tree.nodes, kFiveFlanks)), "");
    }
    {
        ListedTree tree(kThreeLeafTree, 3);
        // Flanks 0 and 1 are neighbours, so here no marker sits at the focal point.
        EXPECT_EQ(joined(checkTree(tree.nodes, {0, 1})), "");
    }
    {
        // 1e-12 off on a length of 0.5: within the relative tolerance of 1e-9.
        ListedTree tree(kFiveMarkerTree, 3);
        tree.nodes[0]->branchLength += 1e-12;
        EXPECT_EQ(joined(checkTree(tree.nodes, kFiveFlanks)), "");
    }
}

struct BrokenCase {
    const char* name;
    std::function<void(std::vector<treeNode*>&)> breakTree;
    std::string expected;
};

TEST(CheckTree, ReportsEachBrokenInvariant) {
    // Outlives the cases, one of which captures it by reference. Its id and parent are set to look
    // right there, so it fails for not being the listed node.
    treeNode stray;
    // Node 4's z is the larger R of its children, max(1, 2) = 2 on the left. It therefore carries
    // z - 1 = 1 marker on each side, indices 1 and 3, and its own R may run from 1 to 2.
    const std::vector<BrokenCase> cases = {
        {"id off its position", [](auto& n) { n[3]->id = 9; }, "position 3: id 9, expected 4"},
        {"internal node missing a child", [](auto& n) { n[3]->child2 = nullptr; },
         "node 4: internal node without two children"},
        {"leaf with a child", [](auto& n) { n[1]->child1 = n[0]; },
         "node 2: a leaf position holds a node with children"},
        {"child outside the list",
         [&stray](auto& n) {
             stray.id = 1;
             stray.parent = n[3];
             n[3]->child1 = &stray;
         },
         "node 4: child 1 is not in the list at its id"},
        {"leaf time", [](auto& n) { n[0]->time = 0.1; }, "node 1: leaf time 0.1, expected 0"},
        {"internal time zero", [](auto& n) { n[3]->time = 0; },
         "node 4: internal time 0 is not positive"},
        {"times out of list order", [](auto& n) { n[3]->time = 1.5; },
         "node 5: time 1 is below the time 1.5 of the entry before it"},
        {"parent as young as its child", [](auto& n) { n[3]->time = 1; },
         "node 5: time 1 is not older than child 4 at 1"},
        {"parent pointer elsewhere", [](auto& n) { n[0]->parent = n[4]; },
         "node 1: parent pointer does not point back to node 4"},
        {"orphan parent link", [](auto& n) { n[0]->parent = n[4]; },
         "node 1: not a child of its parent 5"},
        {"branch length", [](auto& n) { n[0]->branchLength = 0.4; },
         "node 1: branch length 0.4, expected parent time minus time 0.5"},
        {"internal z", [](auto& n) { n[3]->zLeft = 3; },
         "node 4: left z 3, expected the children's largest R 2"},
        {"leaf z", [](auto& n) { n[1]->zRight = 2; }, "node 2: leaf right z 2, expected 3"},
        {"R below 1", [](auto& n) { n[0]->rLeft = 0; }, "node 1: left R 0 outside 1..3"},
        {"R above z", [](auto& n) { n[3]->rLeft = 3; }, "node 4: left R 3 outside 1..2"},
        {"root R", [](auto& n) { n[4]->rRight = 1; }, "node 5: root right R 1, expected 0"},
        {"root not last", [](auto& n) { std::swap(n[3], n[4]); },
         "node 4: the last entry has a parent, so it is not the root"},
        {"parentless node before the end", [](auto& n) { std::swap(n[3], n[4]); },
         "node 5: no parent, but only the last entry may be the root"},
        {"'-' inside the left range", [](auto& n) { n[3]->seq = "--1-1"; },
         "node 4: marker 1 is carried but holds '-'"},
        {"'-' inside the right range", [](auto& n) { n[3]->seq = "-1---"; },
         "node 4: marker 3 is carried but holds '-'"},
        {"allele outside the left range", [](auto& n) { n[3]->seq = "01-1-"; },
         "node 4: marker 0 is not carried but holds '0'"},
        {"allele outside the right range", [](auto& n) { n[3]->seq = "-1-10"; },
         "node 4: marker 4 is not carried but holds '0'"},
        {"sequence length", [](auto& n) { n[2]->seq = "0001"; },
         "node 3: sequence length 4, expected 5"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        ListedTree tree(kFiveMarkerTree, 3);
        // Both pointers are taken before the change: the swap cases put the root at index 3, and
        // the stray case overwrites child1.
        treeNode* const rewired = tree.nodes[3];
        treeNode* const firstChild = rewired->child1;
        c.breakTree(tree.nodes);
        const std::vector<std::string> problems = checkTree(tree.nodes, kFiveFlanks);
        EXPECT_TRUE(reports(problems, c.expected)) << joined(problems);
        // The stray node lives on the stack; take it out before the list frees.
        if (rewired->child1 == &stray) rewired->child1 = firstChild;
    }
}

TEST(CheckTree, RejectsListsItCannotWalk) {
    ListedTree tree(kFiveMarkerTree, 3);
    treeNode* const second = tree.nodes[1];
    tree.nodes[1] = nullptr;
    EXPECT_EQ(checkTree(tree.nodes, kFiveFlanks), std::vector<std::string>{"position 1: no node"});
    // Put back so that the destructor frees this node too.
    tree.nodes[1] = second;

    // Borrows four of the five pointers; the tree still owns the nodes. With two children at each
    // internal node, n leaves make 2n - 1 nodes, which is odd.
    std::vector<treeNode*> even(tree.nodes.begin(), tree.nodes.begin() + 4);
    EXPECT_EQ(checkTree(even, kFiveFlanks),
              std::vector<std::string>{"the list has 4 entries; a tree has an odd number"});
}

}  // namespace

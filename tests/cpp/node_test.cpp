/*
 * Checks how a list of tree nodes is kept in time order and how an edit to one node spreads to its
 * neighbours in the tree. Sorting and moving run on flat lists of unlinked nodes, where times, ids
 * and positions matter; changing, copying, deleting and indexing run on a small linked tree of
 * three leaves and two internal nodes. Many checks rest on one rule: a node's id is its list
 * position plus one. Ordering failures appear as console warnings, so several tests capture and
 * compare that text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"
#include "tree/node.h"

namespace {

// Internal nodes with the given times above n leaves, in list order; ids are
// deliberately wrong so that the sort has to rewrite them.
struct FlatList {
    // Owning raw pointers, freed by the destructor through the list form of deleteTree. A sort may
    // permute the entries but must not drop or repeat one.
    std::vector<treeNode*> nodes;
    FlatList(int leaves, const std::vector<double>& times) {
        for (int k = 0; k < leaves; ++k) nodes.push_back(createNode(k + 1, 1, 1, "0"));
        for (double t : times) {
            treeNode* node = createNode(100, 1, 1, "0");
            node->time = t;
            nodes.push_back(node);
        }
    }
    ~FlatList() { deleteTree(nodes); }
    std::vector<double> times() const {
        std::vector<double> out;
        for (const treeNode* n : nodes) out.push_back(n->time);
        return out;
    }
};

TEST(SortNodePtrs, AlreadySortedOnlyRewritesIds) {
    FlatList list(3, {0.5, 1.0});
    CaptureConsole console;
    sortNodePtrs(list.nodes);
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(list.times(), (std::vector<double>{0, 0, 0, 0.5, 1.0}));
    for (int k = 0; k < 5; ++k) EXPECT_EQ(list.nodes[k]->id, k + 1);
}

TEST(SortNodePtrs, MovesAfterEveryEqualTime) {
    FlatList list(4, {0.4, 0.4, 0.2});
    treeNode* first = list.nodes[4];
    treeNode* second = list.nodes[5];
    treeNode* moved = list.nodes[6];
    moved->time = 0.4;
    list.nodes[4]->time = 0.3;
    // Times 0.3, 0.4, 0.4 are in order; now move a 0.35 in front of two 0.4s.
    moved->time = 0.35;
    CaptureConsole console;
    // Positions 4 to 6 now read 0.3, 0.4, 0.35, so the last node steps back past 0.4 and stops
    // behind 0.3.
    sortNodePtrs(list.nodes);
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(list.nodes[4], first);
    EXPECT_EQ(list.nodes[5], moved);
    EXPECT_EQ(list.nodes[6], second);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(list.nodes[k]->id, k + 1);
}

TEST(SortNodePtrs, EqualTimesKeepTheirOrder) {
    FlatList list(4, {0.2, 0.4, 0.4});
    treeNode* last = list.nodes[6];
    list.nodes[4]->time = 0.5;  // must move behind both 0.4s
    treeNode* mover = list.nodes[4];
    // Positions 4 to 6 read 0.5, 0.4, 0.4. Both 0.4s shift down one place, so the later one must
    // end at position 5; finding it at 4 would mean that ties were swapped.
    sortNodePtrs(list.nodes);
    EXPECT_EQ(list.nodes[6], mover);
    EXPECT_EQ(list.nodes[5], last);
}

// The ranged sort checks the positions it sorted and the pairs they form
// with their neighbours, nothing else; the whole-list sort checks every pair.
TEST(SortNodePtrs, ChecksOnlyWhatItSortedAndItsNeighbours) {
    struct Case {
        const char* name;
        int first, stop;  // first < 0: the whole-list sort
        std::string warnings;
        std::vector<double> times;
    };
    // The number in a warning is the zero-based position of the earlier node of the failing pair.
    // In the second case position 6 is rewritten to id 7 while position 5 still holds 100, hence
    // the warning for 5.
    const std::vector<Case> cases = {
        {"a node sinks below the window, which leaves a smaller time after it", 3, 5,
         "WARNING: sort failure of id's for id 1\n"
         "WARNING: sort failure of times for id 4\n",
         {0, 0, 0, 0.5, 0.9, 0.7, 1.0}},
        {"a rewritten id below its unsorted neighbour's", 6, 7,
         "WARNING: sort failure of id's for id 5\n", {0, 0, 0, 0.9, 0.5, 0.7, 1.0}},
        {"an empty window checks nothing", 0, 0, "", {0, 0, 0, 0.9, 0.5, 0.7, 1.0}},
        {"the whole-list sort checks the leaves too", -1, -1,
         "WARNING: sort failure of id's for id 1\n", {0, 0, 0, 0.5, 0.7, 0.9, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Positions 3 and 4 are out of order; internal ids are all 100 and
        // leaf 2 carries a wrong id, so only what a check reaches can warn.
        FlatList list(3, {0.9, 0.5, 0.7, 1.0});
        list.nodes[1]->id = 9;
        CaptureConsole console;
        if (c.first < 0)
            sortNodePtrs(list.nodes);
        else
            sortNodePtrs(list.nodes, c.first, c.stop);
        EXPECT_EQ(console.text(), c.warnings);
        EXPECT_EQ(list.times(), c.times);
    }
}

// Moving the one node whose time changed must leave the list, the ids and
// the console exactly as the ranged sort leaves them.
TEST(MoveNodePtr, DoesWhatTheRangedSortDoes) {
    // The range runs from first up to but not including stop. Position 10 set to 0.4 passes 0.6
    // and halts behind the equal times, at position 9; position 6 set to 0.9 with stop 9 gets no
    // further than position 8, in front of the 0.6.
    struct Case {
        const char* name;
        int position;
        double time;
        int first, stop;
    };
    // Six leaves, then internal times 0.2, 0.4, 0.4, 0.6, 0.8 at positions 6 to 10.
    const Case cases[] = {
        {"up past one node", 6, 0.5, 6, 11},
        {"up onto equal times stays before them", 6, 0.4, 6, 11},
        {"up past equal times", 6, 0.45, 6, 11},
        {"up to the end of the range", 6, 0.9, 6, 9},
        {"up to the end of the list", 6, 0.9, 6, 11},
        {"down behind equal times", 10, 0.4, 6, 11},
        {"down to the first internal position", 10, 0.1, 6, 11},
        {"down below the range", 9, 0.1, 8, 11},
        {"unchanged time", 8, 0.4, 6, 11},
        {"outside the range: the sort decides", 10, 0.1, 6, 8},
    };
    const std::vector<double> times = {0.2, 0.4, 0.4, 0.6, 0.8};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlatList sorted(6, times);
        FlatList moved(6, times);
        // Internal nodes start with id 100; this first sort gives both lists ids 7 to 11, so the
        // compared runs begin from a consistent state.
        sortNodePtrs(sorted.nodes);
        sortNodePtrs(moved.nodes);
        // Names the nodes of both lists alike by their starting positions.
        for (int k = 0; k < 11; ++k) sorted.nodes[k]->zLeft = moved.nodes[k]->zLeft = k;
        sorted.nodes[c.position]->time = c.time;
        moved.nodes[c.position]->time = c.time;
        const treeNode* mover = moved.nodes[c.position];

        CaptureConsole sortText;
        sortNodePtrs(sorted.nodes, c.first, c.stop);
        // Taken before the move runs, so it holds the sort's output alone. A range that stops 0.9
        // in front of 0.6 leaves times out of order, and the warnings must match too.
        const std::string bySort = sortText.text();
        CaptureConsole moveText;
        const int to = moveNodePtr(moved.nodes, c.position, c.first, c.stop);
        EXPECT_EQ(moveText.text(), bySort);
        for (int k = 0; k < 11; ++k) {
            EXPECT_EQ(moved.nodes[k]->zLeft, sorted.nodes[k]->zLeft) << "position " << k;
            EXPECT_EQ(moved.nodes[k]->id, sorted.nodes[k]->id) << "position " << k;
        }
        EXPECT_EQ(moved.nodes[to], mover);
    }
}

TEST(ChangeR, KeepsParentZInStep) {
    TreeOwner tree = treeFromText(kThreeLeafTree);
    treeNode* node4 = tree->child1;
    treeNode* leaf3 = tree->child2;
    changeR("left", node4, 1);
    EXPECT_EQ(node4->rLeft, 1);
    EXPECT_EQ(tree->zLeft, 1);  // max(1, leaf 3's 1)
    // A label other than "left" selects the right side.
    changeR("anything", leaf3, 1);
    EXPECT_EQ(leaf3->rRight, 1);
    EXPECT_EQ(tree->zRight, 1);
    changeR("left", tree.get(), 0);  // the root has no parent to update
    EXPECT_EQ(tree->rLeft, 0);

    treeNode saved = *node4;
    saved.rLeft = 2;
    saved.rRight = 2;
    // This overload takes both R values from a saved node, which is how a sweep undoes a rejected
    // proposal. The root's z values become max(2, 1) = 2.
    changeR(node4, saved);
    EXPECT_EQ(node4->rLeft, 2);
    EXPECT_EQ(tree->zLeft, 2);
    EXPECT_EQ(tree->zRight, 2);
}

TEST(ChangeT, SetsBranchLengthsAroundTheNode) {
    TreeOwner tree = treeFromText(kThreeLeafTree);
    treeNode* node4 = tree->child1;
    // The root is at time 1, so node 4 gets a branch of 1 - 0.25 = 0.75. Raising the root to 2
    // later stretches that branch to 1.75.
    changeT(node4, 0.25);
    EXPECT_DOUBLE_EQ(node4->branchLength, 0.75);
    EXPECT_DOUBLE_EQ(node4->child1->branchLength, 0.25);
    EXPECT_DOUBLE_EQ(node4->child2->branchLength, 0.25);
    changeT(tree.get(), 2.0);
    EXPECT_DOUBLE_EQ(node4->branchLength, 1.75);
    EXPECT_DOUBLE_EQ(tree->child2->branchLength, 2.0);
}

TEST(CopyTree, CopiesValuesAndLinksBackToParents) {
    TreeOwner tree = treeFromText(kThreeLeafTree);
    TreeOwner copy(copyTree(tree.get()));
    std::vector<treeNode*> a = indexTree(tree.get(), 3), b = indexTree(copy.get(), 3);
    for (int k = 0; k < 5; ++k) {
        EXPECT_NE(a[k], b[k]);
        EXPECT_EQ(a[k]->id, b[k]->id);
        EXPECT_EQ(a[k]->time, b[k]->time);
        EXPECT_EQ(a[k]->seq, b[k]->seq);
        EXPECT_EQ(a[k]->rLeft, b[k]->rLeft);
        EXPECT_EQ(a[k]->zRight, b[k]->zRight);
        // Parent links must stay inside the copy, or they would dangle once the source is freed.
        if (b[k]->child1) {
            EXPECT_EQ(b[k]->child1->parent, b[k]);
            EXPECT_EQ(b[k]->child2->parent, b[k]);
        }
    }
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(copyTree(nullptr), nullptr);

    // Copying a subtree makes its top a root: leaf 3 has a parent in the source but none in the
    // copy.
    TreeOwner leaf(copyTree(tree->child2));
    EXPECT_EQ(leaf->parent, nullptr);
    EXPECT_EQ(leaf->child1, nullptr);
    EXPECT_EQ(leaf->id, 3);
}

TEST(DeleteTree, FreeingASubtreeClearsOnlyItsSlot) {
    TreeOwner tree = treeFromText(kThreeLeafTree);
    treeNode* node4 = tree->child1;
    // The parent's slot must be cleared because the owner still frees the remaining tree and must
    // not reach this leaf again.
    deleteTree(node4->child2);
    EXPECT_NE(node4->child1, nullptr);
    EXPECT_EQ(node4->child2, nullptr);
    // Node 4 has one child left, so freeing it has to cope with an empty slot.
    deleteTree(tree->child1);
    EXPECT_EQ(tree->child1, nullptr);
    EXPECT_NE(tree->child2, nullptr);
}

TEST(DeleteTree, ListFormNullsEveryEntry) {
    TreeOwner tree = treeFromText(kThreeLeafTree);
    // Ownership is released here, leaving the list form of deleteTree to free the nodes.
    std::vector<treeNode*> nodes = indexTree(tree.release(), 3);
    deleteTree(nodes);
    EXPECT_EQ(nodes.size(), 5u);
    for (treeNode* n : nodes) EXPECT_EQ(n, nullptr);
}

TEST(GetNodePtrs, PlacesEachNodeByItsId) {
    TreeOwner tree = treeFromText(kThreeLeafTree);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 3);
    // Id i belongs at index i - 1, which puts the root, id 5, last.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(nodes[k]->id, k + 1);
    EXPECT_EQ(nodes[4], tree.get());
    EXPECT_EQ(nodes[3], tree->child1);
}

}  // namespace

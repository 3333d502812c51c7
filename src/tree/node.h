// The genealogy node record and the small operations that keep a node and its
// parent consistent, copy, index, order and free trees.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct treeNode {
    int zLeft = 0;
    int zRight = 0;
    int rLeft = 0;
    int rRight = 0;
    int id = 0;
    double branchLength = 0;
    double time = 0;
    std::string seq;
    treeNode* child1 = nullptr;
    treeNode* child2 = nullptr;
    treeNode* parent = nullptr;
};

treeNode* createNode();
treeNode* createNode(int id, int left, int right, const std::string& seq);

void assignParent(treeNode* node, treeNode* parent);
void assignChildren(treeNode* node, treeNode* child1, treeNode* child2);

// The other child of the node's parent, and the parent's slot that holds the
// node; both by pointer identity and for nodes that have a parent.
treeNode* siblingOf(const treeNode* node);
treeNode*& childSlot(treeNode* parent, const treeNode* child);

// Prunes the node's parent, with the node, from between its own parent and
// the node's sibling, and puts it between `newSibling` and its parent. Either
// parent may be missing (the root). Only the links change: branch lengths
// are the caller's, who knows which moved.
void regraftParent(treeNode* node, treeNode* newSibling);

void changeT(treeNode* node, double time);
void changeR(std::string_view side, treeNode* node, int value);
void changeR(treeNode* node, const treeNode& saved);
void changeSij(treeNode* node, char allele, int j);
void changeS(treeNode* node, const std::string& seq);

treeNode* copyNode(const treeNode* node, treeNode* child1, treeNode* child2);
treeNode* copyTree(const treeNode* root);

void deleteTree(treeNode* node);
void deleteTree(std::vector<treeNode*>& nodes);

void getNodePtrs(std::vector<treeNode*>& nodes, treeNode* root);
void sortNodePtrs(std::vector<treeNode*>& nodes);
void sortNodePtrs(std::vector<treeNode*>& nodes, int first, int stop);
// sortNodePtrs(nodes, first, stop) for a list in time order, with ids by
// position, but for the node at `position` (whose time has just changed), in
// time proportional to how far that node moves; returns its new position. It
// gives the same list, ids and warnings as the sort for such a list.
int moveNodePtr(std::vector<treeNode*>& nodes, int position, int first, int stop);

// Owns a whole genealogy through its root.
struct TreeDeleter {
    void operator()(treeNode* root) const { deleteTree(root); }
};
using TreeOwner = std::unique_ptr<treeNode, TreeDeleter>;

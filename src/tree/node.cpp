#include "tree/node.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/console.h"
#include "base/error.h"

namespace {
void recomputeZLeft(treeNode* p) { p->zLeft = std::max(p->child1->rLeft, p->child2->rLeft); }
void recomputeZRight(treeNode* p) { p->zRight = std::max(p->child1->rRight, p->child2->rRight); }
}  // namespace

treeNode* createNode() { return new treeNode(); }

treeNode* createNode(int id, int left, int right, const std::string& seq) {
    treeNode* node = new treeNode();
    node->id = id;
    node->zLeft = node->rLeft = left;
    node->zRight = node->rRight = right;
    node->seq = seq;
    return node;
}

void assignParent(treeNode* node, treeNode* parent) { node->parent = parent; }

void assignChildren(treeNode* node, treeNode* child1, treeNode* child2) {
    node->child1 = child1;
    node->child2 = child2;
}

treeNode* siblingOf(const treeNode* node) {
    const treeNode* p = node->parent;
    return p->child1 == node ? p->child2 : p->child1;
}

treeNode*& childSlot(treeNode* parent, const treeNode* child) {
    return parent->child1 == child ? parent->child1 : parent->child2;
}

void regraftParent(treeNode* node, treeNode* newSibling) {
    treeNode* p = node->parent;
    treeNode* s = siblingOf(node);
    treeNode* g = p->parent;
    treeNode* o = newSibling->parent;
    s->parent = g;
    if (g) childSlot(g, p) = s;
    if (o) childSlot(o, newSibling) = p;
    p->parent = o;
    newSibling->parent = p;
    childSlot(p, s) = newSibling;
}

void changeT(treeNode* node, double time) {
    node->time = time;
    if (node->parent) node->branchLength = node->parent->time - time;
    node->child1->branchLength = time - node->child1->time;
    node->child2->branchLength = time - node->child2->time;
}

void changeR(std::string_view side, treeNode* node, int value) {
    treeNode* p = node->parent;
    if (side == "left") {
        node->rLeft = value;
        if (p) recomputeZLeft(p);
    } else {
        node->rRight = value;
        if (p) recomputeZRight(p);
    }
}

void changeR(treeNode* node, const treeNode& saved) {
    node->rLeft = saved.rLeft;
    node->rRight = saved.rRight;
    recomputeZLeft(node->parent);
    recomputeZRight(node->parent);
}

void changeSij(treeNode* node, char allele, int j) { node->seq.at(j) = allele; }

void changeS(treeNode* node, const std::string& seq) { node->seq = seq; }

treeNode* copyNode(const treeNode* node, treeNode* child1, treeNode* child2) {
    treeNode* copy = new treeNode(*node);
    copy->child1 = child1;
    copy->child2 = child2;
    copy->parent = nullptr;
    return copy;
}

namespace {
treeNode* copySubtree(const treeNode* node) {
    if (!node) return nullptr;
    TreeOwner first(copySubtree(node->child1));
    TreeOwner second(copySubtree(node->child2));
    treeNode* copy = copyNode(node, first.get(), second.get());
    first.release();
    second.release();
    if (copy->child1) copy->child1->parent = copy;
    if (copy->child2) copy->child2->parent = copy;
    return copy;
}
}  // namespace

treeNode* copyTree(const treeNode* root) {
    try {
        return copySubtree(root);
    } catch (const std::bad_alloc&) {
        fail("Error: Insufficient memory.");
    }
}

void deleteTree(treeNode* node) {
    if (!node) return;
    if (node->parent) childSlot(node->parent, node) = nullptr;
    // Iterative so that a deep tree read from a file cannot exhaust the stack.
    std::vector<treeNode*> pending{node};
    while (!pending.empty()) {
        treeNode* n = pending.back();
        pending.pop_back();
        if (n->child1) pending.push_back(n->child1);
        if (n->child2) pending.push_back(n->child2);
        delete n;
    }
}

void deleteTree(std::vector<treeNode*>& nodes) {
    for (treeNode*& node : nodes) {
        delete node;
        node = nullptr;
    }
}

void getNodePtrs(std::vector<treeNode*>& nodes, treeNode* root) {
    if (!root) return;
    std::vector<treeNode*> pending{root};
    while (!pending.empty()) {
        treeNode* n = pending.back();
        pending.pop_back();
        if (n->child1) pending.push_back(n->child1);
        if (n->child2) pending.push_back(n->child2);
        nodes.at(n->id - 1) = n;
    }
}

namespace {
// Warns about every out-of-order pair (k, k + 1) for k in from..to - 1.
void checkOrder(const std::vector<treeNode*>& nodes, int from, int to) {
    for (int i = std::max(from, 0); i < to; ++i) {
        if (nodes[i]->time > nodes[i + 1]->time)
            console() << "WARNING: sort failure of times for id " << i << std::endl;
        if (nodes[i]->id > nodes[i + 1]->id)
            console() << "WARNING: sort failure of id's for id " << i << std::endl;
    }
}

// Insertion sort of positions first..stop - 1. Returns the lowest position
// whose node or id it may have changed (a node can sink below `first`).
int sortRange(std::vector<treeNode*>& nodes, int first, int stop) {
    first = std::max(first, 1);
    int lowest = first;
    for (int i = first; i < stop; ++i) {
        if (nodes[i - 1]->time > nodes[i]->time) {
            treeNode* taken = nodes[i];
            int j = i - 1;
            while (j > 0 && nodes[j]->time > taken->time) --j;
            // j is now the nearest position whose time is <= the taken node's.
            for (int k = i; k > j + 1; --k) nodes[k] = nodes[k - 1];
            nodes[j + 1] = taken;
            for (int k = j; k <= i; ++k) nodes[k]->id = k + 1;
            lowest = std::min(lowest, j);
        }
        nodes[i]->id = i + 1;
    }
    return lowest;
}
}  // namespace

void sortNodePtrs(std::vector<treeNode*>& nodes) {
    const int size = static_cast<int>(nodes.size());
    sortRange(nodes, (size + 1) / 2, size);
    checkOrder(nodes, 0, size - 1);
}

// Only the positions the sort changed and the pairs they form with their
// neighbours are checked: the rest of the list was not touched, so a check
// of the whole list would warn about nothing more (unless the list was out
// of order before the call, which the tree checker of the tests reports).
void sortNodePtrs(std::vector<treeNode*>& nodes, int first, int stop) {
    const int size = static_cast<int>(nodes.size());
    stop = std::min(stop, size);
    const int lowest = sortRange(nodes, first, stop);
    checkOrder(nodes, lowest - 1, std::min(stop, size - 1));
}

int moveNodePtr(std::vector<treeNode*>& nodes, int position, int first, int stop) {
    const int size = static_cast<int>(nodes.size());
    stop = std::min(stop, size);
    first = std::max(first, 1);
    // A node the sort would not visit moves only as the sort moves it.
    if (position < first || position >= stop) {
        sortNodePtrs(nodes, first, stop);
        return position;
    }
    treeNode* moved = nodes[position];
    const double time = moved->time;
    int to = position;
    if (nodes[position - 1]->time > time) {
        // The sort takes the node out when it reaches it and inserts it after
        // every node of equal time below.
        int j = position - 1;
        while (j > 0 && nodes[j]->time > time) --j;
        to = j + 1;
        for (int k = position; k > to; --k) nodes[k] = nodes[k - 1];
    } else {
        // Each later node of smaller time is taken out in turn and inserted
        // just below the moved node, which so climbs to before the first node
        // of equal or greater time, or to the end of the range.
        while (to + 1 < stop && nodes[to + 1]->time < time) {
            nodes[to] = nodes[to + 1];
            ++to;
        }
    }
    nodes[to] = moved;
    const int lo = std::min(position, to);
    const int hi = std::max(position, to);
    for (int k = lo; k <= hi; ++k) nodes[k]->id = k + 1;
    // The move made three pairs of neighbours: the node with each of its new
    // neighbours, and the two nodes it stood between. Every other pair was
    // neighbours before and is as it was, so these are all the sort's check
    // could find out of order.
    checkOrder(nodes, to - 1, std::min(to + 1, size - 1));
    if (to > position)
        checkOrder(nodes, position - 1, std::min(position, size - 1));
    else if (to < position)
        checkOrder(nodes, position, std::min(position + 1, size - 1));
    return to;
}

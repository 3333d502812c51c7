/*
 * Checks a finished genealogy, given as a list of nodes, against the rules it must keep and
 * returns one line of text for each breach, so an empty result means that none was found.
 * checkTree tests the shape of the list first and stops there if it is wrong, because the later
 * passes index by it. Links, times, R values and sequences are then checked in turn, all adding to
 * one Problems object and changing no node. The list must hold the leaves first, then the internal
 * nodes by rising time, with the root last.
 */
#include "tree/check.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

namespace {

class Problems {
public:
    template <typename... Parts>
    void add(const Parts&... parts) {
        std::ostringstream line;
        (line << ... << parts);
        list_.push_back(line.str());
    }
    // Moves the list out, so it is called once, at the end.
    std::vector<std::string> take() { return std::move(list_); }

private:
    std::vector<std::string> list_;
};

// The tolerance is relative to `scale`, and a NaN on either side counts as a difference. A
// tolerance of 0 asks for exact equality.
bool sameLength(double actual, double expected, double scale, double tolerance) {
    return std::abs(actual - expected) <= tolerance * scale;
}

void checkLinks(const std::vector<treeNode*>& nodes, int leaves, Problems& problems) {
    const int size = static_cast<int>(nodes.size());
    for (int k = 0; k < size; ++k) {
        const treeNode* v = nodes[k];
        if (v->id != k + 1) problems.add("position ", k, ": id ", v->id, ", expected ", k + 1);
        const bool hasChildren = v->child1 || v->child2;
        if (k < leaves) {
            if (hasChildren)
                problems.add("node ", v->id, ": a leaf position holds a node with children");
            // The child checks below are for internal nodes only.
            continue;
        }
        if (!v->child1 || !v->child2) {
            problems.add("node ", v->id, ": internal node without two children");
            continue;
        }
        for (const treeNode* c : {v->child1, v->child2}) {
            if (c->parent != v)
                problems.add("node ", c->id, ": parent pointer does not point back to node ",
                             v->id);
            // The range is tested before the id serves as an index. Comparing pointers also
            // catches a different node that carries the same id.
            if (c->id < 1 || c->id > size || nodes[c->id - 1] != c)
                problems.add("node ", v->id, ": child ", c->id, " is not in the list at its id");
        }
    }
    // Stops before the last entry, which is the root and is checked on its own below.
    for (int k = 0; k + 1 < size; ++k) {
        const treeNode* v = nodes[k];
        if (!v->parent) {
            problems.add("node ", v->id, ": no parent, but only the last entry may be the root");
        } else if (v->parent->child1 != v && v->parent->child2 != v) {
            // The link is tested from the child's side too, since a node can name a parent that
            // has two other children.
            problems.add("node ", v->id, ": not a child of its parent ", v->parent->id);
        }
    }
    if (nodes.back()->parent)
        problems.add("node ", nodes.back()->id,
                     ": the last entry has a parent, so it is not the root");
}

void checkTimes(const std::vector<treeNode*>& nodes, int leaves, double tolerance,
                Problems& problems) {
    const int size = static_cast<int>(nodes.size());
    for (int k = 0; k < size; ++k) {
        const treeNode* v = nodes[k];
        if (k < leaves) {
            if (v->time != 0) problems.add("node ", v->id, ": leaf time ", v->time, ", expected 0");
        } else {
            // Negated so that a NaN time is reported as well.
            if (!(v->time > 0))
                problems.add("node ", v->id, ": internal time ", v->time, " is not positive");
            // The first internal node follows a leaf, so it is not compared. Equal neighbours pass
            // here, but a parent must be strictly older than its child.
            if (k > leaves && v->time < nodes[k - 1]->time)
                problems.add("node ", v->id, ": time ", v->time, " is below the time ",
                             nodes[k - 1]->time, " of the entry before it");
            for (const treeNode* c : {v->child1, v->child2}) {
                // A child may still be null here, as checkLinks reports a missing one and carries
                // on.
                if (c && !(v->time > c->time))
                    problems.add("node ", v->id, ": time ", v->time, " is not older than child ",
                                 c->id, " at ", c->time);
            }
        }
        if (const treeNode* p = v->parent) {
            const double expected = p->time - v->time;
            // The rounding error of the difference grows with the times, not with the branch. For
            // times 1000 and 999.5 and a tolerance of 1e-9, the branch may be off by 1e-6.
            const double scale = std::max(std::abs(p->time), std::abs(v->time));
            if (!sameLength(v->branchLength, expected, scale, tolerance))
                problems.add("node ", v->id, ": branch length ", v->branchLength,
                             ", expected parent time minus time ", expected);
        }
    }
}

// The member pointers let one function check both sides. `leafZ` is the z value that each leaf
// must have.
struct Side {
    const char* name;
    int treeNode::*z;
    int treeNode::*r;
    bool hasMarkers;
    int leafZ;
};

void checkRValues(const std::vector<treeNode*>& nodes, int leaves, const Side& side,
                  Problems& problems) {
    const int size = static_cast<int>(nodes.size());
    for (int k = 0; k < size; ++k) {
        const treeNode* v = nodes[k];
        const int z = v->*side.z;
        const int r = v->*side.r;
        if (k < leaves && z != side.leafZ)
            problems.add("node ", v->id, ": leaf ", side.name, " z ", z, ", expected ", side.leafZ);
        if (v->child1 && v->child2) {
            // What a node has to carry is set by the child whose R value reaches furthest.
            const int expected = std::max(v->child1->*side.r, v->child2->*side.r);
            if (z != expected)
                problems.add("node ", v->id, ": ", side.name, " z ", z,
                             ", expected the children's largest R ", expected);
        }
        if (!v->parent) {
            if (r != 0)
                problems.add("node ", v->id, ": root ", side.name, " R ", r, ", expected 0");
        } else if (side.hasMarkers && (r < 1 || r > z)) {
            problems.add("node ", v->id, ": ", side.name, " R ", r, " outside 1..", z);
        }
    }
}

// Left indices f-zLeft+2..f and right indices g..g+zRight-2 are carried; the
// rest of each side is '-'. A marker at the focal point lies between f and g.
void checkSequences(const std::vector<treeNode*>& nodes, int leaves, int f, int g, int length,
                    Problems& problems) {
    const int size = static_cast<int>(nodes.size());
    for (int k = 0; k < size; ++k) {
        const treeNode* v = nodes[k];
        if (static_cast<int>(v->seq.size()) != length) {
            problems.add("node ", v->id, ": sequence length ", v->seq.size(), ", expected ",
                         length);
            // The marker loop indexes up to `length`, so a sequence of another size is not
            // entered.
            continue;
        }
        // Leaves hold their sequences in full, so the '-' rule does not apply to them.
        if (k < leaves) continue;
        for (int j = 0; j < length; ++j) {
            bool carried;
            if (j <= f)
                carried = j >= f - v->zLeft + 2;
            else if (j >= g)
                carried = j <= g + v->zRight - 2;
            else
                continue;
            const char c = v->seq[j];
            if (carried && c != '0' && c != '1')
                problems.add("node ", v->id, ": marker ", j, " is carried but holds '", c, "'");
            if (!carried && c != '-')
                problems.add("node ", v->id, ": marker ", j, " is not carried but holds '", c, "'");
        }
    }
}

}  // namespace

std::vector<std::string> checkTree(const std::vector<treeNode*>& nodes,
                                   const std::vector<int>& flankMarkers, double branchTolerance) {
    Problems problems;
    const int size = static_cast<int>(nodes.size());
    // n leaves need n - 1 joins, so a full binary tree has 2n - 1 nodes.
    if (size == 0 || size % 2 == 0) {
        problems.add("the list has ", size, " entries; a tree has an odd number");
        return problems.take();
    }
    if (flankMarkers.size() != 2) {
        problems.add("flankMarkers has ", flankMarkers.size(), " entries, expected 2");
        return problems.take();
    }
    // Every empty position is reported before the check gives up, since the passes below
    // dereference each entry.
    bool complete = true;
    for (int k = 0; k < size; ++k) {
        if (!nodes[k]) {
            problems.add("position ", k, ": no node");
            complete = false;
        }
    }
    if (!complete) return problems.take();

    // Seven entries mean four leaves, in positions 0 to 3.
    const int leaves = (size + 1) / 2;
    const int f = flankMarkers[0];
    const int g = flankMarkers[1];
    // The first leaf sets the length that all other sequences are measured against.
    const int length = static_cast<int>(nodes[0]->seq.size());

    checkLinks(nodes, leaves, problems);
    checkTimes(nodes, leaves, branchTolerance, problems);
    // The leaf values follow the same rule as computeLeafR in the builder: f = 4 gives 6, and a
    // side without markers gives 0.
    const Side left{"left", &treeNode::zLeft, &treeNode::rLeft, f != -1, f == -1 ? 0 : f + 2};
    const Side right{"right", &treeNode::zRight, &treeNode::rRight, g != length,
                     g == length ? 0 : length - g + 1};
    checkRValues(nodes, leaves, left, problems);
    checkRValues(nodes, leaves, right, problems);
    checkSequences(nodes, leaves, f, g, length, problems);
    return problems.take();
}

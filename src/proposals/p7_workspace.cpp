/*
 * Keeps tables, node marks and saved node records usable from one move to the next without
 * clearing them. prepare builds the layout and factors, and bindNodes then ties the exponential
 * table to that layout. Node sets and the journal both work by stamps: an id counts as present
 * when its stamp equals the current counter, so emptying is one counter step. The journal copies
 * records before they are altered, and exchange swaps them back.
 */
#include "proposals/p7_workspace.h"

#include <algorithm>
#include <string>
#include <utility>

void P7Workspace::prepare(const std::vector<int>& flankMarkers,
                          const std::vector<double>& locations, int focalPoint,
                          const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs,
                          int markers) {
    // The containers are compared by address, so contents edited in place do not trigger a
    // rebuild.
    const Sources sources{&flankMarkers, &locations, focalPoint, &alleleFreqs, &haploFreqs,
                          markers};
    if (prepared_ && sources == sources_) return;
    // Forgetting the binding makes the next bindNodes bind the exponentials to the new layout even
    // when the nodes are the same.
    boundLayout_ = nullptr;
    layout = getMarkerLayout(flankMarkers, locations, focalPoint);
    factors = getSequenceFactors(flankMarkers, alleleFreqs, haploFreqs, markers);
    sources_ = sources;
    prepared_ = true;
}

void P7Workspace::bindNodes(const std::vector<treeNode*>& nodes) {
    // The same nodes in the same order as at the last call: the table serves
    // them already (it keeps nodes by pointer, whatever their order).
    if (layout.exps != &exps || boundLayout_ != &layout || nodes != boundNodes_) {
        exps.bind(layout, nodes);
        boundNodes_.assign(nodes.begin(), nodes.end());
        boundLayout_ = &layout;
    }
    layout.exps = &exps;
}

P7Workspace::NodeSet P7Workspace::newSet(int slot, std::size_t nodes) {
    std::vector<unsigned>& marks = marks_[slot];
    // New marks are 0, a stamp no set carries, so added ids start outside the set.
    if (marks.size() < nodes + 1) marks.resize(nodes + 1, 0);
    // After 2^32 sets the stamps would meet old marks again: start afresh.
    if (++stamps_[slot] == 0) {
        std::fill(marks.begin(), marks.end(), 0u);
        stamps_[slot] = 1;
    }
    return NodeSet(&marks, stamps_[slot]);
}

void NodeJournal::clear() {
    size_ = 0;
    if (++clock_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0u);
        clock_ = 1;
    }
}

// The pointer lasts until a later keep makes records_ grow.
const treeNode* NodeJournal::recordOf(const treeNode* x) const {
    const std::size_t id = static_cast<std::size_t>(x->id);
    if (id >= stamp_.size() || stamp_[id] != clock_) return nullptr;
    return &records_[at_[id]];
}

void NodeJournal::keep(treeNode* x) {
    if (!x) return;
    const std::size_t id = static_cast<std::size_t>(x->id);
    if (id >= stamp_.size()) {
        stamp_.resize(id + 1, 0);
        at_.resize(id + 1, 0);
    }
    // The first copy in a round stands; copying again would replace the old values with changed
    // ones.
    if (stamp_[id] == clock_) return;
    stamp_[id] = clock_;
    at_[id] = size_;
    if (size_ == nodes_.size()) {
        nodes_.push_back(x);
        records_.push_back(*x);
    } else {
        nodes_[size_] = x;
        records_[size_] = *x;
    }
    ++size_;
}

// The moved node must have a parent; nodes reached twice are kept once.
void NodeJournal::keepRegraft(treeNode* moved, treeNode* target) {
    treeNode* p = moved->parent;
    keep(moved);
    keep(p);
    keep(siblingOf(moved));
    keep(p->parent);
    keep(target);
    if (target) keep(target->parent);
}

namespace {
// std::swap of two records without the three moves of a string: equal
// lengths exchange their characters in place.
void exchangeRecords(treeNode& x, treeNode& y) {
    struct Fields {
        int zLeft, zRight, rLeft, rRight, id;
        double branchLength, time;
        std::string seq;
        treeNode *child1, *child2, *parent;
    };
    // A field added to treeNode usually changes its size and stops the build here, before exchange
    // could silently miss it.
    static_assert(sizeof(Fields) == sizeof(treeNode), "every field of a record is exchanged");
    std::swap(x.zLeft, y.zLeft);
    std::swap(x.zRight, y.zRight);
    std::swap(x.rLeft, y.rLeft);
    std::swap(x.rRight, y.rRight);
    std::swap(x.id, y.id);
    std::swap(x.branchLength, y.branchLength);
    std::swap(x.time, y.time);
    std::swap(x.child1, y.child1);
    std::swap(x.child2, y.child2);
    std::swap(x.parent, y.parent);
    if (x.seq.size() == y.seq.size())
        std::swap_ranges(x.seq.begin(), x.seq.end(), y.seq.begin());
    else
        x.seq.swap(y.seq);
}
}  // namespace

void NodeJournal::exchange() {
    for (std::size_t k = 0; k < size_; ++k) exchangeRecords(*nodes_[k], records_[k]);
}

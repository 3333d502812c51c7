#include "proposals/p7_workspace.h"

#include <algorithm>

void P7Workspace::prepare(const std::vector<int>& flankMarkers,
                          const std::vector<double>& locations, int focalPoint,
                          const FreqTable& alleleFreqs, const FreqTable& haploFreqs,
                          int markers) {
    layout = getMarkerLayout(flankMarkers, locations, focalPoint);
    factors = getSequenceFactors(flankMarkers, alleleFreqs, haploFreqs, markers);
}

void P7Workspace::bindNodes(const std::vector<treeNode*>& nodes) {
    exps.bind(layout, nodes);
    layout.exps = &exps;
}

P7Workspace::NodeSet P7Workspace::newSet(int slot, std::size_t nodes) {
    std::vector<unsigned>& marks = marks_[slot];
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

void NodeJournal::keepRegraft(treeNode* moved, treeNode* target) {
    treeNode* p = moved->parent;
    keep(moved);
    keep(p);
    keep(siblingOf(moved));
    keep(p->parent);
    keep(target);
    if (target) keep(target->parent);
}

void NodeJournal::exchange() {
    for (std::size_t k = 0; k < size_; ++k) std::swap(*nodes_[k], records_[k]);
}

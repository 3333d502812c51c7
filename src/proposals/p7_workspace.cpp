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

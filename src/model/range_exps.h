// A store of the exponentials of R-value distributions that the local
// update keeps from sweep to sweep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/probability.h"
#include "tree/node.h"

// exp(-x d_k) for the markers k of each side of a node's branch (x = rho
// times half the branch), kept per node for its two most recent x: from one
// local sweep to the next, a node whose branch did not change has its R
// values scored again at the same x, whether its parent's last move was
// taken (the proposed x) or not (the one before); and two leaves under one
// parent share a branch length, so the second copies the first's values. A
// value read is always exp's own for that x.
class RangeExpTable {
public:
    // Serves the nodes of `nodes` with these distances; keeps what it holds
    // for nodes it already served with the same distances.
    void bind(const MarkerLayout& layout, const std::vector<treeNode*>& nodes);
    // exp(-x d_k) for k = a..b (within the side's distances) at index k of
    // the returned row; null for a node the table does not serve.
    const double* row(const treeNode* node, bool left, double x, int a, int b);

private:
    struct Slot {
        std::uint64_t bits = 0;
        int lo[2] = {1, 1};  // computed k: lo..hi per side, empty when hi < lo
        int hi[2] = {0, 0};
    };
    struct Entry {
        const treeNode* node = nullptr;
        Slot slots[2];
        int recent = 0;  // the slot read last
    };
    int find(const treeNode* node) const;
    std::vector<double> left_, right_;
    std::size_t width_ = 0;  // left_.size() + right_.size(): one slot's values
    std::vector<Entry> entries_;
    std::vector<int> places_;  // open addressing by pointer: entry + 1, 0 free
    int shift_ = 64;
    std::vector<double> values_;
    // The slot read last, which the sibling of a leaf often asks for next.
    int lastEntry_ = -1;
    int lastSlot_ = 0;
};

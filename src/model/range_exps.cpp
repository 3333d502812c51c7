/*
 * Keeps values of exp(-x d_k) in one flat array, two slots per tree node, so that asking again at
 * the same x costs a lookup. Binding sets the distances, sizes the array and builds a hash index
 * from node pointer to entry; until then a request yields null. A request finds the node's entry,
 * picks or evicts a slot by the bits of x, and extends that slot's computed run, copying from the
 * slot read last where the two overlap.
 */
#include "model/range_exps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Linear probing from the top bits of the product. The index has at least twice as many places as
// nodes, so a free place ends the search for an unknown pointer.
int RangeExpTable::find(const treeNode* node) const {
    if (places_.empty()) return -1;
    const std::size_t mask = places_.size() - 1;
    std::size_t i = static_cast<std::size_t>(
        (reinterpret_cast<std::uintptr_t>(node) * 0x9E3779B97F4A7C15ULL) >> shift_);
    for (;; i = (i + 1) & mask) {
        const int e = places_[i];
        if (e == 0) return -1;
        if (entries_[static_cast<std::size_t>(e - 1)].node == node) return e - 1;
    }
}

void RangeExpTable::bind(const MarkerLayout& layout, const std::vector<treeNode*>& nodes) {
    lastEntry_ = -1;
    bool same = left_ == layout.leftDistances && right_ == layout.rightDistances &&
                entries_.size() == nodes.size();
    for (std::size_t k = 0; same && k < nodes.size(); ++k) same = find(nodes[k]) >= 0;
    if (same) return;
    left_ = layout.leftDistances;
    right_ = layout.rightDistances;
    width_ = left_.size() + right_.size();
    // Past this size the table would cost more memory than its exponentials
    // are worth: it serves no node, and each one is computed where needed.
    constexpr std::size_t kMaxValues = std::size_t{1} << 23;  // 64 MiB
    if (nodes.size() * 2 * width_ > kMaxValues) {
        places_.clear();
        entries_.clear();
        values_.clear();
        values_.shrink_to_fit();
        return;
    }
    std::size_t size = 16;
    while (size < 2 * nodes.size()) size *= 2;
    // The shift keeps log2(size) top bits: size 16 gives shift 60 and places 0..15.
    shift_ = 64;
    for (std::size_t s = size; s > 1; s /= 2) --shift_;
    places_.assign(size, 0);
    entries_.assign(nodes.size(), Entry{});
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        entries_[k].node = nodes[k];
        std::size_t i = static_cast<std::size_t>(
            (reinterpret_cast<std::uintptr_t>(nodes[k]) * 0x9E3779B97F4A7C15ULL) >> shift_);
        while (places_[i] != 0) i = (i + 1) & (size - 1);
        places_[i] = static_cast<int>(k) + 1;
    }
    // Laid out by entry, slot, then side. With 3 left and 4 right distances, entry 2, slot 1,
    // right side starts at (2 * 2 + 1) * 7 + 3 = 38.
    values_.assign(nodes.size() * 2 * width_, 0.0);
}

// The returned pointer reaches into the table: a later request for this node at another x may
// overwrite the row, and a rebuild in bind invalidates it.
const double* RangeExpTable::row(const treeNode* node, bool left, double x, int a, int b) {
    const int e = find(node);
    if (e < 0) return nullptr;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    Entry& entry = entries_[static_cast<std::size_t>(e)];
    const int side = left ? 0 : 1;
    auto valuesOf = [&](int entryIndex, int slot) {
        return values_.data() + (static_cast<std::size_t>(entryIndex) * 2 + slot) * width_ +
               (left ? 0 : left_.size());
    };
    // Most calls find their values computed already.
    for (int t : {entry.recent, 1 - entry.recent}) {
        const Slot& slot = entry.slots[t];
        if (slot.bits == bits && slot.lo[side] <= a && b <= slot.hi[side]) {
            entry.recent = t;
            lastEntry_ = e;
            lastSlot_ = t;
            return valuesOf(e, t);
        }
    }
    int s = entry.slots[entry.recent].bits == bits ? entry.recent : 1 - entry.recent;
    if (entry.slots[s].bits != bits) {
        // The slot read less recently gives way.
        s = 1 - entry.recent;
        // The reset empties both sides, since the old x's values are void on the left and the
        // right alike.
        entry.slots[s] = Slot{};
        entry.slots[s].bits = bits;
    }
    entry.recent = s;
    double* values = valuesOf(e, s);
    const std::vector<double>& d = left ? left_ : right_;
    // The slot read last, when it holds the same x on this side.
    const Slot* other = nullptr;
    const double* otherValues = nullptr;
    if (lastEntry_ >= 0 && lastEntry_ != e) {
        const Slot& o = entries_[static_cast<std::size_t>(lastEntry_)].slots[lastSlot_];
        if (o.bits == bits && o.lo[side] <= o.hi[side]) {
            other = &o;
            otherValues = valuesOf(lastEntry_, lastSlot_);
        }
    }
    lastEntry_ = e;
    lastSlot_ = s;
    auto compute = [values, dk = d.data(), minusX = -x](int from, int to) {
        // Two values a step: 2..5 is covered by k = 2 and 4, while 2..4 leaves index 4 to the line
        // after the loop.
        for (int k = from; k < to; k += 2) {
            values[k] = std::exp(minusX * dk[k]);
            values[k + 1] = std::exp(minusX * dk[k + 1]);
        }
        if ((to - from) % 2 == 0 && from <= to) values[to] = std::exp(minusX * dk[to]);
    };
    auto fill = [&](int from, int to) {
        if (!other) return compute(from, to);
        const int copyFrom = std::max(from, other->lo[side]);
        const int copyTo = std::min(to, other->hi[side]);
        if (copyFrom > copyTo) return compute(from, to);
        // Asked for 3..10 with 5..8 held by the other slot, this computes 3..4, copies 5..8 and
        // computes 9..10.
        compute(from, copyFrom - 1);
        std::copy(otherValues + copyFrom, otherValues + copyTo + 1, values + copyFrom);
        compute(copyTo + 1, to);
    };
    int& lo = entry.slots[s].lo[side];
    int& hi = entry.slots[s].hi[side];
    // A run 4..6 asked for 9..10 fills 7..10 and becomes 4..10.
    if (hi < lo) {
        fill(a, b);
        lo = a;
        hi = b;
    } else {
        // The computed run stays one piece: a gap between it and the asked
        // range is filled too.
        if (a < lo) fill(a, lo - 1), lo = a;
        if (b > hi) fill(hi + 1, b), hi = b;
    }
    return values;
}

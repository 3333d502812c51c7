// The checked reads that the model's terms share: a node's side, its
// markers' distances and alleles, the frequency tables' entries, and small
// tables of logarithms and exponentials. For the model's own files only.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/probability.h"

namespace modelterms {

// The per-side view of a node and of the marker layout. Marker number k of a
// side (counted outward from the focal point, k >= 1) sits at index
// flank - k + 1 on the left and flank + k - 1 on the right.
struct Side {
    bool left;
    int r;
    int z;
    int flank;
};

inline Side sideOf(bool left, const treeNode* node, const std::vector<int>& flankMarkers) {
    if (left) return {true, node->rLeft, node->zLeft, flankMarkers[0]};
    return {false, node->rRight, node->zRight, flankMarkers[1]};
}

inline Side sideOf(std::string_view side, const treeNode* node, const std::vector<int>& flankMarkers) {
    return sideOf(side == "left", node, flankMarkers);
}

inline const char* sideName(const Side& s) { return s.left ? "left" : "right"; }

// Only a malformed node (or tables that do not match the data) gets here, so
// the message may be built at leisure.
[[noreturn]] inline void markerOutOfRange(const treeNode* node, const Side& s, int k) {
    std::ostringstream msg;
    msg << "ERROR: node " << node->id << " has " << sideName(s) << " R value " << s.r
        << " and z value " << s.z << ", which need " << sideName(s) << " marker number " << k
        << ", outside the markers of that side";
    fail(msg.str());
}

[[noreturn]] inline void indexOutOfRange(const treeNode* node, const Side& s, int j) {
    std::ostringstream msg;
    msg << "ERROR: marker index " << j << " is outside the sequence or the frequency tables"
        << " for node " << node->id << " (" << sideName(s) << " R value " << s.r << ", z value "
        << s.z << ")";
    fail(msg.str());
}

[[noreturn]] inline void invalidAllele(const treeNode* node, int j) {
    std::ostringstream msg;
    msg << "ERROR: node " << node->id << " has '" << node->seq[static_cast<std::size_t>(j)]
        << "' at marker index " << j << "; a population frequency needs '0' or '1' there";
    fail(msg.str());
}

// d_k: distance of marker number k from the focal point, truncated toward
// zero. std::trunc keeps the integer value without risking int overflow.
inline double distance(const treeNode* node, const Side& s, int k, const std::vector<double>& locations,
                int focalPoint) {
    if (k == 0) return 0;
    const long index =
        s.left ? static_cast<long>(s.flank) - k + 1 : static_cast<long>(s.flank) + k - 1;
    if (k < 0 || index < 0 || index >= static_cast<long>(locations.size())) {
        markerOutOfRange(node, s, k);
    }
    return std::trunc(std::abs(locations[static_cast<std::size_t>(index)] - focalPoint));
}

inline bool inRange(int j, std::size_t size) { return j >= 0 && static_cast<std::size_t>(j) < size; }

inline int alleleAt(const treeNode* node, int j) {
    return node->seq[static_cast<std::size_t>(j)] == '0' ? 0 : 1;
}

// The strict reading used where a two-marker window is looked up.
inline int strictAlleleAt(const treeNode* node, int j) {
    const char c = node->seq[static_cast<std::size_t>(j)];
    if (c == '0') return 0;
    if (c == '1') return 1;
    invalidAllele(node, j);
}

inline double freq(const FreqTable& table, int row, int column, const treeNode* node, const Side& s,
            int j) {
    if (!inRange(row, table.size())) indexOutOfRange(node, s, j);
    const std::vector<double>& entry = table[static_cast<std::size_t>(row)];
    if (!inRange(column, entry.size())) indexOutOfRange(node, s, j);
    return entry[static_cast<std::size_t>(column)];
}

inline const AlleleFreqs kNoAlleles;
inline const HaploFreqs kNoPairs;

inline Side sideOf(const SideTerms& t) { return {t.left, t.r, t.z, t.flank}; }

// d_0 = 0 and the run of valid marker numbers from 1 on.
inline std::vector<double> sideDistances(bool left, const std::vector<int>& flankMarkers,
                                  const std::vector<double>& locations, int focalPoint) {
    const Side s{left, 0, 0, flankMarkers[left ? 0 : 1]};
    std::vector<double> d{0};
    for (long index = s.flank; index >= 0 && index < static_cast<long>(locations.size());
         index += left ? -1 : 1) {
        d.push_back(std::trunc(std::abs(locations[static_cast<std::size_t>(index)] - focalPoint)));
    }
    return d;
}

// The table's value, or the checked computation (and its error) outside it.
inline double layoutDistance(const treeNode* node, const Side& s, int k, const MarkerLayout& layout) {
    const std::vector<double>& d = s.left ? layout.leftDistances : layout.rightDistances;
    if (k >= 0 && static_cast<std::size_t>(k) < d.size()) return d[static_cast<std::size_t>(k)];
    return distance(node, s, k, *layout.locations, layout.focalPoint);
}

// ln(k(k - 1) / 2) for k lineages, grown as larger trees come along; the
// values are log's own, so sums do not change.
inline double logRate(long k) {
    thread_local std::vector<double> table;
    if (static_cast<std::size_t>(k) >= table.size()) {
        const std::size_t size = std::max<std::size_t>(static_cast<std::size_t>(k) + 1,
                                                       2 * table.size());
        table.reserve(size);
        for (long m = static_cast<long>(table.size()); m < static_cast<long>(size); ++m)
            table.push_back(std::log(static_cast<double>(m * (m - 1) / 2)));
    }
    return table[static_cast<std::size_t>(k)];
}

// The sampler asks for the same few exponentials over and over (one branch's
// mutation decay for every marker it carries, neighbouring recombination
// distances), so a small table of recent results saves most exp calls. The
// value returned is exp's own, so results do not change.
struct ExpEntry {
    std::uint64_t bits;
    double value;
};

// Slots start as exp(NaN) = NaN, so an unused slot still answers correctly.
inline std::array<ExpEntry, 256> emptyExpTable() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ExpEntry empty{0, nan};
    std::memcpy(&empty.bits, &nan, sizeof nan);
    std::array<ExpEntry, 256> table;
    table.fill(empty);
    return table;
}

inline double cachedExp(double x) {
    thread_local std::array<ExpEntry, 256> table = emptyExpTable();
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    ExpEntry& e = table[static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 56)];
    if (e.bits != bits) {
        e.bits = bits;
        e.value = std::exp(x);
    }
    return e.value;
}

}  // namespace modelterms

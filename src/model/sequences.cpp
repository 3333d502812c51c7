// The probabilities of the sequences given theta, the R values and the
// population frequencies.
#include "model/probability.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/error.h"
#include "model/range_exps.h"
#include "model/terms.h"

using namespace modelterms;

SideTerms getSideTerms(bool left, const treeNode* node, const std::vector<int>& flankMarkers,
                       const SideTerms& otherSide) {
    SideTerms t;
    t.left = left;
    t.root = node->parent == nullptr;
    t.r = left ? node->rLeft : node->rRight;
    t.z = left ? node->zLeft : node->zRight;
    t.flank = flankMarkers[left ? 0 : 1];
    // The root has no break: its material starts at the flanking marker.
    t.firstBeyond = t.root ? t.flank : (left ? t.flank - t.r + 1 : t.flank + t.r - 1);
    t.same = otherSide.same;
    t.differ = otherSide.differ;
    return t;
}

SideTerms getSideTerms(bool left, const treeNode* node, double theta,
                       const std::vector<int>& flankMarkers) {
    SideTerms branch;
    if (node->parent) {
        const double e = cachedExp(-theta * node->branchLength / 2);
        branch.same = (1 + e) / 2;
        branch.differ = (1 - e) / 2;
    }
    return getSideTerms(left, node, flankMarkers, branch);
}

namespace {
// probSij's cases for side `s` of a node (root or not); `branch` gives the
// branch's mutation factors {same, differ}, asked for only where the allele
// is passed down.
template <typename Branch>
double probSijWith(const Side& s, bool root, const treeNode* node, int j,
                   const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs, Branch branch) {
    const std::string& seq = node->seq;
    if (!inRange(j, seq.size())) indexOutOfRange(node, s, j);
    const bool passedDown = !root && (s.left ? j >= s.flank - s.r + 2 : j <= s.flank + s.r - 2);
    if (passedDown) {
        const std::string& above = node->parent->seq;
        if (!inRange(j, above.size())) indexOutOfRange(node, s, j);
        const auto [same, differ] = branch();
        return seq[static_cast<std::size_t>(j)] == above[static_cast<std::size_t>(j)] ? same
                                                                                       : differ;
    }
    // The root has no break: its material starts at the flanking marker.
    const int firstBeyond = root ? s.flank : (s.left ? s.flank - s.r + 1 : s.flank + s.r - 1);
    if (j == firstBeyond) return freq(alleleFreqs, j, alleleAt(node, j), node, s, j);

    // Further out: the window of marker j and its neighbour nearer the focal
    // point, marker lo first as in the haplotype table.
    const int lo = s.left ? j : j - 1;
    const int hi = lo + 1;
    if (!inRange(lo, seq.size()) || !inRange(hi, seq.size())) indexOutOfRange(node, s, j);
    const int aLo = strictAlleleAt(node, lo);
    const int aHi = strictAlleleAt(node, hi);
    const int inner = s.left ? hi : lo;
    const int aInner = s.left ? aHi : aLo;
    return freq(haploFreqs, lo, 2 * aLo + aHi, node, s, j) /
           freq(alleleFreqs, inner, aInner, node, s, j);
}
}  // namespace

double probSij(const SideTerms& t, const treeNode* node, int j, const AlleleFreqs& alleleFreqs,
               const HaploFreqs& haploFreqs) {
    return probSijWith(sideOf(t), t.root, node, j, alleleFreqs, haploFreqs,
                       [&] { return std::pair<double, double>{t.same, t.differ}; });
}

double probSij(std::string_view side, const treeNode* node, int j, double theta,
               const std::vector<int>& flankMarkers, const AlleleFreqs& alleleFreqs,
               const HaploFreqs& haploFreqs) {
    return probSijWith(sideOf(side, node, flankMarkers), node->parent == nullptr, node, j,
                       alleleFreqs, haploFreqs, [&] {
                           const double e = cachedExp(-theta * node->branchLength / 2);
                           return std::pair<double, double>{(1 + e) / 2, (1 - e) / 2};
                       });
}

namespace {
// The product of probSij over the markers of each side out to the given
// reach (a z or an R value), nearest the focal point first.
double probSiUpTo(const treeNode* node, const SideTerms& left, const SideTerms& right,
                  int leftReach, int rightReach, const AlleleFreqs& alleleFreqs,
                  const HaploFreqs& haploFreqs) {
    const int f = left.flank;
    const int g = right.flank;
    double p = 1;
    for (int j = f; j >= f - leftReach + 2; --j) p *= probSij(left, node, j, alleleFreqs, haploFreqs);
    for (int j = g; j <= g + rightReach - 2; ++j)
        p *= probSij(right, node, j, alleleFreqs, haploFreqs);
    return p;
}
}  // namespace

double probSi(const treeNode* node, double theta, const std::vector<int>& flankMarkers,
              const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs) {
    const SideTerms left = getSideTerms(true, node, theta, flankMarkers);
    return probSiUpTo(node, left, getSideTerms(false, node, flankMarkers, left), node->zLeft,
                      node->zRight,
                      alleleFreqs, haploFreqs);
}

namespace {
// The product of probSiUpTo over one side without its checks, which the
// caller has made for the whole node: every index of the side's reach lies
// in the sequences. False when a marker needs the checked path (a character
// that a frequency cannot be read for, a window leaving the sequence).
// Markers are taken in the same order as probSiUpTo takes them, so the
// product is the same to the last bit.
template <bool Left>
bool sideProduct(const treeNode* node, const SideTerms& t, int reach,
                 const SequenceFactors* factors, double& product) {
    constexpr int step = Left ? -1 : 1;
    // Is marker index a no further out from the focal point than b?
    auto within = [](int a, int b) { return Left ? a >= b : a <= b; };
    const char* seq = node->seq.data();
    const int size = static_cast<int>(node->seq.size());
    const int f = t.flank;
    // Marker indices run from f outward to `last`.
    const int last = Left ? f - reach + 2 : f + reach - 2;
    if (!within(f, last)) return true;
    if (std::min(f, last) < 0 || std::max(f, last) >= size) return false;
    // A local product, which the compiler can keep in a register.
    double p = product;

    int j = f;
    if (!t.root) {
        const char* above = node->parent->seq.data();
        const int passedTo = Left ? f - t.r + 2 : f + t.r - 2;
        const int stop = Left ? std::max(last, passedTo) : std::min(last, passedTo);
        // Eight markers at a time where all eight alleles match the parent's:
        // eight factors `same` in a row, the product formed as marker by
        // marker.
        auto block = [](const char* x) {
            std::uint64_t b;
            std::memcpy(&b, x, sizeof b);
            return b;
        };
        for (; within(j + 7 * step, stop); j += 8 * step) {
            const int low = Left ? j - 7 : j;
            if (block(seq + low) == block(above + low)) {
                for (int m = 0; m < 8; ++m) p *= t.same;
            } else {
                for (int m = 0; m < 8; ++m, j += step) p *= seq[j] == above[j] ? t.same : t.differ;
                j -= 8 * step;
            }
        }
        for (; within(j, stop); j += step) p *= seq[j] == above[j] ? t.same : t.differ;
    }
    if (!within(j, last)) {
        product = p;
        return true;
    }
    if (!factors) return false;
    if (j == t.firstBeyond) {
        p *= factors->allele[static_cast<std::size_t>(j)][seq[j] == '0' ? 0 : 1];
        j += step;
    }
    for (; within(j, last); j += step) {
        const int inner = j - step;
        if (inner < 0 || inner >= size) return false;
        const char a = seq[j];
        const char b = seq[inner];
        if ((a != '0' && a != '1') || (b != '0' && b != '1')) return false;
        const int ia = a - '0';
        const int ib = b - '0';
        p *= Left ? factors->outLeft[static_cast<std::size_t>(j)][2 * ia + ib]
                  : factors->outRight[static_cast<std::size_t>(j)][2 * ib + ia];
    }
    product = p;
    return true;
}

bool sequencesFit(const treeNode* node, int markers) {
    return static_cast<int>(node->seq.size()) == markers &&
           (!node->parent || static_cast<int>(node->parent->seq.size()) == markers);
}
}  // namespace

SequenceFactors getSequenceFactors(const std::vector<int>& flankMarkers,
                                   const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs,
                                   int markers) {
    SequenceFactors f;
    f.flankMarkers = &flankMarkers;
    f.alleleFreqs = &alleleFreqs;
    f.haploFreqs = &haploFreqs;
    if (markers < 0) return f;
    const std::size_t L = static_cast<std::size_t>(markers);
    bool covered = alleleFreqs.size() >= L && haploFreqs.size() + 1 >= L;
    for (std::size_t j = 0; covered && j < L; ++j) {
        covered = alleleFreqs[j].size() >= 2 && (j + 1 == L || haploFreqs[j].size() >= 4);
    }
    if (!covered) return f;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    f.allele.resize(L);
    f.outLeft.assign(L, {nan, nan, nan, nan});
    f.outRight.assign(L, {nan, nan, nan, nan});
    for (std::size_t j = 0; j < L; ++j) {
        f.allele[j] = {alleleFreqs[j][0], alleleFreqs[j][1]};
        for (int k = 0; k < 4; ++k) {
            if (j + 1 < L) f.outLeft[j][k] = haploFreqs[j][k] / alleleFreqs[j + 1][k & 1];
            if (j >= 1) f.outRight[j][k] = haploFreqs[j - 1][k] / alleleFreqs[j - 1][k >> 1];
        }
    }
    f.markers = markers;
    return f;
}

double probSi(const treeNode* node, double theta, const SequenceFactors& factors) {
    const SideTerms left = getSideTerms(true, node, theta, *factors.flankMarkers);
    return probSi(node, left, getSideTerms(false, node, *factors.flankMarkers, left), factors);
}

double probSi(const treeNode* node, const SideTerms& left, const SideTerms& right,
              const SequenceFactors& factors) {
    double p = 1;
    if (factors.markers >= 0 && sequencesFit(node, factors.markers) &&
        sideProduct<true>(node, left, node->zLeft, &factors, p) &&
        sideProduct<false>(node, right, node->zRight, &factors, p))
        return p;
    return probSiUpTo(node, left, right, node->zLeft, node->zRight, *factors.alleleFreqs,
                      *factors.haploFreqs);
}

// Out to the R values every allele is passed down the branch, so no frequency
// table is read.
double probSiNoHap(const treeNode* node, double theta, const std::vector<int>& flankMarkers) {
    const SideTerms left = getSideTerms(true, node, theta, flankMarkers);
    const SideTerms right = getSideTerms(false, node, flankMarkers, left);
    double p = 1;
    const int markers = static_cast<int>(node->seq.size());
    if (sequencesFit(node, markers) && sideProduct<true>(node, left, node->rLeft, nullptr, p) &&
        sideProduct<false>(node, right, node->rRight, nullptr, p))
        return p;
    return probSiUpTo(node, left, right, node->rLeft, node->rRight, kNoAlleles, kNoPairs);
}

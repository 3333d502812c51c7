#include "model/probability.h"

#include <gsl/gsl_randist.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "base/console.h"
#include "base/error.h"

namespace {

// The per-side view of a node and of the marker layout. Marker number k of a
// side (counted outward from the focal point, k >= 1) sits at index
// flank - k + 1 on the left and flank + k - 1 on the right.
struct Side {
    bool left;
    int r;
    int z;
    int flank;
};

Side sideOf(std::string_view side, const treeNode* node, const std::vector<int>& flankMarkers) {
    if (side == "left") return {true, node->rLeft, node->zLeft, flankMarkers[0]};
    return {false, node->rRight, node->zRight, flankMarkers[1]};
}

const char* sideName(const Side& s) { return s.left ? "left" : "right"; }

// Only a malformed node (or tables that do not match the data) gets here, so
// the message may be built at leisure.
[[noreturn]] void markerOutOfRange(const treeNode* node, const Side& s, int k) {
    std::ostringstream msg;
    msg << "ERROR: node " << node->id << " has " << sideName(s) << " R value " << s.r
        << " and z value " << s.z << ", which need " << sideName(s) << " marker number " << k
        << ", outside the markers of that side";
    fail(msg.str());
}

[[noreturn]] void indexOutOfRange(const treeNode* node, const Side& s, int j) {
    std::ostringstream msg;
    msg << "ERROR: marker index " << j << " is outside the sequence or the frequency tables"
        << " for node " << node->id << " (" << sideName(s) << " R value " << s.r << ", z value "
        << s.z << ")";
    fail(msg.str());
}

[[noreturn]] void invalidAllele(const treeNode* node, int j) {
    std::ostringstream msg;
    msg << "ERROR: node " << node->id << " has '" << node->seq[static_cast<std::size_t>(j)]
        << "' at marker index " << j << "; a population frequency needs '0' or '1' there";
    fail(msg.str());
}

// d_k: distance of marker number k from the focal point, truncated toward
// zero. std::trunc keeps the integer value without risking int overflow.
double distance(const treeNode* node, const Side& s, int k, const std::vector<double>& locations,
                int focalPoint) {
    if (k == 0) return 0;
    const long index =
        s.left ? static_cast<long>(s.flank) - k + 1 : static_cast<long>(s.flank) + k - 1;
    if (k < 0 || index < 0 || index >= static_cast<long>(locations.size())) {
        markerOutOfRange(node, s, k);
    }
    return std::trunc(std::abs(locations[static_cast<std::size_t>(index)] - focalPoint));
}

bool inRange(int j, std::size_t size) { return j >= 0 && static_cast<std::size_t>(j) < size; }

int alleleAt(const treeNode* node, int j) {
    return node->seq[static_cast<std::size_t>(j)] == '0' ? 0 : 1;
}

// The strict reading used where a two-marker window is looked up.
int strictAlleleAt(const treeNode* node, int j) {
    const char c = node->seq[static_cast<std::size_t>(j)];
    if (c == '0') return 0;
    if (c == '1') return 1;
    invalidAllele(node, j);
}

double freq(const FreqTable& table, int row, int column, const treeNode* node, const Side& s,
            int j) {
    if (!inRange(row, table.size())) indexOutOfRange(node, s, j);
    const std::vector<double>& entry = table[static_cast<std::size_t>(row)];
    if (!inRange(column, entry.size())) indexOutOfRange(node, s, j);
    return entry[static_cast<std::size_t>(column)];
}

const FreqTable kNoTable;

// The sampler asks for the same few exponentials over and over (one branch's
// mutation decay for every marker it carries, neighbouring recombination
// distances), so a small table of recent results saves most exp calls. The
// value returned is exp's own, so results do not change.
struct ExpEntry {
    std::uint64_t bits;
    double value;
};

// Slots start as exp(NaN) = NaN, so an unused slot still answers correctly.
std::array<ExpEntry, 256> emptyExpTable() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ExpEntry empty{0, nan};
    std::memcpy(&empty.bits, &nan, sizeof nan);
    std::array<ExpEntry, 256> table;
    table.fill(empty);
    return table;
}

double cachedExp(double x) {
    static std::array<ExpEntry, 256> table = emptyExpTable();
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    ExpEntry& e = table[static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 56)];
    if (e.bits != bits) {
        e.bits = bits;
        e.value = std::exp(x);
    }
    return e.value;
}

}  // namespace

double probGamma(double x, double shape, double scale) {
    if (!(shape > 0) || !(scale > 0) || std::isinf(shape) || std::isinf(scale)) {
        std::ostringstream msg;
        msg << "ERROR: the gamma density needs a positive, finite shape and scale (shape " << shape
            << ", scale " << scale << ")";
        fail(msg.str());
    }
    // The density tends to 0 at infinity; GSL would give NaN there for shape > 1.
    if (!(x > 0) || std::isinf(x)) return 0;
    return gsl_ran_gamma_pdf(x, shape, scale);
}

double probT(const std::vector<treeNode*>& nodes, int a, int b) {
    if (a > b) return 0;
    const long N = static_cast<long>(nodes.size());
    if (a < 1 || b > N - 1) {
        std::ostringstream msg;
        msg << "ERROR: probT: intervals " << a << " to " << b << " are outside a node list of " << N
            << " entries";
        fail(msg.str());
    }
    const long n = (N + 1) / 2;
    double sum = 0;
    // Equal consecutive times are a zero-length interval and add ln(lambda)
    // like any other; nothing summed before them is dropped.
    for (int i = a; i <= b; ++i) {
        const long k = 2 * n - i;
        const long lambda = k * (k - 1) / 2;
        const double interval =
            nodes[static_cast<std::size_t>(i)]->time - nodes[static_cast<std::size_t>(i - 1)]->time;
        // ln(lambda * exp(-lambda * interval)) without underflow on long intervals.
        sum += std::log(static_cast<double>(lambda)) - static_cast<double>(lambda) * interval;
    }
    return sum;
}

double probRsided(std::string_view side, const treeNode* node, double rho,
                  const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                  int focalPoint) {
    const Side s = sideOf(side, node, flankMarkers);
    const double x = rho * node->branchLength / 2;
    if (s.r == s.z) {
        if (s.z == 0) return 1;
        return cachedExp(-x * distance(node, s, s.z - 1, locations, focalPoint));
    }
    if (s.r == 0) return 1;
    if (s.r > s.z) {
        console() << "WARNING: r > z; Problem in generating probabilities for r" << std::endl;
        return 0;
    }
    if (s.r == 1) return 1 - cachedExp(-x * distance(node, s, 1, locations, focalPoint));
    return cachedExp(-x * distance(node, s, s.r - 1, locations, focalPoint)) -
           cachedExp(-x * distance(node, s, s.r, locations, focalPoint));
}

double probRi(const treeNode* node, double rho, const std::vector<int>& flankMarkers,
              const std::vector<double>& locations, int focalPoint) {
    const double left = probRsided("left", node, rho, flankMarkers, locations, focalPoint);
    return left * probRsided("right", node, rho, flankMarkers, locations, focalPoint);
}

double probSij(std::string_view side, const treeNode* node, int j, double theta,
               const std::vector<int>& flankMarkers, const FreqTable& alleleFreqs,
               const FreqTable& haploFreqs) {
    const Side s = sideOf(side, node, flankMarkers);
    if (!inRange(j, node->seq.size())) indexOutOfRange(node, s, j);
    const bool root = node->parent == nullptr;

    const bool passedDown = !root && (s.left ? j >= s.flank - s.r + 2 : j <= s.flank + s.r - 2);
    if (passedDown) {
        const std::string& above = node->parent->seq;
        if (!inRange(j, above.size())) indexOutOfRange(node, s, j);
        const double e = cachedExp(-theta * node->branchLength / 2);
        return node->seq[static_cast<std::size_t>(j)] == above[static_cast<std::size_t>(j)]
                   ? (1 + e) / 2
                   : (1 - e) / 2;
    }

    // The root has no break: its material starts at the flanking marker.
    const int firstBeyond = root ? s.flank : (s.left ? s.flank - s.r + 1 : s.flank + s.r - 1);
    if (j == firstBeyond) return freq(alleleFreqs, j, alleleAt(node, j), node, s, j);

    // Further out: the window of marker j and its neighbour nearer the focal
    // point, marker lo first as in the haplotype table.
    const int lo = s.left ? j : j - 1;
    const int hi = lo + 1;
    if (!inRange(lo, node->seq.size()) || !inRange(hi, node->seq.size())) {
        indexOutOfRange(node, s, j);
    }
    const int aLo = strictAlleleAt(node, lo);
    const int aHi = strictAlleleAt(node, hi);
    const int inner = s.left ? hi : lo;
    const int aInner = s.left ? aHi : aLo;
    return freq(haploFreqs, lo, 2 * aLo + aHi, node, s, j) /
           freq(alleleFreqs, inner, aInner, node, s, j);
}

namespace {
// The product of probSij over the markers of each side out to the given
// reach (a z or an R value), nearest the focal point first.
double probSiUpTo(const treeNode* node, int leftReach, int rightReach, double theta,
                  const std::vector<int>& flankMarkers, const FreqTable& alleleFreqs,
                  const FreqTable& haploFreqs) {
    const int f = flankMarkers[0];
    const int g = flankMarkers[1];
    double p = 1;
    for (int j = f; j >= f - leftReach + 2; --j) {
        p *= probSij("left", node, j, theta, flankMarkers, alleleFreqs, haploFreqs);
    }
    for (int j = g; j <= g + rightReach - 2; ++j) {
        p *= probSij("right", node, j, theta, flankMarkers, alleleFreqs, haploFreqs);
    }
    return p;
}
}  // namespace

double probSi(const treeNode* node, double theta, const std::vector<int>& flankMarkers,
              const FreqTable& alleleFreqs, const FreqTable& haploFreqs) {
    return probSiUpTo(node, node->zLeft, node->zRight, theta, flankMarkers, alleleFreqs,
                      haploFreqs);
}

// Out to the R values every allele is passed down the branch, so no frequency
// table is read.
double probSiNoHap(const treeNode* node, double theta, const std::vector<int>& flankMarkers) {
    return probSiUpTo(node, node->rLeft, node->rRight, theta, flankMarkers, kNoTable, kNoTable);
}

double probAll_relative(const std::vector<treeNode*>& nodes, double rho, double theta,
                        const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                        int focalPoint, const FreqTable& alleleFreqs, const FreqTable& haploFreqs,
                        double shape, double scale) {
    const int N = static_cast<int>(nodes.size());
    const int n = (N + 1) / 2;
    double sum = std::log(probGamma(rho, shape, scale));
    sum += probT(nodes, n, N - 1);
    for (const treeNode* node : nodes) {
        if (node->parent) sum += std::log(probRi(node, rho, flankMarkers, locations, focalPoint));
        sum += std::log(probSi(node, theta, flankMarkers, alleleFreqs, haploFreqs));
    }
    return sum;
}

bool checkValue(double value, int type) {
    const bool zeroCheck = type == 0 || type == 2;
    const bool infinityCheck = type == 1 || type == 2;
    if (zeroCheck && value == 0) {
        console() << "WARNING: 0 value" << std::endl;
        return true;
    }
    if (infinityCheck && std::isinf(value) && value > 0) {
        console() << "WARNING: infinity value" << std::endl;
        return true;
    }
    return false;
}

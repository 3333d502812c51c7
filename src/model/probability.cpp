#include "model/probability.h"

#include <gsl/gsl_randist.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/error.h"
#include "model/range_exps.h"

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

Side sideOf(bool left, const treeNode* node, const std::vector<int>& flankMarkers) {
    if (left) return {true, node->rLeft, node->zLeft, flankMarkers[0]};
    return {false, node->rRight, node->zRight, flankMarkers[1]};
}

Side sideOf(std::string_view side, const treeNode* node, const std::vector<int>& flankMarkers) {
    return sideOf(side == "left", node, flankMarkers);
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

const AlleleFreqs kNoAlleles;
const HaploFreqs kNoPairs;

Side sideOf(const SideTerms& t) { return {t.left, t.r, t.z, t.flank}; }

// d_0 = 0 and the run of valid marker numbers from 1 on.
std::vector<double> sideDistances(bool left, const std::vector<int>& flankMarkers,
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
double layoutDistance(const treeNode* node, const Side& s, int k, const MarkerLayout& layout) {
    const std::vector<double>& d = s.left ? layout.leftDistances : layout.rightDistances;
    if (k >= 0 && static_cast<std::size_t>(k) < d.size()) return d[static_cast<std::size_t>(k)];
    return distance(node, s, k, *layout.locations, layout.focalPoint);
}

// ln(k(k - 1) / 2) for k lineages, grown as larger trees come along; the
// values are log's own, so sums do not change.
double logRate(long k) {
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
std::array<ExpEntry, 256> emptyExpTable() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ExpEntry empty{0, nan};
    std::memcpy(&empty.bits, &nan, sizeof nan);
    std::array<ExpEntry, 256> table;
    table.fill(empty);
    return table;
}

double cachedExp(double x) {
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

namespace {
void checkProbTRange(long N, int a, int b) {
    if (a < 1 || b > N - 1) {
        std::ostringstream msg;
        msg << "ERROR: probT: intervals " << a << " to " << b << " are outside a node list of " << N
            << " entries";
        fail(msg.str());
    }
}

// The term of the interval that ends at list position i (k = 2n - i lineages)
// and lasts `interval`: ln(lambda * exp(-lambda * interval)), written so that
// long intervals do not underflow.
double intervalTerm(long n, int i, double interval) {
    const long k = 2 * n - i;
    const long lambda = k * (k - 1) / 2;
    return logRate(k) - static_cast<double>(lambda) * interval;
}

// probT's sum over positions a..b, the time at each position read by `time`.
// Equal consecutive times are a zero-length interval and add ln(lambda) like
// any other; nothing summed before them is dropped.
template <typename Time>
double probTSum(long n, int a, int b, Time time) {
    double sum = 0;
    for (int i = a; i <= b; ++i) sum += intervalTerm(n, i, time(i) - time(i - 1));
    return sum;
}

// The list as it was before the node now at `to` moved there from `from`,
// read in place: between the two positions every node sat one place nearer
// `to`'s side, and the moved node sat at `from` with its old time.
struct BeforeMove {
    const std::vector<treeNode*>& nodes;
    int from, to;
    double oldTime;
    double operator()(int i) const {
        if (i == from) return oldTime;
        if (from < to && i > from && i <= to) return nodes[static_cast<std::size_t>(i - 1)]->time;
        if (from > to && i >= to && i < from) return nodes[static_cast<std::size_t>(i + 1)]->time;
        return nodes[static_cast<std::size_t>(i)]->time;
    }
};
}  // namespace

double probT(const std::vector<treeNode*>& nodes, int a, int b) {
    if (a > b) return 0;
    const long N = static_cast<long>(nodes.size());
    checkProbTRange(N, a, b);
    return probTSum((N + 1) / 2, a, b,
                    [&](int i) { return nodes[static_cast<std::size_t>(i)]->time; });
}

double probTBeforeMove(const std::vector<treeNode*>& nodes, int a, int b, int from, int to,
                       double oldTime) {
    if (a > b) return 0;
    const long N = static_cast<long>(nodes.size());
    checkProbTRange(N, a, b);
    return probTSum((N + 1) / 2, a, b, BeforeMove{nodes, from, to, oldTime});
}

ProbTChange probTMoveChange(const std::vector<treeNode*>& nodes, int a, int b, int from, int to,
                            double oldTime) {
    ProbTChange c;
    if (a > b) return c;
    const long N = static_cast<long>(nodes.size());
    checkProbTRange(N, a, b);
    const long n = (N + 1) / 2;
    const BeforeMove before{nodes, from, to, oldTime};
    auto now = [&](int i) { return nodes[static_cast<std::size_t>(i)]->time; };
    // Only the intervals that end at the positions the node left, crossed or
    // reached, and the one just above them, changed. Their ln(lambda) terms
    // cancel; lambda falls by k - 1 from one position to the next. The times
    // before the move are read as BeforeMove reads them, one run of
    // positions at a time: up to the node's old place, across the nodes it
    // crossed (each one place off), and beyond.
    const int lo = std::max(std::min(from, to), a);
    const int hi = std::min(std::max(from, to) + 1, b);
    long k = 2 * n - lo;
    double lambda = static_cast<double>(k * (k - 1) / 2);
    double oldBelow = now(lo - 1);
    double nowBelow = oldBelow;
    auto add = [&](double oldAt, double nowAt) {
        c.change += lambda * ((oldAt - oldBelow) - (nowAt - nowBelow));
        oldBelow = oldAt;
        nowBelow = nowAt;
        lambda -= static_cast<double>(k - 1);
        --k;
    };
    auto addMoved = [&](int& i) {
        if (i == from && i <= hi) {
            add(oldTime, now(i));
            ++i;
        }
    };
    int i = lo;
    if (from <= to) {
        addMoved(i);
        for (; i <= std::min(to, hi); ++i) add(nowBelow, now(i));
    } else {
        for (; i < from && i <= hi; ++i) add(now(i + 1), now(i));
        addMoved(i);
    }
    for (; i <= hi; ++i) {
        const double at = now(i);
        add(at, at);
    }
    const int terms = 2 * std::max(hi - lo + 1, 0);
    // Each sum probT forms over the window rounds by at most about m u times
    // the sum of its terms' sizes (m terms, u the unit roundoff), and so does
    // the change above over its own terms. Times are in order in both lists,
    // so no term exceeds ln(lambda_a) + lambda_a times its interval, lambda_a
    // being the largest rate in the window: the sizes add up to at most
    // m ln(lambda_a) + lambda_a (t_b - t_{a-1}).
    const long kA = 2 * n - a;
    const double lambdaA = static_cast<double>(kA * (kA - 1) / 2);
    const double top = std::max(now(b), before(b));
    const double m = b - a + 1;
    c.sizes = 1.01 * (m * logRate(kA) + lambdaA * (top - now(a - 1)));
    const double unit = std::numeric_limits<double>::epsilon() / 2;
    // The change, formed from the intervals alone, leaves out the rounding of
    // each term's own subtraction, which the full sums keep: at most about
    // 2u times the size of each term it touches.
    c.error = 1.01 * (2 * (m + 1) + 3 * terms + 12) * unit * c.sizes;
    return c;
}

namespace {
// The case analysis of probRsided for the R value in `s`; `e(k)` gives
// exp(-x d_k) for marker number k.
template <typename Exponential>
double probRsidedWith(const Side& s, Exponential e) {
    if (s.r == s.z) {
        if (s.z == 0) return 1;
        return e(s.z - 1);
    }
    if (s.r == 0) return 1;
    if (s.r > s.z) {
        console() << "WARNING: r > z; Problem in generating probabilities for r" << std::endl;
        return 0;
    }
    if (s.r == 1) return 1 - e(1);
    return e(s.r - 1) - e(s.r);
}
}  // namespace

namespace {
// probRsidedRange's values for lower..upper (1 <= lower <= upper <= z) in p,
// from E(k) = exp(-x d_k) at E[k]: 1 - E(1) for r = 1, E(r - 1) - E(r) up to
// z - 1, E(z - 1) for r = z (E(0) when z = 1), the values probRsidedWith
// gives. Returns their sum, added up in order from 0.
double rangeFromExps(const double* E, int lower, int upper, int z, double* p) {
    double sum = 0;
    int r = lower;
    if (r == 1 && z == 1) {
        p[0] = E[0];
        sum += p[0];
        return sum;
    }
    double below;  // E(r - 1)
    if (r == 1) {
        below = E[1];
        p[0] = 1 - below;
        sum += p[0];
        r = 2;
    } else {
        below = E[r - 1];
    }
    const int last = std::min(upper, z - 1);
    double* out = p + (r - lower);
    // Two values a step, each added to the sum in turn.
    for (; r < last; r += 2, out += 2) {
        const double e1 = E[r];
        const double e2 = E[r + 1];
        const double value1 = below - e1;
        const double value2 = e1 - e2;
        out[0] = value1;
        out[1] = value2;
        sum += value1;
        sum += value2;
        below = e2;
    }
    if (r == last) {
        const double e = E[r];
        const double value = below - e;
        *out = value;
        sum += value;
        below = e;
        ++r;
    }
    if (r == z && r <= upper) {
        p[r - lower] = below;
        sum += below;
    }
    return sum;
}
}  // namespace

double probRsided(std::string_view side, const treeNode* node, double rho,
                  const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                  int focalPoint) {
    const Side s = sideOf(side, node, flankMarkers);
    const double x = rho * node->branchLength / 2;
    return probRsidedWith(s, [&](int k) {
        return cachedExp(-x * distance(node, s, k, locations, focalPoint));
    });
}

double probRsided(bool left, const treeNode* node, double rho, const MarkerLayout& layout) {
    const Side s = sideOf(left, node, *layout.flankMarkers);
    const double x = rho * node->branchLength / 2;
    return probRsidedWith(
        s, [&](int k) { return cachedExp(-x * layoutDistance(node, s, k, layout)); });
}

double probRi(const treeNode* node, double rho, const MarkerLayout& layout) {
    const double left = probRsided(true, node, rho, layout);
    return left * probRsided(false, node, rho, layout);
}

double probRsidedRange(bool left, const treeNode* node, double rho, const MarkerLayout& layout,
                       int lower, int upper, std::vector<double>& out) {
    const Side side = sideOf(left, node, *layout.flankMarkers);
    const double x = rho * node->branchLength / 2;
    // Resized without clearing first: a buffer reused at the same size is not
    // filled with zeros only to be overwritten.
    out.resize(static_cast<std::size_t>(std::max(upper - lower + 1, 0)));
    double sum = 0;
    if (upper < lower) return sum;
    double* p = out.data();
    const std::vector<double>& d = left ? layout.leftDistances : layout.rightDistances;
    const int z = side.z;
    // The distances these values read are d_{lower-1} up to d_{min(upper,z)};
    // with all of them in the table no check can fail, and the values are
    // those of probRsidedWith below, E(k) = exp(-x d_k): 1 - E(1) for r = 1,
    // E(r - 1) - E(r) up to z - 1, E(z - 1) for r = z (E(0) when z = 1).
    if (lower >= 1 && z >= 1 && upper <= z && static_cast<std::size_t>(z) < d.size() + 1) {
        // E(k) for k = lower - 1 up to min(upper, z - 1), as read below.
        const int firstK = lower == 1 && z != 1 ? 1 : lower - 1;
        const int lastK = std::max(std::min(upper, z - 1), firstK);
        const double* E = layout.exps ? layout.exps->row(node, left, x, firstK, lastK) : nullptr;
        if (!E) {
            thread_local std::vector<double> row;
            row.resize(static_cast<std::size_t>(lastK) + 1);
            for (int k = firstK; k <= lastK; ++k)
                row[static_cast<std::size_t>(k)] = std::exp(-x * d[static_cast<std::size_t>(k)]);
            E = row.data();
        }
        return rangeFromExps(E, lower, upper, z, p);
    }
    // Any other range, with the checks and warnings of probRsided.
    int lastK = -1;
    double lastExp = 0;
    for (int r = lower; r <= upper; ++r) {
        Side s = side;
        s.r = r;
        p[r - lower] = probRsidedWith(s, [&](int k) {
            if (k != lastK) {
                lastExp = std::exp(-x * layoutDistance(node, s, k, layout));
                lastK = k;
            }
            return lastExp;
        });
        sum += p[r - lower];
    }
    return sum;
}

MarkerLayout getMarkerLayout(const std::vector<int>& flankMarkers,
                             const std::vector<double>& locations, int focalPoint, bool tabled) {
    MarkerLayout layout;
    layout.flankMarkers = &flankMarkers;
    layout.locations = &locations;
    layout.focalPoint = focalPoint;
    if (tabled) {
        layout.leftDistances = sideDistances(true, flankMarkers, locations, focalPoint);
        layout.rightDistances = sideDistances(false, flankMarkers, locations, focalPoint);
        auto ordered = [](const std::vector<double>& d) {
            return std::all_of(d.begin(), d.end(), [](double v) { return std::isfinite(v); }) &&
                   std::is_sorted(d.begin(), d.end());
        };
        layout.leftOrdered = ordered(layout.leftDistances);
        layout.rightOrdered = ordered(layout.rightDistances);
    }
    return layout;
}

double probRi(const treeNode* node, double rho, const std::vector<int>& flankMarkers,
              const std::vector<double>& locations, int focalPoint) {
    const double left = probRsided("left", node, rho, flankMarkers, locations, focalPoint);
    return left * probRsided("right", node, rho, flankMarkers, locations, focalPoint);
}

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

double probAll_relative(const std::vector<treeNode*>& nodes, double rho, double theta,
                        const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                        int focalPoint, const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs,
                        double shape, double scale) {
    return probAll_relative(nodes, rho, theta, flankMarkers, locations, focalPoint, alleleFreqs,
                            haploFreqs, std::log(probGamma(rho, shape, scale)));
}

double probAll_relative(const std::vector<treeNode*>& nodes, double rho, double theta,
                        const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                        int focalPoint, const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs,
                        double logRhoPrior) {
    const int N = static_cast<int>(nodes.size());
    const int n = (N + 1) / 2;
    double sum = logRhoPrior;
    sum += probT(nodes, n, N - 1);
    const MarkerLayout layout = getMarkerLayout(flankMarkers, locations, focalPoint);
    const SequenceFactors factors = getSequenceFactors(
        flankMarkers, alleleFreqs, haploFreqs, N > 0 ? static_cast<int>(nodes[0]->seq.size()) : 0);
    for (const treeNode* node : nodes) {
        if (node->parent) sum += std::log(probRi(node, rho, layout));
        sum += std::log(probSi(node, theta, factors));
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

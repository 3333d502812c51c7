#include "proposals/node_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>

#include "base/console.h"
#include "base/error.h"
#include "model/r_closed.h"
#include "proposals/metropolis.h"
#include "random/rng.h"

namespace {

bool isLeft(std::string_view side) { return side == "left"; }

const char* sideName(bool left) { return left ? "left" : "right"; }

int rOf(const treeNode* node, bool left) { return left ? node->rLeft : node->rRight; }
int zOf(const treeNode* node, bool left) { return left ? node->zLeft : node->zRight; }

// Divides by the total; a total that is 0, NaN or infinite leaves no
// distribution to draw from.
bool normalise(std::vector<double>& probabilities) {
    double sum = 0;
    for (double p : probabilities) sum += p;
    if (!(sum > 0) || !std::isfinite(sum)) return false;
    for (double& p : probabilities) p /= sum;
    return true;
}

// samplePMF has printed its reason already; -1 must never become an index.
// The message is only built on failure, as draws are on the hot path.
[[noreturn]] void failedDraw(const char* what, const treeNode* v, bool left) {
    fail(std::string("ERROR: Could not draw ") + what + " for node " + std::to_string(v->id) +
         " on the " + sideName(left) + " side");
}

std::string noValidRText(const treeNode* v, bool left) {
    return "ERROR: No valid R value for node " + std::to_string(v->id) + " on the " +
           sideName(left) + " side";
}

std::string noValidAlleleText(const treeNode* v, bool left, int j) {
    return "ERROR: No valid allele for node " + std::to_string(v->id) + " on the " +
           sideName(left) + " side at marker " + std::to_string(j);
}

// A distribution without a valid value: a draw from it is no move, the
// score of a value held now means a state the chain cannot be in.
[[noreturn]] void noValidValue(bool propose, const std::string& text) {
    if (propose) throw NoValidProposal(text);
    fail(text);
}

// getRiPMF's distribution before it is normalised: its values are lower,
// lower + 1, ..., with weights in `probabilities` that add up to `sum`.
struct RWeights {
    int lower;
    double sum;
};

// The values lower..upper a node with a parent may take on one side.
struct RBounds {
    int lower;
    int upper;
};

// Inline in the draws, which the local update makes for every child it visits.
[[gnu::always_inline]] inline RBounds rBounds(bool left, const treeNode* v, int whichCase,
                                              const treeNode* extra1, const treeNode* extra2) {
    const treeNode* parent = v->parent;
    const treeNode* sibling = parent->child1->id == v->id ? parent->child2 : parent->child1;
    const int z = zOf(v, left);
    // Each case reads only its own values: the local update's cases 1 and 2
    // run for every child it visits.
    auto pr = [&] { return rOf(parent, left); };
    auto pz = [&] { return zOf(parent, left); };
    auto sr = [&] { return rOf(sibling, left); };
    auto sz = [&] { return zOf(sibling, left); };
    // A parent without a parent has no grandparent z value to keep.
    auto gz = [&] { return parent->parent ? zOf(parent->parent, left) : 0; };
    auto xr = [&] { return extra1 ? rOf(extra1, left) : 0; };
    auto xz = [&] { return extra1 ? zOf(extra1, left) : 0; };
    auto yr = [&] { return extra2 ? rOf(extra2, left) : 0; };

    int lower = 1;
    int upper = z;
    switch (whichCase) {
        case 1:
            if (sz() < pr()) lower = pr();
            break;
        case 2:
            if (sr() < pr()) lower = pr();
            break;
        case 3:
            if (sr() == pz())
                upper = std::min(z, pz());
            else
                lower = upper = pz();
            break;
        case 4:
            break;
        case 5:
            if (xr() != gz() && sr() < gz()) lower = gz();
            break;
        case 6:
            if (pz() > std::max(yr(), xz()))
                lower = upper = pz();
            else
                upper = std::min(z, pz());
            break;
        case 7:
            if (gz() > std::max(sr(), xr())) lower = gz();
            break;
        default:
            fail("getRiPMF: Not a valid case");
    }
    return RBounds{lower, upper};
}

// The weights of the values in `bounds`; nothing when none is positive.
[[gnu::always_inline]] inline std::optional<RWeights> rangeWeights(
    bool left, treeNode* v, std::vector<double>& probabilities, double rho,
    const MarkerLayout& layout, RBounds bounds) {
    // normalise()'s sum, formed as the values were.
    const double sum =
        probRsidedRange(left, v, rho, layout, bounds.lower, bounds.upper, probabilities);
    if (!(sum > 0) || !std::isfinite(sum)) return std::nullopt;
    return RWeights{bounds.lower, sum};
}

// Nothing when no value has a positive probability.
[[gnu::always_inline]] inline std::optional<RWeights> rDistribution(
    bool left, treeNode* v, std::vector<double>& probabilities, double rho,
    const MarkerLayout& layout, int whichCase, const treeNode* extra1, const treeNode* extra2) {
    if (!v->parent) {
        probabilities.assign(1, 1.0);
        return RWeights{0, 1.0};
    }
    return rangeWeights(left, v, probabilities, rho, layout,
                        rBounds(left, v, whichCase, extra1, extra2));
}

void normaliseBy(std::vector<double>& probabilities, double sum) {
    for (double& p : probabilities) p /= sum;
}

[[noreturn, gnu::noinline, gnu::cold]] void invalidR(bool left, int current) {
    console() << "ERROR: rvalue is not valid" << std::endl;
    console() << "To find: " << current << std::endl;
    throw ZorezaveError(left ? "ERROR: rvalue is not valid To find:"
                             : "ERROR: rvalue is not valid");
}

// The first value with a positive weight whose running total (of weights
// over sum) reaches u, else the last with a positive weight; -1 when none.
int firstReaching(double u, const std::vector<double>& weights, double sum) {
    double total = 0;
    int last = -1;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        total += weights[k] / sum;
        if (!(weights[k] > 0)) continue;
        last = static_cast<int>(k);
        if (u <= total) break;
    }
    return last;
}

// updateRSided against the closed-form total of `range`.
[[gnu::noinline]] double closedRSided(bool propose, bool left, treeNode* v,
                                      NodeValueScratch& scratch, double rho,
                                      const MarkerLayout& layout, const ClosedRRange& range) {
    if (!propose) {
        const int current = rOf(v, left);
        if (current < range.lower || current > range.upper) invalidR(left, current);
        return closedRWeight(range, current) / range.total;
    }
    const double u = generateStdUnif();
    int r = closedRInverse(range, u);
    double weight = closedRWeight(range, r);
    if (!(weight > 0)) {
        // Rounding put u on a value of weight 0, next to the one it stands
        // for: the summed weights choose with the same u.
        std::vector<double>& probabilities = scratch.probabilities;
        const std::optional<RWeights> weights =
            rangeWeights(left, v, probabilities, rho, layout, RBounds{range.lower, range.upper});
        if (!weights) noValidValue(propose, noValidRText(v, left));
        const int k = firstReaching(u, probabilities, weights->sum);
        if (k < 0) noValidValue(propose, noValidRText(v, left));
        r = range.lower + k;
        weight = probabilities[static_cast<std::size_t>(k)];
    }
    changeR(sideName(left), v, r);
    scratch.drawnWeights[left ? 0 : 1] = weight;
    return weight / range.total;
}

double updateRSided(bool propose, bool left, treeNode* v, NodeValueScratch& scratch, double rho,
                    const MarkerLayout& layout, int whichCase, const treeNode* extra1,
                    const treeNode* extra2) {
    std::vector<double>& probabilities = scratch.probabilities;
    std::optional<RWeights> drawnFrom;
    if (v->parent) {
        const RBounds bounds = rBounds(left, v, whichCase, extra1, extra2);
        ClosedRRange range;
        if (closedRRange(left, v, rho, layout, bounds.lower, bounds.upper, range))
            return closedRSided(propose, left, v, scratch, rho, layout, range);
        drawnFrom = rangeWeights(left, v, probabilities, rho, layout, bounds);
    } else {
        drawnFrom = rDistribution(left, v, probabilities, rho, layout, whichCase, extra1, extra2);
    }
    if (!drawnFrom) noValidValue(propose, noValidRText(v, left));
    const int lower = drawnFrom->lower;
    if (propose) {
        const double sum = drawnFrom->sum;
        const int k = samplePMF(probabilities.data(), probabilities.size(), sum);
        if (k < 0) failedDraw("an R value", v, left);
        changeR(sideName(left), v, lower + k);
        scratch.drawnWeights[left ? 0 : 1] = probabilities[static_cast<std::size_t>(k)];
        return probabilities[static_cast<std::size_t>(k)] / sum;
    }
    // The values are lower, lower + 1, ...: the current one's place is found
    // by subtraction.
    const int current = rOf(v, left);
    const long index = static_cast<long>(current) - lower;
    if (index < 0 || index >= static_cast<long>(probabilities.size())) invalidR(left, current);
    // A score reads one probability: only it is divided by the sum.
    return probabilities[static_cast<std::size_t>(index)] / drawnFrom->sum;
}

// The three nodes whose probSij the distribution of an allele of v takes in,
// on one side.
struct AlleleTerms {
    SideTerms v, child1, child2;
};

AlleleTerms getAlleleTerms(bool left, const treeNode* v, double theta,
                           const std::vector<int>& flankMarkers) {
    return {getSideTerms(left, v, theta, flankMarkers),
            getSideTerms(left, v->child1, theta, flankMarkers),
            getSideTerms(left, v->child2, theta, flankMarkers)};
}

// The other side's terms, with the branch factors of the side already known.
AlleleTerms getAlleleTerms(bool left, const treeNode* v, const std::vector<int>& flankMarkers,
                           const AlleleTerms& otherSide) {
    return {getSideTerms(left, v, flankMarkers, otherSide.v),
            getSideTerms(left, v->child1, flankMarkers, otherSide.child1),
            getSideTerms(left, v->child2, flankMarkers, otherSide.child2)};
}

// False when neither allele has a positive probability.
bool alleleDistribution(const AlleleTerms& t, treeNode* v, std::vector<double>& probabilities,
                        int j, const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs) {
    // Whether each child's allele at j came down the child's branch from v.
    const bool first = passesDown(t.child1, j);
    const bool second = passesDown(t.child2, j);
    probabilities.clear();
    // Only character j changes, so saving it stands for saving the sequence.
    const char saved = v->seq.at(j);
    for (char allele : {'0', '1'}) {
        v->seq[j] = allele;
        double p = probSij(t.v, v, j, alleleFreqs, haploFreqs);
        if (first) p *= probSij(t.child1, v->child1, j, alleleFreqs, haploFreqs);
        if (second) p *= probSij(t.child2, v->child2, j, alleleFreqs, haploFreqs);
        probabilities.push_back(p);
    }
    v->seq[j] = saved;
    return normalise(probabilities);
}

// Whether the unchecked distribution below may serve every marker of a side
// from j = flank out to `last`: sequences of the tables' length, the indices
// inside them, children that point back to v.
bool uncheckedFits(const treeNode* v, const SequenceFactors& factors, int flank, int last) {
    const int L = factors.markers;
    auto fits = [L](const treeNode* x) { return static_cast<int>(x->seq.size()) == L; };
    return L >= 0 && fits(v) && fits(v->child1) && fits(v->child2) &&
           v->child1->parent == v && v->child2->parent == v && (!v->parent || fits(v->parent)) &&
           std::min(flank, last) >= 0 && std::max(flank, last) < L;
}

// Out of line, away from the per-marker loop of updateS.
[[noreturn, gnu::noinline, gnu::cold]] void noValidAllele(bool propose, const treeNode* v,
                                                         bool left, int j) {
    noValidValue(propose, noValidAlleleText(v, left, j));
}

[[noreturn, gnu::noinline, gnu::cold]] void failedAlleleDraw(const treeNode* v, bool left, int j) {
    failedDraw(("an allele at marker " + std::to_string(j)).c_str(), v, left);
}

// One side's allele terms as the unchecked distribution reads them: the
// markers from which each of v, child1 and child2 passes its allele down its
// branch (inward of `...From` on the left, of `...To` on the right).
template <bool Left>
struct UncheckedTerms {
    const AlleleTerms& t;
    int vFrom, child1From, child2From;
    explicit UncheckedTerms(const AlleleTerms& terms)
        : t(terms),
          vFrom(terms.v.root ? (Left ? std::numeric_limits<int>::max()
                                     : std::numeric_limits<int>::min())
                             : passFrom(terms.v)),
          child1From(passFrom(terms.child1)),
          child2From(passFrom(terms.child2)) {}
    static int passFrom(const SideTerms& s) { return Left ? s.flank - s.r + 2 : s.flank + s.r - 2; }
    static bool passes(int j, int from) { return Left ? j >= from : j <= from; }
};

// The checked distribution when the inner neighbour is no allele, which it
// reports; kept out of line, away from the per-marker loop.
[[gnu::noinline]] bool checkedAlleleDistribution(const AlleleTerms& t, treeNode* v,
                                                 double probabilities[2], int j,
                                                 const SequenceFactors& factors,
                                                 std::vector<double>& checked) {
    if (!alleleDistribution(t, v, checked, j, *factors.alleleFreqs, *factors.haploFreqs))
        return false;
    probabilities[0] = checked[0];
    probabilities[1] = checked[1];
    return true;
}

// The same distribution as above from the factor tables, when uncheckedFits
// holds: for each allele, v's own factor (passed down from its parent, first
// beyond its break, or conditioned on its inner neighbour) times the factor
// of each child that inherits the marker. A neighbour that is no allele
// takes the checked path.
template <bool Left>
bool alleleDistribution(const UncheckedTerms<Left>& u, treeNode* v, double probabilities[2],
                        int j, const SequenceFactors& factors, std::vector<double>& checked) {
    const AlleleTerms& t = u.t;
    double p0, p1;
    if (u.passes(j, u.vFrom)) {
        const char above = v->parent->seq[j];
        p0 = above == '0' ? t.v.same : t.v.differ;
        p1 = above == '1' ? t.v.same : t.v.differ;
    } else if (j == t.v.firstBeyond) {
        p0 = factors.allele[j][0];
        p1 = factors.allele[j][1];
    } else {
        const int inner = Left ? j + 1 : j - 1;
        const char b = inner >= 0 && inner < factors.markers ? v->seq[inner] : '-';
        if (b != '0' && b != '1')
            return checkedAlleleDistribution(t, v, probabilities, j, factors, checked);
        const int ib = b - '0';
        p0 = Left ? factors.outLeft[j][ib] : factors.outRight[j][2 * ib];
        p1 = Left ? factors.outLeft[j][2 + ib] : factors.outRight[j][2 * ib + 1];
    }
    if (u.passes(j, u.child1From)) {
        const char c = v->child1->seq[j];
        p0 *= c == '0' ? t.child1.same : t.child1.differ;
        p1 *= c == '1' ? t.child1.same : t.child1.differ;
    }
    if (u.passes(j, u.child2From)) {
        const char c = v->child2->seq[j];
        p0 *= c == '0' ? t.child2.same : t.child2.differ;
        p1 *= c == '1' ? t.child2.same : t.child2.differ;
    }
    // normalise() for two entries, with the same additions and divisions;
    // a sum that is positive and at most the largest double is finite.
    double sum = 0;
    sum += p0;
    sum += p1;
    if (!(sum > 0 && sum <= std::numeric_limits<double>::max())) return false;
    probabilities[0] = p0 / sum;
    probabilities[1] = p1 / sum;
    return true;
}

[[noreturn]] void noTimeBetween(const treeNode* v, double lo, double hi) {
    std::ostringstream text;
    text << "ERROR: No valid time for node " << v->id << " between " << lo << " and " << hi;
    throw NoValidProposal(text.str());
}

}  // namespace

// A time on a bound would give a branch of length 0, along which no allele
// may change: the children's alleles could then leave the node no allele at
// all. Times are drawn strictly inside the window.
double updateT(bool propose, treeNode* v) {
    const double lo = std::max(v->child1->time, v->child2->time);
    if (v->parent) {
        const double hi = v->parent->time;
        if (propose) {
            const double t = generateUnifOpen(lo, hi);
            if (std::isnan(t)) noTimeBetween(v, lo, hi);
            changeT(v, t);
        }
        return 1 / (hi - lo);
    }
    double e;
    if (propose) {
        e = generateExpPast(1.0, lo);
        if (std::isnan(e)) noTimeBetween(v, lo, std::numeric_limits<double>::infinity());
        changeT(v, lo + e);
    } else {
        e = v->time - lo;
    }
    const double p = std::exp(-e);
    if (p == 1) console() << "prob of time is 1 in updateT" << std::endl;
    return p;
}

void getRiPMF(bool left, treeNode* v, std::vector<double>& probabilities, std::vector<int>& values,
              double rho, const MarkerLayout& layout, int whichCase, const treeNode* extra1,
              const treeNode* extra2) {
    const std::optional<RWeights> weights =
        rDistribution(left, v, probabilities, rho, layout, whichCase, extra1, extra2);
    if (!weights) fail(noValidRText(v, left));
    normaliseBy(probabilities, weights->sum);
    values.resize(probabilities.size());
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = weights->lower + static_cast<int>(k);
}

void getRiPMF(std::string_view side, treeNode* v, std::vector<double>& probabilities,
              std::vector<int>& values, double rho, const std::vector<int>& flankMarkers,
              const std::vector<double>& locations, int focalPoint, int whichCase,
              const treeNode* extra1, const treeNode* extra2) {
    getRiPMF(isLeft(side), v, probabilities, values, rho,
             getMarkerLayout(flankMarkers, locations, focalPoint, false), whichCase, extra1,
             extra2);
}

double updateR(bool propose, treeNode* v, double rho, const MarkerLayout& layout, int whichCase,
               const treeNode* extra1, const treeNode* extra2, NodeValueScratch& scratch) {
    const double pLeft =
        updateRSided(propose, true, v, scratch, rho, layout, whichCase, extra1, extra2);
    const double pRight =
        updateRSided(propose, false, v, scratch, rho, layout, whichCase, extra1, extra2);
    return pLeft * pRight;
}

double updateR(bool propose, treeNode* v, double rho, const std::vector<int>& flankMarkers,
               const std::vector<double>& locations, int focalPoint, int whichCase,
               const treeNode* extra1, const treeNode* extra2) {
    // One call reads too few distances to be worth a table of them.
    NodeValueScratch scratch;
    return updateR(propose, v, rho, getMarkerLayout(flankMarkers, locations, focalPoint, false),
                   whichCase, extra1, extra2, scratch);
}

void getSijPMF(std::string_view side, treeNode* v, std::vector<double>& probabilities,
               const std::vector<int>& flankMarkers, int j, double theta,
               const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs) {
    if (!alleleDistribution(getAlleleTerms(isLeft(side), v, theta, flankMarkers), v,
                            probabilities, j, alleleFreqs, haploFreqs))
        fail(noValidAlleleText(v, isLeft(side), j));
}

namespace {
// One marker of updateS: its allele drawn from `distribution` (or the one v
// has scored), its probability multiplied into q. A draw that finds no
// allele leaves the alleles drawn nearer in: the proposal restores the whole
// sequence.
// `sums`, when given, holds samplePMF's running sums of the distribution.
[[gnu::always_inline]] inline void drawAllele(bool propose, treeNode* v, bool left, int j,
                                              const double* distribution, double& q,
                                              const char* sampleZero, const char* probZero,
                                              const double* sums = nullptr) {
    if (!distribution) noValidAllele(propose, v, left, j);
    if (propose) {
        const int k = sums ? samplePMF(sums[0], sums[1]) : samplePMF(distribution, 2);
        if (k < 0) failedAlleleDraw(v, left, j);
        v->seq[j] = k == 0 ? '0' : '1';  // changeSij, j being inside the sequence
        q *= distribution[k];
        if (q == 0) console() << sampleZero << std::endl;
    } else {
        const char c = v->seq[j];
        if (c == '0')
            q *= distribution[0];
        else if (c == '1')
            q *= distribution[1];
        else
            console() << "Neither 0 nor 1" << std::endl;
        if (q == 0) console() << probZero << std::endl;
    }
}

// At the markers v takes from its parent, the unchecked distribution reads
// only the alleles of the parent and of the children that inherit the
// marker, through factors fixed for the whole side: one computation, with
// the same steps, serves every marker of the same pattern. Over a run of
// markers where the same children inherit (`Inherit`: bit 0 child1, bit 1
// child2), the pattern 4 a + 2 c1 + c2 (a child that does not inherit
// counts as 0) indexes the scratch table; an entry serves the run whose
// stamp it carries, and only a valid distribution is kept.
template <unsigned Inherit>
[[gnu::noinline]] bool fillPassedDown(const AlleleTerms& t, NodeValueScratch::PassedDownEntry& e,
                                      std::uint64_t stamp, unsigned a, unsigned c1, unsigned c2) {
    double p0 = a == 0 ? t.v.same : t.v.differ;
    double p1 = a == 1 ? t.v.same : t.v.differ;
    if (Inherit & 1) {
        p0 *= c1 == 0 ? t.child1.same : t.child1.differ;
        p1 *= c1 == 1 ? t.child1.same : t.child1.differ;
    }
    if (Inherit & 2) {
        p0 *= c2 == 0 ? t.child2.same : t.child2.differ;
        p1 *= c2 == 1 ? t.child2.same : t.child2.differ;
    }
    double sum = 0;
    sum += p0;
    sum += p1;
    if (!(sum > 0 && sum <= std::numeric_limits<double>::max())) return false;
    e.stamp = stamp;
    e.p[0] = p0 / sum;
    e.p[1] = p1 / sum;
    e.sums[0] = 0;
    e.sums[0] += e.p[0];
    e.sums[1] = e.sums[0];
    e.sums[1] += e.p[1];
    return true;
}

// The markers j out to `end` of such a run; returns the marker beyond it.
template <bool Left, unsigned Inherit, bool Propose>
int drawPassedDown(treeNode* v, const UncheckedTerms<Left>& fast, int j, int end,
                   const SequenceFactors& factors, NodeValueScratch& scratch, double& product,
                   const char* sampleZero, const char* probZero) {
    constexpr int step = Left ? -1 : 1;
    auto within = [](int a, int b) { return Left ? a >= b : a <= b; };
    // Alleles are written to v only; these sequences stay as they are.
    const char* above = v->parent->seq.data();
    const char* below1 = v->child1->seq.data();
    const char* below2 = v->child2->seq.data();
    NodeValueScratch::PassedDownEntry* table = scratch.passedDown.data();
    const std::uint64_t stamp = ++scratch.stamp;
    double q = product;
    auto drawPattern = [&](int at, unsigned pattern) {
        NodeValueScratch::PassedDownEntry& e = table[pattern];
        const double* distribution = nullptr;
        const double* sums = nullptr;
        if (e.stamp == stamp ||
            fillPassedDown<Inherit>(fast.t, e, stamp, pattern >> 2, (pattern >> 1) & 1, pattern & 1)) {
            distribution = e.p;
            sums = e.sums;
        }
        drawAllele(Propose, v, Left, at, distribution, q, sampleZero, probZero, sums);
    };
    // Eight markers' patterns at once, byte by byte, where all eight hold
    // alleles: a byte of '0' or '1' less '0' is its allele, and the shifts
    // stay within each byte.
    constexpr std::uint64_t zeros = 0x3030303030303030ULL;
    constexpr std::uint64_t notAllele = 0xFEFEFEFEFEFEFEFEULL;
    auto block = [](const char* x) {
        std::uint64_t b;
        std::memcpy(&b, x, sizeof b);
        return b ^ zeros;
    };
    while (within(j + 7 * step, end)) {
        const int low = Left ? j - 7 : j;
        const std::uint64_t a = block(above + low);
        const std::uint64_t c1 = Inherit & 1 ? block(below1 + low) : 0;
        const std::uint64_t c2 = Inherit & 2 ? block(below2 + low) : 0;
        if ((a | c1 | c2) & notAllele) break;
        const std::uint64_t patterns = (a << 2) | (c1 << 1) | c2;
        unsigned char pattern[8];
        std::memcpy(pattern, &patterns, sizeof pattern);
        for (int m = 0; m < 8; ++m, j += step) drawPattern(j, pattern[Left ? 7 - m : m]);
    }
    double probabilities[2];
    for (; within(j, end); j += step) {
        // A character other than an allele takes the checked path.
        const unsigned a = static_cast<unsigned char>(above[j] ^ '0');
        const unsigned c1 = Inherit & 1 ? static_cast<unsigned char>(below1[j] ^ '0') : 0u;
        const unsigned c2 = Inherit & 2 ? static_cast<unsigned char>(below2[j] ^ '0') : 0u;
        if ((a | c1 | c2) <= 1) {
            drawPattern(j, 4 * a + 2 * c1 + c2);
            continue;
        }
        const bool valid =
            alleleDistribution(fast, v, probabilities, j, factors, scratch.probabilities);
        drawAllele(Propose, v, Left, j, valid ? probabilities : nullptr, q, sampleZero, probZero);
    }
    product = q;
    return j;
}

// One side of updateS: markers `first` outward to `last`, nearest the focal
// point first, so that each marker sees the new alleles nearer in.
template <bool Left>
void drawSide(bool propose, treeNode* v, const AlleleTerms& terms, int first, int last,
              const SequenceFactors& factors, NodeValueScratch& scratch, double& q,
              const char* sampleZero, const char* probZero) {
    const bool unchecked = uncheckedFits(v, factors, first, last);
    const UncheckedTerms<Left> fast(terms);
    double probabilities[2];
    constexpr int step = Left ? -1 : 1;
    // Is marker index a no further out from the focal point than b?
    auto within = [](int a, int b) { return Left ? a >= b : a <= b; };
    auto nearer = [](int a, int b) { return Left ? std::max(a, b) : std::min(a, b); };

    int j = first;
    if (unchecked && !terms.v.root) {
        const int passedEnd = nearer(last, fast.vFrom);
        auto run = [&](auto inherit, int end) {
            constexpr unsigned Inherit = decltype(inherit)::value;
            j = propose ? drawPassedDown<Left, Inherit, true>(v, fast, j, end, factors, scratch, q,
                                                              sampleZero, probZero)
                        : drawPassedDown<Left, Inherit, false>(v, fast, j, end, factors, scratch,
                                                               q, sampleZero, probZero);
        };
        // The children stop inheriting, each past its own R value, going out.
        while (within(j, passedEnd)) {
            const bool inherit1 = fast.passes(j, fast.child1From);
            const bool inherit2 = fast.passes(j, fast.child2From);
            int end = passedEnd;
            if (inherit1) end = nearer(end, fast.child1From);
            if (inherit2) end = nearer(end, fast.child2From);
            if (inherit1 && inherit2)
                run(std::integral_constant<unsigned, 3>(), end);
            else if (inherit1)
                run(std::integral_constant<unsigned, 1>(), end);
            else if (inherit2)
                run(std::integral_constant<unsigned, 2>(), end);
            else
                run(std::integral_constant<unsigned, 0>(), end);
        }
    }
    for (; within(j, last); j += step) {
        bool valid;
        if (unchecked) {
            valid = alleleDistribution(fast, v, probabilities, j, factors, scratch.probabilities);
        } else {
            valid = alleleDistribution(terms, v, scratch.probabilities, j, *factors.alleleFreqs,
                                       *factors.haploFreqs);
            probabilities[0] = scratch.probabilities[0];
            probabilities[1] = scratch.probabilities[1];
        }
        drawAllele(propose, v, Left, j, valid ? probabilities : nullptr, q, sampleZero,
                   probZero);
    }
}
}  // namespace

double updateS(bool propose, treeNode* v, double theta, const SequenceFactors& factors,
               NodeValueScratch& scratch) {
    const std::vector<int>& flankMarkers = *factors.flankMarkers;
    const int f = flankMarkers[0];
    const int g = flankMarkers[1];
    double q = 1;

    // Neither the R and z values nor the branch lengths change while the
    // sequence is drawn, so each side's terms serve all its markers. They
    // are only built for a side with a marker to draw: a node that carries
    // none needs no children.
    const int leftLast = f - v->zLeft + 2;
    const int rightLast = g + v->zRight - 2;
    auto keep = [&](int side, const AlleleTerms& t) {
        scratch.termsBuilt[side] = true;
        scratch.terms[side][0] = t.v;
        scratch.terms[side][1] = t.child1;
        scratch.terms[side][2] = t.child2;
    };
    scratch.termsOf = v;
    scratch.termsBuilt[0] = scratch.termsBuilt[1] = false;
    std::optional<AlleleTerms> left;
    if (leftLast <= f) {
        left = getAlleleTerms(true, v, theta, flankMarkers);
        keep(0, *left);
        drawSide<true>(propose, v, *left, f, leftLast, factors, scratch, q,
                       "Prob = 0; Left; sample", "Prob = 0; Left; Prob");
    }
    if (propose) {
        // Bounded by f so that a z value of 0 cannot reach past the left side.
        for (int j = 0; j <= std::min(f, f - v->zLeft + 1); ++j) v->seq[j] = '-';
    }
    if (g <= rightLast) {
        const AlleleTerms right = left ? getAlleleTerms(false, v, flankMarkers, *left)
                                       : getAlleleTerms(false, v, theta, flankMarkers);
        keep(1, right);
        drawSide<false>(propose, v, right, g, rightLast, factors, scratch, q,
                        "Prob = 0; Right; sample", "Prob = 0; Right; prob");
    }
    if (propose) {
        const int size = static_cast<int>(v->seq.size());
        for (int j = std::max(g, g + v->zRight - 1); j < size; ++j) v->seq[j] = '-';
    }
    return q;
}

double updateS(bool propose, treeNode* v, const std::vector<int>& flankMarkers, double theta,
               const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs) {
    // One node's markers are too few to be worth tables of the factors.
    NodeValueScratch scratch;
    return updateS(propose, v, theta, getSequenceFactors(flankMarkers, alleleFreqs, haploFreqs, -1),
                   scratch);
}

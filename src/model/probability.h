// The model the chain samples under: the coalescent prior of node times, the
// probabilities of R values and sequences, the gamma prior of rho, and their
// sum, the log posterior up to a constant. Nothing here changes a tree.
#pragma once

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "tree/node.h"

using FreqTable = std::vector<std::vector<double>>;

// The allele frequencies, a row per marker, and the two-marker haplotype
// frequencies, a row per pair of adjacent markers: of distinct types, so
// that one passed where the other belongs does not compile.
struct AlleleFreqs : FreqTable {
    using FreqTable::FreqTable;
    AlleleFreqs() = default;
    explicit AlleleFreqs(FreqTable rows) : FreqTable(std::move(rows)) {}
};
struct HaploFreqs : FreqTable {
    using FreqTable::FreqTable;
    HaploFreqs() = default;
    explicit HaploFreqs(FreqTable rows) : FreqTable(std::move(rows)) {}
};

double probGamma(double x, double shape, double scale);
// Natural log of the coalescent density of the intervals ending at list
// positions a to b.
double probT(const std::vector<treeNode*>& nodes, int a, int b);
// For a list in which one node has just moved from position `from` (where
// its time was `oldTime`) to position `to`, nothing else having changed:
// probT(nodes, a, b) as it was before the move, to the last bit; and the
// change the move made to it, from the intervals the move touched only,
// with a bound `error` on how far the difference of probT's two sums can
// lie from `change`, and a bound `sizes` on the sum of the sizes of either
// sum's terms. The window a..b must hold both positions.
double probTBeforeMove(const std::vector<treeNode*>& nodes, int a, int b, int from, int to,
                       double oldTime);
struct ProbTChange {
    double change = 0;
    double error = 0;
    double sizes = 0;
};
ProbTChange probTMoveChange(const std::vector<treeNode*>& nodes, int a, int b, int from, int to,
                            double oldTime);
double probRsided(std::string_view side, const treeNode* node, double rho,
                  const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                  int focalPoint);
double probRi(const treeNode* node, double rho, const std::vector<int>& flankMarkers,
              const std::vector<double>& locations, int focalPoint);
double probSij(std::string_view side, const treeNode* node, int j, double theta,
               const std::vector<int>& flankMarkers, const AlleleFreqs& alleleFreqs,
               const HaploFreqs& haploFreqs);
double probSi(const treeNode* node, double theta, const std::vector<int>& flankMarkers,
              const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs);
double probSiNoHap(const treeNode* node, double theta, const std::vector<int>& flankMarkers);
// Natural log of the posterior up to a constant.
double probAll_relative(const std::vector<treeNode*>& nodes, double rho, double theta,
                        const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                        int focalPoint, const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs,
                        double shape, double scale);
// The same with the log prior of rho given in place of the gamma density, as
// a rho grid gives it (the log weight of rho's grid point).
double probAll_relative(const std::vector<treeNode*>& nodes, double rho, double theta,
                        const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                        int focalPoint, const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs,
                        double logRhoPrior);
// type 0: zero, 1: +infinity, 2: both. True when a warning was printed.
bool checkValue(double value, int type);

// For the loops that score many nodes or many values of one node: the same
// results as the functions above, bit for bit, without redoing per call what
// depends only on the run or on the node.

// The markers' distances from the focal point on each side (d_k at index k),
// built once and read by every R-value probability. It refers to the run's
// marker arguments, which must outlive it. Without the tables (`tabled`
// false, for a caller that makes few lookups) each distance is computed
// where it is needed, as probRsided computes it.
class RangeExpTable;
struct MarkerLayout {
    const std::vector<int>* flankMarkers = nullptr;
    const std::vector<double>* locations = nullptr;
    int focalPoint = 0;
    std::vector<double> leftDistances;
    std::vector<double> rightDistances;
    // Whether each side's distances never decrease outward, as the R-value
    // draws by inversion need (see model/r_closed.h).
    bool leftOrdered = false;
    bool rightOrdered = false;
    // Where probRsidedRange keeps its exponentials between calls (see
    // model/range_exps.h); none when null.
    RangeExpTable* exps = nullptr;
};
MarkerLayout getMarkerLayout(const std::vector<int>& flankMarkers,
                             const std::vector<double>& locations, int focalPoint,
                             bool tabled = true);
double probRsided(bool left, const treeNode* node, double rho, const MarkerLayout& layout);
double probRi(const treeNode* node, double rho, const MarkerLayout& layout);
// probRsided of `node` for every R value lower..upper on one side, in `out`
// (which ends with upper - lower + 1 entries), each exponential computed
// once; returns their sum, added up in order from 0. The node's own R value
// is not read.
double probRsidedRange(bool left, const treeNode* node, double rho, const MarkerLayout& layout,
                       int lower, int upper, std::vector<double>& out);

// One side of one node as probSij sees it: its R and z values, the markers
// its branch passes down and the mutation factors of that branch.
struct SideTerms {
    bool left = true;
    bool root = false;
    int r = 0;
    int z = 0;
    int flank = 0;
    int firstBeyond = 0;   // index of the first marker beyond the break
    double same = 0;       // (1 + exp(-theta t / 2)) / 2
    double differ = 0;     // (1 - exp(-theta t / 2)) / 2
};
SideTerms getSideTerms(bool left, const treeNode* node, double theta,
                       const std::vector<int>& flankMarkers);
// The same for one side of a node whose other side's terms are known: the
// branch, and so its mutation factors, is the same.
SideTerms getSideTerms(bool left, const treeNode* node, const std::vector<int>& flankMarkers,
                       const SideTerms& otherSide);
// Whether marker j is passed down the node's branch (never at the root).
inline bool passesDown(const SideTerms& s, int j) {
    return !s.root && (s.left ? j >= s.flank - s.r + 2 : j <= s.flank + s.r - 2);
}
double probSij(const SideTerms& terms, const treeNode* node, int j, const AlleleFreqs& alleleFreqs,
               const HaploFreqs& haploFreqs);

// The frequency factors of probSij per marker, each quotient computed once:
// allele[j][a] = alleleFreqs[j][a]; outLeft[j][2a + b] (b at j + 1) and
// outRight[j][2b + a] (b at j - 1) are the haplotype frequency of marker j
// with its neighbour nearer the focal point over the neighbour's allele
// frequency. markers is -1 when the tables do not cover every marker, or
// when a caller asks for none (markers -1) because it reads few markers; the
// loops then take the checked path, which reports anything missing. It
// refers to the run's tables, which must outlive it.
struct SequenceFactors {
    const std::vector<int>* flankMarkers = nullptr;
    const AlleleFreqs* alleleFreqs = nullptr;
    const HaploFreqs* haploFreqs = nullptr;
    int markers = -1;
    std::vector<std::array<double, 2>> allele;
    std::vector<std::array<double, 4>> outLeft;
    std::vector<std::array<double, 4>> outRight;
};
SequenceFactors getSequenceFactors(const std::vector<int>& flankMarkers,
                                   const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs,
                                   int markers);
double probSi(const treeNode* node, double theta, const SequenceFactors& factors);
// The same with the node's side terms (getSideTerms of each side) given.
double probSi(const treeNode* node, const SideTerms& left, const SideTerms& right,
              const SequenceFactors& factors);

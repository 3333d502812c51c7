// The whole posterior, up to a constant, and the prior of rho.
#include "model/probability.h"

#include <gsl/gsl_randist.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "base/console.h"
#include "base/error.h"

// The density is 0 for an `x` that is zero, negative, NaN or infinite, so a caller taking its log
// gets -infinity there.
double probGamma(double x, double shape, double scale) {
    // The negated comparisons also catch a NaN shape or scale, which `shape <= 0` would let
    // through.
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

double probAll_relative(const std::vector<treeNode*>& nodes, double rho, double theta,
                        const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                        int focalPoint, const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs,
                        double shape, double scale) {
    // A rho of 0 or below has density 0, so the prior passed on is -infinity.
    return probAll_relative(nodes, rho, theta, flankMarkers, locations, focalPoint, alleleFreqs,
                            haploFreqs, std::log(probGamma(rho, shape, scale)));
}

double probAll_relative(const std::vector<treeNode*>& nodes, double rho, double theta,
                        const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                        int focalPoint, const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs,
                        double logRhoPrior) {
    const int N = static_cast<int>(nodes.size());
    // A full binary tree with n leaves has N = 2n - 1 nodes: 5 nodes give n = 3, and probT then
    // covers list positions 3 and 4.
    const int n = (N + 1) / 2;
    double sum = logRhoPrior;
    sum += probT(nodes, n, N - 1);
    const MarkerLayout layout = getMarkerLayout(flankMarkers, locations, focalPoint);
    // The first node's sequence length stands for every node's; an empty list must not be indexed,
    // hence the 0.
    const SequenceFactors factors = getSequenceFactors(
        flankMarkers, alleleFreqs, haploFreqs, N > 0 ? static_cast<int>(nodes[0]->seq.size()) : 0);
    for (const treeNode* node : nodes) {
        // The root has no branch above it, so it adds a sequence term but no R term. A zero
        // probability adds -infinity.
        if (node->parent) sum += std::log(probRi(node, rho, layout));
        sum += std::log(probSi(node, theta, factors));
    }
    return sum;
}

bool checkValue(double value, int type) {
    // A type outside 0 to 2 turns both checks off. NaN and -infinity never warn.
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


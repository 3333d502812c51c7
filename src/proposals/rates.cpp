/*
 * Proposes new values for theta and rho and works out the log ratios on which each is accepted or
 * rejected. A proposal draws a value uniformly from a window around the present one, sums the
 * change in the log terms of the nodes and returns the target and proposal parts separately. The
 * rate itself changes only when the returned settle function is called with true. The update
 * functions wrap this for callers without a chain copy: they fill a context, lend the genealogy
 * and rates to a copy, and let stepMove run the proposal.
 */
#include "proposals/rates.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "base/console.h"
#include "base/error.h"
#include "model/probability.h"
#include "proposals/chain_copy.h"
#include "proposals/metropolis.h"
#include "proposals/move.h"
#include "proposals/run_context.h"
#include "random/rng.h"

// The density is one over the width of the window after clipping to the bounds. It is meaningful
// only for a positive current value within them and a factor above 1. With current 4, bounds 1 to
// 6 and factor 2 the window is 2 to 6 and the density 1/4; from 5 it is 2.5 to 6 and 1/3.5, so the
// two directions need not cancel.
double proposeRateUnif_2(bool propose, double& value, double current, double lower, double upper,
                         double factor) {
    const double lo = std::max(current / factor, lower);
    const double hi = std::min(current * factor, upper);
    if (propose) value = generateUnif(lo, hi);
    return 1 / (hi - lo);
}

MoveProposal proposeP1(const RunContext& r, ChainCopy& c) {
    double& theta = c.state.theta;
    const std::vector<treeNode*>& nodes = c.state.genealogy.nodes;
    const std::vector<int>& flankMarkers = r.flankMarkers;
    const double lower = r.minTheta, upper = r.maxTheta;
    double proposed = theta;
    const double qF = proposeRateUnif_2(true, proposed, theta, lower, upper, 2);
    double unused = 0;
    // With propose false nothing is drawn; only the density of the window around the proposed
    // value is wanted.
    const double qR = proposeRateUnif_2(false, unused, proposed, lower, upper, 2);

    // Only the alleles passed down branches depend on theta.
    double S = 0;
    // Writing i + 1 < size leaves out the last node and also keeps an empty list from wrapping the
    // unsigned size.
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
        S += std::log(probSiNoHap(nodes[i], proposed, flankMarkers)) -
             std::log(probSiNoHap(nodes[i], theta, flankMarkers));
    }

    if (checkValue(qF, 1)) {
        console() << "WARNING: Probability of proposed theta is infinity" << std::endl;
    }
    if (checkValue(qR, 0)) fail("ERROR: Probability of current theta is 0");
    // An overflow of exp(S) only prints a warning, since the ratio itself uses S.
    if (checkValue(std::exp(S), 1)) {
        console() << "WARNING: Probability of data given proposed theta"
                  << " is infinity. Watch for getting stuck on this theta" << std::endl;
    }

    // The prior is flat over the window's range and cancels.
    MoveProposal p;
    p.status = MoveStatus::proposed;
    p.logTarget = S;
    p.logReverse = std::log(qR);
    p.logForward = std::log(qF);
    // Theta is held by reference, so the chain copy must outlive the proposal.
    p.settle = [&theta, proposed](bool accepted) {
        if (accepted) theta = proposed;
    };
    return p;
}

int updateP1(double& theta, const std::vector<treeNode*>& nodes, const std::vector<int>& flankMarkers,
             double lower, double upper, double beta) {
    RunContext r;
    r.flankMarkers = flankMarkers;
    r.minTheta = lower;
    r.maxTheta = upper;
    double rho = 0;
    LentCopy lent(nodes, theta, rho);
    return stepMove(beta, [&] { return proposeP1(r, lent.copy); });
}

MoveProposal proposeP2_gamma(const RunContext& r, ChainCopy& c) {
    double& rho = c.state.rho;
    const std::vector<treeNode*>& nodes = c.state.genealogy.nodes;
    const double shape = r.shape, scale = r.scale;
    const double proposed = generateUnif(rho * 0.5, 2 * rho);
    // The negated test also turns away NaN.
    if (!(proposed > 0)) return MoveProposal::refused(MoveStatus::noMove);

    const double gamma = probGamma(rho, shape, scale);
    const double gammaProposed = probGamma(proposed, shape, scale);
    const MarkerLayout layout = getMarkerLayout(r.flankMarkers, r.locations, r.focalPoint);
    double S = 0;
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
        S += std::log(probRi(nodes[i], proposed, layout)) - std::log(probRi(nodes[i], rho, layout));
    }

    const double qF = 1 / (2 * rho - 0.5 * rho);
    if (checkValue(qF, 2)) fail("ERROR: Probability of proposed rho is infinity or 0");
    // The window's width is 1.5 times the rate, so qR / qF equals rho / proposed: going from 2 to
    // 4 gives (1/6) / (1/3) = 1/2.
    const double qR = 1 / (2 * proposed - 0.5 * proposed);
    if (checkValue(qR, 0)) fail("ERROR: Probability of current rho is 0");
    if (checkValue(std::exp(S), 1)) {
        console() << "WARNING: Probability of data given proposed rho"
                  << " is infinity. Watch for getting stuck on this rho" << std::endl;
    }

    MoveProposal p;
    p.status = MoveStatus::proposed;
    // Unlike theta's flat prior, the gamma prior differs between the two values and stays in the
    // target.
    p.logTarget = S + std::log(gammaProposed) - std::log(gamma);
    p.logReverse = std::log(qR);
    p.logForward = std::log(qF);
    p.settle = [&rho, proposed](bool accepted) {
        if (accepted) rho = proposed;
    };
    return p;
}

int updateP2_gamma(double& rho, const std::vector<treeNode*>& nodes,
                   const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                   int focalPoint, double shape, double scale, double beta) {
    RunContext r = markerContext(flankMarkers, locations, focalPoint);
    r.shape = shape;
    r.scale = scale;
    // Fills the copy's other rate, which the rho move does not read.
    double theta = 0;
    LentCopy lent(nodes, theta, rho);
    return stepMove(beta, [&] { return proposeP2_gamma(r, lent.copy); });
}

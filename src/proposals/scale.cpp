/*
 * Proposes one common factor c for the internal node times and its inverse for theta and rho,
 * changing the copy at once. The old values travel in the settle step, so a proposal has to be
 * settled even when its target is ln 0, or the scaled state would stay. updateScale builds a small
 * context and runs one such move through stepMove.
 */
#include "proposals/scale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

#include "model/probability.h"
#include "proposals/chain_copy.h"
#include "proposals/run_context.h"
#include "random/rng.h"

double scaleWidth(int internalNodes) {
    // The cap 2 ln 2 keeps c between 1/2 and 2 and holds up to 34 internal nodes; with 101 the
    // width is 8 / 10 = 0.8.
    return std::min(2 * std::log(2.0), 8 / std::sqrt(std::max(1, internalNodes - 1) + 0.0));
}

MoveProposal proposeScale(const RunContext& r, ChainCopy& copy) {
    std::vector<treeNode*>& nodes = copy.state.genealogy.nodes;
    double& theta = copy.state.theta;
    double& rho = copy.state.rho;
    const double lower = r.minTheta, upper = r.maxTheta, shape = r.shape, scale = r.scale;
    const std::size_t size = nodes.size();
    // Relies on the n tips coming first: 7 nodes give n = 4 and 3 internal ones.
    const std::size_t n = (size + 1) / 2;
    const int internal = static_cast<int>(size - n);
    const double logC = scaleWidth(internal) * (generateStdUnif() - 0.5);
    const double c = std::exp(logC);

    // Both old prior values must be taken before the times and rho change below.
    const double before = probT(nodes, static_cast<int>(n), static_cast<int>(size) - 1);
    const double gamma = probGamma(rho, shape, scale);
    auto oldTimes = std::make_shared<std::vector<double>>();
    oldTimes->reserve(size - n);
    // Youngest first: each changeT then sets its children's branches from
    // times already scaled, and its own when its parent comes.
    for (std::size_t i = n; i < size; ++i) {
        oldTimes->push_back(nodes[i]->time);
        changeT(nodes[i], c * nodes[i]->time);
    }
    const double oldTheta = theta, oldRho = rho;
    theta /= c;
    rho /= c;

    // R values and sequences see theta t and rho t only, which the move keeps.
    const bool inside = theta >= lower && theta <= upper;
    const double rhoPrior = std::log(probGamma(rho, shape, scale)) - std::log(gamma);
    MoveProposal p;
    p.status = MoveStatus::proposed;
    p.logTarget = inside ? probT(nodes, static_cast<int>(n), static_cast<int>(size) - 1) - before +
                               rhoPrior
                         : -std::numeric_limits<double>::infinity();
    p.logForward = 0;
    p.logReverse = (internal - 2) * logC;
    p.settle = [&nodes, &theta, &rho, oldTimes, oldTheta, oldRho, n](bool accepted) {
        if (accepted) return;
        // Restores in the same youngest-first order, so each branch is last set from two restored
        // times.
        for (std::size_t i = n; i < nodes.size(); ++i) changeT(nodes[i], (*oldTimes)[i - n]);
        theta = oldTheta;
        rho = oldRho;
    };
    return p;
}

int updateScale(std::vector<treeNode*>& nodes, double& theta, double& rho, double lower,
                double upper, double shape, double scale, double beta) {
    RunContext r;
    r.minTheta = lower;
    r.maxTheta = upper;
    r.shape = shape;
    r.scale = scale;
    LentCopy lent(nodes, theta, rho);
    return stepMove(beta, [&] { return proposeScale(r, lent.copy); });
}

// On a rho grid rho cannot scale.
bool existsScale(const RunContext& r) { return r.rhoGrid.empty(); }

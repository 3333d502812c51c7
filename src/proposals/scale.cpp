#include "proposals/scale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "model/probability.h"
#include "proposals/metropolis.h"
#include "random/rng.h"

double scaleWidth(int internalNodes) {
    return std::min(2 * std::log(2.0), 8 / std::sqrt(std::max(1, internalNodes - 1) + 0.0));
}

ScaleProposal proposeScale(std::vector<treeNode*>& nodes, double& theta, double& rho,
                           double lower, double upper, double shape, double scale) {
    ScaleProposal p;
    const int size = static_cast<int>(nodes.size());
    const int n = (size + 1) / 2;
    const int internal = size - n;
    const double width = scaleWidth(internal);
    const double logC = width * (generateStdUnif() - 0.5);
    const double c = std::exp(logC);
    if (!(c > 0) || !std::isfinite(c)) return p;
    p.proposed = true;
    p.oldTheta = theta;
    p.oldRho = rho;

    const double before = probT(nodes, n, size - 1);
    const double gamma = probGamma(rho, shape, scale);
    // Youngest first: each changeT then sets its children's branches from
    // times already scaled, and its own when its parent comes.
    p.oldTimes.reserve(static_cast<std::size_t>(internal));
    for (int i = n; i < size; ++i) {
        p.oldTimes.push_back(nodes[i]->time);
        changeT(nodes[i], c * nodes[i]->time);
    }
    theta /= c;
    rho /= c;

    // R values and sequences see theta t and rho t only, which the move keeps.
    const bool inside = theta >= lower && theta <= upper;
    const double rhoPrior = std::log(probGamma(rho, shape, scale)) - std::log(gamma);
    p.logTarget = inside ? probT(nodes, n, size - 1) - before + rhoPrior
                         : -std::numeric_limits<double>::infinity();
    p.logProposal = (internal - 2) * logC;
    return p;
}

void restoreScale(std::vector<treeNode*>& nodes, double& theta, double& rho,
                  const ScaleProposal& p) {
    const int size = static_cast<int>(nodes.size());
    const int n = (size + 1) / 2;
    for (int i = n; i < size; ++i) changeT(nodes[i], p.oldTimes[static_cast<std::size_t>(i - n)]);
    theta = p.oldTheta;
    rho = p.oldRho;
}

int updateScale(std::vector<treeNode*>& nodes, double& theta, double& rho, double lower,
                double upper, double shape, double scale, double beta) {
    const double u = generateStdUnif();
    const ScaleProposal p = proposeScale(nodes, theta, rho, lower, upper, shape, scale);
    if (!p.proposed) return -1;
    if (acceptMove(u, beta * p.logTarget + p.logProposal)) return 1;
    restoreScale(nodes, theta, rho, p);
    return 0;
}

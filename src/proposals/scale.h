// A joint scale of the genealogy against the rates: every internal node time
// times c, theta and rho divided by c. The data enter only through theta t
// and rho t, so the move walks along the ridge the data leave flat, where
// the one-at-a-time updates crawl.
#pragma once

#include <vector>

#include "tree/node.h"

struct ScaleProposal {
    bool proposed = false;  // false: no move (the scale window is empty)
    double logTarget = 0;   // ln posterior(proposed) - ln posterior(current)
    double logProposal = 0; // the Jacobian, ln c^(internal nodes - 2)
    std::vector<double> oldTimes;  // internal nodes in list order
    double oldTheta = 0, oldRho = 0;
};

// The window of ln c, (-width/2, width/2), narrows as 1/sqrt(n - 1): the
// coalescent prior alone fixes the height along the ridge to about that
// relative precision.
double scaleWidth(int internalNodes);

// Scales the genealogy, theta and rho in place and reports; restoreScale
// puts back what it changed. A theta outside [lower, upper] has target
// ln 0 and is rejected.
ScaleProposal proposeScale(std::vector<treeNode*>& nodes, double& theta, double& rho,
                           double lower, double upper, double shape, double scale);
void restoreScale(std::vector<treeNode*>& nodes, double& theta, double& rho,
                  const ScaleProposal& p);

// 1 accepted, 0 rejected, -1 no move. The accept uniform is drawn first, as
// in every update.
int updateScale(std::vector<treeNode*>& nodes, double& theta, double& rho, double lower,
                double upper, double shape, double scale, double beta = 1);

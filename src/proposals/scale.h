// A joint scale of the genealogy against the rates: every internal node time
// times c, theta and rho divided by c. The data enter only through theta t
// and rho t, so the move walks along the direction the data leave flat,
// where the one-at-a-time updates crawl.
#pragma once

#include <vector>

#include "proposals/move.h"
#include "tree/node.h"

struct RunContext;
struct ChainCopy;

// The window of ln c, (-width/2, width/2), narrows as 1/sqrt(n - 1): the
// coalescent prior alone fixes the height along that direction to about
// that relative precision.
double scaleWidth(int internalNodes);

// Scales the genealogy, theta and rho in place and reports: the target part
// is the change of the coalescent prior and rho's prior (ln 0 for a theta
// outside the context's minTheta to maxTheta), the proposal part the
// Jacobian c^(internal nodes - 2); settling it rejected puts back every
// time, theta and rho.
MoveProposal proposeScale(const RunContext& r, ChainCopy& copy);

// proposeScale decided by stepMove: 1 accepted, 0 rejected.
int updateScale(std::vector<treeNode*>& nodes, double& theta, double& rho, double lower,
                double upper, double shape, double scale, double beta = 1);

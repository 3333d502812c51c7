// Metropolis-Hastings updates of theta (uniform prior) and rho (gamma prior);
// the genealogy stays fixed.
#pragma once

#include <vector>

#include "proposals/move.h"
#include "tree/node.h"

struct RunContext;
struct ChainCopy;

double proposeRateUnif_2(bool propose, double& value, double current, double lower, double upper,
                         double factor);
// The moves themselves: each leaves its rate as it is until settled.
// Theta's window is the context's minTheta to maxTheta, rho's prior its
// shape and scale.
MoveProposal proposeP1(const RunContext& r, ChainCopy& c);
MoveProposal proposeP2_gamma(const RunContext& r, ChainCopy& c);
// Each proposal decided at once, on a genealogy and rates lent to a copy for
// the call. `beta` is the inverse temperature of a heated copy: it scales the log
// target ratio and leaves the proposal ratio as it is (as in every update).
int updateP1(double& theta, const std::vector<treeNode*>& nodes, const std::vector<int>& flankMarkers,
             double lower, double upper, double beta = 1);
int updateP2_gamma(double& rho, const std::vector<treeNode*>& nodes,
                   const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                   int focalPoint, double shape, double scale, double beta = 1);

// Update type 8: rho moves to a neighbouring point of a grid, under the
// grid's prior weights (`rhoIndicator` is 1-based).
// The grid and its weights are the context's, the indicator the copy's.
MoveProposal proposeI_rho(const RunContext& r, ChainCopy& c);
// Refuses a grid it cannot move on before anything is drawn.
void updateI_rho(unsigned int& rhoIndicator, const std::vector<double>& weights,
                 const std::vector<double>& grid, double& rho, const std::vector<treeNode*>& nodes,
                 const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                 int focalPoint, double beta = 1);

// Metropolis-Hastings updates of theta (uniform prior) and rho (gamma prior);
// the genealogy stays fixed.
#pragma once

#include <vector>

#include "tree/node.h"

double proposeRateUnif_2(bool propose, double& value, double current, double lower, double upper,
                         double factor);
// `beta` is the inverse temperature of a heated copy: it scales the log
// target ratio and leaves the proposal ratio as it is (as in every update).
int updateP1(double& theta, const std::vector<treeNode*>& nodes,
             const std::vector<int>& flankMarkers, double lower, double upper, double beta = 1);
int updateP2_gamma(double& rho, const std::vector<treeNode*>& nodes,
                   const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                   int focalPoint, double shape, double scale, double beta = 1);

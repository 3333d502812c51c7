// The model the chain samples under: the coalescent prior of node times, the
// probabilities of R values and sequences, the gamma prior of rho, and their
// sum, the log posterior up to a constant. Nothing here changes a tree.
#pragma once

#include <string_view>
#include <vector>

#include "tree/node.h"

using FreqTable = std::vector<std::vector<double>>;

double probGamma(double x, double shape, double scale);
// Natural log of the coalescent density of the intervals ending at list
// positions a to b.
double probT(const std::vector<treeNode*>& nodes, int a, int b);
double probRsided(std::string_view side, const treeNode* node, double rho,
                  const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                  int focalPoint);
double probRi(const treeNode* node, double rho, const std::vector<int>& flankMarkers,
              const std::vector<double>& locations, int focalPoint);
double probSij(std::string_view side, const treeNode* node, int j, double theta,
               const std::vector<int>& flankMarkers, const FreqTable& alleleFreqs,
               const FreqTable& haploFreqs);
double probSi(const treeNode* node, double theta, const std::vector<int>& flankMarkers,
              const FreqTable& alleleFreqs, const FreqTable& haploFreqs);
double probSiNoHap(const treeNode* node, double theta, const std::vector<int>& flankMarkers);
// Natural log of the posterior up to a constant.
double probAll_relative(const std::vector<treeNode*>& nodes, double rho, double theta,
                        const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                        int focalPoint, const FreqTable& alleleFreqs, const FreqTable& haploFreqs,
                        double shape, double scale);
// type 0: zero, 1: +infinity, 2: both. True when a warning was printed.
bool checkValue(double value, int type);

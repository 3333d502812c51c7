// The local update: one sweep over the internal nodes, each proposing a new
// time, new R values for its children and a new sequence.
#pragma once

#include <vector>

#include "model/probability.h"
#include "model/range_exps.h"
#include "tree/node.h"

// `beta`, the inverse temperature of a heated copy, scales the log target
// ratio of each node's decision. `exps`, kept by the caller from sweep to
// sweep of one genealogy, saves recomputing exponentials; the chain is the
// same with it or without.
int updateP3(std::vector<treeNode*>& nodes, const std::vector<int>& flankMarkers, int focalPoint,
             const std::vector<double>& locations, double rho, double theta,
             const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs, double beta = 1,
             RangeExpTable* exps = nullptr);
// The same sweep with every decision taken from probP3's whole coalescent
// windows, as updateP3 takes a decision only when the intervals its node
// moved across cannot tell it; the two give the same chain. For tests.
int updateP3FromWindows(std::vector<treeNode*>& nodes, const std::vector<int>& flankMarkers,
                        int focalPoint, const std::vector<double>& locations, double rho,
                        double theta, const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs,
                        double beta = 1, RangeExpTable* exps = nullptr);
double probP3(const treeNode* v, double theta, double rho, const std::vector<int>& flankMarkers,
              int focalPoint, const std::vector<double>& locations, const AlleleFreqs& alleleFreqs,
              const HaploFreqs& haploFreqs, const std::vector<treeNode*>& nodes);

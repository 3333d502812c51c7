// The minor topology update: a node trades places with its aunt, so that it
// moves up one level and the aunt down one; no time changes.
#pragma once

#include <vector>

#include "model/probability.h"
#include "proposals/move.h"
#include "tree/node.h"

struct RunContext;
struct ChainCopy;

// 1 accepted, 0 rejected or no move exists.
MoveProposal proposeP5(const RunContext& context, ChainCopy& copy);
int updateP5(std::vector<treeNode*>& nodes, double theta, double rho,
             const std::vector<int>& flankMarkers, int focalPoint,
             const std::vector<double>& locations, const HaploFreqs& haploFreqs,
             const AlleleFreqs& alleleFreqs, double beta = 1);
void findValidNodesP5(std::vector<treeNode*>& candidates, treeNode* start);
void topologyChangeP5(treeNode* lower, treeNode* upper, treeNode* sibling);
// Natural log of the product of the sequence terms of the four nodes and the
// R terms of x1, x2 and x4. Held as a logarithm because the plain product
// underflows from a few hundred markers.
double probP5(const treeNode* x1, const treeNode* x2, const treeNode* x3, const treeNode* x4,
              double theta, double rho, const std::vector<int>& flankMarkers, int focalPoint,
              const std::vector<double>& locations, const HaploFreqs& haploFreqs,
              const AlleleFreqs& alleleFreqs);

// The major topology update: prune a node together with its parent and
// regraft the parent above another node, chosen with weights that favour
// nodes whose sequences resemble the moved node's.
#pragma once

#include <vector>

#include "model/probability.h"
#include "proposals/move.h"
#include "tree/node.h"

struct RunContext;
struct ChainCopy;

// 1 accepted, 0 rejected, -1 no move exists. After a rejection `nodes`
// indexes a different set of node records, equal in every value to the old.
// `sharpness` raises every new-sibling weight to that power before
// normalising (1: the weights as they are, 0: uniform), so that a node is
// regrafted mostly next to nodes that resemble it.
// The sharpness is the context's regraftSharpness.
MoveProposal proposeP4(const RunContext& context, ChainCopy& copy);
int updateP4(std::vector<treeNode*>& nodes, double theta, double rho,
             const std::vector<int>& flankMarkers, int focalPoint,
             const std::vector<double>& locations, const HaploFreqs& haploFreqs,
             const AlleleFreqs& alleleFreqs, double beta = 1, double sharpness = 1);
void findValidNodesP4(std::vector<treeNode*>& candidates, treeNode* start);
void selectOtherNodeP4(std::vector<double>& weights, std::vector<treeNode*>& candidates,
                       const std::vector<treeNode*>& nodes, const treeNode* moved,
                       const std::vector<int>& flankMarkers, double sharpness = 1);
double topologyChangeP4(treeNode* moved, treeNode* newSibling, treeNode* oldSibling);
// Natural log of the part of the posterior the move can change.
double probP4(const treeNode* x1, const treeNode* x2, const treeNode* x3,
              const std::vector<treeNode*>& nodes, double theta, double rho,
              const std::vector<int>& flankMarkers, int focalPoint,
              const std::vector<double>& locations, const AlleleFreqs& alleleFreqs,
              const HaploFreqs& haploFreqs);

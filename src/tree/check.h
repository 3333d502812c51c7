// Structural checks of a genealogy and its node list, for tests to call after
// building a tree or running a proposal, and for set-up to vet a tree read
// from a file. Too slow for the sampler's hot path.
#pragma once

#include <string>
#include <vector>

#include "tree/node.h"

// Every broken invariant of the list and the tree it indexes, one readable
// line each; empty when the tree is sound. Branch lengths may differ from the
// times by `branchTolerance` relative to the times (trees read back from text
// carry six significant digits).
std::vector<std::string> checkTree(const std::vector<treeNode*>& nodes,
                                   const std::vector<int>& flankMarkers,
                                   double branchTolerance = 1e-9);

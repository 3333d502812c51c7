// Structural checks of a genealogy and its node list, for tests to call after
// building a tree or running a proposal. Too slow for the sampler's hot path.
#pragma once

#include <string>
#include <vector>

#include "tree/node.h"

// Every broken invariant of the list and the tree it indexes, one readable
// line each; empty when the tree is sound.
std::vector<std::string> checkTree(const std::vector<treeNode*>& nodes,
                                   const std::vector<int>& flankMarkers);

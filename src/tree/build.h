// Starting genealogies built from the leaf sequences: UPGMA on Hamming
// distance after grouping identical sequences, or random joining.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tree/node.h"

// One distinct sequence with the ids of the lineages that carry it. `count` keeps the original
// number, while createInitialTree shrinks `ids` as it joins them.
struct SeqData {
    std::string sequence;
    int count = 0;
    std::vector<int> ids;
};

using DistMatrix = std::vector<std::vector<double>>;

TreeOwner createInitialTree(const std::vector<std::string>& haplos,
                            const std::vector<int>& flankMarkers,
                            const std::vector<double>& locations, int focalPoint, double rho);
TreeOwner createRandomTree(const std::vector<std::string>& haplos,
                           const std::vector<int>& flankMarkers,
                           const std::vector<double>& locations, int focalPoint, double rho);
// Returns the new parent, which the caller must take over. If it throws, the children have no
// parent and still belong to the caller.
treeNode* joinNodes(int id, double time, const std::string& sequence,
                    const std::pair<int, int>& leafR, treeNode* child1, treeNode* child2,
                    const std::vector<double>& locations, int focalPoint,
                    const std::vector<int>& flankMarkers, double rho);
std::vector<SeqData> uniqueSeq(const std::vector<std::string>& sequences);
// The matrix must already have a row and a column for each sequence.
void computeDistMat(DistMatrix& matrix, const std::vector<std::string>& sequences);
// With fewer than two rows `pair` stays as it was.
void findMinPair(std::pair<int, int>& pair, const DistMatrix& matrix);
// The merged cluster takes the pair's first index; the second disappears.
void updateDistMat(DistMatrix& matrix, const std::pair<int, int>& pair,
                   const std::vector<int>& sizes);

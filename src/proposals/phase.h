// The haplotype sequence update: a new phase for one individual at some of
// its heterozygous loci, the genealogy unchanged.
#pragma once

#include <string_view>
#include <vector>

#include "input/genotypes.h"
#include "model/probability.h"
#include "proposals/move.h"
#include "tree/node.h"

struct RunContext;
struct ChainCopy;

// `mode` "swap" trades the alleles at `count` of the individual's
// heterozygous loci, "prob" draws them from the haplotype frequencies.
MoveProposal proposeP7_sequence(const RunContext& context, ChainCopy& copy,
                                std::string_view mode, int count);
// 1 accepted, 0 rejected or no individual can change phase.
int updateP7_sequence(std::vector<treeNode*>& nodes, const std::vector<genoNode>& genos,
                      const std::vector<int>& multiHetIndivs, const HaploFreqs& haploFreqs,
                      const AlleleFreqs& alleleFreqs, double theta,
                      const std::vector<int>& flankMarkers, std::string_view mode, int count,
                      bool& phaseChanged, HaploPair& newPair, double beta = 1);
// Natural log of the likelihood ratio of the new over the old leaf sequences.
double probP7_sequence(const genoNode& individual, const treeNode* newLeaf1,
                       const treeNode* newLeaf2, const treeNode& oldLeaf1,
                       const treeNode& oldLeaf2, double theta,
                       const std::vector<int>& flankMarkers, const AlleleFreqs& alleleFreqs,
                       const HaploFreqs& haploFreqs);
void updateS_alleleswap(const std::vector<int>& loci, treeNode* leaf1, treeNode* leaf2);
double updateS_haploprobs(bool sample, const std::vector<int>& loci, treeNode* leaf1,
                          treeNode* leaf2, const HaploFreqs& haploFreqs,
                          const genoNode& individual);

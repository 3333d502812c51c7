// The dictionary pair proposal: one individual and a new phase for it, drawn
// from its listed candidate pairs with weights that favour pairs close to the
// haplotypes the other individuals' leaves carry.
#pragma once

#include <vector>

#include "input/genotypes.h"
#include "tree/node.h"

struct PairScoreCache;  // proposals/pair_scores.h

// One draw of the proposal. The probabilities are natural logarithms of the
// pair choice given the individual; the individual is drawn uniformly from a
// set that no phase changes, so its probability cancels from any ratio.
struct DictionaryDraw {
    int individual = -1;  // index in genos
    int newPair = -1;     // flat indices in pairIndex
    int oldPair = -1;
    double logForward = 0;
    double logReverse = 0;
    HaploPair oldLeaves;  // what the leaves at hap1 and hap2 carried before
};

// Number of positions at which the two sequences carry the same character,
// over the length of q.
int simscore(const std::string& q, const std::string& s);

// Flat index of the first pair of every individual: pairIndex groups the
// pairs by individual in individual order.
std::vector<int> firstPairIndex(const std::vector<genoNode>& genos);

// The flat index of the pair the individual's leaves carry, -1 when it has
// fewer than two heterozygous loci or no listed pair matches its leaves.
int findCurrentPair(const std::vector<treeNode*>& nodes, const genoNode& individual, int first);

// Scores S of the individual's pairs: the best similarity of each of the
// pair's haplotypes with the leaves of the other individuals, summed. The
// individual's own leaves are left out so that its move cannot change them.
void scoreIndividualPairs(const std::vector<treeNode*>& nodes, const std::vector<genoNode>& genos,
                          int person, int first, std::vector<double>& pairWeights);

// Every score and current pair at once: individuals with fewer than two
// heterozygous loci get scores 0 and current pair -1.
void recomputePairScores(const std::vector<treeNode*>& nodes, const std::vector<genoNode>& genos,
                         std::vector<double>& pairWeights, std::vector<int>& currentPair);

// ln of the Poisson probability of k mismatches with mean theta.
double logPoissonWeight(double mismatches, double theta);

// Draws the individual and its new pair and writes the pair on the
// individual's leaves (the haplotype with '1' at the first heterozygous locus
// on the leaf at hap1). Returns the indivNum, or 0 when no individual has a
// pair to move to (nothing changed). With phaseChanged set the scores of the
// previous calls are void; the flag is cleared. A cache, when given, makes
// the rescoring incremental without changing any score.
int updateS_dict(DictionaryDraw& draw, std::vector<treeNode*>& nodes,
                 const std::vector<genoNode>& genos, double theta,
                 std::vector<double>& pairWeights, const PairIndex& pairIndex,
                 std::vector<int>& currentPair, bool& phaseChanged,
                 PairScoreCache* cache = nullptr);

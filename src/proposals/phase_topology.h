// The haplotype update with topology change: a new phase for one individual
// from the dictionary of its candidate pairs, both of its leaves regrafted
// next to the branches their new haplotypes fit, and the values above them
// drawn again, accepted or rejected as one move.
#pragma once

#include <array>
#include <vector>

#include "input/genotypes.h"
#include "model/probability.h"
#include "proposals/dictionary.h"
#include "proposals/move.h"
#include "proposals/p7_workspace.h"
#include "tree/node.h"

struct RunContext;
struct ChainCopy;

// The parts of one move's acceptance ratio, natural logarithms, kept apart
// so that a tempered chain can scale the target part alone.
struct MoveRatioP7 {
    double logTarget = 0;    // ln posterior(proposed) - ln posterior(current)
    double logProposal = 0;  // ln q(reverse) - ln q(forward)
    // The same two split by where they come from, filled when `parts` is
    // set before the call (for diagnosing the move; summed in another order,
    // so they add up to the totals only to rounding).
    bool parts = false;
    double targetLeaves = 0;     // the leaves' sequence terms
    double targetTree = 0;       // the coalescent prior of the times
    double targetSequences = 0;  // the inner nodes' sequence terms
    double targetRValues = 0;
    double proposalPair = 0;     // the dictionary's pair choice
    double proposalRegraft = 0;  // the choices of the new siblings
    double proposalTimes = 0;    // the new parents' times
    double proposalSequences = 0;  // the upward walk's sequence draws
    double proposalRValues = 0;    // and its R-value draws
    int individual = -1, oldPair = -1, newPair = -1;  // the dictionary's draw
    int redrawn = 0;  // inner sequences the upward walk drew
};

// 1 accepted, 0 rejected, -1 no move exists (nothing changed). After a
// rejection the genealogy is as it was, in the same node records and list
// order. `ratio`, when given, receives the parts of the ratio of
// a move that reached the decision. On acceptance `newPair` receives the
// individual's two new haplotypes (hap1, hap2). `workspace`, kept by the
// caller from call to call, saves rebuilding tables and buffers; the draws
// and results are the same without it.
// The move itself, left with the present state shown until it is settled.
// The copy's phase state and workspace are the ones it moves; with `scores`
// null the candidate pairs are scored afresh rather than from a cache.
MoveProposal proposeP7_topo(const RunContext& context, ChainCopy& copy, MoveRatioP7* ratio,
                            PairScoreCache* scores);
int updateP7_topo(std::vector<treeNode*>& nodes, const std::vector<genoNode>& genos,
                  const HaploFreqs& haploFreqs, const AlleleFreqs& alleleFreqs, double theta,
                  double rho, const std::vector<int>& flankMarkers,
                  const std::vector<double>& locations, int focalPoint,
                  std::vector<double>& pairWeights, const PairIndex& pairIndex,
                  std::vector<int>& currentPair, bool& phaseChanged, HaploPair& newPair,
                  MoveRatioP7* ratio = nullptr, double beta = 1,
                  PairScoreCache* scores = nullptr, P7Workspace* workspace = nullptr);

// The candidate new siblings of `moved` among `nodes` (every node but the
// moved node, its parent, `excluded` and the node that is the excluded
// node's parent once the moved node is cut off) with the natural logarithms
// of their normalised weights, in matching order. The moved node's present
// sibling is a candidate: choosing it keeps the topology.
void selectOtherNodeP7(std::vector<double>& logWeights, std::vector<treeNode*>& candidates,
                       const std::vector<treeNode*>& nodes, const treeNode* moved,
                       const std::vector<int>& flankMarkers, double theta,
                       const treeNode* excluded);
// Moves the moved node's parent, with the moved node, onto the branch above
// the new sibling; nothing changes when the new sibling is the present one.
// Returns the new sibling's branch length.
double topologyChangeP7(treeNode* moved, treeNode* newSibling);
// The node next to which the first leaf returns when the move is undone:
// its sibling, but the second leaf's sibling when the second leaf hangs
// below that sibling, and their parent's sibling when the two are siblings.
const treeNode* returnPointP7(const treeNode* a, const treeNode* b);
// ln of the part of the posterior the move can change: the coalescent
// prior of the intervals lo..hi, and the sequence and R-value terms of the
// nodes on the paths from the starts to the root and of their children.
double probP7_major(const std::array<treeNode*, 6>& starts, const std::vector<treeNode*>& nodes,
                    double theta, double rho, const std::vector<int>& flankMarkers,
                    int focalPoint, const std::vector<double>& locations,
                    const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs, int lo, int hi);

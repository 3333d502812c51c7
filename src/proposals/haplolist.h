// Grows the list of likely haplotypes with the haplotypes of an accepted
// phase change, and every individual's candidate pairs with them.
#pragma once

#include <string>
#include <vector>

#include "input/genotypes.h"
#include "proposals/chain_copy.h"
#include "proposals/move.h"
#include "proposals/run_context.h"

// With keepPairs false (no dictionary) only the list grows.
void updateHaploList(const HaploPair& newPair, std::vector<std::string>& haploList,
                     std::vector<genoNode>& genos, PairIndex& pairIndex,
                     std::vector<double>& pairWeights, bool keepPairs);

// A move's settling that also adds an accepted phase's haplotypes to a
// growing list.
void growHaploList(const RunContext& r, CopyState& x, MoveProposal& p, bool keepPairs);

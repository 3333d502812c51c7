// One copy of the chain: what it moves (traded whole between heated copies
// on a swap) and what it keeps (its inverse temperature, generator, tallies
// and caches).
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "input/genotypes.h"
#include "model/range_exps.h"
#include "proposals/p7_workspace.h"
#include "proposals/pair_scores.h"
#include "random/rng.h"
#include "tree/node.h"

// Owns the genealogy that `nodes` indexes, through its root at the end.
class Genealogy {
public:
    std::vector<treeNode*> nodes;
    Genealogy() = default;
    // A copy is a tree of its own records, indexed the same way.
    Genealogy(const Genealogy& other);
    Genealogy& operator=(const Genealogy&) = delete;
    Genealogy(Genealogy&& other) noexcept { nodes.swap(other.nodes); }
    Genealogy& operator=(Genealogy&& other) noexcept {
        nodes.swap(other.nodes);
        return *this;
    }
    ~Genealogy() { deleteTree(nodes); }
    treeNode* root() const { return nodes.back(); }
};

// The moving parts of one copy, swapped whole with std::swap.
struct CopyState {
    double theta = 0, rho = 0;
    Genealogy genealogy;
    unsigned int rhoIndicator = 1;
    std::vector<double> pairWeights;
    std::vector<int> currentPair;
    HaploPair newPair;
    bool phaseChanged = true;
    PairScoreCache pairScores;
    // The ln posterior of this state, kept from the accepted moves' target
    // parts so that a swap need not sum it whole; `sinceWhole` counts the
    // iterations since it was last summed whole, which bounds its drift.
    double logPost = 0;
    unsigned int sinceWhole = 0;
};

// A copy of the state in its own node records; the pair scores, a cache,
// start empty. The one place a state is copied: a field added to CopyState
// is copied with the others.
CopyState cloneState(const CopyState& from);

struct UpdateTally {
    double attempts = 0;
    // A count, but for a composite move the mean share of its parts accepted.
    double accepted = 0;
};

struct ChainCopy {
    double beta = 1;
    // Null for the cold copy, which draws from the run's own generator.
    std::unique_ptr<CopyGenerator> generator;
    // By update code, from code 1.
    std::vector<UpdateTally> tallies;
    CopyState state;
    // The local update's exponentials, kept from one sweep to the next.
    RangeExpTable exps;
    // The code-7 move's tables and buffers, kept from one call to the next.
    P7Workspace p7;
};

// Lends a caller's genealogy and rates to a copy for the moves that take a
// whole copy, and hands them back when done, also when a move throws: the
// adapters that keep the parts apart (the tests' and the fuzzers' form) go
// through the same moves the driver runs. A const index is lent as a copy of
// its pointers, for the moves that change no node and no order.
class LentCopy {
public:
    LentCopy(std::vector<treeNode*>& nodes, double& theta, double& rho)
        : nodes_(&nodes), theta_(theta), rho_(rho) {
        copy.state.genealogy.nodes.swap(nodes);
        copy.state.theta = theta;
        copy.state.rho = rho;
    }
    LentCopy(const std::vector<treeNode*>& nodes, double& theta, double& rho)
        : theta_(theta), rho_(rho) {
        copy.state.genealogy.nodes = nodes;
        copy.state.theta = theta;
        copy.state.rho = rho;
    }
    LentCopy(const LentCopy&) = delete;
    LentCopy& operator=(const LentCopy&) = delete;
    ~LentCopy() {
        // The tree stays the caller's: the copy's genealogy leaves empty.
        if (nodes_)
            nodes_->swap(copy.state.genealogy.nodes);
        copy.state.genealogy.nodes.clear();
        theta_ = copy.state.theta;
        rho_ = copy.state.rho;
    }
    ChainCopy copy;

private:
    std::vector<treeNode*>* nodes_ = nullptr;
    double& theta_;
    double& rho_;
};

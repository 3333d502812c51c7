/*
 * Duplicates a chain state along with its tree, leaving cached scores behind.
 */
#include "proposals/chain_copy.h"

Genealogy::Genealogy(const Genealogy& other) {
    // root() calls nodes.back(), which is undefined on an empty vector.
    if (other.nodes.empty()) return;
    nodes.assign(other.nodes.size(), nullptr);
    getNodePtrs(nodes, copyTree(other.root()));
}

CopyState cloneState(const CopyState& from) {
    CopyState to(from);
    to.pairScores = PairScoreCache{};
    return to;
}

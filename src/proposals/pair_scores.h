// Incremental pair scores for the dictionary move: after a phase change only
// the leaves that changed are compared again with each candidate pair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/genotypes.h"
#include "tree/node.h"

// What the pair scores of each individual were computed from: the leaves as
// they were, and for each haplotype of each pair its best similarity and the
// leaf that gives it, the next best leaf, and a bound on every other leaf.
// After a phase change only the changed leaves are compared, and a pair is
// scanned again only when neither kept leaf can vouch for the best (both
// changed, and for the worse). A changed leaf that differs from all the
// pairs at the markers where they agree more than a haplotype's bound
// allows cannot change that haplotype's best, and is not compared. So the
// scores stay exactly those of scoreIndividualPairs at a fraction of its
// pairs x leaves cost.
struct PairScoreCache {
    struct Best {
        int score = 0;
        int leaf = -1;  // -1: no leaf beats 0
    };
    struct Kept {
        Best first, second;  // exact scores; second.leaf differs from first.leaf
        int bound = 0;       // at least the score of every other leaf
    };
    struct Person {
        long scoredAt = -1;  // the clock when last scored; -1 never
        std::size_t scoredPairs = 0;
        std::vector<std::uint64_t> haplos;  // the pairs' haplotypes packed, two a pair
        std::vector<std::uint64_t> agree;   // the markers where every one of them agrees
        std::vector<Kept> best;             // two a pair
    };
    int length = -1;
    std::size_t words = 0;
    long clock = 0;
    std::vector<std::string> leafSeq;
    std::vector<std::uint64_t> leafPacked;
    std::vector<long> leafChanged;  // the clock when the leaf last changed
    std::vector<char> leafPackable;
    std::vector<Person> persons;
};

// scoreIndividualPairs through the cache: the same scores.
void scoreIndividualPairsCached(const std::vector<treeNode*>& nodes,
                                const std::vector<genoNode>& genos, int person, int first,
                                std::vector<double>& pairWeights, PairScoreCache& cache);

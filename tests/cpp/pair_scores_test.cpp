// The incremental pair scores against a full rescan of every leaf, on leaves
// changed at random and along chains of every update type.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.h"
#include "input/genotypes.h"
#include "proposals/dictionary.h"
#include "proposals/haplolist.h"
#include "proposals/local.h"
#include "proposals/major.h"
#include "proposals/minor.h"
#include "proposals/pair_scores.h"
#include "proposals/phase.h"
#include "proposals/phase_topology.h"
#include "proposals/rates.h"
#include "tree/build.h"
#include "tree/check.h"

namespace {

// The cached scores of one individual next to a full rescan.
void expectSameScores(const std::vector<treeNode*>& nodes, const std::vector<genoNode>& genos,
                      int person, PairScoreCache& cache, const std::string& where) {
    const std::vector<int> first = firstPairIndex(genos);
    std::vector<double> full(static_cast<std::size_t>(first.back()), -1);
    std::vector<double> cached = full;
    scoreIndividualPairs(nodes, genos, person, first[person], full);
    scoreIndividualPairsCached(nodes, genos, person, first[person], cached, cache);
    for (int k = first[person]; k < first[person + 1]; ++k)
        ASSERT_EQ(cached[k], full[k]) << where << ", individual " << person + 1 << ", pair "
                                      << k - first[person];
}

std::string randomSequence(int length) {
    std::string s;
    for (int j = 0; j < length; ++j) s += generateDiscreteUnif(0, 1) ? '1' : '0';
    return s;
}

// Leaves changed at random, one or two at a time, now and then most of them,
// a leaf that is not a 0/1 sequence, and pairs added to an individual's list;
// each step rescans a few individuals, so that some are scored after many
// changes and some after none.
TEST(PairScoreCache, IncrementalScoresEqualAFullRescan) {
    const std::string genotypes =
        "1 1 0 2 1 1 0 1 1\n2 1 1 1 0 1 1 0 1\n1 0 1 1 1 2 0 1 1\n0 1 1 0 1 1 1 1 0\n"
        "1 1 1 1 0 0 1 1 1\n2 2 1 1 1 0 0 1 0\n";
    const int L = 9;
    PairIndex pairIndex;
    std::vector<genoNode> genos = readDictionary(genotypes, pairIndex);
    const int n = 2 * static_cast<int>(genos.size());
    std::vector<std::unique_ptr<treeNode>> owned;
    std::vector<treeNode*> nodes;
    for (int k = 0; k < 2 * n - 1; ++k) {
        owned.push_back(std::make_unique<treeNode>());
        owned.back()->id = k + 1;
        nodes.push_back(owned.back().get());
    }
    SeededRng rng(5);
    for (int k = 0; k < n; ++k) nodes[k]->seq = randomSequence(L);
    PairScoreCache cache;
    for (int step = 0; step < 600; ++step) {
        const int kind = generateDiscreteUnif(0, 19);
        if (kind == 0) {
            for (int k = 0; k < n; ++k)
                if (generateDiscreteUnif(0, 3) > 0) nodes[k]->seq = randomSequence(L);
        } else if (kind == 1) {
            nodes[generateDiscreteUnif(0, n - 1)]->seq[generateDiscreteUnif(0, L - 1)] = '-';
        } else if (kind == 2) {
            // A pair from the list: the copy of an existing one is enough
            // for the scores, which do not read the genotypes.
            genoNode& g = genos[generateDiscreteUnif(0, static_cast<int>(genos.size()) - 1)];
            g.haploPairs.push_back({randomSequence(L), randomSequence(L)});
        } else if (kind < 6) {
            // A leaf copied from another: ties and exact matches.
            nodes[generateDiscreteUnif(0, n - 1)]->seq = nodes[generateDiscreteUnif(0, n - 1)]->seq;
        } else {
            const int moves = generateDiscreteUnif(1, 2);
            for (int m = 0; m < moves; ++m) {
                std::string& s = nodes[generateDiscreteUnif(0, n - 1)]->seq;
                s = generateDiscreteUnif(0, 1) ? randomSequence(L) : s;
                s[generateDiscreteUnif(0, L - 1)] ^= 1;  // '0' <-> '1'; '-' stays odd
            }
        }
        for (int k = 0; k < n; ++k)
            for (char& c : nodes[k]->seq)
                if (c != '0' && c != '1' && generateDiscreteUnif(0, 9) == 0) c = '0';
        const int checks = generateDiscreteUnif(1, 2);
        for (int c = 0; c < checks; ++c) {
            expectSameScores(nodes, genos, generateDiscreteUnif(0, static_cast<int>(genos.size()) - 1),
                             cache, "step " + std::to_string(step));
            if (HasFatalFailure()) return;
        }
    }
    for (int person = 0; person < static_cast<int>(genos.size()); ++person)
        expectSameScores(nodes, genos, person, cache, "at the end");
}

// A chain of every update type with the cache gives the same draws as one
// without it, and after every update the cached scores of the next
// individual in turn equal a full rescan; with every phase listed and with
// a short list that accepted phases grow.
TEST(PairScoreCache, ChainsWithAndWithoutTheCacheAgree) {
    const std::string genotypes =
        "1 1 0 2 1 1 0\n2 1 1 1 0 1 1\n1 0 1 1 1 2 0\n0 1 1 0 1 1 1\n"
        "1 1 1 1 0 0 1\n2 2 1 1 1 0 0\n1 0 0 1 1 1 2\n0 1 2 1 1 0 1\n";
    const std::vector<double> locations = {10, 20, 30, 45, 60, 70, 80};
    const int focalPoint = 40;
    const std::vector<int> flank = {2, 3};
    const AlleleFreqs alleleFreqs(7, {0.5, 0.5});
    const HaploFreqs haploFreqs(6, {0.3, 0.2, 0.2, 0.3});
    std::vector<std::string> haplos = firstPhaseHaplos(genotypes);
    for (const bool withList : {false, true}) {
        SCOPED_TRACE(withList ? "a short list" : "every phase");
        struct Run {
            std::vector<std::string> leaves;
            std::vector<double> times;
            int accepted = 0;
        };
        auto run = [&](bool cached) {
            std::vector<std::string> haploList;
            if (withList) haploList = haplos;
            PairIndex pairIndex;
            std::vector<genoNode> genos = readDictionary(genotypes, pairIndex, haploList);
            std::vector<int> multiHet;
            for (const genoNode& g : genos)
                if (g.hetLoci.size() >= 2) multiHet.push_back(g.indivNum);
            std::vector<double> pairWeights(pairIndex.size(), 0.0);
            std::vector<int> currentPair(genos.size(), 0);
            bool phaseChanged = true;
            HaploPair newPair;
            double theta = 1.5, rho = 0.05;
            PairScoreCache cache, probe;
            SeededRng rng(withList ? 71 : 70);
            TreeOwner tree = createInitialTree(haplos, flank, locations, focalPoint, rho);
            std::vector<treeNode*> nodes = indexTree(tree.release(), 16);
            struct ListOwner {
                std::vector<treeNode*>& nodes;
                ~ListOwner() { deleteTree(nodes.back()); }
            } owner{nodes};
            CaptureConsole console;
            Run out;
            auto grow = [&] {
                if (withList)
                    updateHaploList(newPair, haploList, genos, pairIndex, pairWeights, true);
            };
            for (int it = 1; it <= 300; ++it) {
                updateP1(theta, nodes, flank, 0.5, 5);
                updateP2_gamma(rho, nodes, flank, locations, focalPoint, 1, 0.1);
                updateP3(nodes, flank, focalPoint, locations, rho, theta, alleleFreqs, haploFreqs);
                updateP4(nodes, theta, rho, flank, focalPoint, locations, haploFreqs, alleleFreqs);
                updateP5(nodes, theta, rho, flank, focalPoint, locations, haploFreqs, alleleFreqs);
                if (updateP7_sequence(nodes, genos, multiHet, haploFreqs, alleleFreqs, theta,
                                      flank, "swap", 1, phaseChanged, newPair) == 1)
                    grow();
                if (updateP7_topo(nodes, genos, haploFreqs, alleleFreqs, theta, rho, flank,
                                  locations, focalPoint, pairWeights, pairIndex, currentPair,
                                  phaseChanged, newPair, nullptr, 1,
                                  cached ? &cache : nullptr) == 1) {
                    ++out.accepted;
                    grow();
                }
                if (cached) {
                    // A cache of its own, so that the chain's cache is only
                    // ever used by the move.
                    expectSameScores(nodes, genos, it % 8, probe, "iteration " + std::to_string(it));
                    if (HasFatalFailure()) return out;
                }
            }
            for (int k = 0; k < 16; ++k) out.leaves.push_back(nodes[k]->seq);
            for (const treeNode* v : nodes) out.times.push_back(v->time);
            return out;
        };
        const Run plain = run(false);
        const Run cached = run(true);
        if (HasFatalFailure()) return;
        EXPECT_GT(plain.accepted, 0);
        EXPECT_EQ(cached.accepted, plain.accepted);
        EXPECT_EQ(cached.leaves, plain.leaves);
        EXPECT_EQ(cached.times, plain.times);
    }
}

}  // namespace

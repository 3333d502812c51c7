/*
 * Scores each haplotype pair of an individual by the best match of each haplotype among the leaves
 * that are not the individual's own, and reuses earlier results where it can. Leaves are copied
 * and packed into bits, and a clock stamps each one that changed, so every individual can tell
 * which leaves are newer than its last scoring. A haplotype keeps its two best leaves and a bound
 * on the others, which often settles the new best without a full scan. Sequences that cannot be
 * packed go to the plain scorer.
 */
#include "proposals/pair_scores.h"

#include <algorithm>

#include "proposals/dictionary.h"
#include "proposals/packed.h"

namespace {
// Brings the cache's copy of the leaves up to date, stamping each changed
// leaf; false when a leaf is not a 0/1 sequence of the full length.
bool refreshLeaves(const std::vector<treeNode*>& nodes, PairScoreCache& cache) {
    // A binary tree with n leaves has 2n - 1 nodes, so 7 nodes give 4 leaves; they must come first
    // in the list.
    const std::size_t leaves = (nodes.size() + 1) / 2;
    const int L = static_cast<int>(nodes[0]->seq.size());
    if (cache.length != L || cache.leafSeq.size() != leaves) {
        // A new shape drops the individuals' results too, since their stamps and leaf numbers
        // refer to the old leaves.
        cache = PairScoreCache{};
        cache.length = L;
        // Rounds up to whole words: 64 markers take 1 word, 65 take 2.
        cache.words = (static_cast<std::size_t>(L) + 63) / 64;
        cache.leafSeq.assign(leaves, std::string());
        cache.leafPacked.assign(leaves * cache.words, 0);
        cache.leafChanged.assign(leaves, 0);
        cache.leafPackable.assign(leaves, 0);
    }
    bool all = true;
    for (std::size_t leaf = 0; leaf < leaves; ++leaf) {
        const std::string& seq = nodes[leaf]->seq;
        // A stamp of 0 marks a leaf never copied, which forces the first packing even if the
        // sequence equals the empty initial copy.
        if (seq.size() != cache.leafSeq[leaf].size() || seq != cache.leafSeq[leaf] ||
            cache.leafChanged[leaf] == 0) {
            cache.leafSeq[leaf] = seq;
            cache.leafPackable[leaf] =
                seq.size() == static_cast<std::size_t>(L) &&
                packInto(seq, cache.words, &cache.leafPacked[leaf * cache.words]);
            cache.leafChanged[leaf] = ++cache.clock;
        }
        // The loop goes on after a leaf that cannot be packed, so that the later leaves are still
        // refreshed and stamped.
        all = all && cache.leafPackable[leaf];
    }
    return all;
}
}  // namespace

void scoreIndividualPairsCached(const std::vector<treeNode*>& nodes,
                                const std::vector<genoNode>& genos, int person, int first,
                                std::vector<double>& pairWeights, PairScoreCache& cache) {
    const genoNode& individual = genos[static_cast<std::size_t>(person)];
    const bool leavesPacked = refreshLeaves(nodes, cache);
    if (cache.persons.size() != genos.size()) cache.persons.assign(genos.size(), {});
    PairScoreCache::Person& p = cache.persons[static_cast<std::size_t>(person)];
    const int L = cache.length;
    const std::size_t W = cache.words;
    const std::size_t K = individual.haploPairs.size();
    // Pairs are only ever added at the end of an individual's list.
    bool pairsPacked = leavesPacked && p.scoredPairs <= K;
    if (pairsPacked) {
        // Haplotype h of pair k takes W words from (2k + h)W, so growing leaves the words of
        // earlier pairs in place.
        p.haplos.resize(2 * K * W);
        p.best.resize(2 * K);
        for (std::size_t k = p.scoredPairs; k < K && pairsPacked; ++k)
            for (std::size_t h = 0; h < 2 && pairsPacked; ++h) {
                const std::string& s = individual.haploPairs[k][h];
                pairsPacked = s.size() == static_cast<std::size_t>(L) &&
                              packInto(s, W, &p.haplos[(2 * k + h) * W]);
            }
    }
    if (!pairsPacked) {
        // The reset makes the next packable call start from the first pair with a full scan.
        p = PairScoreCache::Person{};
        scoreIndividualPairs(nodes, genos, person, first, pairWeights);
        return;
    }
    if (p.scoredPairs == 0) p.agree.assign(W, ~std::uint64_t{0});
    // A bit stays set in agree only while every haplotype matches the first one there, so new
    // pairs can only clear bits.
    for (std::size_t k = p.scoredPairs; k < K; ++k)
        for (std::size_t h = 0; h < 2; ++h)
            for (std::size_t w = 0; w < W; ++w)
                p.agree[w] &= ~(p.haplos[(2 * k + h) * W + w] ^ p.haplos[w]);

    const int leaves = static_cast<int>(cache.leafSeq.size());
    auto other = [&](int leaf) { return leaf != individual.hap1 && leaf != individual.hap2; };
    std::vector<int> changed;
    int others = 0;
    for (int leaf = 0; leaf < leaves; ++leaf) {
        if (!other(leaf)) continue;
        ++others;
        if (cache.leafChanged[static_cast<std::size_t>(leaf)] > p.scoredAt) changed.push_back(leaf);
    }
    // When most leaves changed a plain scan is as cheap.
    const bool rescanAll = p.scoredAt < 0 || 2 * changed.size() > static_cast<std::size_t>(others);
    auto score = [&](const std::uint64_t* h, int leaf) {
        return wordsScore(h, &cache.leafPacked[static_cast<std::size_t>(leaf) * W], W, L);
    };
    // The most any haplotype of the pairs can score on each changed leaf.
    std::vector<int> reach(changed.size(), L);
    if (!rescanAll && K > 0) {
        for (std::size_t c = 0; c < changed.size(); ++c) {
            const std::uint64_t* leaf = &cache.leafPacked[static_cast<std::size_t>(changed[c]) * W];
            // Where all haplotypes agree and the leaf differs from the first, each of them loses a
            // point. For haplotypes 0011 and 0001 and leaf 1100, the first two markers count
            // against both, so the reach is 4 - 2 = 2.
            for (std::size_t w = 0; w < W; ++w)
                reach[c] -= bitCount(p.agree[w] & (p.haplos[w] ^ leaf[w]));
        }
    }
    const int mostReach = changed.empty() ? 0 : *std::max_element(reach.begin(), reach.end());
    auto isChanged = [&](int leaf) {
        return leaf >= 0 && cache.leafChanged[static_cast<std::size_t>(leaf)] > p.scoredAt;
    };
    // The two best leaves; every other leaf scores at most the second.
    auto scan = [&](const std::uint64_t* h, PairScoreCache::Kept& kept) {
        PairScoreCache::Best a, b;
        // Once the second best also scores L, no later leaf can improve either; on ties the
        // earlier leaf stays.
        for (int leaf = 0; leaf < leaves && b.score < L; ++leaf) {
            if (!other(leaf)) continue;
            const int s = score(h, leaf);
            if (s > a.score) {
                b = a;
                a = {s, leaf};
            } else if (s > b.score) {
                b = {s, leaf};
            }
        }
        kept = {a, b, b.score};
    };
    for (std::size_t k = 0; k < K; ++k) {
        for (std::size_t h = 0; h < 2; ++h) {
            const std::uint64_t* hap = &p.haplos[(2 * k + h) * W];
            PairScoreCache::Kept& kept = p.best[2 * k + h];
            if (rescanAll || k >= p.scoredPairs) {
                scan(hap, kept);
                continue;
            }
            // No changed leaf can exceed the bound and both kept leaves are as they were, so the
            // kept best score still holds.
            if (mostReach <= kept.bound && !isChanged(kept.first.leaf) &&
                !isChanged(kept.second.leaf))
                continue;
            // The kept leaves and the changed ones, exactly scored: the
            // three best of them. Every other leaf scores at most the bound.
            PairScoreCache::Best a, b;
            int third = 0;
            // Offers of 7, 9 and 8 end with a at 9, b at 8 and third at 7.
            auto offer = [&](int leaf, int s) {
                if (s > a.score) {
                    third = b.score;
                    b = a;
                    a = {s, leaf};
                } else if (s > b.score) {
                    third = b.score;
                    b = {s, leaf};
                } else if (s > third) {
                    third = s;
                }
            };
            for (const PairScoreCache::Best& held : {kept.first, kept.second})
                if (held.leaf >= 0)
                    offer(held.leaf, isChanged(held.leaf) ? score(hap, held.leaf) : held.score);
            for (std::size_t c = 0; c < changed.size(); ++c) {
                const int leaf = changed[c];
                // A changed leaf whose reach is within the bound is already covered by it and
                // needs no exact score.
                if (reach[c] > kept.bound && leaf != kept.first.leaf && leaf != kept.second.leaf)
                    offer(leaf, score(hap, leaf));
            }
            // A leaf not scored here might now be the best. With a bound of 8 and kept leaves that
            // fell to 6 and 5, one scoring 8 could exist, so only a scan can tell.
            if (a.score < kept.bound) {
                scan(hap, kept);
                continue;
            }
            // Leaves passed over score at most the old bound and those dropped at most third, so
            // the larger limits both.
            kept = {a, b, std::max(kept.bound, third)};
        }
        // The weight is the sum of two match counts, so 9 and 7 give 16; pairWeights must already
        // reach index first + K - 1.
        pairWeights[static_cast<std::size_t>(first) + k] =
            p.best[2 * k].first.score + p.best[2 * k + 1].first.score;
    }
    // Leaves that change later get a higher stamp, even when the refresh happens while another
    // individual is being scored.
    p.scoredAt = cache.clock;
    p.scoredPairs = K;
}

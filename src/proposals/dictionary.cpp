/*
 * Proposes a new phase for one randomly drawn individual by weighing its candidate haplotype pairs
 * against the leaves of the others. Scores lie in one flat array, grouped by individual, with
 * offsets from a running sum of pair counts. A draw locates the pair now on the leaves, rescores
 * the individual if its scores are void, turns scores into log Poisson weights of mismatches,
 * samples among the other pairs and rewrites the two leaves. The forward and reverse log
 * probabilities come from those same weights, each leaving out the pair being moved from.
 */
#include "proposals/dictionary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/console.h"
#include "base/error.h"
#include "proposals/pair_scores.h"
#include "proposals/packed.h"
#include "random/rng.h"

namespace {
const char* const kHomozygote = "A homozygote was chosen";
const char* const kPairCount =
    "ERROR: The dictionary of candidate phases does not match the genotype records";

// Scores not yet computed for the present leaves; real scores are >= 0.
constexpr double kUnscored = -1;

// One heterozygous locus or none leaves a single phase, and a single listed pair leaves nothing to
// move to.
bool movable(const genoNode& g) { return g.hetLoci.size() >= 2 && g.haploPairs.size() >= 2; }

// Log of the summed exponentials without entry skip. Taking out the largest first keeps small
// weights alive: for -800 and -801 both plain exponentials underflow to 0, while the scaled sum 1
// + 0.368 gives about -799.69. With nothing finite left, the largest itself is returned.
double logSumExp(const std::vector<double>& logs, int skip) {
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < logs.size(); ++k)
        if (static_cast<int>(k) != skip) top = std::max(top, logs[k]);
    if (!std::isfinite(top)) return top;
    double sum = 0;
    for (std::size_t k = 0; k < logs.size(); ++k)
        if (static_cast<int>(k) != skip) sum += std::exp(logs[k] - top);
    return top + std::log(sum);
}
}  // namespace

// Compares up to the shorter length, so a missing tail counts as mismatched: "0110" against "0100"
// scores 3.
int simscore(const std::string& q, const std::string& s) {
    const std::size_t size = std::min(q.size(), s.size());
    int same = 0;
    for (std::size_t i = 0; i < size; ++i) same += q[i] == s[i];
    return same;
}

// Pair counts 2, 0, 3 give 0, 2, 2, 5. The extra last entry is the total, so individual i owns
// first[i] up to but not including first[i + 1].
std::vector<int> firstPairIndex(const std::vector<genoNode>& genos) {
    std::vector<int> first;
    first.reserve(genos.size() + 1);
    int at = 0;
    for (const genoNode& g : genos) {
        first.push_back(at);
        at += static_cast<int>(g.haploPairs.size());
    }
    first.push_back(at);
    return first;
}

// Reads only the leaf at hap1 and accepts it as either member of a pair. This relies on the two
// haplotypes of a pair being complements under the genotype, so that one fixes the other.
int findCurrentPair(const std::vector<treeNode*>& nodes, const genoNode& individual, int first) {
    if (individual.hetLoci.size() < 2) return -1;
    const std::string& c1 = nodes[static_cast<std::size_t>(individual.hap1)]->seq;
    for (std::size_t k = 0; k < individual.haploPairs.size(); ++k) {
        const HaploPair& pair = individual.haploPairs[k];
        if (c1 == pair[0] || c1 == pair[1]) return first + static_cast<int>(k);
    }
    return -1;
}

namespace {
using Packed = std::vector<std::uint64_t>;

bool pack(const std::string& s, std::size_t words, Packed& out) {
    out.resize(words);
    return packInto(s, words, out.data());
}

int packedScore(const Packed& a, const Packed& b, int length) {
    return wordsScore(a.data(), b.data(), a.size(), length);
}
}  // namespace

void scoreIndividualPairs(const std::vector<treeNode*>& nodes, const std::vector<genoNode>& genos,
                          int person, int first, std::vector<double>& pairWeights) {
    const genoNode& individual = genos[static_cast<std::size_t>(person)];
    // A binary tree with n leaves has 2n - 1 nodes, so 7 nodes give 4 leaves; the leaves must come
    // first in nodes.
    const std::size_t leaves = (nodes.size() + 1) / 2;
    const int L = static_cast<int>(nodes[0]->seq.size());
    const std::size_t words = (static_cast<std::size_t>(L) + 63) / 64;
    // The other individuals' leaves, packed once; any other character or
    // length takes the character-wise count.
    std::vector<Packed> others;
    bool packed = true;
    // Stops at the first leaf that does not pack. The list is then incomplete, but it is not read,
    // because packed is false for the pairs below.
    for (std::size_t leaf = 0; leaf < leaves && packed; ++leaf) {
        if (static_cast<int>(leaf) == individual.hap1 || static_cast<int>(leaf) == individual.hap2)
            continue;
        others.emplace_back();
        packed = nodes[leaf]->seq.size() == static_cast<std::size_t>(L) &&
                 pack(nodes[leaf]->seq, words, others.back());
    }
    Packed h1, h2;
    for (std::size_t k = 0; k < individual.haploPairs.size(); ++k) {
        const HaploPair& pair = individual.haploPairs[k];
        int best1 = 0, best2 = 0;
        if (packed && pair[0].size() == static_cast<std::size_t>(L) &&
            pair[1].size() == static_cast<std::size_t>(L) && pack(pair[0], words, h1) &&
            pack(pair[1], words, h2)) {
            for (const Packed& s : others) {
                best1 = std::max(best1, packedScore(h1, s, L));
                best2 = std::max(best2, packedScore(h2, s, L));
                // L is the highest possible similarity, so once both haplotypes have an exact
                // match no further leaf can raise the score.
                if (best1 == L && best2 == L) break;
            }
        } else {
            for (std::size_t leaf = 0; leaf < leaves; ++leaf) {
                if (static_cast<int>(leaf) == individual.hap1 ||
                    static_cast<int>(leaf) == individual.hap2)
                    continue;
                const std::string& s = nodes[leaf]->seq;
                if (best1 < L) best1 = std::max(best1, simscore(pair[0], s));
                if (best2 < L) best2 = std::max(best2, simscore(pair[1], s));
                if (best1 == L && best2 == L) break;
            }
        }
        // The two haplotypes may find their best matches on different leaves. The sum is a whole
        // number in 0..2L, which the weight table in updateS_dict relies on.
        pairWeights[static_cast<std::size_t>(first) + k] = best1 + best2;
    }
}

void recomputePairScores(const std::vector<treeNode*>& nodes, const std::vector<genoNode>& genos,
                         std::vector<double>& pairWeights, std::vector<int>& currentPair) {
    const std::vector<int> first = firstPairIndex(genos);
    // Checked before anything is written, since the offsets below index straight into pairWeights.
    if (pairWeights.size() != static_cast<std::size_t>(first.back())) fail(kPairCount);
    currentPair.assign(genos.size(), -1);
    for (std::size_t i = 0; i < genos.size(); ++i) {
        const genoNode& g = genos[i];
        if (g.hetLoci.size() < 2) {
            std::fill(pairWeights.begin() + first[i], pairWeights.begin() + first[i + 1], 0.0);
            continue;
        }
        currentPair[i] = findCurrentPair(nodes, g, first[i]);
        scoreIndividualPairs(nodes, genos, static_cast<int>(i), first[i], pairWeights);
    }
}

namespace {
// lgamma itself sets a global sign, a data race once heated copies run on
// threads; the reentrant form gives the same value.
double logGamma(double x) {
#if defined(__GLIBC__) || defined(__APPLE__)
    int sign = 0;
    return ::lgamma_r(x, &sign);
#else
    return std::lgamma(x);
#endif
}
}  // namespace

// For 2 mismatches and theta 1 this is 0 - 1 - ln 2, about -1.693. Theta must be positive for the
// logarithm to be finite.
double logPoissonWeight(double mismatches, double theta) {
    return mismatches * std::log(theta) - theta - logGamma(mismatches + 1);
}

int updateS_dict(DictionaryDraw& draw, std::vector<treeNode*>& nodes,
                 const std::vector<genoNode>& genos, double theta,
                 std::vector<double>& pairWeights, const PairIndex& pairIndex,
                 std::vector<int>& currentPair, bool& phaseChanged,
                 PairScoreCache* cache) {
    // Reset first, so that a return of 0 leaves individual at -1 rather than an earlier draw.
    draw = DictionaryDraw{};
    const std::vector<int> first = firstPairIndex(genos);
    if (pairIndex.size() != static_cast<std::size_t>(first.back()) ||
        pairWeights.size() != pairIndex.size() || currentPair.size() != genos.size())
        fail(kPairCount);
    if (phaseChanged) {
        // Marking the first score voids all of an individual's scores, which are recomputed only
        // when that individual is drawn. One without pairs is skipped: its offset belongs to the
        // next individual, or lies past the end.
        for (std::size_t i = 0; i < genos.size(); ++i)
            if (first[i] < first[i + 1]) pairWeights[static_cast<std::size_t>(first[i])] = kUnscored;
        // The flag stays clear even though this call may rewrite two leaves, so the caller has to
        // set it when the other individuals' scores become void.
        phaseChanged = false;
    }

    // Scratch lists, kept per thread so that a call does not allocate.
    thread_local std::vector<int> candidates;
    thread_local std::vector<double> logs, byScore, p;
    thread_local std::vector<char> known;
    candidates.clear();
    for (std::size_t i = 0; i < genos.size(); ++i)
        if (movable(genos[i])) candidates.push_back(static_cast<int>(i));
    if (candidates.empty()) return 0;
    const int person =
        candidates[static_cast<std::size_t>(
            generateDiscreteUnif(0, static_cast<int>(candidates.size()) - 1))];
    const genoNode& g = genos[static_cast<std::size_t>(person)];
    const int at = first[static_cast<std::size_t>(person)];
    const int count = static_cast<int>(g.haploPairs.size());

    // Found afresh from the leaves rather than taken from currentPair. The entry stored here still
    // names the old pair after the move; draw.newPair has the new one.
    const int current = findCurrentPair(nodes, g, at);
    currentPair[static_cast<std::size_t>(person)] = current;
    // Leaves that no listed pair explains leave no way back: no move.
    if (current < 0) return 0;
    if (pairWeights[static_cast<std::size_t>(at)] < 0) {
        if (cache)
            scoreIndividualPairsCached(nodes, genos, person, at, pairWeights, *cache);
        else
            scoreIndividualPairs(nodes, genos, person, at, pairWeights);
    }

    const double L = static_cast<double>(nodes[0]->seq.size());
    logs.assign(static_cast<std::size_t>(count), 0.0);
    // Scores are whole numbers up to 2L: each weight is computed once per
    // distinct score (the same arguments give the same bits).
    byScore.assign(static_cast<std::size_t>(2 * L) + 1, 0.0);
    known.assign(byScore.size(), 0);
    for (int k = 0; k < count; ++k) {
        const double score = pairWeights[static_cast<std::size_t>(at + k)];
        // Guards the table index; a score that is not a whole number in 0..2L is weighed directly.
        // With L = 10, a score of 17 stands for 3 mismatches.
        const bool whole = score >= 0 && score <= 2 * L && score == std::floor(score);
        if (!whole) {
            logs[static_cast<std::size_t>(k)] = logPoissonWeight(2 * L - score, theta);
            continue;
        }
        const std::size_t m = static_cast<std::size_t>(score);
        if (!known[m]) {
            byScore[m] = logPoissonWeight(2 * L - score, theta);
            known[m] = 1;
        }
        logs[static_cast<std::size_t>(k)] = byScore[m];
    }
    const int own = current - at;
    // The weights other than the current pair's, scaled by the largest; the
    // draw reads them over their sum.
    double top = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < count; ++k)
        if (k != own) top = std::max(top, logs[static_cast<std::size_t>(k)]);
    // No other pair has a finite weight; the leaves are still untouched, so this counts as no
    // move.
    if (!std::isfinite(top)) return 0;
    p.assign(static_cast<std::size_t>(count), 0.0);
    double sum = 0;
    for (int k = 0; k < count; ++k) {
        // The current pair keeps probability 0, so a draw always proposes a change; drawing it
        // anyway is treated as an error below.
        if (k == own) continue;
        p[static_cast<std::size_t>(k)] = std::exp(logs[static_cast<std::size_t>(k)] - top);
        sum += p[static_cast<std::size_t>(k)];
    }
    const double logW = top + std::log(sum);
    if (!std::isfinite(logW)) return 0;
    for (double& q : p) q /= sum;
    const int chosen = samplePMF(p);
    if (chosen < 0 || chosen == own) fail("ERROR: Could not draw a pair in the dictionary update");

    const HaploPair& pair = g.haploPairs[static_cast<std::size_t>(chosen)];
    if (g.hetLoci.empty()) {
        console() << kHomozygote << std::endl;
        throw ZorezaveError(kHomozygote);
    }
    const std::size_t het = static_cast<std::size_t>(g.hetLoci[0]);
    const bool firstOnHap1 = pair[0][het] == '1';
    // Copied before changeS overwrites the leaves, so the move can be undone.
    draw.oldLeaves = {nodes[static_cast<std::size_t>(g.hap1)]->seq,
                      nodes[static_cast<std::size_t>(g.hap2)]->seq};
    changeS(nodes[static_cast<std::size_t>(g.hap1)], firstOnHap1 ? pair[0] : pair[1]);
    changeS(nodes[static_cast<std::size_t>(g.hap2)], firstOnHap1 ? pair[1] : pair[0]);

    draw.individual = person;
    draw.newPair = at + chosen;
    draw.oldPair = current;
    // Forward divides by the weights without the old pair, reverse by those without the new one.
    // With weights 4 (old), 1 and 3 (chosen), forward is 3/4 and reverse 4/5. The same logs serve
    // both ways because the scores ignore the individual's own leaves.
    draw.logForward = logs[static_cast<std::size_t>(chosen)] - logW;
    draw.logReverse = logs[static_cast<std::size_t>(own)] - logSumExp(logs, chosen);
    return g.indivNum;
}

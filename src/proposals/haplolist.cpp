#include "proposals/haplolist.h"

#include <algorithm>

#include "base/console.h"
#include "base/error.h"
#include "proposals/chain_copy.h"
#include "proposals/move.h"
#include "proposals/run_context.h"

namespace {
const char* const kNoId = "ERROR IN updateHaploList. Could not find ID";
const char* const kLength = "ERROR IN updateHaploList. A new haplotype has the wrong length";

bool listed(const std::vector<std::string>& haploList, const std::string& h) {
    return std::find(haploList.begin(), haploList.end(), h) != haploList.end();
}

bool holdsPair(const std::vector<HaploPair>& pairs, const std::string& a, const std::string& b) {
    return std::any_of(pairs.begin(), pairs.end(), [&](const HaploPair& p) {
        return (p[0] == a && p[1] == b) || (p[0] == b && p[1] == a);
    });
}

// The candidate pair that h gives each individual compatible with it.
void addPairsOf(const std::string& h, const std::vector<std::string>& haploList,
                std::vector<genoNode>& genos, PairIndex& pairIndex,
                std::vector<double>& pairWeights) {
    for (genoNode& individual : genos) {
        const std::string& g = individual.genotype;
        if (!compatibleHaplo(g, h)) continue;
        const std::string c = complementHaplo(g, h);
        // A listed complement already gave this phase; a list that was empty
        // when the genotypes were read left every phase enumerated instead.
        if (listed(haploList, c) || holdsPair(individual.haploPairs, h, c)) continue;

        const int person = individual.indivNum - 1;
        const auto firstEntry = std::find_if(pairIndex.begin(), pairIndex.end(),
                                             [&](const auto& e) { return e[0] == person; });
        if (firstEntry == pairIndex.end()) fail(kNoId);
        const int m = static_cast<int>(individual.haploPairs.size());
        const std::ptrdiff_t at = (firstEntry - pairIndex.begin()) + m;

        // Stored as the pairs read at set-up are, with '1' on the first
        // haplotype at the first heterozygous locus (c differs from h, so
        // there is one).
        HaploPair pair{h, c};
        if (pair[0][individual.hetLoci[0]] == '0') std::swap(pair[0], pair[1]);
        individual.haploPairs.push_back(pair);
        pairIndex.insert(pairIndex.begin() + at, {person, m});
        pairWeights.insert(pairWeights.begin() + at, 0.0);
    }
}
}  // namespace

void updateHaploList(const HaploPair& newPair, std::vector<std::string>& haploList,
                     std::vector<genoNode>& genos, PairIndex& pairIndex,
                     std::vector<double>& pairWeights, bool keepPairs) {
    if (newPair[0].empty() || newPair[1].empty()) {
        console() << "A blank sequence" << std::endl;
        return;
    }
    const std::size_t loci = genos.empty() ? newPair[0].size() : genos[0].genotype.size();
    if (newPair[0].size() != loci || newPair[1].size() != loci) fail(kLength);

    bool present[2] = {false, false};
    for (const std::string& entry : haploList) {
        if (present[0] && present[1]) break;
        if (entry == newPair[0])
            present[0] = true;
        else if (entry == newPair[1])
            present[1] = true;
    }
    for (int k = 0; k < 2; ++k) {
        if (present[k]) continue;
        // The second may equal the first, which is listed by now.
        if (k == 1 && newPair[1] == newPair[0]) continue;
        haploList.push_back(newPair[k]);
        if (keepPairs) addPairsOf(newPair[k], haploList, genos, pairIndex, pairWeights);
    }
}

void growHaploList(const RunContext& r, CopyState& x, MoveProposal& p, bool keepPairs) {
    if (!r.growHaploList || !p.settle) return;
    p.settle = [move = std::move(p.settle), &r, &x, keepPairs](bool accepted) {
        move(accepted);
        if (accepted)
            updateHaploList(x.newPair, r.geno->haploList, r.geno->genos, r.geno->pairIndex,
                            x.pairWeights, keepPairs);
    };
}

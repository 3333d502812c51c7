#include "proposals/phase.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "input/sequences.h"
#include "proposals/chain_copy.h"
#include "proposals/haplolist.h"
#include "proposals/metropolis.h"
#include "proposals/move.h"
#include "proposals/run_context.h"
#include "random/rng.h"

namespace {

char otherAllele(char allele) { return allele == '1' ? '0' : '1'; }

// Heterozygous loci to change: all of them when count reaches their number,
// else count drawn without replacement, ascending so that a frequency draw
// at a locus sees the allele already drawn at the locus before it.
std::vector<int> chooseLociP7(const std::vector<int>& hetLoci, int count) {
    const int available = static_cast<int>(hetLoci.size());
    if (count >= available) return hetLoci;
    std::vector<int> chosen;
    if (count <= 0) return chosen;
    std::vector<int> left = hetLoci;
    for (int k = 0; k < count; ++k) {
        const int at = generateDiscreteUnif(0, static_cast<int>(left.size()) - 1);
        chosen.push_back(left[static_cast<std::size_t>(at)]);
        left.erase(left.begin() + at);
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

}  // namespace

void updateS_alleleswap(const std::vector<int>& loci, treeNode* leaf1, treeNode* leaf2) {
    for (int l : loci) {
        const std::size_t at = static_cast<std::size_t>(l);
        const char a1 = leaf1->seq[at];
        const char a2 = leaf2->seq[at];
        const bool opposite = a1 == '0' ? a2 == '1' : a2 == '0';
        if (!opposite) fail("ERROR - A homozygote was sampled in the haplotype sampler");
        leaf1->seq[at] = a1 == '0' ? '1' : '0';
        leaf2->seq[at] = a1 == '0' ? '0' : '1';
    }
}

double updateS_haploprobs(bool sample, const std::vector<int>& loci, treeNode* leaf1,
                          treeNode* leaf2, const HaploFreqs& haploFreqs,
                          const genoNode& individual) {
    double p = 1;
    for (int pos : loci) {
        const std::size_t at = static_cast<std::size_t>(pos);
        if (pos > 0 && individual.genotype[at - 1] == '1') {
            const std::vector<double>& h = haploFreqs[at - 1];
            // Coupling: leaf 1 carries the same allele at both loci.
            const double d = h[0] * h[3] / (h[1] * h[2] + h[0] * h[3]);
            const char same = leaf1->seq[at - 1] == '1' ? '1' : '0';
            if (sample) {
                const double v = generateStdUnif();
                const bool coupled = v < d;
                leaf1->seq[at] = coupled ? same : otherAllele(same);
                leaf2->seq[at] = otherAllele(leaf1->seq[at]);
                p *= coupled ? d : 1 - d;
            } else {
                p *= leaf1->seq[at] == same ? d : 1 - d;
            }
        } else {
            p *= 0.5;
            if (sample) {
                const int b = generateDiscreteUnif(0, 1);
                leaf1->seq[at] = itoc(b);
                leaf2->seq[at] = itoc(1 - b);
            }
        }
    }
    return p;
}

double probP7_sequence(const genoNode& individual, const treeNode* newLeaf1,
                       const treeNode* newLeaf2, const treeNode& oldLeaf1,
                       const treeNode& oldLeaf2, double theta,
                       const std::vector<int>& flankMarkers, const AlleleFreqs& alleleFreqs,
                       const HaploFreqs& haploFreqs) {
    const int length = static_cast<int>(newLeaf1->seq.size());
    const int f = flankMarkers[0];
    const int g = flankMarkers[1];
    // Sums of logarithms, so that a few hundred loci cannot underflow a product
    // and no sort is needed over terms that may be NaN.
    double logNew = 0;
    double logOld = 0;
    auto logTerm = [&](const char* side, const treeNode* leaf, int j) {
        return std::log(probSij(side, leaf, j, theta, flankMarkers, alleleFreqs, haploFreqs));
    };
    auto addTerms = [&](const char* side, int j) {
        logNew += logTerm(side, newLeaf1, j) + logTerm(side, newLeaf2, j);
        logOld += logTerm(side, &oldLeaf1, j) + logTerm(side, &oldLeaf2, j);
    };
    const std::vector<int>& het = individual.hetLoci;
    const int count = static_cast<int>(het.size());
    for (int i = 0; i < count; ++i) {
        const int pos = het[static_cast<std::size_t>(i)];
        // A marker at the focal point lies on neither side: no sequence term
        // holds it, and no other marker is conditioned on it.
        if (pos > f && pos < g) continue;
        if (pos >= g) {
            addTerms("right", pos);
            // The next marker out is conditioned on this one, unless it is
            // heterozygous and so has its own entry.
            const int q = pos + 1;
            const bool nextIsHet = i + 1 < count && het[static_cast<std::size_t>(i + 1)] == q;
            if (q != length && !nextIsHet) addTerms("right", q);
        } else {
            addTerms("left", pos);
            const int q = pos - 1;
            const bool previousIsHet = i > 0 && het[static_cast<std::size_t>(i - 1)] == q;
            if (pos != 0 && !previousIsHet) addTerms("left", q);
        }
    }
    return logNew - logOld;
}

MoveProposal proposeP7_sequence(const RunContext& context, ChainCopy& copy,
                                std::string_view mode, int count) {
    std::vector<treeNode*>& nodes = copy.state.genealogy.nodes;
    const std::vector<genoNode>& genos = context.geno->genos;
    const std::vector<int>& multiHetIndivs = context.geno->multiHetIndivs;
    const HaploFreqs& haploFreqs = context.haploFreqs;
    const AlleleFreqs& alleleFreqs = context.alleleFreqs;
    const double theta = copy.state.theta;
    const std::vector<int>& flankMarkers = context.flankMarkers;
    bool& phaseChanged = copy.state.phaseChanged;
    HaploPair& newPair = copy.state.newPair;
    // Nobody can change phase: a rejected attempt, with no draw on an empty range.
    if (multiHetIndivs.empty()) return MoveProposal::refused(MoveStatus::rejected);
    const int a = generateDiscreteUnif(0, static_cast<int>(multiHetIndivs.size()) - 1);
    const int indivNum = multiHetIndivs[static_cast<std::size_t>(a)];
    const genoNode& g = genos[static_cast<std::size_t>(indivNum - 1)];
    const std::size_t slot1 = static_cast<std::size_t>(g.hap1);
    const std::size_t slot2 = static_cast<std::size_t>(g.hap2);
    treeNode* leaf1 = nodes[slot1];
    treeNode* leaf2 = nodes[slot2];
    const treeNode old1 = *leaf1;
    const treeNode old2 = *leaf2;

    const std::vector<int> loci = chooseLociP7(g.hetLoci, count);

    double logProposal = 0;
    if (mode == "swap") {
        updateS_alleleswap(loci, leaf1, leaf2);
    } else if (mode == "prob") {
        const double w = updateS_haploprobs(false, loci, leaf1, leaf2, haploFreqs, g);
        const double A = updateS_haploprobs(true, loci, leaf1, leaf2, haploFreqs, g);
        logProposal = std::log(w) - std::log(A);
    }

    const double D =
        probP7_sequence(g, leaf1, leaf2, old1, old2, theta, flankMarkers, alleleFreqs, haploFreqs);

    MoveProposal proposal;
    proposal.status = MoveStatus::proposed;
    proposal.logTarget = D;
    proposal.logReverse = logProposal;
    auto oldSeqs = std::make_shared<const std::pair<std::string, std::string>>(old1.seq, old2.seq);
    const int hetLocus = g.hetLoci.front();
    proposal.settle = [&nodes, &phaseChanged, &newPair, slot1, slot2, hetLocus,
                       oldSeqs](bool accepted) {
        treeNode* leaf1 = nodes[slot1];
        treeNode* leaf2 = nodes[slot2];
        if (!accepted) {
            changeS(leaf1, oldSeqs->first);
            changeS(leaf2, oldSeqs->second);
            return;
        }
        // The first slot keeps the haplotype with '1' at the first
        // heterozygous locus; the leaves trade ids with their slots so that
        // every node still sits at id - 1.
        if (leaf1->seq[static_cast<std::size_t>(hetLocus)] == '0') {
            std::swap(leaf1->id, leaf2->id);
            std::swap(nodes[slot1], nodes[slot2]);
        }
        phaseChanged = true;
        newPair = {nodes[slot1]->seq, nodes[slot2]->seq};
    };
    return proposal;
}

int updateP7_sequence(std::vector<treeNode*>& nodes, const std::vector<genoNode>& genos,
                      const std::vector<int>& multiHetIndivs, const HaploFreqs& haploFreqs,
                      const AlleleFreqs& alleleFreqs, double theta,
                      const std::vector<int>& flankMarkers, std::string_view mode, int count,
                      bool& phaseChanged, HaploPair& newPair, double beta) {
    GenotypeRun geno;
    geno.genos = genos;
    geno.multiHetIndivs = multiHetIndivs;
    RunContext context = markerContext(flankMarkers, {}, 0, haploFreqs, alleleFreqs);
    context.geno = &geno;
    double rho = 0;
    LentCopy lent(nodes, theta, rho);
    lent.copy.state.phaseChanged = phaseChanged;
    lent.copy.state.newPair = newPair;
    const int result =
        stepMove(beta, [&] { return proposeP7_sequence(context, lent.copy, mode, count); });
    phaseChanged = lent.copy.state.phaseChanged;
    newPair = lent.copy.state.newPair;
    return result;
}

// The entry of the table of update types: one allele swapped at one locus.
MoveProposal proposeP7_sequence(const RunContext& r, ChainCopy& c) {
    CopyState& x = c.state;
    MoveProposal p = proposeP7_sequence(r, c, "swap", 1);
    growHaploList(r, x, p, r.useDictionary);
    return p;
}

// The genotype set-up as a run makes it: the list of likely haplotypes, the
// genotype file, the frequency file and the starting phases, from files cut
// out of one input. The first byte picks the options (bit 0 a list, bit 1 a
// starting haplotype file, bit 2 the dictionary, bit 3 a weights file and a
// short chain of its updates after the set-up); the rest is split at lines
// "%%" into genotypes, frequencies, list, starting haplotypes and weights.
// The weights file decides the dictionary when it is given.
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_rng.h>

#include "driver/genotype_setup.h"
#include "driver/options.h"
#include "fuzz_common.h"
#include "input/weights.h"
#include "proposals/haplolist.h"
#include "proposals/local.h"
#include "proposals/major.h"
#include "proposals/minor.h"
#include "proposals/phase.h"
#include "proposals/phase_topology.h"
#include "proposals/rates.h"
#include "proposals/update_types.h"
#include "random/rng.h"
#include "tree/build.h"
#include "tree/check.h"

namespace {
// Cuts at a newline, "%%" and a newline, and keeps the first newline as the end of the section
// before it: "AB\n%%\nCD" gives "AB\n" and "CD". An empty section needs a blank line of its own,
// since the newline that closes one separator cannot also open the next. The result has at least
// five parts, padded with empty ones, so the caller can index parts[1] to parts[4] without a size
// check.
std::vector<std::string> sections(const std::string& text) {
    std::vector<std::string> parts{""};
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find("\n%%\n", start);
        if (end == std::string::npos) {
            parts.back() = text.substr(start);
            break;
        }
        parts.back() = text.substr(start, end - start + 1);
        parts.emplace_back();
        // The separator is four characters long. If it ends the text, start equals text.size(),
        // and the loop runs once more to store an empty last section.
        start = end + 4;
    }
    while (parts.size() < 5) parts.emplace_back();
    return parts;
}

// A few iterations of the weights' updates on a UPGMA tree of the starting
// haplotypes, markers one unit apart, the focal point in the middle; the
// genealogy and the phases must stay sound.
void runChain(const Options& o, const std::vector<double>& weights,
              const std::vector<std::vector<int>>& updateTypes, GenotypeRun& g,
              const std::vector<std::string>& haplos, const HaploFreqs& haploFreqs,
              const AlleleFreqs& alleleFreqs, int useDictionary) {
    const int loci = static_cast<int>(haplos[0].size());
    // flank needs a marker on each side of the focal point, so a single locus gives no chain to
    // run.
    if (loci < 2 || haplos.size() < 2) return;
    std::vector<double> locations;
    for (int j = 0; j < loci; ++j) locations.push_back(10.0 * (j + 1));
    const std::vector<int> flank = {loci / 2 - 1, loci / 2};
    // Locations are 10, 20, 30 and so on, which puts the focal point halfway between the two
    // flanking markers. With 5 loci, flank is {1, 2}, at 20 and 30, and focal is 10 * 2 + 5 = 25.
    const int focal = static_cast<int>(10 * (loci / 2) + 5);
    double theta = 1, rho = 0.1;
    TreeOwner root = createInitialTree(haplos, flank, locations, focal, rho);
    // A binary tree with n leaves has n - 1 internal nodes, so 4 haplotypes need 7 slots.
    std::vector<treeNode*> nodes(2 * haplos.size() - 1, nullptr);
    getNodePtrs(nodes, root.get());
    // Ownership passes from the smart pointer to the list only once the list is filled; without
    // the release the tree would be deleted twice.
    root.release();
    // Frees the tree on each way out, be it the early return or an exception from an update. It
    // holds the list by reference, so it deletes from whatever node is in the last slot at that
    // moment, which must be the root.
    struct ListOwner {
        std::vector<treeNode*>& nodes;
        ~ListOwner() { deleteTree(nodes.back()); }
    } owner{nodes};
    for (int it = 0; it < 20; ++it) {
        // Draws one line of the weights table; a negative result ends the chain. All the codes of
        // the drawn line then run in order within this one iteration.
        const int line = samplePMF(weights);
        if (line < 0) return;
        for (int code : updateTypes[static_cast<std::size_t>(line)]) {
            // Only codes 6 and 7 set this, so the other updates never lead to a change of the
            // haplotype list.
            int accepted = 0;
            switch (code) {
            case 1: updateP1(theta, nodes, flank, 0.1, 10); break;
            case 2: updateP2_gamma(rho, nodes, flank, locations, focal, 1, 0.1); break;
            case 3: updateP3(nodes, flank, focal, locations, rho, theta, alleleFreqs, haploFreqs); break;
            case 4: updateP4(nodes, theta, rho, flank, focal, locations, haploFreqs, alleleFreqs); break;
            case 5: updateP5(nodes, theta, rho, flank, focal, locations, haploFreqs, alleleFreqs); break;
            case 6:
                accepted = updateP7_sequence(nodes, g.genos, g.multiHetIndivs, haploFreqs,
                                             alleleFreqs, theta, flank, "swap", 1,
                                             g.phaseChanged, g.newPair);
                break;
            case 7:
                // Code 7 works on the pair tables of the dictionary; without one it is passed over
                // and counts as not accepted.
                if (useDictionary == 1)
                    accepted = updateP7_topo(nodes, g.genos, haploFreqs, alleleFreqs, theta, rho,
                                             flank, locations, focal, g.pairWeights, g.pairIndex,
                                             g.currentPair, g.phaseChanged, g.newPair);
                break;
            default: break;
            }
            // Done straight after the accepted update, because the next code on the same line may
            // write g.newPair again.
            if (accepted == 1 && o.HaploList == 1)
                updateHaploList(g.newPair, g.haploList, g.genos, g.pairIndex, g.pairWeights,
                                useDictionary == 1);
        }
        if (!checkTree(nodes, flank).empty()) fuzz::broken("a genealogy that breaks an invariant");
        // hap1 and hap2 index the node list here and the haplotype list during set-up, so leaf k
        // has to stay in slot k throughout the chain.
        for (const genoNode& x : g.genos)
            if (phaseMismatch(x.genotype, nodes[static_cast<std::size_t>(x.hap1)]->seq,
                              nodes[static_cast<std::size_t>(x.hap2)]->seq) != -1)
                fuzz::broken("leaves that no longer explain a genotype");
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned flags = data[0];
    const std::vector<std::string> parts = sections(fuzz::text(data + 1, size - 1));
    Options o;
    o.DataType = 'g';
    o.HaploFreqFile = fuzz::writeFile("freqs.txt", parts[1]);
    if (flags & 1) {
        o.HaploList = 1;
        o.HaploListFile = fuzz::writeFile("list.txt", parts[2]);
    }
    if (flags & 2) {
        o.InitialHaplos = 1;
        o.InitialHaploFile = fuzz::writeFile("haplos.txt", parts[3]);
    }
    int useDictionary = (flags & 4) ? 1 : 0;
    const bool chain = (flags & 8) != 0;
    RngSession session;
    // The same seed for each input makes a kept input repeat its random draws.
    gsl_rng_set(rng, 1);
    fuzz::expectOnlyCoreErrors([&] {
        std::vector<double> weights;
        std::vector<std::vector<int>> updateTypes;
        if (chain) {
            // The weights file overrides bit 2: flags 13 (8 + 4 + 1) asks for a list and a chain,
            // and its dictionary bit is dropped here. The weights must be read before the
            // genotypes, because readGenotypeData is given the resulting useDictionary.
            useDictionary = 0;
            readWeights(weights, updateTypes, fuzz::writeFile("weights.txt", parts[4]), 'g',
                        useDictionary, static_cast<int>(updateTypeTable().size()));
        }
        std::istringstream genotypes(parts[0]);
        GenotypeRun g;
        std::vector<std::string> haplos;
        HaploFreqs haploFreqs;
        AlleleFreqs alleleFreqs;
        readGenotypeData(o, genotypes, useDictionary, g, haplos, haploFreqs, alleleFreqs);
        // Comes first among the checks, as the next line reads g.genos[0].
        if (g.genos.empty()) fuzz::broken("a run without individuals");
        const std::size_t loci = g.genos[0].genotype.size();
        if (haplos.size() != 2 * g.genos.size()) fuzz::broken("two haplotypes per individual");
        for (std::size_t j = 0; j < g.genos.size(); ++j) {
            const genoNode& x = g.genos[j];
            if (x.genotype.size() != loci) fuzz::broken("genotypes of unequal length");
            if (x.hap1 < 0 || x.hap2 < 0 || static_cast<std::size_t>(x.hap2) >= haplos.size())
                fuzz::broken("a haplotype slot outside the list");
            if (phaseMismatch(x.genotype, haplos[x.hap1], haplos[x.hap2]) != -1)
                fuzz::broken("starting haplotypes that do not explain the genotype");
        }
        // One row for each pair of neighbouring loci: 5 loci need 4 rows, while the allele table
        // needs 5 entries. A single locus has no pair and is left out.
        if (loci > 1 && haploFreqs.size() != loci - 1) fuzz::broken("frequency rows");
        if (alleleFreqs.size() != loci) fuzz::broken("allele table size");
        if (g.pairWeights.size() != g.pairIndex.size()) fuzz::broken("pair weights out of step");
        // Equal first entries must lie together in ascending order: 0, 0, 1 passes and 0, 1, 0
        // aborts. Starting at 1 also covers an empty table.
        for (std::size_t k = 1; k < g.pairIndex.size(); ++k)
            if (g.pairIndex[k][0] < g.pairIndex[k - 1][0]) fuzz::broken("pairs not grouped");
        // Runs last, so the chain starts only from haplotypes already shown to explain their
        // genotypes.
        if (chain) runChain(o, weights, updateTypes, g, haplos, haploFreqs, alleleFreqs, useDictionary);
    });
    return 0;
}

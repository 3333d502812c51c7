/*
 * Turns the input files of a genotype run into its starting state: the haplotype list if asked
 * for, then genotypes, frequencies and starting phases, and last the allele frequencies computed
 * from those phases. Starting phases come from a file or from one of two initialHaplos routines.
 * Haplotypes from a starting file and the leaves of a starting tree are both held against the
 * genotypes with phaseMismatch. A failed check throws through fail, so later steps run only on
 * input that passed.
 */
#include "driver/genotype_setup.h"

#include <fstream>

#include "base/console.h"
#include "base/error.h"
#include "input/frequencies.h"
#include "input/phases.h"
#include "input/sequences.h"

namespace {
// These short texts become the error; the console message that goes with them names the file,
// individual or locus.
const char* const kHaplosMismatch = "The initial haplotypes do not match the genotypes.";
const char* const kNotInList =
    "ERROR: Initial haplotypes provided for individual are not in haplotype list";
const char* const kLeavesMismatch = "The initial tree does not match the data.";

std::ifstream openInput(const std::string& name, const std::string& longText,
                        const std::string& shortText) {
    std::ifstream in(name);
    if (!in) fail(longText, shortText);
    return in;
}

void readHaploList(const Options& o, std::vector<std::string>& haploList) {
    std::ifstream in = openInput(
        o.HaploListFile,
        "The file listing likely haplotypes, " + o.HaploListFile + ", cannot be opened.",
        "The file listing likely haplotypes, cannot be opened.");
    readSeq(in, haploList);
    // The entries' length is compared with the number of loci later, in readGenotypeData, because
    // the genotypes are not read yet.
    checkHaploList(haploList);
}

void readFrequencies(const Options& o, std::size_t loci, HaploFreqs& haploFreqs) {
    std::ifstream in = openInput(
        o.HaploFreqFile, "The haplotype frequency file  " + o.HaploFreqFile + " cannot be opened.",
        "The haplotype frequency file cannot be opened.");
    readHaps(in, haploFreqs, static_cast<int>(loci) - 1);
}

void readInitialHaplos(const Options& o, int useDictionary, GenotypeRun& g,
                       std::vector<std::string>& haplos) {
    std::ifstream in = openInput(
        o.InitialHaploFile,
        "The initial haplotype data file " + o.InitialHaploFile + " cannot be opened.",
        "The initial haplotype data file cannot be opened.");
    readSeq(in, haplos);
    arrangeInitialHaplos(haplos, g.genos, useDictionary == 1 && o.HaploList == 1,
                         o.InitialHaploFile);
}

// Said once here, since these updates then say nothing when they are drawn.
void noteUpdatesWithoutMoves(const GenotypeRun& g, int useDictionary) {
    // Relies on readGenos having filled multiHetIndivs. With the dictionary in use an empty list
    // gives both warnings, and the run goes on.
    if (g.multiHetIndivs.empty())
        console() << "WARNING: No individual has two or more heterozygous loci, so update type 6 "
                     "cannot change any phase; its attempts count as not accepted."
                  << std::endl;
    if (useDictionary == 1 && g.multiHetIndivs.empty())
        console() << "WARNING: No individual has two or more heterozygous loci, so update type 7 "
                     "cannot change any phase; its attempts count as not accepted."
                  << std::endl;
}
}  // namespace

void arrangeInitialHaplos(std::vector<std::string>& haplos, std::vector<genoNode>& genos,
                          bool checkPairs, const std::string& file) {
    const std::size_t loci = genos.empty() ? 0 : genos[0].genotype.size();
    // Two haplotypes per individual, so 3 individuals need exactly 6. The loops below index
    // haplos[k + 1] on the strength of this check.
    if (haplos.size() != 2 * genos.size())
        fail("ERROR: The initial haplotype file " + file + " holds " +
                 std::to_string(haplos.size()) + " haplotypes; the " +
                 std::to_string(genos.size()) + " individuals of the genotype data need " +
                 std::to_string(2 * genos.size()) + ".",
             kHaplosMismatch);
    if (!haplos.empty() && haplos[0].size() != loci)
        fail("ERROR: The haplotypes of the initial haplotype file " + file + " have " +
                 std::to_string(haplos[0].size()) + " loci; the genotypes have " +
                 std::to_string(loci) + ".",
             kHaplosMismatch);
    // Every pair is vetted before any is reordered. phaseMismatch gives a locus counted from 0, or
    // a negative number when the pair fits, hence the + 1 in the message.
    for (std::size_t j = 0; j < genos.size(); ++j) {
        const std::size_t k = 2 * j;
        const int bad = phaseMismatch(genos[j].genotype, haplos[k], haplos[k + 1]);
        if (bad >= 0)
            fail("ERROR: The initial haplotypes of individual " + std::to_string(j + 1) +
                     " (lines " + std::to_string(k + 1) + " and " + std::to_string(k + 2) +
                     " of " + file + ") do not agree with its genotype at locus " +
                     std::to_string(bad + 1) + ".",
                 kHaplosMismatch);
    }

    for (std::size_t j = 0; j < genos.size(); ++j) {
        const std::size_t k = 2 * j;
        const std::vector<int>& het = genos[j].hetLoci;
        // With the first heterozygous locus at index 1, the pair 001 and 010 becomes 010 and 001.
        // An individual without heterozygous loci has nothing to order. The texts change places,
        // so hap1 and hap2 are 2j and 2j + 1 either way.
        if (!het.empty() && haplos[k][het[0]] == '0') std::swap(haplos[k], haplos[k + 1]);
        genos[j].hap1 = static_cast<int>(k);
        genos[j].hap2 = static_cast<int>(k + 1);
    }
    if (!checkPairs) return;
    for (std::size_t j = 0; j < genos.size(); ++j) {
        const std::size_t k = 2 * j;
        bool found = false;
        // The pair already fits the genotype, so one haplotype settles the other and comparing the
        // first of each candidate pair is enough. An individual without candidate pairs fails
        // here.
        for (const HaploPair& pair : genos[j].haploPairs)
            if (pair[0] == haplos[k] || pair[0] == haplos[k + 1]) found = true;
        if (!found)
            fail("ERROR: Initial haplotypes provided for individual " + std::to_string(j + 1) +
                     " are not in haplotype list",
                 kNotInList);
    }
}

void readGenotypeData(const Options& o, std::istream& data, int useDictionary, GenotypeRun& g,
                      std::vector<std::string>& haplos, HaploFreqs& haploFreqs,
                      AlleleFreqs& alleleFreqs) {
    // The list has to be read first, because readGenos takes it as input.
    if (o.HaploList == 1) readHaploList(o, g.haploList);
    readGenos(data, g.genos, g.multiHetIndivs, g.pairIndex, useDictionary, g.haploList);
    const std::size_t loci = g.genos[0].genotype.size();
    // The list also grows without the dictionary, so it must fit either way.
    checkHaploListLength(g.haploList, loci);
    noteUpdatesWithoutMoves(g, useDictionary);
    readFrequencies(o, loci, haploFreqs);

    // A starting file takes precedence. Without one, initialHaplos_enum runs only when both the
    // dictionary and the list are in use; otherwise the phases depend on haploFreqs, which is why
    // the frequency file is read above.
    if (o.InitialHaplos != 0)
        readInitialHaplos(o, useDictionary, g, haplos);
    else if (useDictionary == 1 && o.HaploList == 1)
        initialHaplos_enum(haplos, g.genos);
    else
        initialHaplos_freqs(haplos, g.genos, haploFreqs);
    alleleProbs(haplos, alleleFreqs);

    // Sized from what readGenos filled: one entry per individual and one weight per entry of
    // pairIndex, all starting at zero.
    g.currentPair.assign(g.genos.size(), 0);
    g.pairWeights.assign(g.pairIndex.size(), 0.0);
}

void checkGenotypeLeaves(const std::vector<treeNode*>& nodes, const std::vector<genoNode>& genos,
                         const std::string& file) {
    for (std::size_t j = 0; j < genos.size(); ++j) {
        // Individual j owns nodes 2j and 2j + 1: for j = 2 these are nodes[4] and nodes[5], leaves
        // 5 and 6 in the message. The phase is compared with the genotype alone, so it may differ
        // from the one in haplos.
        const treeNode* a = nodes[2 * j];
        const treeNode* b = nodes[2 * j + 1];
        const int bad = phaseMismatch(genos[j].genotype, a->seq, b->seq);
        if (bad >= 0)
            fail("ERROR: Leaves " + std::to_string(2 * j + 1) + " and " + std::to_string(2 * j + 2) +
                     " of the initial tree file " + file + " carry " + a->seq + " and " + b->seq +
                     ", which do not agree with the genotype " + genos[j].genotype +
                     " of individual " + std::to_string(j + 1) + " at locus " +
                     std::to_string(bad + 1) + ".",
                 kLeavesMismatch);
    }
}

/*
 * Supplies the two constant records that hold what differs between haplotype and genotype runs,
 * and picks one from the data type option. Either reader opens the data file through openData and
 * leaves the leaf sequences, haplotype frequencies and allele frequencies in the RunState; the
 * genotype reader hands that work to readGenotypeData. The leaf checks compare a starting tree
 * with what the reader stored, so the reader has to run first.
 */
#include "driver/data_kind.h"

#include <fstream>

#include "base/error.h"
#include "driver/genotype_setup.h"
#include "input/frequencies.h"
#include "input/open.h"
#include "input/sequences.h"

namespace {

std::ifstream openData(const Options& o) {
    return openInputFile(o.DataFile, "data file",
                         "The genotype/haplotype data file " + o.DataFile + " cannot be opened.",
                         "The genotype/haplotype data file cannot be opened.");
}

void readHaplotypes(const Options& o, RunState& s) {
    std::ifstream data = openData(o);
    readSeq(data, s.haplos);
    // fail throws, so the code below can count on at least two sequences and may look at
    // haplos[0].
    if (s.haplos.size() < 2) {
        const std::string text = "The data file " + o.DataFile + " holds " +
                                 std::to_string(s.haplos.size()) +
                                 (s.haplos.size() == 1 ? " sequence" : " sequences") +
                                 "; at least two are needed.";
        fail("ERROR: " + text, text);
    }
    if (s.haplos[0].empty())
        fail("ERROR: The sequences in " + o.DataFile + " have no markers.",
             "The sequences have no markers.");
    checkAlleles(s.haplos, o.DataFile);
    alleleProbs(s.haplos, s.alleleFreqs);
    haploProbs(s.haplos, s.haploFreqs);
    // A hundred haplotypes would fill the console; the counts above say enough.
    if (o.DetailedOutput != 0) printSeq(s.haplos);
}

void readGenotypes(const Options& o, RunState& s) {
    std::ifstream data = openData(o);
    readGenotypeData(o, data, s.useDictionary, s.geno, s.haplos, s.haploFreqs, s.alleleFreqs);
    // Printed here are the starting phases, not text taken from the data file.
    if (o.DetailedOutput != 0) printSeq(s.haplos);
}

void leavesCarryHaplotypes(const std::vector<treeNode*>& nodes, const RunState& s,
                           const std::string& file) {
    for (std::size_t k = 0; k < s.haplos.size(); ++k) {
        // The first haplos.size() nodes have to be the leaves in data order, as node k is matched
        // with sequence k; messages count from 1, so k = 0 is leaf 1.
        if (nodes[k]->seq != s.haplos[k])
            fail("ERROR: Leaf " + std::to_string(k + 1) + " of the initial tree file " + file +
                     " carries " + nodes[k]->seq + ", but sequence " + std::to_string(k + 1) +
                     " of the data is " + s.haplos[k] + ".",
                 "The initial tree does not match the data.");
    }
}

// Genotype data fix each individual's alleles, not their phase.
void leavesCarryGenotypes(const std::vector<treeNode*>& nodes, const RunState& s,
                          const std::string& file) {
    checkGenotypeLeaves(nodes, s.geno.genos, file);
}

bool never(const Options&) { return false; }
bool whenAsked(const Options& o) { return o.HaploList == 1; }

const DataKindSetup kHaplotypes{DataKind::haplotype, "haplotypes", 'h', false,
                                readHaplotypes, leavesCarryHaplotypes, never};
const DataKindSetup kGenotypes{DataKind::genotype, "genotypes", 'g', true,
                               readGenotypes, leavesCarryGenotypes, whenAsked};

}  // namespace

const DataKindSetup& dataKindOf(const Options& o) {
    // A type other than 'g' gets the haplotype record. Both records last as long as the program,
    // so the reference may be kept.
    return o.DataType == 'g' ? kGenotypes : kHaplotypes;
}

// Run set-up for genotype data: the list of likely haplotypes, the genotypes,
// the frequency file and the starting phases, and the run state that the
// phase updates share.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "input/genotypes.h"
#include "model/probability.h"
#include "proposals/run_context.h"
#include "tree/node.h"


// Reads everything genotype data need from the open data file and the files
// the options name, and fills `haplos` with the starting haplotypes (two per
// individual) and `alleleFreqs` from them. Every check is made here, before
// any output file exists.
void readGenotypeData(const Options& o, std::istream& data, int useDictionary, GenotypeRun& g,
                      std::vector<std::string>& haplos, HaploFreqs& haploFreqs,
                      AlleleFreqs& alleleFreqs);

// Haplotypes read from a starting haplotype file: two per individual that
// explain its genotype, put in the order of the candidate pairs (first
// haplotype '1' at the first heterozygous locus) and, when `checkPairs`,
// found among the individual's candidate pairs.
void arrangeInitialHaplos(std::vector<std::string>& haplos, std::vector<genoNode>& genos,
                          bool checkPairs, const std::string& file);

// A starting tree read from a file, for genotype data: leaves 2j+1 and 2j+2
// carry a phase of individual j's genotype, in either order.
void checkGenotypeLeaves(const std::vector<treeNode*>& nodes, const std::vector<genoNode>& genos,
                         const std::string& file);

// The two-marker haplotype frequencies of genotype data, read from a file,
// and the starting phase of every individual.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "input/genotypes.h"
#include "model/probability.h"

void readHaps(std::istream& in, HaploFreqs& haploFreqs, int pairs);
void initialHaplos_enum(std::vector<std::string>& haplos, std::vector<genoNode>& genos);
void initialHaplos_freqs(std::vector<std::string>& haplos, std::vector<genoNode>& genos,
                         const HaploFreqs& haploFreqs);

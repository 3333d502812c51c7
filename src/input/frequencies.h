// Allele and two-marker haplotype frequencies estimated from sequences, with
// one pseudo-count in every cell.
#pragma once

#include <string>
#include <vector>

#include "model/probability.h"

void alleleProbs(const std::vector<std::string>& sequences, AlleleFreqs& alleleFreqs);
void haploProbs(const std::vector<std::string>& sequences, HaploFreqs& haploFreqs);

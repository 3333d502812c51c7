// Genotype data: one record per individual, its heterozygous loci, and the
// candidate phases (pairs of haplotypes) that explain its genotype.
#pragma once

#include <array>
#include <istream>
#include <string>
#include <vector>

using HaploPair = std::array<std::string, 2>;
// {individual index from 0, position of the pair in its haploPairs}.
using PairIndex = std::vector<std::array<int, 2>>;

struct genoNode {
    std::string genotype;
    int indivNum = 0;
    int hap1 = -1;
    int hap2 = -1;
    std::vector<int> hetLoci;
    std::vector<HaploPair> haploPairs;
};

void readGenos(std::istream& in, std::vector<genoNode>& genos, std::vector<int>& multiHetIndivs,
               PairIndex& pairIndex, int useDictionary, const std::vector<std::string>& haploList);
void findHaplos_all(HaploPair& working, std::vector<HaploPair>& pairs, const std::string& genotype,
                    int position, int loci, bool first);
void findHaplos_approx(bool multiHet, std::vector<HaploPair>& pairs, const genoNode& individual,
                       const std::vector<std::string>& haploList);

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

// Listing every phase of h heterozygous loci takes 2^(h-1) pairs; beyond
// this many loci a list of likely haplotypes must be given instead.
constexpr int kMaxEnumeratedHetLoci = 16;

void readGenos(std::istream& in, std::vector<genoNode>& genos, std::vector<int>& multiHetIndivs,
               PairIndex& pairIndex, int useDictionary, const std::vector<std::string>& haploList);
void findHaplos_all(HaploPair& working, std::vector<HaploPair>& pairs, const std::string& genotype,
                    int position, int loci, bool first);
void findHaplos_approx(bool multiHet, std::vector<HaploPair>& pairs, const genoNode& individual,
                       const std::vector<std::string>& haploList);

// The list of likely haplotypes as read: only '0' and '1', and each
// haplotype once (later copies are dropped, with a warning).
void checkHaploList(std::vector<std::string>& haploList);
// The list's haplotypes must span the genotypes' loci.
void checkHaploListLength(const std::vector<std::string>& haploList, std::size_t loci);

// h carries no allele that the genotype rules out at a homozygous locus.
bool compatibleHaplo(const std::string& genotype, const std::string& h);
// h with the allele flipped at every heterozygous locus of the genotype.
std::string complementHaplo(const std::string& genotype, const std::string& h);
// The first locus at which the two haplotypes do not explain the genotype
// (or the genotype's length when one is too short), -1 when they do.
int phaseMismatch(const std::string& genotype, const std::string& h1, const std::string& h2);

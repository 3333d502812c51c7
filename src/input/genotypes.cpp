/*
 * Reads genotypes coded as the number of '1' alleles at each locus and works out which pairs of
 * haplotypes can explain them. readGenos validates a row, records its heterozygous loci and, when
 * useDictionary is 1, fills in its candidate pairs: by recursion over the phases if the haplotype
 * list is empty, by matching against the list otherwise. Both routes put '1' on the first
 * haplotype at the first heterozygous locus, so a pair has one orientation. The matching counts on
 * a list of distinct haplotypes, which is what checkHaploList leaves behind.
 */
#include "input/genotypes.h"

#include <algorithm>
#include <unordered_set>

#include "base/console.h"
#include "base/error.h"

namespace {
const char* const kInvalidGenotype = "ERROR - Invalid genotype";
const char* const kGenotypeCount = "ERROR - Incorrect number of genotypes";
const char* const kListMismatch =
    "ERROR - Mismatch between number of loci in genotype file and in list of likely haplotypes";
const char* const kNoConfiguration = "There are no haplotype configurations possible";
const char* const kNoIndividuals = "ERROR - No individuals in the genotype data file";
const char* const kNoLoci = "ERROR - No loci in the genotype data file";
const char* const kTooManyHetLoci = "ERROR - Too many heterozygous loci to list every phase";
const char* const kListAllele = "ERROR - Invalid allele in list of likely haplotypes";

char flipped(char allele) { return allele == '0' ? '1' : '0'; }
}  // namespace

bool compatibleHaplo(const std::string& genotype, const std::string& h) {
    // A longer h can still pass, as its extra characters are not looked at. A '1' in the genotype
    // rules out neither allele.
    if (h.size() < genotype.size()) return false;
    for (std::size_t i = 0; i < genotype.size(); ++i) {
        if ((genotype[i] == '0' && h[i] == '1') || (genotype[i] == '2' && h[i] == '0'))
            return false;
    }
    return true;
}

std::string complementHaplo(const std::string& genotype, const std::string& h) {
    std::string c = h;
    // For genotype 0121, h = 0110 is flipped at loci 1 and 3 and gives 0011. Homozygous loci are
    // copied from h, so the two explain the genotype if h passed compatibleHaplo.
    for (std::size_t i = 0; i < genotype.size() && i < c.size(); ++i)
        if (genotype[i] == '1') c[i] = flipped(h[i]);
    return c;
}

int phaseMismatch(const std::string& genotype, const std::string& h1, const std::string& h2) {
    const std::size_t loci = genotype.size();
    for (std::size_t i = 0; i < loci; ++i) {
        if (i >= h1.size() || i >= h2.size()) return static_cast<int>(i);
        const char a = h1[i], b = h2[i];
        const bool alleles = (a == '0' || a == '1') && (b == '0' || b == '1');
        const int ones = (a == '1') + (b == '1');
        // The genotype digit is the expected number of '1' alleles: '1' against alleles '1' and
        // '1' counts 2 and is a mismatch. Without the alleles test, two foreign characters would
        // count as zero ones and pass for genotype '0'.
        if (!alleles || ones != genotype[i] - '0') return static_cast<int>(i);
    }
    return -1;
}

// Extends both texts of working by one locus per level and stores a copy once all loci are placed.
// The first call needs empty texts, position 0 and first true. Genotype 0121 yields 0110/0011 and
// then 0111/0010: locus 1 is fixed by first, and locus 3 branches both ways.
void findHaplos_all(HaploPair& working, std::vector<HaploPair>& pairs, const std::string& genotype,
                    int position, int loci, bool first) {
    if (position == loci) {
        pairs.push_back(working);
        return;
    }
    // Every branch puts the working texts back as it found them, so the
    // caller's pair is unchanged when the recursion returns.
    const std::size_t length = working[0].size();
    auto branch = [&](char a, char b, bool nextFirst) {
        working[0].push_back(a);
        working[1].push_back(b);
        findHaplos_all(working, pairs, genotype, position + 1, loci, nextFirst);
        working[0].resize(length);
        working[1].resize(length);
    };
    // The default case stands for '1', the one other character that readGenos lets through.
    switch (genotype[position]) {
    case '0':
        branch('0', '0', first);
        break;
    case '2':
        branch('1', '1', first);
        break;
    default:
        // The first heterozygous locus fixes '1' on the first haplotype, so
        // each unordered pair is produced once.
        if (first) {
            branch('1', '0', false);
        } else {
            branch('0', '1', false);
            branch('1', '0', false);
        }
    }
}

// Walks the list and pairs each compatible haplotype with the one partner that completes the
// genotype. The partner need not be in the list itself, so one listed haplotype is enough to
// explain an individual. New pairs are appended; finding none is an error.
void findHaplos_approx(bool multiHet, std::vector<HaploPair>& pairs, const genoNode& individual,
                       const std::vector<std::string>& haploList) {
    const std::string& genotype = individual.genotype;
    const std::size_t before = pairs.size();
    // Pointers let candidates be struck out for this individual while haploList stays whole for
    // the next one.
    std::vector<const std::string*> candidates;
    candidates.reserve(haploList.size());
    for (const std::string& h : haploList) candidates.push_back(&h);

    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const std::string& h = *candidates[k];
        if (!compatibleHaplo(genotype, h)) continue;
        HaploPair pair{h, complementHaplo(genotype, h)};
        // The complement is taken out of the candidates so that the pair is
        // not built a second time from its other member. Without heterozygous
        // loci the complement is the candidate itself, and the one that moves
        // into its place is passed over by the advance.
        const auto match = std::find_if(candidates.begin() + static_cast<std::ptrdiff_t>(k),
                                        candidates.end(),
                                        [&](const std::string* c) { return *c == pair[1]; });
        // Searching from k onwards is enough: had the complement stood earlier, its own turn would
        // have struck out h already.
        if (match != candidates.end()) candidates.erase(match);
        // Gives the pair the orientation findHaplos_all produces, with '1' first at the first
        // heterozygous locus. Without such a locus both members are equal and order does not
        // matter.
        if (!individual.hetLoci.empty() && pair[0][individual.hetLoci[0]] == '0')
            std::swap(pair[0], pair[1]);
        pairs.push_back(pair);
    }

    const std::size_t found = pairs.size() - before;
    console() << found << " possible configurations for genotype: " << genotype << std::endl;
    for (std::size_t p = before; p < pairs.size(); ++p)
        console() << pairs[p][0] << " " << pairs[p][1] << std::endl;
    if (found == 0) {
        console() << "ERROR: There are no haplotype configurations possible for genotype "
                  << genotype << "." << std::endl;
        console() << "\tAt least one haplotype in list must be compatible with each observed genotype"
                  << std::endl;
        throw ZorezaveError(kNoConfiguration);
    }
    // With fewer than two heterozygous loci a single configuration is all there can be, so the
    // warning is kept for multiHet individuals.
    if (found == 1 && multiHet) {
        console() << "WARNING: Only one haplotype configuration is compatible with genotype "
                  << genotype << "." << std::endl;
        console() << "\t Dictionary rephaser will not be able to update this  genotype" << std::endl;
        console() << "\t unless a compatible haplotype is added to the list of known haplotypes"
                  << std::endl;
    }
}

// Expects genos to be empty on entry: the row that becomes number 1 sets the locus count that
// later rows must match, and pairIndex refers to positions in genos.
void readGenos(std::istream& in, std::vector<genoNode>& genos, std::vector<int>& multiHetIndivs,
               PairIndex& pairIndex, int useDictionary, const std::vector<std::string>& haploList) {
    const genoNode blank;
    std::size_t loci = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        genos.push_back(blank);
        // The reference holds for the whole pass, since genos grows just once per row, before it
        // is taken.
        genoNode& individual = genos.back();
        const int n = static_cast<int>(genos.size());
        individual.indivNum = n;

        std::string genotype;
        for (char c : line) {
            if (c == ' ') continue;
            if (c != '0' && c != '1' && c != '2')
                fail("ERROR - Invalid genotype on line " + std::to_string(n) +
                         " of genotype data file",
                     kInvalidGenotype);
            // The size before the push is the locus index from 0, so spaces do not shift it: "0 1
            // 2" records locus 1.
            if (c == '1') individual.hetLoci.push_back(static_cast<int>(genotype.size()));
            genotype.push_back(c);
        }
        if (n == 1) loci = genotype.size();
        if (genotype.size() != loci)
            fail("ERROR - Incorrect number of genotypes on line " + std::to_string(n) +
                     " of genotype data file",
                 kGenotypeCount);
        individual.genotype = genotype;

        const bool multiHet = individual.hetLoci.size() >= 2;
        // These are individual numbers from 1, whereas the pairIndex entries below hold indices
        // from 0.
        if (multiHet) multiHetIndivs.push_back(n);

        if (useDictionary == 1) {
            std::vector<HaploPair> pairs;
            if (haploList.empty()) {
                const std::size_t het = individual.hetLoci.size();
                // At the limit of 16 the recursion lists 2^15 = 32768 pairs, and each further
                // locus would double that. The test therefore comes before the recursion starts.
                if (het > static_cast<std::size_t>(kMaxEnumeratedHetLoci))
                    fail("ERROR - Individual " + std::to_string(n) + " has " +
                             std::to_string(het) + " heterozygous loci; every phase is listed " +
                             "only up to " + std::to_string(kMaxEnumeratedHetLoci) +
                             " heterozygous loci. Give a list of likely haplotypes instead.",
                         kTooManyHetLoci);
                HaploPair working;
                findHaplos_all(working, pairs, genotype, 0, static_cast<int>(loci), true);
            } else {
                // The check sits inside the loop because the locus count is known only once a row
                // has been read.
                checkHaploListLength(haploList, loci);
                findHaplos_approx(multiHet, pairs, individual, haploList);
            }
            individual.haploPairs = std::move(pairs);
            for (std::size_t k = 0; k < individual.haploPairs.size(); ++k)
                pairIndex.push_back({n - 1, static_cast<int>(k)});
        }
    }
    console() << genos.size() << " rows read in from the genotype data file" << std::endl;
    if (genos.empty()) fail(kNoIndividuals);
    // A row of spaces is not an empty line: it counts as an individual with no loci, and it is
    // caught here when the first row is one.
    if (loci == 0) fail(kNoLoci);
}

void checkHaploList(std::vector<std::string>& haploList) {
    for (std::size_t k = 0; k < haploList.size(); ++k) {
        const std::string& h = haploList[k];
        const std::size_t bad = h.find_first_not_of("01");
        if (bad != std::string::npos)
            fail("ERROR - Haplotype " + std::to_string(k + 1) +
                     " of the list of likely haplotypes has '" + h.substr(bad, 1) +
                     "' at locus " + std::to_string(bad + 1) + "; only 0 and 1 are alleles",
                 kListAllele);
    }
    // Copies must go because findHaplos_approx strikes out the complement of a candidate, not its
    // repeats, and could build the same pair twice. The set takes its own copy of h before h is
    // moved on, and the first occurrences keep their order.
    std::unordered_set<std::string> seen;
    std::vector<std::string> distinct;
    distinct.reserve(haploList.size());
    for (std::string& h : haploList)
        if (seen.insert(h).second) distinct.push_back(std::move(h));
    // Has to be taken before the assignment below replaces the old list and its size.
    const std::size_t dropped = haploList.size() - distinct.size();
    haploList = std::move(distinct);
    if (dropped > 0)
        console() << "WARNING - " << dropped
                  << " repeated haplotypes in the list of likely haplotypes are read once"
                  << std::endl;
}

void checkHaploListLength(const std::vector<std::string>& haploList, std::size_t loci) {
    // An empty list passes, as phases are then enumerated. The first entry's length stands for the
    // list; compatibleHaplo turns away a later entry that is shorter.
    if (!haploList.empty() && haploList[0].size() != loci) {
        console() << "ERROR - Mismatch between number of loci in" << " "
                  << "genotype file and in list of likely " << "haplotypes" << std::endl;
        throw ZorezaveError(kListMismatch);
    }
}

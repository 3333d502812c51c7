/*
 * Loads two-marker haplotype frequencies from a stream and gives each individual a starting pair
 * of haplotypes. The pair is either drawn from the individual's candidate phases or built locus by
 * locus from the genotype, with the frequencies deciding how neighbouring heterozygous loci are
 * joined. Both ways end in appendPhase, which stores the two haplotypes side by side in one shared
 * list and records their positions in the individual.
 */
#include "input/phases.h"

#include <cmath>
#include <sstream>

#include "base/console.h"
#include "base/error.h"
#include "random/rng.h"

namespace {
const char* const kSumError = "Haplotype proportions do not sum to 1";
const char* const kCountError = "Too few values in haplotype";
const char* const kRangeError = "Haplotype proportions must lie in (0, 1]";

// The first haplotype carries '1' at the first heterozygous locus.
void appendPhase(std::vector<std::string>& haplos, genoNode& individual, const std::string& first,
                 const std::string& second) {
    const std::vector<int>& het = individual.hetLoci;
    // Swapping the two changes nothing in the phase itself, it only fixes which one comes first.
    // With hetLoci {1, 2}, the pair "101", "110" is stored as "110", "101", because "101" has '0'
    // at locus 1. With no heterozygous locus there is nothing to order by, and the given order
    // stays.
    const bool keep = het.empty() || first[het[0]] == '1';
    haplos.push_back(keep ? first : second);
    haplos.push_back(keep ? second : first);
    // These are positions in haplos, so they hold only while the list keeps its order. A list of 4
    // entries grows to 6 and gives 4 and 5.
    individual.hap1 = static_cast<int>(haplos.size()) - 2;
    individual.hap2 = static_cast<int>(haplos.size()) - 1;
}
}  // namespace

void readHaps(std::istream& in, HaploFreqs& haploFreqs, int pairs) {
    if (pairs <= 0) return;
    const std::size_t first = haploFreqs.size();
    const long wanted = 4L * pairs;
    long taken = 0;
    double sum = 0;
    while (true) {
        // A new row is opened before its first value is read, so a file that stops between rows
        // can leave a last row still filled with -1.0.
        if (taken % 4 == 0) {
            haploFreqs.push_back(std::vector<double>(4, -1.0));
            sum = 0;
        }
        // A read that finds no text leaves -1.0; text that is no number, 0.0.
        double& entry = haploFreqs.back()[taken % 4];
        in >> entry;
        sum += entry;
        ++taken;
        if (taken % 4 == 0) {
            const std::size_t row = haploFreqs.size() - first;
            // Written so that a NaN sum fails as well.
            if (!(std::fabs(sum - 1.0) < 1e-5)) {
                console() << "ERROR - Haplotype proportions do not" << " sum to 1 in line " << row
                          << " of frequency file" << std::endl;
                throw ZorezaveError(kSumError);
            }
            // A zero would make a phase impossible rather than unlikely.
            for (double p : haploFreqs.back()) {
                if (!(p > 0.0 && p <= 1.0)) {
                    console() << "ERROR - Haplotype proportion " << p << " in line " << row
                              << " of frequency file is not in (0, 1]" << std::endl;
                    throw ZorezaveError(kRangeError);
                }
            }
        }
        if (in.eof() || taken == wanted) break;
    }
    const std::size_t rows = haploFreqs.size() - first;
    // Catches input that ends early. For two pairs and only four values, the end is seen either
    // with the fourth value, leaving one row, or on the next read when a line end follows, leaving
    // a second row whose last cell is still -1.0.
    if (rows < static_cast<std::size_t>(pairs) || haploFreqs[first + pairs - 1][3] == -1.0) {
        console() << "ERROR - Too few values in haplotype" << " probability file" << std::endl;
        throw ZorezaveError(kCountError);
    }
    // The end is noticed only when the last wanted value runs right up to it, so even a single
    // line end after that value brings this warning.
    if (!in.eof()) {
        console() << std::endl
                  << "WARNING - Only the first " << wanted << " values read in from the haplotype file."
                  << " File may contain too many values or " << "hidden characters" << std::endl
                  << std::endl;
    }
}

void initialHaplos_enum(std::vector<std::string>& haplos, std::vector<genoNode>& genos) {
    for (genoNode& individual : genos) {
        const int count = static_cast<int>(individual.haploPairs.size());
        if (count == 0)
            fail("ERROR - Individual " + std::to_string(individual.indivNum) +
                     " has no candidate phase to start from",
                 "An individual has no candidate phase to start from");
        // The count was checked first because the draw needs a range with at least one position, 0
        // to count - 1.
        const HaploPair& pair = individual.haploPairs[generateDiscreteUnif(0, count - 1)];
        appendPhase(haplos, individual, pair[0], pair[1]);
    }
}

void initialHaplos_freqs(std::vector<std::string>& haplos, std::vector<genoNode>& genos,
                         const HaploFreqs& haploFreqs) {
    // Shared by all individuals of the call and only ever set.
    bool flag = false;
    for (genoNode& individual : genos) {
        const std::string& g = individual.genotype;
        std::string h1, h2;
        for (std::size_t i = 0; i < g.size(); ++i) {
            if (g[i] == '0') {
                h1 += '0';
                h2 += '0';
            } else if (g[i] == '2') {
                h1 += '1';
                h2 += '1';
            } else if (i == 0 || g[i - 1] != '1') {
                // No heterozygous neighbour on the left means there is no phase to continue, so a
                // draw decides which haplotype gets the '1'.
                const int u = generateDiscreteUnif(0, 1);
                h1 += u == 0 ? '0' : '1';
                h2 += u == 0 ? '1' : '0';
            } else {
                // Row i - 1 covers loci i - 1 and i, in the column order 00, 01, 10, 11 that
                // haploProbs also uses. For 0.4, 0.1, 0.1, 0.4 the products are 0.16 and 0.01, so
                // equal alleles at the two loci are favoured.
                const std::vector<double>& f = haploFreqs[i - 1];
                // A NaN product compares false: no coupling.
                const bool coupling = f[0] * f[3] >= f[1] * f[2];
                if (h1.back() == '1' || flag) {
                    h1 += coupling ? '1' : '0';
                    h2 += coupling ? '0' : '1';
                    flag = true;
                } else {
                    h1 += coupling ? '0' : '1';
                    h2 += coupling ? '1' : '0';
                }
            }
        }
        appendPhase(haplos, individual, h1, h2);
    }
}

// The genotype set-up as a run makes it: the list of likely haplotypes, the
// genotype file, the frequency file and the starting phases, from files cut
// out of one input. The first byte picks the options (bit 0 a list, bit 1 a
// starting haplotype file, bit 2 the dictionary); the rest is split at lines
// "%%" into genotypes, frequencies, list and starting haplotypes.
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_rng.h>

#include "driver/genotype_setup.h"
#include "driver/options.h"
#include "fuzz_common.h"
#include "random/rng.h"

namespace {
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
        start = end + 4;
    }
    while (parts.size() < 4) parts.emplace_back();
    return parts;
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
    const int useDictionary = (flags & 4) ? 1 : 0;
    RngSession session;
    gsl_rng_set(rng, 1);
    fuzz::expectOnlyCoreErrors([&] {
        std::istringstream genotypes(parts[0]);
        GenotypeRun g;
        std::vector<std::string> haplos;
        FreqTable haploFreqs, alleleFreqs;
        readGenotypeData(o, genotypes, useDictionary, g, haplos, haploFreqs, alleleFreqs);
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
        if (loci > 1 && haploFreqs.size() != loci - 1) fuzz::broken("frequency rows");
        if (alleleFreqs.size() != loci) fuzz::broken("allele table size");
        if (g.pairWeights.size() != g.pairIndex.size()) fuzz::broken("pair weights out of step");
        for (std::size_t k = 1; k < g.pairIndex.size(); ++k)
            if (g.pairIndex[k][0] < g.pairIndex[k - 1][0]) fuzz::broken("pairs not grouped");
    });
    return 0;
}

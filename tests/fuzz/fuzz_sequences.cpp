// The sequence reader, the allele check and the frequency estimates.
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "input/frequencies.h"
#include "input/sequences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(fuzz::text(data, size));
    std::vector<std::string> sequences;
    fuzz::expectOnlyCoreErrors([&] {
        readSeq(in, sequences);
        // Equal, non-zero lengths are established before the allele check and the estimates use
        // the sequences; lengths 4 and 3 abort here.
        for (const std::string& s : sequences)
            if (s.empty() || s.size() != sequences[0].size()) fuzz::broken("uneven sequences");
        checkAlleles(sequences, "data.txt");
        AlleleFreqs alleleFreqs;
        HaploFreqs haploFreqs;
        alleleProbs(sequences, alleleFreqs);
        haploProbs(sequences, haploFreqs);
        // One entry per marker, so sequences of length 4 need 4 entries. broken() aborts and
        // throws nothing, so the surrounding catch cannot swallow it.
        if (alleleFreqs.size() != sequences[0].size()) fuzz::broken("allele table size");
    });
    return 0;
}

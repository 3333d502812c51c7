/*
 * Turns sequences of 0 and 1 into smoothed frequency tables, with one row per marker for single
 * alleles and one per pair of adjacent markers for haplotypes. Both functions take the marker
 * count from the first sequence, append zeroed rows to the caller's table, count into those rows
 * and then turn the counts into proportions in place. Rows already in the table keep their values.
 */
#include "input/frequencies.h"

#include <algorithm>

#include "base/console.h"
#include "base/error.h"

namespace {
const char* const kImproperAllele = "Improper allele type";
const char* const kNoMarkers = "The sequences are empty; there are no markers";
const char* const kNoAlleleSequences = "No sequences to estimate allele frequencies from";
const char* const kNoHaploSequences = "No sequences to estimate haplotype frequencies from";
const char* const kShortSequence = "Sequences too short to estimate allele frequencies";

// The number of markers comes from the first sequence, so there must be one
// and it must carry at least one marker.
std::size_t markerCount(const std::vector<std::string>& sequences, const char* noSequences) {
    if (sequences.empty()) fail(noSequences);
    if (sequences[0].empty()) fail(kNoMarkers);
    return sequences[0].size();
}
}  // namespace

void alleleProbs(const std::vector<std::string>& sequences, AlleleFreqs& alleleFreqs) {
    const std::size_t markers = markerCount(sequences, kNoAlleleSequences);
    const std::size_t first = alleleFreqs.size();
    alleleFreqs.resize(first + markers, std::vector<double>(2, 0.0));
    for (std::size_t s = 0; s < sequences.size(); ++s) {
        const std::string& seq = sequences[s];
        // Checked where the sequence is reached, so an earlier bad allele is
        // still the error reported.
        if (seq.size() < markers)
            fail("Sequence " + std::to_string(s + 1) + " has " + std::to_string(seq.size()) +
                     " markers, fewer than the " + std::to_string(markers) +
                     " of the first sequence",
                 kShortSequence);
        for (std::size_t j = 0; j < markers; ++j) {
            if (seq[j] == '0')
                alleleFreqs[first + j][0] += 1;
            else if (seq[j] == '1')
                alleleFreqs[first + j][1] += 1;
            else
                fail(kImproperAllele);
        }
    }
    const double n = static_cast<double>(sequences.size());
    // Starting at first keeps rows from an earlier call from being smoothed again. With 4
    // sequences, three 0s and one 1 become 4/6 and 2/6, so the row sums to 1 and neither allele
    // gets probability zero.
    for (std::size_t j = first; j < alleleFreqs.size(); ++j)
        for (double& c : alleleFreqs[j]) c = (c + 1) / (n + 2);
}

void haploProbs(const std::vector<std::string>& sequences, HaploFreqs& haploFreqs) {
    const std::size_t markers = markerCount(sequences, kNoHaploSequences);
    const std::size_t first = haploFreqs.size();
    // markerCount has refused zero markers, so the unsigned subtraction cannot wrap; a single
    // marker adds no rows.
    haploFreqs.resize(first + markers - 1, std::vector<double>(4, 0.0));
    for (const std::string& seq : sequences) {
        // Pairs past the first sequence's markers have no row to count in.
        const std::size_t length = std::min(seq.size(), markers);
        for (std::size_t p = 0; p + 1 < length; ++p) {
            const char a = seq[p], b = seq[p + 1];
            // Unlike in alleleProbs, a pair holding any other character is skipped, not reported.
            if ((a != '0' && a != '1') || (b != '0' && b != '1')) continue;
            // Columns run 00, 01, 10, 11: the pair '1', '0' lands in 2 * 1 + 0 = 2.
            haploFreqs[first + p][2 * (a - '0') + (b - '0')] += 1;
        }
    }
    const double n = static_cast<double>(sequences.size());
    for (std::size_t p = first; p < haploFreqs.size(); ++p)
        for (double& c : haploFreqs[p]) c = (c + 1) / (n + 4);
}

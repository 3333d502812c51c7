// What a whole run holds fixed, built once at set-up and read by every move.
#pragma once

#include <string>
#include <vector>

#include "input/genotypes.h"
#include "model/probability.h"

// The genotype data the phase moves read, and the state that set-up starts
// them from.
struct GenotypeRun {
    std::vector<std::string> haploList;
    std::vector<genoNode> genos;
    std::vector<int> multiHetIndivs;
    PairIndex pairIndex;
    std::vector<double> pairWeights;
    std::vector<int> currentPair;
    HaploPair newPair;
    bool phaseChanged = true;
};

enum class DataKind { haplotype, genotype };

struct RunContext {
    DataKind kind = DataKind::haplotype;
    std::vector<double> locations;
    int focalPoint = 0;
    std::vector<int> flankMarkers{0, 0};
    AlleleFreqs alleleFreqs;
    HaploFreqs haploFreqs;
    double minTheta = 0, maxTheta = 0;  // theta's flat prior
    double shape = 1.0, scale = 0.1;    // rho's gamma prior
    // With a rho grid: its points and their prior weights (normalised).
    std::vector<double> rhoGrid, rhoGridWeights;
    double regraftSharpness = 1;
    double internalNodes = 0;
    // Genotype data: the individuals, their candidate pairs and the
    // haplotype list. Not const: a growing list (growHaploList, which runs a
    // single copy) adds to the list and the pairs on every accepted phase.
    GenotypeRun* geno = nullptr;
    bool useDictionary = false;
    bool growHaploList = false;
};

// The markers and frequencies a move reads, for the update... functions
// that run one move outside a run (tests, benchmarks); the rest of the
// context keeps its defaults.
inline RunContext markerContext(const std::vector<int>& flankMarkers,
                                const std::vector<double>& locations = {}, int focalPoint = 0,
                                const HaploFreqs& haploFreqs = {},
                                const AlleleFreqs& alleleFreqs = {}) {
    RunContext context;
    context.flankMarkers = flankMarkers;
    context.locations = locations;
    context.focalPoint = focalPoint;
    context.haploFreqs = haploFreqs;
    context.alleleFreqs = alleleFreqs;
    return context;
}

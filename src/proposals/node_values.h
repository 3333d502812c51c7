// Redraw (propose = true) or score (propose = false) the values hanging on one
// node: its time, its R values and its sequence; and the rho grid update.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/probability.h"
#include "tree/node.h"

// Raised in propose mode, before anything is written, when the distribution
// to draw from holds no valid value: no time strictly between the node's
// older child and its parent, or R values or alleles that all have
// probability 0. A proposal then makes no move and counts it as rejected;
// nothing is printed. The text is the error a caller that cannot go on raises.
class NoValidProposal : public std::runtime_error {
public:
    explicit NoValidProposal(const std::string& text) : std::runtime_error(text) {}
};

double updateT(bool propose, treeNode* v);
void getRiPMF(std::string_view side, treeNode* v, std::vector<double>& probabilities,
              std::vector<int>& values, double rho, const std::vector<int>& flankMarkers,
              const std::vector<double>& locations, int focalPoint, int whichCase,
              const treeNode* extra1, const treeNode* extra2);
double updateR(bool propose, treeNode* v, double rho, const std::vector<int>& flankMarkers,
               const std::vector<double>& locations, int focalPoint, int whichCase,
               const treeNode* extra1, const treeNode* extra2);
void getSijPMF(std::string_view side, treeNode* v, std::vector<double>& probabilities,
               const std::vector<int>& flankMarkers, int j, double theta,
               const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs);
double updateS(bool propose, treeNode* v, const std::vector<int>& flankMarkers, double theta,
               const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs);
// The same draws for loops over many nodes: the layout and the sequence
// factors are built once, and the buffers are the caller's, reused from call
// to call.
struct NodeValueScratch {
    std::vector<double> probabilities;
    std::vector<int> values;
    // updateS's allele distributions over a run of markers a node takes from
    // its parent, one per pattern of the alleles they read (see
    // node_values.cpp); an entry belongs to the run whose stamp it has.
    struct PassedDownEntry {
        double p[2];
        double sums[2];  // samplePMF's running sums of p: 0 + p[0], then + p[1]
        std::uint64_t stamp = 0;
    };
    std::array<PassedDownEntry, 8> passedDown{};
    std::uint64_t stamp = 0;
    // The side terms (left, right) of v, child1 and child2 that updateS last
    // built, for node `termsOf`; a side without markers to draw has none.
    // They hold until the R values, z values or times of those nodes change.
    const treeNode* termsOf = nullptr;
    bool termsBuilt[2] = {false, false};
    SideTerms terms[2][3];
    // The weights (before normalising) of the R values updateR last drew,
    // left and right: each is probRsided of the new value, as long as the
    // node's R and z values and branch stay as they are.
    double drawnWeights[2] = {0, 0};
};
void getRiPMF(bool left, treeNode* v, std::vector<double>& probabilities, std::vector<int>& values,
              double rho, const MarkerLayout& layout, int whichCase, const treeNode* extra1,
              const treeNode* extra2);
double updateR(bool propose, treeNode* v, double rho, const MarkerLayout& layout, int whichCase,
               const treeNode* extra1, const treeNode* extra2, NodeValueScratch& scratch);
double updateS(bool propose, treeNode* v, double theta, const SequenceFactors& factors,
               NodeValueScratch& scratch);


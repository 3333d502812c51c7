// An exact reference for the genealogy posterior of tiny data sets, with theta
// and rho held fixed, written from the model's definitions and not from the
// sampler's code (no probT, probRi, probSi or any update is called). It
// reproduces the target of the chain:
//   coalescent prior of the node times (exponential intervals, every labelled
//   history equally likely) x, for every node below the root and each side,
//   P(R | z, branch length) x, for every node, P(its sequence | its parent,
//   its R, the population frequencies),
// summed over every admissible R configuration (1 <= R <= z, z = the larger R
// of the two children) and every inner-node sequence, and integrated over the
// node times by quadrature.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tree/node.h"

using ReferenceFreqs = std::vector<std::vector<double>>;

struct ReferenceData {
    std::vector<std::string> leaves;  // leaf k has id k + 1
    std::vector<int> flankMarkers;
    std::vector<double> locations;
    int focalPoint = 0;
    double theta = 1;
    double rho = 1;
    ReferenceFreqs alleleFreqs;
    ReferenceFreqs haploFreqs;
    // The target of a heated copy: every factor, the coalescent prior's
    // included, raised to this power (1: the posterior itself).
    double beta = 1;
};

// A labelled history: the pairs of lineages joined, oldest join last. Nodes
// are numbered 0..n-1 for the leaves (leaf id - 1) and n + i for the i-th join.
struct History {
    int leaves = 0;
    std::vector<std::array<int, 2>> joins;
};

std::vector<History> labelledHistories(int leaves);
std::vector<History> historiesOfTopology(const std::vector<History>& all, const std::string& key);

// The labelled topology in a canonical nested form of leaf ids, "((1,2),3)":
// of two subtrees the one holding the smaller leaf id is written first.
std::string topologyKey(const History& history);
std::string topologyKey(const treeNode* root);

// Restricts the R configurations summed to those where one leaf has a given
// R value on one side.
struct LeafRValue {
    int leaf = 0;  // leaf id - 1
    bool left = true;
    int r = 1;
};

// P(leaf sequences, R event | history, join times), summed over every R
// configuration and inner sequence (times[i] is the time of the i-th join).
// The sum is organised from the leaves up; the second form writes it out
// term by term, to check the first.
double dataProbability(const ReferenceData& data, const History& history,
                       const std::vector<double>& times, const LeafRValue* event = nullptr);
double dataProbabilityByEnumeration(const ReferenceData& data, const History& history,
                                    const std::vector<double>& times,
                                    const LeafRValue* event = nullptr);

struct Quadrature {
    int laguerre = 24;  // points for each whole interval between joins
    int legendre = 16;  // points for each interval cut off by a bound on the root time
};

struct ReferenceSummary {
    std::vector<std::string> topologies;  // the distinct keys of the histories given
    std::vector<double> topologyProbability;
    double rootTimeMean = 0;
    double lowestJoinMean = 0;  // the time of the first join
    double eventProbability = 0;  // of the LeafRValue event, if one was given
    // Unnormalised: the sum over the histories given of the expected data
    // probability under the coalescent prior of the times. Comparable between
    // data sets over the same histories, as P(data) up to a common factor.
    double mass = 0;
};

// Posterior over the given histories (all of them, or one topology's).
ReferenceSummary referencePosterior(const ReferenceData& data, const std::vector<History>& histories,
                                    const Quadrature& quadrature = {},
                                    const LeafRValue* event = nullptr);
double referenceRootTimeCdf(const ReferenceData& data, const std::vector<History>& histories,
                            double q, const Quadrature& quadrature = {});
double referenceRootTimeQuantile(const ReferenceData& data, const std::vector<History>& histories,
                                 double p, const Quadrature& quadrature = {});

// Exact-posterior tests of the haplotype sequence update on tiny genotype data
// sets: chains of phase proposals on a fixed genealogy against the posterior
// of the phases enumerated from the model's definitions, and chains that also
// move the genealogy against the reference posterior over phase and topology.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <cstdio>
#include <string>
#include <vector>

#include "chain_harness.h"
#include "helpers.h"
#include "input/genotypes.h"
#include "model/probability.h"
#include "proposals/local.h"
#include "proposals/major.h"
#include "proposals/minor.h"
#include "proposals/haplolist.h"
#include "proposals/phase.h"
#include "proposals/pair_scores.h"
#include "proposals/phase_topology.h"
#include "reference_posterior.h"
#include "tree/check.h"

namespace {

// Three individuals with three markers: index 1 is the nearest left of the
// focal point, index 0 beyond it, index 2 the one right marker.
//   genotype 1 1 1 on leaves 1 and 2, 1 0 1 on leaves 3 and 4, 0 1 1 on
//   leaves 5 and 6.
// Leaf 5 breaks in the first left interval: marker 1 comes from the allele
// frequencies and marker 0 from the pair table given marker 1, so the phase
// of 0 1 1 at marker 1 changes the term of its homozygous neighbour. Leaf 2
// breaks at once on both sides; node 10 and the root carry fewer markers
// than the leaves.
//
//               11 (1.2)
//             /          \.
//         8 (0.3)       10 (0.8)
//         /    \        /     \.
//        1      3    9 (0.5)   2
//                    /    \.
//                7 (0.2)   6
//                /   \.
//               4     5
const char* const kPhaseTree =
    "11 0 8 10 1.2 0 2 0 2 0 -01\n"
    "8 11 1 3 0.3 0.9 3 2 2 2 011\n"
    "1 8 0 0 0 0.3 3 3 2 2 111\n"
    "3 8 0 0 0 0.3 3 2 2 1 101\n"
    "10 11 9 2 0.8 0.4 1 1 2 2 --1\n"
    "9 10 7 6 0.5 0.3 3 1 2 2 100\n"
    "7 9 4 5 0.2 0.3 3 3 2 1 101\n"
    "4 7 0 0 0 0.2 3 3 2 2 000\n"
    "5 7 0 0 0 0.2 3 1 2 2 011\n"
    "6 9 0 0 0 0.5 3 2 2 2 000\n"
    "2 10 0 0 0 0.8 3 1 2 1 000\n";

struct PhaseData {
    std::vector<int> flank = {1, 2};
    double theta = 3;
    AlleleFreqs alleleFreqs = {{0.6, 0.4}, {0.45, 0.55}, {0.3, 0.7}};
    HaploFreqs haploFreqs = {{0.35, 0.25, 0.10, 0.30}, {0.15, 0.30, 0.15, 0.40}};
    std::vector<genoNode> genos;
    std::vector<int> multiHet;
};

int allele(char c) { return c == '0' ? 0 : 1; }

// P(a leaf's sequence | its parent, its R values), from the definitions: on
// each side, counting markers k = 1, 2, ... outward from the focal point, the
// markers before the break (k < R) come down the branch with the symmetric
// two-state mutation, marker R is drawn from the single-marker frequencies
// and every marker beyond it from the pair frequencies given its neighbour
// nearer the focal point. Written apart from probSij and probSi.
double leafProbability(const std::string& seq, const treeNode& leaf, const PhaseData& d) {
    const std::string& above = leaf.parent->seq;
    const double keep = std::exp(-d.theta * leaf.branchLength / 2);
    const int markers = static_cast<int>(seq.size());
    double p = 1;
    for (const bool left : {true, false}) {
        std::vector<int> index;  // index[k - 1]: marker index of side marker k
        if (left)
            for (int j = d.flank[0]; j >= 0; --j) index.push_back(j);
        else
            for (int j = d.flank[1]; j < markers; ++j) index.push_back(j);
        const int r = left ? leaf.rLeft : leaf.rRight;
        for (int k = 1; k <= static_cast<int>(index.size()); ++k) {
            const int j = index[k - 1];
            const int a = allele(seq[j]);
            if (k < r) {
                p *= seq[j] == above[j] ? (1 + keep) / 2 : (1 - keep) / 2;
            } else if (k == r) {
                p *= d.alleleFreqs[j][a];
            } else {
                const int inner = index[k - 2];
                const int b = allele(seq[inner]);
                const int row = std::min(j, inner);
                const int pair = row == j ? 2 * a + b : 2 * b + a;
                p *= d.haploFreqs[row][pair] / d.alleleFreqs[inner][b];
            }
        }
    }
    return p;
}

// The alleles of one haplotype of an individual: `mask` bit i says whether
// it carries '1' at the i-th heterozygous locus; the other haplotype is the
// complement there.
std::string haplotypeOf(const genoNode& g, unsigned mask, bool complement) {
    std::string seq;
    for (char code : g.genotype) seq += code == '2' ? '1' : '0';
    for (std::size_t i = 0; i < g.hetLoci.size(); ++i)
        if (((mask >> i) & 1) != complement) seq[g.hetLoci[i]] = '1';
    return seq;
}

unsigned maskOf(const genoNode& g, const std::string& seq) {
    unsigned mask = 0;
    for (std::size_t i = 0; i < g.hetLoci.size(); ++i)
        if (seq[g.hetLoci[i]] == '1') mask |= 1u << i;
    return mask;
}

// A joint phase is, for every individual, which alleles sit on the leaf that
// started in its first slot (the leaves keep their places in the tree; only
// their ids and slots are exchanged). States are numbered in mixed radix,
// individual 0 fastest.
std::vector<double> exactPhasePosterior(const std::vector<treeNode*>& nodes, const PhaseData& d) {
    std::vector<double> joint{1.0};
    for (const genoNode& g : d.genos) {
        const treeNode& first = *nodes[g.hap1];
        const treeNode& second = *nodes[g.hap2];
        const unsigned count = 1u << g.hetLoci.size();
        std::vector<double> own(count);
        double sum = 0;
        for (unsigned mask = 0; mask < count; ++mask) {
            own[mask] = leafProbability(haplotypeOf(g, mask, false), first, d) *
                        leafProbability(haplotypeOf(g, mask, true), second, d);
            sum += own[mask];
        }
        std::vector<double> next;
        for (unsigned mask = 0; mask < count; ++mask)
            for (double p : joint) next.push_back(p * own[mask] / sum);
        joint = next;
    }
    return joint;
}

// States of at least `floor` posterior probability keep their own bin; the
// rest share the last one, so that no bin is too rare for its frequency to
// be estimated within the chain's length.
struct Bins {
    std::vector<std::size_t> of;  // bin of each state
    std::vector<double> exact;    // probability of each bin
};

Bins binStates(const std::vector<double>& exact, double floor) {
    Bins b;
    double rest = 0;
    for (double p : exact) {
        if (p >= floor) {
            b.of.push_back(b.exact.size());
            b.exact.push_back(p);
        } else {
            b.of.push_back(SIZE_MAX);
            rest += p;
        }
    }
    for (std::size_t& bin : b.of)
        if (bin == SIZE_MAX) bin = b.exact.size();
    b.exact.push_back(rest);
    return b;
}

// Every bin's visit frequency within `limit` standard errors of its exact
// probability, each series with at least `minEss` effective draws. One line
// of figures for the whole table.
void expectFrequenciesMatch(const std::vector<SeriesAccumulator>& visits,
                            const std::vector<double>& exact, const std::string& what,
                            double limit = 4.5, double minEss = 1000) {
    double worst = 0, lowestEss = 1e300, sumSquares = 0;
    std::size_t worstAt = 0;
    for (std::size_t s = 0; s < exact.size(); ++s) {
        const SeriesSummary summary = visits[s].summary();
        const double z = (summary.mean - exact[s]) / summary.standardError;
        sumSquares += z * z;
        lowestEss = std::min(lowestEss, summary.ess);
        if (!(std::fabs(z) <= worst)) {
            worst = std::fabs(z);
            worstAt = s;
        }
        EXPECT_GE(summary.ess, minEss) << what << " bin " << s;
        EXPECT_LT(std::fabs(z), limit) << what << " bin " << s << ": chain " << summary.mean
                                       << " exact " << exact[s] << " se "
                                       << summary.standardError << " ess " << summary.ess;
    }
    const SeriesSummary w = visits[worstAt].summary();
    std::printf("[posterior] %s: %zu bins, max |z| %.2f (bin %zu: chain %.5f exact %.5f "
                "se %.5f), mean z^2 %.2f, min ess %.0f\n",
                what.c_str(), exact.size(), worst, worstAt, w.mean, exact[worstAt],
                w.standardError, sumSquares / exact.size(), lowestEss);
}

struct PhaseChainCase {
    const char* mode;
    int count;
    long iterations;
};

void PrintTo(const PhaseChainCase& c, std::ostream* out) {
    *out << c.mode << " " << c.count << ", " << c.iterations << " iterations";
}

class PhaseUpdatePosterior : public ::testing::TestWithParam<PhaseChainCase> {};

TEST_P(PhaseUpdatePosterior, VisitsTheJointPhasesAsTheModelWeighsThem) {
    const PhaseChainCase c = GetParam();
    PhaseData d;
    d.genos = {genoRecord("111", 1, 0, 1), genoRecord("101", 2, 2, 3),
               genoRecord("011", 3, 4, 5)};
    d.multiHet = {1, 2, 3};
    TreeOwner tree = treeFromText(kPhaseTree);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 6);
    ASSERT_TRUE(checkTree(nodes, d.flank).empty());
    for (const genoNode& g : d.genos) {
        ASSERT_EQ(maskOf(g, nodes[g.hap1]->seq), (1u << g.hetLoci.size()) - 1);
        ASSERT_EQ(maskOf(g, nodes[g.hap2]->seq), 0u);
    }
    const std::vector<double> exact = exactPhasePosterior(nodes, d);
    ASSERT_EQ(exact.size(), 128u);
    const Bins bins = binStates(exact, 0.002);

    std::vector<const treeNode*> firstLeaf;
    for (const genoNode& g : d.genos) firstLeaf.push_back(nodes[g.hap1]);
    std::vector<const treeNode*> parents;
    for (const treeNode* x : nodes) parents.push_back(x->parent);
    const std::vector<treeNode*> start = nodes;

    SeededRng seeded(17);
    std::vector<SeriesAccumulator> visits(bins.exact.size());
    long accepted = 0;
    bool phaseChanged = false;
    HaploPair newPair;
    for (long it = 0; it < c.iterations; ++it) {
        accepted += updateP7_sequence(nodes, d.genos, d.multiHet, d.haploFreqs, d.alleleFreqs,
                                      d.theta, d.flank, c.mode, c.count, phaseChanged, newPair);
        std::size_t state = 0, radix = 1;
        for (std::size_t i = 0; i < d.genos.size(); ++i) {
            state += maskOf(d.genos[i], firstLeaf[i]->seq) * radix;
            radix <<= d.genos[i].hetLoci.size();
        }
        for (std::size_t b = 0; b < visits.size(); ++b) visits[b].add(b == bins.of[state]);
    }
    EXPECT_TRUE(checkTree(nodes, d.flank).empty());
    // Leaves keep their places in the tree and trade slots only within an
    // individual.
    for (std::size_t k = 0; k < start.size(); ++k) EXPECT_EQ(start[k]->parent, parents[k]);
    for (const genoNode& g : d.genos) {
        const bool same = nodes[g.hap1] == start[g.hap1] && nodes[g.hap2] == start[g.hap2];
        const bool traded = nodes[g.hap1] == start[g.hap2] && nodes[g.hap2] == start[g.hap1];
        EXPECT_TRUE(same || traded) << "individual " << g.indivNum;
    }
    std::printf("[posterior] phase update %s %d: accepted %.3f\n", c.mode, c.count,
                accepted / double(c.iterations));
    expectFrequenciesMatch(visits, bins.exact, std::string("phase update ") + c.mode + " " +
                                              std::to_string(c.count));
}

INSTANTIATE_TEST_SUITE_P(Modes, PhaseUpdatePosterior,
                         ::testing::Values(PhaseChainCase{"swap", 1, 1000000},
                                           PhaseChainCase{"prob", 1, 1000000},
                                           PhaseChainCase{"prob", 3, 1000000}),
                         [](const ::testing::TestParamInfo<PhaseChainCase>& info) {
                             return std::string(info.param.mode) +
                                    std::to_string(info.param.count);
                         });

// ---- Phase and topology together -------------------------------------------

// Two individuals on four leaves, genotypes 1 1 1 (leaves 1 and 2) and 0 1 1
// (leaves 3 and 4), the three markers of the reference's own tests. The
// second individual's phase at marker 1 changes the term of marker 0 on any
// leaf whose branch breaks in the first left interval. The chain runs the
// local sweep, both topology updates and the phase update.
ReferenceData twoIndividualsThreeMarkers() {
    ReferenceData d;
    d.flankMarkers = {1, 2};
    d.locations = {96.4, 99, 102};
    d.focalPoint = 100;
    d.theta = 1.2;
    d.rho = 2;
    d.alleleFreqs = {{0.5, 0.5}, {0.5, 0.5}, {0.45, 0.55}};
    d.haploFreqs = {{0.45, 0.05, 0.05, 0.45}, {0.25, 0.25, 0.2, 0.3}};
    return d;
}

const char* const kTwoIndividualStart =
    "7 0 5 6 1 0 3 0 2 0 101\n"
    "5 7 1 2 0.3 0.7 3 3 2 2 111\n"
    "1 5 0 0 0 0.3 3 3 2 2 111\n"
    "2 5 0 0 0 0.3 3 3 2 2 000\n"
    "6 7 3 4 0.6 0.4 3 3 2 2 011\n"
    "3 6 0 0 0 0.6 3 3 2 2 011\n"
    "4 6 0 0 0 0.6 3 3 2 2 000\n";

// A phase of an individual as the sampler keeps it: its first slot holds the
// haplotype with '1' at the first heterozygous locus, so only the other loci
// are free. Its number is the mask of those loci.
unsigned phaseNumber(const genoNode& g, const std::string& first) { return maskOf(g, first) >> 1; }

// The exact joint posterior of the two individuals' phases and the
// genealogy's topology: for every joint phase, the leaves it puts in the four
// slots, the reference's mass of those data and its topology posterior given
// them.
struct PhaseTopologyPosterior {
    std::vector<std::string> topologies;
    std::map<std::string, std::size_t> topologyIndex;
    std::vector<double> joint;  // [phase * topologies + topology]
    std::vector<double> phase, topology;
};

PhaseTopologyPosterior exactPhaseTopology(ReferenceData data, const std::vector<genoNode>& genos) {
    const std::vector<History> histories = labelledHistories(4);
    PhaseTopologyPosterior out;
    std::vector<std::vector<double>> joint;  // [phase][topology], unnormalised
    const unsigned phases1 = 1u << (genos[0].hetLoci.size() - 1);
    const unsigned phases2 = 1u << (genos[1].hetLoci.size() - 1);
    for (unsigned p2 = 0; p2 < phases2; ++p2) {
        for (unsigned p1 = 0; p1 < phases1; ++p1) {
            data.leaves = {haplotypeOf(genos[0], 2 * p1 + 1, false),
                           haplotypeOf(genos[0], 2 * p1 + 1, true),
                           haplotypeOf(genos[1], 2 * p2 + 1, false),
                           haplotypeOf(genos[1], 2 * p2 + 1, true)};
            // Laguerre orders 16 and 48 differ by under 1e-6 in these
            // probabilities, a hundredth of the chain's standard errors.
            const ReferenceSummary s = referencePosterior(data, histories, {16, 16});
            if (out.topologies.empty()) {
                out.topologies = s.topologies;
                for (std::size_t t = 0; t < out.topologies.size(); ++t)
                    out.topologyIndex[out.topologies[t]] = t;
            }
            EXPECT_EQ(s.topologies, out.topologies);
            std::vector<double> row;
            for (double p : s.topologyProbability) row.push_back(s.mass * p);
            joint.push_back(row);
        }
    }
    const std::size_t phaseCount = joint.size(), topologyCount = out.topologies.size();
    double total = 0;
    for (const auto& row : joint)
        for (double p : row) total += p;
    out.phase.assign(phaseCount, 0);
    out.topology.assign(topologyCount, 0);
    for (std::size_t ph = 0; ph < phaseCount; ++ph)
        for (std::size_t t = 0; t < topologyCount; ++t) {
            const double p = joint[ph][t] / total;
            out.joint.push_back(p);
            out.phase[ph] += p;
            out.topology[t] += p;
        }
    return out;
}

TEST(PhaseAndTopologyPosterior, LocalTopologyAndPhaseUpdatesTogether) {
    ReferenceData data = twoIndividualsThreeMarkers();
    const AlleleFreqs alleleFreqs(data.alleleFreqs);
    const HaploFreqs haploFreqs(data.haploFreqs);
    const std::vector<genoNode> genos = {genoRecord("111", 1, 0, 1),
                                         genoRecord("011", 2, 2, 3)};
    const std::vector<int> multiHet = {1, 2};
    const unsigned phases1 = 1u << (genos[0].hetLoci.size() - 1);
    const PhaseTopologyPosterior exact = exactPhaseTopology(data, genos);
    const std::map<std::string, std::size_t>& topologyIndex = exact.topologyIndex;
    const std::vector<double>& exactJoint = exact.joint;
    const std::vector<double>& exactPhase = exact.phase;
    const std::vector<double>& exactTopology = exact.topology;
    const std::size_t phaseCount = exactPhase.size(), topologyCount = exactTopology.size();
    ASSERT_EQ(phaseCount, 8u);
    ASSERT_EQ(topologyCount, 15u);
    const Bins bins = binStates(exactJoint, 0.002);

    SeededRng seeded(23);
    TreeOwner tree = treeFromText(kTwoIndividualStart);
    std::vector<treeNode*> nodes = indexTree(tree.release(), 4);
    // A rejected major update replaces every record: the list owns the tree.
    struct ListOwner {
        std::vector<treeNode*>& nodes;
        ~ListOwner() { deleteTree(nodes.back()); }
    } owner{nodes};
    ASSERT_TRUE(checkTree(nodes, data.flankMarkers).empty());

    std::vector<SeriesAccumulator> jointVisits(bins.exact.size()), phaseVisits(phaseCount),
        topologyVisits(topologyCount);
    const long iterations = 500000;
    bool phaseChanged = false;
    HaploPair newPair;
    CaptureConsole console;
    for (long it = 1; it <= iterations; ++it) {
        updateP3(nodes, data.flankMarkers, data.focalPoint, data.locations, data.rho, data.theta,
                 alleleFreqs, haploFreqs);
        updateP4(nodes, data.theta, data.rho, data.flankMarkers, data.focalPoint, data.locations,
                 haploFreqs, alleleFreqs);
        updateP5(nodes, data.theta, data.rho, data.flankMarkers, data.focalPoint, data.locations,
                 haploFreqs, alleleFreqs);
        updateP7_sequence(nodes, genos, multiHet, haploFreqs, alleleFreqs, data.theta,
                          data.flankMarkers, "swap", 1, phaseChanged, newPair);
        const std::size_t phase = phaseNumber(genos[0], nodes[genos[0].hap1]->seq) +
                                  phases1 * phaseNumber(genos[1], nodes[genos[1].hap1]->seq);
        const auto found = topologyIndex.find(topologyKey(nodes.back()));
        ASSERT_NE(found, topologyIndex.end()) << topologyKey(nodes.back());
        const std::size_t topology = found->second;
        const std::size_t state = phase * topologyCount + topology;
        for (std::size_t b = 0; b < jointVisits.size(); ++b) jointVisits[b].add(b == bins.of[state]);
        for (std::size_t k = 0; k < phaseCount; ++k) phaseVisits[k].add(k == phase);
        for (std::size_t k = 0; k < topologyCount; ++k) topologyVisits[k].add(k == topology);
        if (it % 10000 == 0) {
            const std::vector<std::string> problems = checkTree(nodes, data.flankMarkers);
            ASSERT_TRUE(problems.empty()) << "iteration " << it << ": " << problems.front();
            for (const genoNode& g : genos)
                ASSERT_EQ(nodes[g.hap1]->seq[g.hetLoci.front()], '1') << "iteration " << it;
        }
    }
    EXPECT_EQ(console.text(), "");
    expectFrequenciesMatch(phaseVisits, exactPhase, "codes 3 4 5 6, phases");
    expectFrequenciesMatch(topologyVisits, exactTopology, "codes 3 4 5 6, topologies");
    expectFrequenciesMatch(jointVisits, bins.exact, "codes 3 4 5 6, phase and topology");
}

// The same target with the dictionary move: on its own beside the local and
// topology updates, together with the single-locus phase update, and with a
// short list of likely haplotypes that the accepted phases grow.
struct DictionaryChainCase {
    const char* name;
    bool sequenceUpdate;  // code 6
    bool dictionaryUpdate;  // code 7
    std::vector<std::string> haploList;
    long iterations;
    double theta;
    bool cachedScores = false;  // the pair scores kept as the driver keeps them
};

void PrintTo(const DictionaryChainCase& c, std::ostream* out) { *out << c.name; }

class DictionaryMovePosterior : public ::testing::TestWithParam<DictionaryChainCase> {};

TEST_P(DictionaryMovePosterior, VisitsPhaseAndTopologyAsTheModelWeighsThem) {
    const DictionaryChainCase c = GetParam();
    ReferenceData data = twoIndividualsThreeMarkers();
    const AlleleFreqs alleleFreqs(data.alleleFreqs);
    const HaploFreqs haploFreqs(data.haploFreqs);
    data.theta = c.theta;
    std::vector<genoNode> genos;
    std::vector<int> multiHet;
    PairIndex pairIndex;
    std::vector<std::string> haploList = c.haploList;
    {
        CaptureConsole quiet;
        std::istringstream in("1 1 1\n0 1 1\n");
        readGenos(in, genos, multiHet, pairIndex, 1, haploList);
    }
    for (std::size_t i = 0; i < genos.size(); ++i) {
        genos[i].hap1 = static_cast<int>(2 * i);
        genos[i].hap2 = static_cast<int>(2 * i + 1);
    }
    std::vector<double> pairWeights(pairIndex.size(), 0.0);
    std::vector<int> currentPair(genos.size(), 0);
    const unsigned phases1 = 1u << (genos[0].hetLoci.size() - 1);
    const PhaseTopologyPosterior exact = exactPhaseTopology(data, genos);
    const std::size_t phaseCount = exact.phase.size(), topologyCount = exact.topology.size();
    ASSERT_EQ(phaseCount, 8u);
    const Bins bins = binStates(exact.joint, 0.002);

    SeededRng seeded(29);
    TreeOwner tree = treeFromText(kTwoIndividualStart);
    std::vector<treeNode*> nodes = indexTree(tree.release(), 4);
    struct ListOwner {
        std::vector<treeNode*>& nodes;
        ~ListOwner() { deleteTree(nodes.back()); }
    } owner{nodes};
    ASSERT_TRUE(checkTree(nodes, data.flankMarkers).empty());

    std::vector<SeriesAccumulator> jointVisits(bins.exact.size()), phaseVisits(phaseCount),
        topologyVisits(topologyCount);
    bool phaseChanged = true;
    HaploPair newPair;
    PairScoreCache scores;
    long accepted = 0, attempts = 0;
    auto grow = [&] {
        if (!c.haploList.empty())
            updateHaploList(newPair, haploList, genos, pairIndex, pairWeights, true);
    };
    CaptureConsole console;
    for (long it = 1; it <= c.iterations; ++it) {
        updateP3(nodes, data.flankMarkers, data.focalPoint, data.locations, data.rho, data.theta,
                 alleleFreqs, haploFreqs);
        updateP4(nodes, data.theta, data.rho, data.flankMarkers, data.focalPoint, data.locations,
                 haploFreqs, alleleFreqs);
        updateP5(nodes, data.theta, data.rho, data.flankMarkers, data.focalPoint, data.locations,
                 haploFreqs, alleleFreqs);
        if (c.sequenceUpdate &&
            updateP7_sequence(nodes, genos, multiHet, haploFreqs, alleleFreqs,
                              data.theta, data.flankMarkers, "swap", 1, phaseChanged,
                              newPair) == 1)
            grow();
        if (c.dictionaryUpdate) {
            ++attempts;
            if (updateP7_topo(nodes, genos, haploFreqs, alleleFreqs, data.theta,
                              data.rho, data.flankMarkers, data.locations, data.focalPoint,
                              pairWeights, pairIndex, currentPair, phaseChanged, newPair,
                              nullptr, 1, c.cachedScores ? &scores : nullptr) == 1) {
                ++accepted;
                grow();
            }
        }
        const std::size_t phase = phaseNumber(genos[0], nodes[genos[0].hap1]->seq) +
                                  phases1 * phaseNumber(genos[1], nodes[genos[1].hap1]->seq);
        const auto found = exact.topologyIndex.find(topologyKey(nodes.back()));
        ASSERT_NE(found, exact.topologyIndex.end()) << topologyKey(nodes.back());
        const std::size_t topology = found->second;
        const std::size_t state = phase * topologyCount + topology;
        for (std::size_t b = 0; b < jointVisits.size(); ++b) jointVisits[b].add(b == bins.of[state]);
        for (std::size_t k = 0; k < phaseCount; ++k) phaseVisits[k].add(k == phase);
        for (std::size_t k = 0; k < topologyCount; ++k) topologyVisits[k].add(k == topology);
        if (it % 1000 == 0) {
            const std::vector<std::string> problems = checkTree(nodes, data.flankMarkers);
            ASSERT_TRUE(problems.empty()) << "iteration " << it << ": " << problems.front();
            for (const genoNode& g : genos)
                ASSERT_EQ(nodes[g.hap1]->seq[g.hetLoci.front()], '1') << "iteration " << it;
        }
    }
    EXPECT_EQ(console.text(), "");
    if (c.dictionaryUpdate) {
        std::printf("[posterior] %s: dictionary move accepted %.3f\n", c.name,
                    accepted / double(attempts));
        EXPECT_GT(accepted, attempts / 100);
    }
    const std::string what = c.name;
    expectFrequenciesMatch(phaseVisits, exact.phase, what + ", phases");
    expectFrequenciesMatch(topologyVisits, exact.topology, what + ", topologies");
    expectFrequenciesMatch(jointVisits, bins.exact, what + ", phase and topology");
}

INSTANTIATE_TEST_SUITE_P(
    CodeSets, DictionaryMovePosterior,
    ::testing::Values(DictionaryChainCase{"codes 3 4 5 7", false, true, {}, 300000, 1.2},
                      DictionaryChainCase{"codes 3 4 5 6 7", true, true, {}, 300000, 1.2},
                      // A small theta makes the pair weights count.
                      DictionaryChainCase{"codes 3 4 5 7, theta 0.5", false, true, {}, 500000,
                                          0.5},
                      DictionaryChainCase{"codes 3 4 5 7, theta 0.5, cached scores", false,
                                          true, {}, 500000, 0.5, true},
                      DictionaryChainCase{"codes 3 4 5 6 7, short list", true, true,
                                          {"111", "000", "011"}, 300000, 1.2},
                      // The pair scores kept as the driver keeps them.
                      DictionaryChainCase{"codes 3 4 5 6 7, short list, cached scores", true,
                                          true, {"111", "000", "011"}, 300000, 1.2, true}),
    [](const ::testing::TestParamInfo<DictionaryChainCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

}  // namespace

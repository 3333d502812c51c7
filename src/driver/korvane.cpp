#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/error.h"
#include "base/interrupt.h"
#include "driver/genotype_setup.h"
#include "driver/options.h"
#include "driver/output.h"
#include "driver/progress.h"
#include "driver/rho_grid_setup.h"
#include "driver/rounds.h"
#include "input/frequencies.h"
#include "input/open.h"
#include "input/sequences.h"
#include "input/weights.h"
#include "model/probability.h"
#include "model/range_exps.h"
#include "proposals/haplolist.h"
#include "proposals/local.h"
#include "proposals/major.h"
#include "proposals/minor.h"
#include "proposals/node_values.h"
#include "proposals/pair_scores.h"
#include "proposals/phase.h"
#include "proposals/phase_topology.h"
#include "proposals/rates.h"
#include "proposals/scale.h"
#include "proposals/swap.h"
#include "random/rng.h"
#include "tree/build.h"
#include "tree/check.h"
#include "tree/node.h"
#include "tree/text.h"

namespace {

// Frees whatever genealogy `nodes` indexes when the run ends, however it ends.
class Genealogy {
public:
    std::vector<treeNode*> nodes;
    Genealogy() = default;
    Genealogy(const Genealogy&) = delete;
    Genealogy& operator=(const Genealogy&) = delete;
    ~Genealogy() { deleteTree(nodes); }
    treeNode* root() const { return nodes.back(); }
};

struct RunState {
    std::vector<double> weights;
    std::vector<std::vector<int>> updateTypes;
    int useDictionary = 0;
    std::vector<std::string> haplos;
    GenotypeRun geno;
    FreqTable alleleFreqs;
    FreqTable haploFreqs;
    std::vector<double> locations;
    std::vector<int> flankMarkers{0, 0};
    double theta = 0, minTheta = 0, maxTheta = 0;
    double rho = 0;
    double shape = 1.0, scale = 0.1;
    RhoGridRun grid;
    int reported = 5;
};

void printOutputSummary(const Options& o) {
    console() << "Output Files" << std::endl;
    if (!o.RunName.empty())
        console() << "\tOutput files start with run name: " << o.RunName << std::endl;
    else
        console() << "\tNo run name specified" << std::endl;
    console() << std::endl;
}

// What would stop the chain part-way is refused before it starts: weights
// that pass the reader's tolerance but not the draw's.
void checkUpdateTable(const RunState& s) {
    double total = 0;
    for (double w : s.weights) total += w;
    if (std::abs(1.0 - total) > 1e-8) {
        std::ostringstream text;
        text.precision(17);
        text << "ERROR: The weights sum to " << total
             << ", too far from 1 to draw from; they must sum to 1 within 1e-8.";
        fail(text.str(), "ERROR: weights do not sum to 1");
    }
}

// Haplotype data have no phase to change, and the loop skips the phase
// updates without a word: say once what the weights spend on them.
void reportPhaseUpdatesSkipped(const Options& o, const RunState& s) {
    if (o.DataType == 'g') return;
    for (int code : {6, 7}) {
        double weight = 0;
        bool alone = true;  // no other update on the lines that list it
        for (std::size_t k = 0; k < s.updateTypes.size(); ++k) {
            const std::vector<int>& codes = s.updateTypes[k];
            if (s.weights[k] <= 0 || std::find(codes.begin(), codes.end(), code) == codes.end())
                continue;
            weight += s.weights[k];
            for (int c : codes) alone = alone && (c == 6 || c == 7);
        }
        if (weight <= 0) continue;
        console() << "update " << code << " has weight " << weight
                  << " but the data are haplotypes: "
                  << (alone ? "those iterations change nothing" : "it is skipped in those iterations")
                  << std::endl << std::endl;
    }
}

void readHaplotypeData(const Options& o, RunState& s) {
    std::ifstream data = openInputFile(
        o.DataFile, "data file",
        "The genotype/haplotype data file " + o.DataFile + " cannot be opened.",
        "The genotype/haplotype data file cannot be opened.");
    if (o.DataType != 'h') {
        readGenotypeData(o, data, s.useDictionary, s.geno, s.haplos, s.haploFreqs, s.alleleFreqs);
        printSeq(s.haplos);
        return;
    }
    readSeq(data, s.haplos);
    if (s.haplos.size() < 2) {
        const std::string text = "The data file " + o.DataFile + " holds " +
                                 std::to_string(s.haplos.size()) +
                                 (s.haplos.size() == 1 ? " sequence" : " sequences") +
                                 "; at least two are needed.";
        fail("ERROR: " + text, text);
    }
    if (s.haplos[0].empty())
        fail("ERROR: The sequences in " + o.DataFile + " have no markers.",
             "The sequences have no markers.");
    checkAlleles(s.haplos, o.DataFile);
    alleleProbs(s.haplos, s.alleleFreqs);
    haploProbs(s.haplos, s.haploFreqs);
    printSeq(s.haplos);
}

void readLocations(const Options& o, RunState& s) {
    s.locations.assign(s.haplos[0].size(), 0.0);
    std::ifstream in = openInputFile(
        o.LocationFile, "marker location file",
        "The marker location file " + o.LocationFile + " cannot be opened.",
        "The marker location file cannot be opened.");
    readDist(in, s.locations, o.LocationFile);
}

std::string numberText(double value) {
    if (std::isnan(value)) return "NaN";  // the stream's text for it varies
    std::ostringstream text;
    text << value;
    return text.str();
}

// A value the chain would carry from the start: inf or NaN would be written
// into every sample, so it is refused with where it came from.
void requireFinite(double value, const std::string& name, const std::string& origin) {
    if (std::isfinite(value)) return;
    const std::string text = name + " is " + numberText(value) + origin +
                             "; it must be a finite number.";
    fail("ERROR: " + text, text);
}

bool listsCode(const RunState& s, int code) {
    for (std::size_t k = 0; k < s.updateTypes.size(); ++k) {
        if (s.weights[k] <= 0) continue;
        for (int c : s.updateTypes[k])
            if (c == code) return true;
    }
    return false;
}

void setRates(const Options& o, RunState& s) {
    const double thetaSpan = 0.0004 * (s.locations.back() - s.locations.front());
    s.minTheta = o.MinTheta == -1.0 ? 0.1 * thetaSpan : o.MinTheta;
    s.maxTheta = o.MaxTheta == -1.0 ? 100 * thetaSpan : o.MaxTheta;
    if (o.InitialTheta != -1.0)
        s.theta = o.InitialTheta;
    else if (o.MinTheta == -1.0 && o.MaxTheta == -1.0)
        s.theta = thetaSpan;
    else
        s.theta = (s.minTheta + s.maxTheta) / 2;
    const std::string fromSpan = ", derived from the span of the marker locations (" +
                                 numberText(s.locations.back() - s.locations.front()) + ")";
    requireFinite(s.minTheta, "Minimum Theta", o.MinTheta == -1.0 ? fromSpan : "");
    requireFinite(s.maxTheta, "Maximum Theta", o.MaxTheta == -1.0 ? fromSpan : "");
    requireFinite(s.theta, "Initial Theta", o.InitialTheta == -1.0 ? fromSpan : "");
    if (s.minTheta > s.theta || s.theta > s.maxTheta)
        fail("Initial Theta is outside of the bounds of the prior");
    // A theta that is not positive would leave the theta update no window.
    if (!(s.theta > 0)) {
        std::ostringstream text;
        text << "ERROR: Initial Theta must be positive, but it is " << s.theta << ".";
        fail(text.str(), "Initial Theta must be positive.");
    }

    s.shape = o.ShapeRho == -1.0 ? 1.0 : o.ShapeRho;
    s.scale = o.ScaleRho == -1.0 ? 0.1 : o.ScaleRho;
    if (!(s.shape > 0) || !(s.scale > 0))
        fail("ERROR: The shape and scale of the rho prior must be positive.",
             "The rho prior needs a positive shape and scale.");
    requireFinite(s.shape, "The shape of the rho prior", "");
    requireFinite(s.scale, "The scale of the rho prior", "");
    requireFinite(s.shape * s.scale, "The mean of the rho prior (shape times scale)", "");
    // Without a given value rho starts at its prior mean: a start at 0 could
    // never move and would sample no recombination at all.
    s.rho = o.InitialRho == -1.0 ? s.shape * s.scale : o.InitialRho;
    if (s.rho < 0)
        fail("ERROR: Initial Rho must not be negative.", "Initial Rho must not be negative.");
    requireFinite(s.rho, "Initial Rho", "");
    const double givenRho = s.rho;
    if (s.grid.active()) startOnRhoGrid(s.rho, s.grid);
    if (s.rho == 0 && listsCode(s, 2))
        fail("ERROR: Initial Rho is 0 and the weights ask for update type 2, which scales rho "
             "and so can never move it from 0. Give a positive initial rho, or leave type 2 "
             "out of the weights to run without recombination.",
             "Initial Rho is 0, so update type 2 could never move it.");
    // A grid's prior is the weight of rho's point, which its reader keeps positive.
    const double logPrior =
        s.grid.active() ? s.grid.logPrior() : std::log(probGamma(s.rho, s.shape, s.scale));
    if (!std::isfinite(logPrior)) {
        const std::string text = "The rho prior (gamma, shape " + numberText(s.shape) +
                                 ", scale " + numberText(s.scale) + ") has the log density " +
                                 numberText(logPrior) + " at the starting rho " +
                                 numberText(s.rho) + "; it must be finite there.";
        fail("ERROR: " + text + " Choose another shape, scale or initial rho.", text);
    }

    console() << "Theta/Rho Values" << std::endl;
    console() << "\t\tInitial Theta: " << s.theta << std::endl;
    console() << "\t\tMinimum Theta: " << s.minTheta << std::endl;
    console() << "\t\tMaximum Theta: " << s.maxTheta << std::endl;
    console() << "\t\tInitial Rho: " << s.rho << std::endl;
    if (s.grid.active())
        console() << "\t\tRho starts at grid point " << s.grid.rhoIndicator << " of "
                  << s.grid.grid.size() << ", the one nearest to " << givenRho << std::endl;
    console() << std::endl;
}

void setFlankMarkers(const Options& o, RunState& s) {
    const double f = o.FocalPoint;
    const int m = static_cast<int>(s.locations.size());
    int j;
    if (f <= s.locations[0]) {
        j = 0;
        s.flankMarkers[0] = -1;
    } else {
        j = 1;
        while (j < m && s.locations[j] < f) ++j;
        s.flankMarkers[0] = j - 1;
    }
    s.flankMarkers[1] = (j < m && s.locations[j] == f) ? j + 1 : j;
    if (s.flankMarkers[0] < 0 || s.flankMarkers[1] >= m) {
        const char* side = s.flankMarkers[0] < 0 ? "left" : "right";
        fail("ERROR: The focal point " + std::to_string(o.FocalPoint) + " has no marker on its " +
                 side + " side; it must lie between the markers.",
             "The focal point needs a marker on each side.");
    }
}

// A tree read from a file must describe these data before any model sees it.
void checkStartingTree(const treeNode* root, std::size_t leaves, std::size_t markers,
                       const std::string& file) {
    std::size_t leafCount = 0;
    std::vector<const treeNode*> pending{root};
    while (!pending.empty()) {
        const treeNode* n = pending.back();
        pending.pop_back();
        if (n->seq.size() != markers)
            fail("ERROR: Node " + std::to_string(n->id) + " of the initial tree file " + file +
                     " has a sequence of " + std::to_string(n->seq.size()) + " markers; the data have " +
                     std::to_string(markers) + ".",
                 "The initial tree does not match the data.");
        if (n->child1) {
            pending.push_back(n->child1);
            pending.push_back(n->child2);
        } else {
            ++leafCount;
            if (n->id < 1 || static_cast<std::size_t>(n->id) > leaves)
                fail("ERROR: The initial tree file " + file + " has a leaf with id " +
                         std::to_string(n->id) + "; leaves must have ids 1 to " +
                         std::to_string(leaves) + ".",
                     "The initial tree does not match the data.");
        }
    }
    if (leafCount != leaves)
        fail("ERROR: The initial tree file " + file + " has " + std::to_string(leafCount) +
                 " leaves; the data have " + std::to_string(leaves) + " sequences.",
             "The initial tree does not match the data.");
}

// The sampler relies on every invariant of a genealogy; one read from a file
// is vetted as a whole, and its leaves must carry the data.
void checkStartingGenealogy(treeNode* root, const RunState& s, const std::string& file) {
    std::vector<treeNode*> nodes(2 * s.haplos.size() - 1, nullptr);
    getNodePtrs(nodes, root);
    // Six significant digits in the file.
    const std::vector<std::string> problems = checkTree(nodes, s.flankMarkers, 1e-5);
    if (!problems.empty()) {
        console() << "ERROR: The initial tree file " << file << " is not a valid genealogy:"
                  << std::endl;
        const std::size_t shown = std::min<std::size_t>(problems.size(), 10);
        for (std::size_t k = 0; k < shown; ++k) console() << "\t" << problems[k] << std::endl;
        if (shown < problems.size())
            console() << "\t(" << problems.size() - shown << " more)" << std::endl;
        throw ZorezaveError("The initial tree is not a valid genealogy.");
    }
    // Genotype data fix each individual's alleles, not their phase.
    if (!s.geno.genos.empty()) {
        checkGenotypeLeaves(nodes, s.geno.genos, file);
        return;
    }
    for (std::size_t k = 0; k < s.haplos.size(); ++k) {
        if (nodes[k]->seq != s.haplos[k])
            fail("ERROR: Leaf " + std::to_string(k + 1) + " of the initial tree file " + file +
                     " carries " + nodes[k]->seq + ", but sequence " + std::to_string(k + 1) +
                     " of the data is " + s.haplos[k] + ".",
                 "The initial tree does not match the data.");
    }
}

TreeOwner startingTree(const Options& o, RunState& s) {
    if (o.InitialTree != 0) {
        std::ifstream in = openInputFile(
            o.InitialTreeFile, "initial tree file",
            "The initial tree data file " + o.InitialTreeFile + " cannot be opened.",
            "The initial tree data file cannot be opened.");
        TreeOwner root = readInitialTree(in, o.InitialTreeFile);
        checkStartingTree(root.get(), s.haplos.size(), s.haplos[0].size(), o.InitialTreeFile);
        checkStartingGenealogy(root.get(), s, o.InitialTreeFile);
        return root;
    }
    if (o.RandomTree)
        return createRandomTree(s.haplos, s.flankMarkers, s.locations, o.FocalPoint, s.rho);
    return createInitialTree(s.haplos, s.flankMarkers, s.locations, o.FocalPoint, s.rho);
}

// The sequences have probability 0 whatever theta: a frequency so small
// that the products of the sequence probability leave double precision.
[[noreturn]] void failUnderflowingFrequencies(const RunState& s) {
    double smallest = std::numeric_limits<double>::infinity();
    std::size_t row = 0;
    for (std::size_t i = 0; i < s.haploFreqs.size(); ++i) {
        for (double f : s.haploFreqs[i]) {
            if (f < smallest) {
                smallest = f;
                row = i + 1;
            }
        }
    }
    std::string text = "The sequences of the starting genealogy have probability 0 at any theta";
    std::string why;
    if (smallest < 1e-300) {
        text += ": the two-marker haplotype frequency " + numberText(smallest) + " (row " +
                std::to_string(row) + ") is too small.";
        why = " A sequence's probability multiplies these frequencies, and one this small leaves "
              "double precision. Give frequencies of at least 1e-300 (a haplotype that is never "
              "seen can take a small value such as 1e-8, its row rescaled to sum to 1).";
    } else {
        text += ": the products of the frequencies over the markers leave double precision.";
    }
    fail("ERROR: " + text + why, text);
}

// The log posterior of the start must be finite: a term that is -inf or NaN
// there is named with its cause rather than left to fail the first update.
void checkStartingState(const std::vector<treeNode*>& nodes, const Options& o,
                        const RunState& s) {
    const int N = static_cast<int>(nodes.size());
    const int n = (N + 1) / 2;
    double times = probT(nodes, n, N - 1), rValues = 0, sequences = 0;
    for (const treeNode* node : nodes) {
        if (node->parent)
            rValues += std::log(probRi(node, s.rho, s.flankMarkers, s.locations, o.FocalPoint));
        sequences += std::log(probSi(node, s.theta, s.flankMarkers, s.alleleFreqs, s.haploFreqs));
    }
    if (!std::isfinite(sequences)) {
        // At the largest theta a branch's factor is 1/2 whatever its alleles,
        // so a probability 0 that remains there is not theta's.
        double anyTheta = 0;
        for (const treeNode* node : nodes)
            anyTheta += std::log(probSi(node, std::numeric_limits<double>::max(), s.flankMarkers,
                                        s.alleleFreqs, s.haploFreqs));
        if (!std::isfinite(anyTheta)) failUnderflowingFrequencies(s);
        const std::string text = "Initial Theta " + numberText(s.theta) +
                                 " is too small: the sequences of the starting genealogy have "
                                 "probability 0 at this theta.";
        fail("ERROR: " + text + " A mutation on one of its branches is too unlikely to be held "
                 "in double precision, so the local update could not draw an ancestral allele. "
                 "Give a larger initial (and minimum) theta.",
             text);
    }
    if (!std::isfinite(rValues)) {
        const std::string text = "The R values of the starting genealogy have probability 0 "
                                 "at the starting rho " + numberText(s.rho) + ".";
        fail("ERROR: " + text + " A genealogy with recombination breaks cannot start a chain "
                 "whose rho is 0.",
             text);
    }
    if (!std::isfinite(times))
        fail("ERROR: The node times of the starting genealogy have probability 0 under the "
             "coalescent prior.",
             "The node times of the starting genealogy have probability 0.");
}

using AcceptTable = std::array<std::array<double, 9>, 3>;

void rebuildAccept(acceptOut& accept, const AcceptTable& table, int reported) {
    accept = acceptOut{};
    for (int k = 0; k < reported; ++k) {
        accept.type.push_back(static_cast<int>(table[0][k]));
        accept.total.push_back(table[1][k]);
        accept.accepted.push_back(table[2][k]);
    }
}

// The moving parts of one copy of the chain. Heated copies trade them on a
// swap and keep their inverse temperature, generator and tallies.
struct CopyState {
    double theta = 0, rho = 0;
    Genealogy genealogy;
    unsigned int rhoIndicator = 1;
    std::vector<double> pairWeights;
    std::vector<int> currentPair;
    HaploPair newPair;
    bool phaseChanged = true;
    PairScoreCache pairScores;
};

void tradeStates(CopyState& a, CopyState& b) {
    std::swap(a.theta, b.theta);
    std::swap(a.rho, b.rho);
    a.genealogy.nodes.swap(b.genealogy.nodes);
    std::swap(a.rhoIndicator, b.rhoIndicator);
    a.pairWeights.swap(b.pairWeights);
    a.currentPair.swap(b.currentPair);
    std::swap(a.newPair, b.newPair);
    std::swap(a.phaseChanged, b.phaseChanged);
    std::swap(a.pairScores, b.pairScores);
}

struct ChainCopy {
    double beta = 1;
    // Null for the cold copy, which draws from the run's own generator.
    std::unique_ptr<CopyGenerator> generator;
    AcceptTable acceptTable{};
    CopyState state;
    // The local update's exponentials, kept from one sweep to the next.
    RangeExpTable exps;
    // The code-7 move's tables and buffers, kept from one call to the next.
    P7Workspace p7;
};

double logPosterior(const Options& o, const RunState& s, const CopyState& x) {
    const std::vector<treeNode*>& nodes = x.genealogy.nodes;
    return s.grid.active()
               ? probAll_relative(nodes, x.rho, x.theta, s.flankMarkers, s.locations,
                                  o.FocalPoint, s.alleleFreqs, s.haploFreqs,
                                  std::log(s.grid.weights[x.rhoIndicator - 1]))
               : probAll_relative(nodes, x.rho, x.theta, s.flankMarkers, s.locations,
                                  o.FocalPoint, s.alleleFreqs, s.haploFreqs, s.shape, s.scale);
}

// One iteration of one copy: an update line drawn from the weights, each of
// its updates run at the copy's inverse temperature.
void runUpdates(const Options& o, RunState& s, ChainCopy& c, double internalNodes) {
    CopyState& x = c.state;
    std::vector<treeNode*>& nodes = x.genealogy.nodes;
    const double beta = c.beta;
    const int line = samplePMF(s.weights);
    if (line < 0)
        fail("ERROR: The update type could not be drawn from the weights.",
             "The update type could not be drawn from the weights.");
    for (int code : s.updateTypes[line]) {
        auto& attempts = c.acceptTable[1];
        auto& accepted = c.acceptTable[2];
        switch (code) {
        case 1:
            attempts[0] += 1;
            accepted[0] +=
                updateP1(x.theta, nodes, s.flankMarkers, s.minTheta, s.maxTheta, beta);
            break;
        case 2: {
            attempts[1] += 1;
            const int a = updateP2_gamma(x.rho, nodes, s.flankMarkers, s.locations, o.FocalPoint,
                                         s.shape, s.scale, beta);
            if (a > 0) accepted[1] += a;  // -1 (no valid proposal) counts as rejected
            break;
        }
        case 3: {
            const double t = attempts[2] + 1;
            const int a = updateP3(nodes, s.flankMarkers, o.FocalPoint, s.locations, x.rho,
                                   x.theta, s.alleleFreqs, s.haploFreqs, beta, &c.exps);
            accepted[2] = (accepted[2] * (t - 1) + a / internalNodes) / t;
            attempts[2] = t;
            break;
        }
        case 4:
            attempts[3] += 1;
            // -1 (no move exists) counts as an attempt not accepted.
            if (updateP4(nodes, x.theta, x.rho, s.flankMarkers, o.FocalPoint, s.locations,
                         s.haploFreqs, s.alleleFreqs, beta, o.RegraftSharpness) == 1)
                accepted[3] += 1;
            break;
        case 5:
            attempts[4] += 1;
            accepted[4] += updateP5(nodes, x.theta, x.rho, s.flankMarkers, o.FocalPoint,
                                    s.locations, s.haploFreqs, s.alleleFreqs, beta);
            break;
        case 6:
        case 7:
            // Set-up said so once.
            if (o.DataType != 'g') break;
            if (code == 7) {
                attempts[6] += 1;
                // Without the dictionary (the built-in table) there is
                // no move and nothing is drawn; -1 (no move exists)
                // counts as an attempt not accepted too.
                if (s.useDictionary == 1 &&
                    updateP7_topo(nodes, s.geno.genos, s.haploFreqs, s.alleleFreqs, x.theta,
                                  x.rho, s.flankMarkers, s.locations, o.FocalPoint,
                                  x.pairWeights, s.geno.pairIndex, x.currentPair,
                                  x.phaseChanged, x.newPair, nullptr, beta,
                                  &x.pairScores, &c.p7) == 1) {
                    accepted[6] += 1;
                    if (o.HaploList == 1)
                        updateHaploList(x.newPair, s.geno.haploList, s.geno.genos,
                                        s.geno.pairIndex, x.pairWeights, true);
                }
                break;
            }
            attempts[5] += 1;
            if (updateP7_sequence(nodes, s.geno.genos, s.geno.multiHetIndivs, s.haploFreqs,
                                  s.alleleFreqs, x.theta, s.flankMarkers, "swap", 1,
                                  x.phaseChanged, x.newPair, beta) == 1) {
                accepted[5] += 1;
                if (o.HaploList == 1)
                    updateHaploList(x.newPair, s.geno.haploList, s.geno.genos, s.geno.pairIndex,
                                    x.pairWeights, s.useDictionary == 1);
            }
            break;
        case 8: {
            attempts[7] += 1;
            const unsigned int before = x.rhoIndicator;
            updateI_rho(x.rhoIndicator, s.grid.weights, s.grid.grid, x.rho, nodes, s.flankMarkers,
                        s.locations, o.FocalPoint, beta);
            // Every proposal leaves the current point: a move is an acceptance.
            if (x.rhoIndicator != before) accepted[7] += 1;
            break;
        }
        case 9:
            // Not in the acceptance table: only a weights table names it.
            // On a rho grid rho cannot scale: no move, nothing drawn.
            attempts[8] += 1;
            if (!s.grid.active() && updateScale(nodes, x.theta, x.rho, s.minTheta, s.maxTheta,
                                                s.shape, s.scale, beta) == 1)
                accepted[8] += 1;
            break;
        default:
            fail("ERROR: An invalid proposal type was picked.");
        }
    }
}

// The growing haplotype list changes the candidate pairs that every copy's
// dictionary weights index, which copies that trade states cannot share.
void checkHeatedRun(const Options& o) {
    if (o.Heated > 1 && o.DataType == 'g' && o.HaploList == 1)
        fail("ERROR: Heated copies (Heated = " + std::to_string(o.Heated) +
                 ") cannot be run with a growing haplotype list (HaploList = 1).",
             "Heated copies cannot be run with a growing haplotype list.");
}

// Heated copies start from the cold copy's state, each with a generator of
// its own seeded from the run's seed.
void addHeatedCopies(const Options& o, std::uint32_t runSeed,
                     std::vector<std::unique_ptr<ChainCopy>>& copies) {
    const std::vector<double> heat = getHeatLadder(o.Heated, o.Temperature);
    const CopyState& cold = copies.front()->state;
    for (int k = 2; k <= o.Heated; ++k) {
        auto c = std::make_unique<ChainCopy>();
        c->beta = heat[static_cast<std::size_t>(k - 1)];
        c->generator = std::make_unique<CopyGenerator>(copySeed(runSeed, k));
        c->acceptTable = copies.front()->acceptTable;
        CopyState& x = c->state;
        x.theta = cold.theta;
        x.rho = cold.rho;
        x.rhoIndicator = cold.rhoIndicator;
        x.pairWeights = cold.pairWeights;
        x.currentPair = cold.currentPair;
        x.newPair = cold.newPair;
        x.phaseChanged = cold.phaseChanged;
        std::vector<treeNode*> indexed(cold.genealogy.nodes.size(), nullptr);
        getNodePtrs(indexed, copyTree(cold.genealogy.root()));
        x.genealogy.nodes.swap(indexed);
        copies.push_back(std::move(c));
    }
}

// A job per heated copy, which runs its iterations with its own generator.
void startWorkers(const Options& o, RunState& s, std::vector<std::unique_ptr<ChainCopy>>& copies,
                  double internalNodes, std::optional<RoundWorkers>& workers) {
    std::vector<RoundWorkers::Job> jobs;
    for (std::size_t k = 1; k < copies.size(); ++k) {
        ChainCopy* copy = copies[k].get();
        jobs.push_back([&o, &s, copy, internalNodes](unsigned int steps,
                                                     const std::atomic<bool>& stop) {
            GeneratorInUse own(copy->generator->get());
            for (unsigned int i = 0; i < steps && !stop; ++i)
                runUpdates(o, s, *copy, internalNodes);
        });
    }
    // The calling thread runs the cold copy.
    workers.emplace(std::move(jobs), o.Threads - 1);
}

void reportSwaps(const std::vector<double>& heat, const runOut& result) {
    console() << "Swaps between adjacent heated copies" << std::endl;
    for (std::size_t k = 0; k < result.swapAttempts.size(); ++k) {
        const double rate =
            result.swapAttempts[k] > 0 ? result.swapAccepted[k] / result.swapAttempts[k] : 0;
        console() << "\tCopies " << k + 1 << " and " << k + 2 << " (beta " << heat[k] << " and "
                  << heat[k + 1] << "): " << result.swapAccepted[k] << " of "
                  << result.swapAttempts[k] << " accepted (" << rate << ")" << std::endl;
    }
}

}  // namespace

runOut korvane(const Options& o) {
    RunState s;
    readWeights(s.weights, s.updateTypes, o.WeightFile, o.DataType, s.useDictionary);
    checkUpdateTable(s);
    reportPhaseUpdatesSkipped(o, s);
    setUpRhoGrid(o, listsCode(s, 8), listsCode(s, 2), s.grid);
    checkHeatedRun(o);
    printOutputSummary(o);

    RngSession generator;
    const std::uint32_t runSeed = seedRandom(o.Seed, o.SeedDrawn);

    readHaplotypeData(o, s);
    readLocations(o, s);
    setRates(o, s);
    setFlankMarkers(o, s);
    checkInterrupt();

    std::vector<std::unique_ptr<ChainCopy>> copies;
    copies.push_back(std::make_unique<ChainCopy>());
    ChainCopy& coldCopy = *copies.front();
    CopyState& cold = coldCopy.state;
    Genealogy& genealogy = cold.genealogy;
    std::vector<treeNode*>& nodes = genealogy.nodes;
    std::optional<OutputFiles> files;
    {
        TreeOwner root = startingTree(o, s);
        checkInterrupt();
        std::vector<treeNode*> indexed(2 * s.haplos.size() - 1, nullptr);
        getNodePtrs(indexed, root.get());
        checkStartingState(indexed, o, s);
        files.emplace(o.RunName, o.DataType == 'g', o.HaploList == 1, root.get());
        nodes.swap(indexed);
        root.release();
    }
    cold.theta = s.theta;
    cold.rho = s.rho;
    cold.rhoIndicator = s.grid.rhoIndicator;
    cold.pairWeights = s.geno.pairWeights;
    cold.currentPair = s.geno.currentPair;
    cold.newPair = s.geno.newPair;
    cold.phaseChanged = s.geno.phaseChanged;
    const double internalNodes = static_cast<double>(s.haplos.size() - 1);

    for (int k = 0; k < 9; ++k) coldCopy.acceptTable[0][k] = k + 1;
    addHeatedCopies(o, runSeed, copies);
    const std::vector<double> heat = getHeatLadder(o.Heated, o.Temperature);
    const std::time_t start = std::time(nullptr);
    s.reported = o.DataType != 'g' ? 5 : (s.useDictionary == 1 ? 7 : 6);

    runOut result;
    if (o.Heated > 1) {
        result.heat = heat;
        result.swapAttempts.assign(heat.size() - 1, 0);
        result.swapAccepted.assign(heat.size() - 1, 0);
    }
    const unsigned int chainLength = static_cast<unsigned int>(o.ChainLength);
    const unsigned int burnIn = static_cast<unsigned int>(o.BurnIn);
    const unsigned int thinning = static_cast<unsigned int>(o.Thinning);
    const unsigned int swapEvery = static_cast<unsigned int>(o.SwapEvery);
    unsigned int iteration = 1;
    bool lastTreeSound = true;
    ProgressReporter progress(o.Refresh, o.ProgressLabel, o.ProgressFile, chainLength);
    std::optional<RoundWorkers> workers;
    if (o.Threads > 1 && copies.size() > 1) startWorkers(o, s, copies, internalNodes, workers);
    try {
        for (; iteration <= chainLength; ++iteration) {
            // On threads the heated copies run up to the next swap while the
            // cold copy runs here.
            if (workers && (iteration - 1) % swapEvery == 0)
                workers->start(static_cast<unsigned int>(
                    std::min<std::uint64_t>(chainLength, std::uint64_t{iteration} - 1 + swapEvery) -
                    iteration + 1));
            runUpdates(o, s, coldCopy, internalNodes);
            if (workers) {
                if (iteration % swapEvery == 0 || iteration == chainLength) workers->finish();
            } else {
                for (std::size_t k = 1; k < copies.size(); ++k) {
                    GeneratorInUse own(copies[k]->generator->get());
                    runUpdates(o, s, *copies[k], internalNodes);
                }
            }
            if (copies.size() > 1 && iteration % swapEvery == 0) {
                // The swap draws from the cold copy's generator.
                const SwapProposal swap = updateSwap(
                    heat, [&](int k) { return logPosterior(o, s, copies[k]->state); });
                const std::size_t pair = static_cast<std::size_t>(swap.lower);
                result.swapAttempts[pair] += 1;
                if (swap.accepted) {
                    result.swapAccepted[pair] += 1;
                    tradeStates(copies[pair]->state, copies[pair + 1]->state);
                }
            }
            if (iteration >= burnIn && iteration % thinning == 0) {
                files->record(iteration, cold.theta, cold.rho, genealogy.root(), nodes,
                              s.haplos.size());
                result.postProb.iteration.push_back(static_cast<int>(iteration));
                result.postProb.logProb.push_back(logPosterior(o, s, cold));
                rebuildAccept(result.accept, coldCopy.acceptTable, s.reported);
            }
            if (iteration % 1000 == 0) {
                files->checkpoint(genealogy.root(), s.geno.haploList, iteration);
                rebuildAccept(result.accept, coldCopy.acceptTable, s.reported);
                if (o.Refresh == -1) {
                    console() << "Iteration: " << iteration;
                    if (o.DetailedOutput == 0) {
                        console() << std::endl;
                    } else {
                        console() << " " << std::endl;
                        printTreeFull(genealogy.root(), console());
                        console() << std::endl;
                    }
                }
            }
            if (progress.report(iteration) && o.DetailedOutput != 0) {
                printTreeFull(genealogy.root(), console());
                console() << std::endl;
            }
            if (iteration % 100 == 0 && iteration < chainLength) checkInterrupt();
        }
    } catch (const RunInterrupted&) {
        // Stop as a run stops, keeping what was recorded.
        result.interrupted = true;
        result.stoppedAt = iteration;
    } catch (const OutputFailure& e) {
        result.failure = e.what();
        result.outputFailure = true;
        result.stoppedAt = iteration;
    } catch (const ZorezaveError& e) {
        // An error of the chain itself (its text is on the console already):
        // the run ends as on a failed write, with what was recorded and a last
        // tree to go on from, unless the error left the genealogy half-changed.
        result.failure = e.what();
        result.stoppedAt = iteration;
        lastTreeSound = checkTree(nodes, s.flankMarkers).empty();
    }
    // Heated copies still in a round are of no use once the run has stopped.
    workers.reset();
    // The table counts every iteration run, not only those up to the last
    // record or checkpoint.
    rebuildAccept(result.accept, coldCopy.acceptTable, s.reported);
    const unsigned int last = result.stoppedAt != 0 ? result.stoppedAt : chainLength;

    const long elapsed = static_cast<long>(std::time(nullptr) - start);
    console() << "\n\nCompleted iterations in " << elapsed << " seconds" << std::endl;
    if (s.grid.active()) {
        // Kept out of the acceptance report, so told here and handed back on its own.
        result.rhoGrid = s.grid.grid;
        result.rhoGridWeights = s.grid.weights;
        result.rhoGridAttempts = coldCopy.acceptTable[1][7];
        result.rhoGridAccepted = coldCopy.acceptTable[2][7];
        console() << rhoGridReport(result.rhoGridAttempts, result.rhoGridAccepted) << std::endl;
    }
    if (!result.heat.empty()) reportSwaps(heat, result);
    try {
        files->finish(lastTreeSound ? genealogy.root() : nullptr, s.geno.haploList, last);
    } catch (const OutputFailure& e) {
        if (result.failure.empty()) {
            result.failure = e.what();
            result.outputFailure = true;
            result.stoppedAt = last;
        }
    }
    return result;
}

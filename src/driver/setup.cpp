/*
 * Turns the options into a checked starting state and refuses, with a message, what would
 * otherwise stop the chain part-way. setUpUpdates comes first: it chooses the data kind and reads
 * the weights and the rho grid into the shared RunState. setUpData then adds the sequences, marker
 * locations, rates and flanking markers, and startingTree reads or builds a genealogy from them.
 * checkStartingState tests that each part of the start's log probability is finite. makeRunContext
 * hands on what stays fixed during the run, startColdState what the chain changes.
 */
#include "driver/setup.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/error.h"
#include "driver/data_kind.h"
#include "input/frequencies.h"
#include "input/open.h"
#include "input/sequences.h"
#include "input/weights.h"
#include "proposals/update_types.h"
#include "tree/build.h"
#include "tree/check.h"
#include "tree/text.h"

namespace {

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
    // Three weights of 0.333333 sum to 0.999999, which is 1e-6 away from 1 and is refused here.
    double total = 0;
    for (double w : s.weights) total += w;
    if (std::abs(1.0 - total) > 1e-8) {
        std::ostringstream text;
        // At the default six digits a sum of 0.9999999 would print as 1 and the message would
        // contradict itself.
        text.precision(17);
        text << "ERROR: The weights sum to " << total
             << ", too far from 1 to draw from; they must sum to 1 within 1e-8.";
        fail(text.str(), "ERROR: weights do not sum to 1");
    }
}

// The loop skips without a word an update that does not run on the data
// (the phase updates on haplotypes): say once what the weights spend on it.
void reportUpdatesSkipped(const RunState& s) {
    const DataKind kind = s.data->kind;
    // A code that is not in the table counts as one that does not run.
    auto runs = [kind](int code) {
        const UpdateType* type = findUpdateType(code);
        return type && type->runsOn(kind);
    };
    for (const UpdateType& type : updateTypeTable()) {
        if (type.runsOn(kind)) continue;
        const int code = type.code;
        double weight = 0;
        bool alone = true;  // no other update on the lines that list it
        // Adds up the lines of positive weight that list this code. If one line has the code alone
        // at 0.1 and another pairs it with a code that does run at 0.2, the weight is 0.3 and
        // `alone` turns false, because the second line still changes something. The code itself
        // needs no exception in the inner loop, as runs() is already false for it.
        for (std::size_t k = 0; k < s.updateTypes.size(); ++k) {
            const std::vector<int>& codes = s.updateTypes[k];
            if (s.weights[k] <= 0 || std::find(codes.begin(), codes.end(), code) == codes.end())
                continue;
            weight += s.weights[k];
            for (int c : codes) alone = alone && !runs(c);
        }
        if (weight <= 0) continue;
        console() << "update " << code << " has weight " << weight << " but the data are "
                  << s.data->plural << ": "
                  << (alone ? "those iterations change nothing" : "it is skipped in those iterations")
                  << std::endl << std::endl;
    }
}

void readLocations(const Options& o, RunState& s) {
    // The number of locations is taken from the length of the first sequence, so the sequences
    // must have been read and there must be at least one.
    s.locations.assign(s.haplos[0].size(), 0.0);
    std::ifstream in = openInputFile(
        o.LocationFile, "marker location file",
        "The marker location file " + o.LocationFile + " cannot be opened.",
        "The marker location file cannot be opened.");
    readDist(in, s.locations, o.LocationFile, o.DetailedOutput != 0);
    if (o.DetailedOutput == 0)
        console() << "Marker locations: " << s.locations.size() << ", from " << s.locations.front()
                  << " to " << s.locations.back() << std::endl;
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
    // `origin` is a clause put straight after the value, telling that it was derived; it is empty
    // for a value the user gave.
    if (std::isfinite(value)) return;
    const std::string text = name + " is " + numberText(value) + origin +
                             "; it must be a finite number.";
    fail("ERROR: " + text, text);
}

// A code listed only on lines of weight 0 can never be drawn, so it counts as not listed.
bool listsCode(const RunState& s, int code) {
    for (std::size_t k = 0; k < s.updateTypes.size(); ++k) {
        if (s.weights[k] <= 0) continue;
        for (int c : s.updateTypes[k])
            if (c == code) return true;
    }
    return false;
}

// Fills in the rates the user left at -1, checks them, and prints them. It needs the marker
// locations for the theta defaults, and the weights and the grid for the checks on rho, so it
// comes after all three are read.
void setRates(const Options& o, RunState& s) {
    // Markers from 0 to 10000 give a thetaSpan of 4, hence a minimum of 0.4, a maximum of 400 and
    // a start at 4.
    const double thetaSpan = 0.0004 * (s.locations.back() - s.locations.front());
    s.minTheta = o.MinTheta == -1.0 ? 0.1 * thetaSpan : o.MinTheta;
    s.maxTheta = o.MaxTheta == -1.0 ? 100 * thetaSpan : o.MaxTheta;
    // The start at thetaSpan is used only when both bounds are derived too, since a given bound
    // might exclude it. With the span of 4 above and a given minimum of 1, theta starts midway at
    // (1 + 400) / 2 = 200.5.
    if (o.InitialTheta != -1.0)
        s.theta = o.InitialTheta;
    else if (o.MinTheta == -1.0 && o.MaxTheta == -1.0)
        s.theta = thetaSpan;
    else
        s.theta = (s.minTheta + s.maxTheta) / 2;
    const std::string fromSpan = ", derived from the span of the marker locations (" +
                                 numberText(s.locations.back() - s.locations.front()) + ")";
    // These checks precede the comparison with the bounds because comparisons with NaN are false,
    // so a NaN would slip through it.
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

    // The defaults give a prior mean of 1 * 0.1 = 0.1.
    s.shape = o.ShapeRho == -1.0 ? 1.0 : o.ShapeRho;
    s.scale = o.ScaleRho == -1.0 ? 0.1 : o.ScaleRho;
    // Written as negations so that NaN is refused as well.
    if (!(s.shape > 0) || !(s.scale > 0))
        fail("ERROR: The shape and scale of the rho prior must be positive.",
             "The rho prior needs a positive shape and scale.");
    requireFinite(s.shape, "The shape of the rho prior", "");
    requireFinite(s.scale, "The scale of the rho prior", "");
    // The product can overflow although both factors are finite, as with 1e200 times 1e200, and it
    // may become the starting rho.
    requireFinite(s.shape * s.scale, "The mean of the rho prior (shape times scale)", "");
    // Without a given value rho starts at its prior mean: a start at 0 could
    // never move and would sample no recombination at all.
    s.rho = o.InitialRho == -1.0 ? s.shape * s.scale : o.InitialRho;
    if (s.rho < 0)
        fail("ERROR: Initial Rho must not be negative.", "Initial Rho must not be negative.");
    requireFinite(s.rho, "Initial Rho", "");
    // Kept for the printed summary, since startOnRhoGrid overwrites s.rho with the grid point.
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
    // A density that underflows to 0 has the log -inf. With shape 1 and scale 0.1, a starting rho
    // of 100 brings in a factor exp(-1000), which double precision holds as 0.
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

// Finds the markers next to the focal point on either side, as 0-based indices; the locations must
// be in ascending order. For markers at 0, 10, 20, 30 and a focal point of 15, j stops at 2 and
// the flanks are 1 and 2. -1 on the left or m on the right means that side has no marker, which
// ends in an error.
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
    // A marker exactly at the focal point belongs to neither side: with the focal point at 10 in
    // the example above, j is 1 and the flanks are 0 and 2. This is also why a focal point on the
    // first or the last marker is refused.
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
    // Walks the tree with an explicit stack, so a very deep, ladder-like genealogy cannot exhaust
    // the call stack.
    std::vector<const treeNode*> pending{root};
    while (!pending.empty()) {
        const treeNode* n = pending.back();
        pending.pop_back();
        if (n->seq.size() != markers)
            fail("ERROR: Node " + std::to_string(n->id) + " of the initial tree file " + file +
                     " has a sequence of " + std::to_string(n->seq.size()) + " markers; the data have " +
                     std::to_string(markers) + ".",
                 "The initial tree does not match the data.");
        // child1 alone tells an internal node from a leaf, which relies on a node having both
        // children or none.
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
    // The count matters beyond the message: checkStartingGenealogy sizes its node array from the
    // number of sequences, not from the tree.
    if (leafCount != leaves)
        fail("ERROR: The initial tree file " + file + " has " + std::to_string(leafCount) +
                 " leaves; the data have " + std::to_string(leaves) + " sequences.",
             "The initial tree does not match the data.");
}

// The sampler relies on every invariant of a genealogy; one read from a file
// is vetted as a whole, and its leaves must carry the data.
void checkStartingGenealogy(treeNode* root, const RunState& s, const std::string& file) {
    // A binary tree with n leaves has n - 1 internal nodes, so 4 sequences need 7 places.
    // checkStartingTree must have passed first, or the tree might not fit.
    std::vector<treeNode*> nodes(2 * s.haplos.size() - 1, nullptr);
    getNodePtrs(nodes, root);
    // Six significant digits in the file.
    const std::vector<std::string> problems = checkTree(nodes, s.flankMarkers, 1e-5);
    if (!problems.empty()) {
        console() << "ERROR: The initial tree file " << file << " is not a valid genealogy:"
                  << std::endl;
        // At most ten problems are printed and the rest only counted: 13 problems give ten lines
        // and "(3 more)".
        const std::size_t shown = std::min<std::size_t>(problems.size(), 10);
        for (std::size_t k = 0; k < shown; ++k) console() << "\t" << problems[k] << std::endl;
        if (shown < problems.size())
            console() << "\t(" << problems.size() - shown << " more)" << std::endl;
        // The details are on the console already, so this throws directly instead of going through
        // fail.
        throw ZorezaveError("The initial tree is not a valid genealogy.");
    }
    // Comes last, so that the leaves are compared with the data only in a genealogy that passed
    // checkTree.
    s.data->checkLeaves(nodes, s, file);
}


// The sequences have probability 0 whatever theta: a frequency so small
// that the products of the sequence probability leave double precision.
[[noreturn]] void failUnderflowingFrequencies(const RunState& s) {
    // Starting at infinity lets the first finite frequency replace it; if the table is empty it
    // stays infinite and the general wording below is used. The row is kept 1-based for the
    // message.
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
    // Below 1e-300 little room is left above the smallest double, about 4.9e-324: 1e-305 times
    // 1e-20 is already 0. Otherwise no single entry is to blame, and the message names the
    // products.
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


// The growing haplotype list changes the candidate pairs that every copy's
// dictionary weights index, which copies that trade states cannot share.
void checkHeatedRun(const Options& o, const RunState& s) {
    if (o.Heated > 1 && s.data->growsHaploList(o))
        fail("ERROR: Heated copies (Heated = " + std::to_string(o.Heated) +
                 ") cannot be run with a growing haplotype list (HaploList = 1).",
             "Heated copies cannot be run with a growing haplotype list.");
}

}  // namespace

// The order matters: the data kind supplies the weights table that readWeights is given, and the
// weights must be in place before listsCode can tell which rho updates the run asks for. setUpData
// calls through s.data, so it has to come after this.
void setUpUpdates(const Options& o, RunState& s) {
    s.data = &dataKindOf(o);
    readWeights(s.weights, s.updateTypes, o.WeightFile, s.data->weightsTable, s.useDictionary,
                static_cast<int>(updateTypeTable().size()));
    checkUpdateTable(s);
    reportUpdatesSkipped(s);
    setUpRhoGrid(o, listsCode(s, kRhoGridUpdate), listsCode(s, 2), s.grid);
    checkHeatedRun(o, s);
    printOutputSummary(o);
}

// Each step uses what the one before it made: the sequences give the number of markers, the
// locations give the span behind the default theta, and the flanking markers are searched for
// among those locations.
void setUpData(const Options& o, RunState& s) {
    s.data->readLeaves(o, s);
    readLocations(o, s);
    setRates(o, s);
    setFlankMarkers(o, s);
}

// The fixed parts of the run once set-up has made them.
RunContext makeRunContext(const Options& o, RunState& s) {
    // To be called after setUpUpdates and setUpData, whose results it gathers. Without a rho grid
    // the two grid fields are left empty.
    RunContext r;
    r.kind = s.data->kind;
    r.locations = s.locations;
    r.focalPoint = o.FocalPoint;
    r.flankMarkers = s.flankMarkers;
    r.alleleFreqs = s.alleleFreqs;
    r.haploFreqs = s.haploFreqs;
    r.minTheta = s.minTheta;
    r.maxTheta = s.maxTheta;
    r.shape = s.shape;
    r.scale = s.scale;
    r.rhoGrid = s.grid.grid;
    r.rhoGridWeights = s.grid.weights;
    r.regraftSharpness = o.RegraftSharpness;
    // One less than the number of sequences. It is a double so that runUpdate's share of accepted
    // nodes is not an integer division: 3 of 4 must give 0.75, not 0.
    r.internalNodes = static_cast<double>(s.haplos.size() - 1);
    // A pointer into s, so s must stay in place and outlive the context.
    r.geno = &s.geno;
    r.useDictionary = s.useDictionary == 1;
    r.growHaploList = s.data->growsHaploList(o);
    return r;
}

// A tree file takes precedence over RandomTree. A tree that was read passes two checks, first its
// size and sequences against the data, then its invariants, while a built tree is returned as it
// is. Both builders are given s.rho, so setRates must have run, including any move onto the grid.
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

// The log posterior of the start must be finite: a term that is -inf or NaN
// there is named with its cause rather than left to fail the first update.
void checkStartingState(const std::vector<treeNode*>& nodes, const Options& o,
                        const RunState& s) {
    const int N = static_cast<int>(nodes.size());
    // The array holds N = 2n - 1 nodes for n leaves, so 7 nodes give n = 4.
    const int n = (N + 1) / 2;
    // The three parts are summed apart so that a term that is not finite can be traced to theta or
    // the frequencies, to rho, or to the node times.
    double times = probT(nodes, n, N - 1), rValues = 0, sequences = 0;
    for (const treeNode* node : nodes) {
        // The root has no branch above it and so contributes no R value.
        if (node->parent)
            rValues += std::log(probRi(node, s.rho, s.flankMarkers, s.locations, o.FocalPoint));
        // One node of probability 0 adds -inf, which no finite term can undo, so testing the sum
        // afterwards covers every node.
        sequences += std::log(probSi(node, s.theta, s.flankMarkers, s.alleleFreqs, s.haploFreqs));
    }
    if (!std::isfinite(sequences)) {
        // At the largest theta a branch's factor is 1/2 whatever its alleles,
        // so a probability 0 that remains there is not theta's.
        double anyTheta = 0;
        for (const treeNode* node : nodes)
            anyTheta += std::log(probSi(node, std::numeric_limits<double>::max(), s.flankMarkers,
                                        s.alleleFreqs, s.haploFreqs));
        // If the sum is still not finite at the largest theta, the frequencies are the cause and
        // this call does not return; if it has become finite, the starting theta was too small.
        if (!std::isfinite(anyTheta)) failUnderflowingFrequencies(s);
        const std::string text = "Initial Theta " + numberText(s.theta) +
                                 " is too small: the sequences of the starting genealogy have "
                                 "probability 0 at this theta.";
        fail("ERROR: " + text + " A mutation on one of its branches is too unlikely to be held "
                 "in double precision, so the local update could not draw an ancestral allele. "
                 "Give a larger initial (and minimum) theta.",
             text);
    }
    // Reached only with finite sequence terms, so when several parts fail the message about theta
    // or the frequencies comes first.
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

// Hands the cold copy the values that change as the chain runs. It must follow setRates, which
// leaves rho and the indicator on the same grid point; without a grid the indicator keeps its
// default of 1. The genealogy is not set here.
void startColdState(const RunState& s, CopyState& cold) {
    cold.theta = s.theta;
    cold.rho = s.rho;
    cold.rhoIndicator = s.grid.rhoIndicator;
    cold.pairWeights = s.geno.pairWeights;
    cold.currentPair = s.geno.currentPair;
    cold.newPair = s.geno.newPair;
    cold.phaseChanged = s.geno.phaseChanged;
}

/*
 * Gives the moves of the sampler one common shape and lists them in a table that the rest of the
 * run works from. Each adapter picks a move's arguments out of the fixed RunContext and the state
 * of one ChainCopy. runUpdate then either lets a sweep do its own accepting or hands a proposal to
 * stepMove, and books the outcome in that copy's tallies. Codes start at 1 and double as
 * positions, in the table and in the tallies alike.
 */
#include "driver/update_types.h"

#include "base/error.h"
#include "proposals/haplolist.h"
#include "proposals/local.h"
#include "proposals/major.h"
#include "proposals/minor.h"
#include "proposals/phase.h"
#include "proposals/phase_topology.h"
#include "proposals/rates.h"

namespace {

// The moves on the run's fixed parts and one copy's moving ones.

MoveProposal theta(const RunContext& r, ChainCopy& c) {
    CopyState& x = c.state;
    return proposeP1(x.theta, x.genealogy.nodes, r.flankMarkers, r.minTheta, r.maxTheta);
}

MoveProposal rho(const RunContext& r, ChainCopy& c) {
    CopyState& x = c.state;
    return proposeP2_gamma(x.rho, x.genealogy.nodes, r.flankMarkers, r.locations, r.focalPoint,
                           r.shape, r.scale);
}

int localSweep(const RunContext& r, ChainCopy& c) {
    CopyState& x = c.state;
    // Unlike the proposals, this sweep is given the copy's beta directly, because it accepts or
    // rejects node by node and returns how many it accepted; stepMove is not involved.
    return updateP3(x.genealogy.nodes, r.flankMarkers, r.focalPoint, r.locations, x.rho, x.theta,
                    r.alleleFreqs, r.haploFreqs, c.beta, &c.exps);
}

MoveProposal majorTopology(const RunContext& r, ChainCopy& c) {
    CopyState& x = c.state;
    return proposeP4(x.genealogy.nodes, x.theta, x.rho, r.flankMarkers, r.focalPoint, r.locations,
                     r.haploFreqs, r.alleleFreqs, r.regraftSharpness);
}

MoveProposal minorTopology(const RunContext& r, ChainCopy& c) {
    CopyState& x = c.state;
    return proposeP5(x.genealogy.nodes, x.theta, x.rho, r.flankMarkers, r.focalPoint, r.locations,
                     r.haploFreqs, r.alleleFreqs);
}

// An accepted phase adds its haplotypes to a growing list.
void growList(const RunContext& r, CopyState& x, MoveProposal& p, bool keepPairs) {
    // A proposal with an empty settle has nothing to extend, and wrapping it would end in calling
    // an empty function.
    if (!r.growHaploList || !p.settle) return;
    // The old settle is moved into the new one, which replaces it. The context and the state are
    // held by reference, so both must outlive the proposal; runUpdate settles it while its caller
    // still holds them.
    p.settle = [move = std::move(p.settle), &r, &x, keepPairs](bool accepted) {
        // The move's own settling runs first, and the list grows from x.newPair only after an
        // acceptance.
        move(accepted);
        if (accepted)
            updateHaploList(x.newPair, r.geno->haploList, r.geno->genos, r.geno->pairIndex,
                            x.pairWeights, keepPairs);
    };
}

MoveProposal phaseSequence(const RunContext& r, ChainCopy& c) {
    CopyState& x = c.state;
    MoveProposal p = proposeP7_sequence(x.genealogy.nodes, r.geno->genos, r.geno->multiHetIndivs,
                                        r.haploFreqs, r.alleleFreqs, x.theta, r.flankMarkers,
                                        "swap", 1, x.phaseChanged, x.newPair);
    // This move also runs without the dictionary, so whether pairs are kept follows useDictionary.
    growList(r, x, p, r.useDictionary);
    return p;
}

MoveProposal phaseTopology(const RunContext& r, ChainCopy& c) {
    CopyState& x = c.state;
    MoveProposal p = proposeP7_topo(x.genealogy.nodes, r.geno->genos, r.haploFreqs, r.alleleFreqs,
                                    x.theta, x.rho, r.flankMarkers, r.locations, r.focalPoint,
                                    x.pairWeights, r.geno->pairIndex, x.currentPair,
                                    x.phaseChanged, x.newPair, nullptr, &x.pairScores, c.p7);
    // Always true here, since hasDictionary stops runUpdate from reaching this move without a
    // dictionary.
    growList(r, x, p, true);
    return p;
}

// Without the dictionary (the built-in table) there is no move to make.
bool hasDictionary(const RunContext& r) { return r.useDictionary; }

MoveProposal rhoOnGrid(const RunContext& r, ChainCopy& c) {
    CopyState& x = c.state;
    // Works on the same x.rho as the type 2 move, together with the copy's own place on the grid.
    return proposeI_rho(x.rhoIndicator, r.rhoGridWeights, r.rhoGrid, x.rho, x.genealogy.nodes,
                        r.flankMarkers, r.locations, r.focalPoint);
}


}  // namespace

const std::vector<UpdateType>& updateTypeTable() {
    // Built on first use: tests read it while their own statics start.
    static const std::vector<UpdateType> table = {
        {1, "theta", true, true, Reported::always, theta},
        {2, "rho", true, true, Reported::always, rho},
        {3, "local (times, R values, sequences)", true, true, Reported::always, nullptr, localSweep},
        {4, "major topology", true, true, Reported::always, majorTopology},
        {5, "minor topology", true, true, Reported::always, minorTopology},
        {6, "haplotype sequence", false, true, Reported::always, phaseSequence},
        {7, "haplotype with topology change", false, true, Reported::whenListed, phaseTopology,
         nullptr, hasDictionary},
        {8, "rho on a grid", true, true, Reported::apart, rhoOnGrid},
    };
    return table;
}

const UpdateType* findUpdateType(int code) {
    // Codes 0 and 9 both give null, so callers can test a code from outside before using it.
    if (code < 1 || code > static_cast<int>(updateTypeTable().size())) return nullptr;
    return &updateTypeTable()[static_cast<std::size_t>(code - 1)];
}

void runUpdate(const UpdateType& type, const RunContext& context, ChainCopy& copy) {
    if (!type.runsOn(context.kind)) return;  // set-up said so once
    UpdateTally& tally = copy.tallies[static_cast<std::size_t>(type.code - 1)];
    if (type.sweep) {
        // The mean over attempts of the share of the nodes accepted.
        const double t = tally.attempts + 1;
        const int a = type.sweep(context, copy);
        // For a sweep, accepted holds a running mean and not a count. With 0.5 after one attempt
        // and all nodes accepted in the second, it becomes (0.5 * 1 + 1) / 2 = 0.75.
        tally.accepted = (tally.accepted * (t - 1) + a / context.internalNodes) / t;
        tally.attempts = t;
        return;
    }
    // Counted before the test below, so a type 7 update without a dictionary still shows up as an
    // attempt.
    tally.attempts += 1;
    if (type.exists && !type.exists(context)) return;
    // A move that finds no move to make counts as an attempt not accepted.
    if (stepMove(copy.beta, [&] { return type.propose(context, copy); }) == 1)
        tally.accepted += 1;
}

std::vector<int> reportedCodes(DataKind kind, bool listsDictionary) {
    std::vector<int> codes;
    for (const UpdateType& type : updateTypeTable()) {
        // Type 8 is left out whatever the data. Genotype data give codes 1 to 6, and 7 as well
        // when the dictionary is listed.
        if (type.reported == Reported::apart || !type.runsOn(kind)) continue;
        if (type.reported == Reported::whenListed && !listsDictionary) continue;
        codes.push_back(type.code);
    }
    return codes;
}

#include "driver/run_update.h"

#include "proposals/move.h"

void runUpdate(const UpdateType& type, const RunContext& context, ChainCopy& copy) {
    if (!type.runsOn(context.kind)) return;  // set-up said so once
    UpdateTally& tally = copy.tallies[static_cast<std::size_t>(type.code - 1)];
    if (type.sweep) {
        // The mean over attempts of the share of the nodes accepted.
        const double t = tally.attempts + 1;
        const int a = type.sweep(context, copy);
        tally.accepted = (tally.accepted * (t - 1) + a / context.internalNodes) / t;
        tally.attempts = t;
        return;
    }
    tally.attempts += 1;
    if (type.exists && !type.exists(context)) return;
    // A move that finds no move to make counts as an attempt not accepted.
    double logTarget = 0;
    if (stepMove(copy.beta, [&] {
            MoveProposal p = type.propose(context, copy);
            logTarget = p.logTarget;
            return p;
        }) == 1) {
        tally.accepted += 1;
        copy.state.logPost += logTarget;
    }
}

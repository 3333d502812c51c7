// A run: its heated copies, the loop of iterations with their swaps, what
// is recorded and reported.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/error.h"
#include "base/interrupt.h"
#include "driver/data_kind.h"
#include "driver/options.h"
#include "driver/output.h"
#include "driver/progress.h"
#include "driver/rounds.h"
#include "driver/run_update.h"
#include "driver/setup.h"
#include "model/probability.h"
#include "proposals/run_context.h"
#include "proposals/swap.h"
#include "proposals/update_types.h"
#include "random/rng.h"
#include "tree/check.h"
#include "tree/node.h"
#include "tree/text.h"

namespace {

void rebuildAccept(acceptOut& accept, const ChainCopy& copy, const std::vector<int>& reported) {
    accept = acceptOut{};
    for (int code : reported) {
        const UpdateTally& tally = copy.tallies[static_cast<std::size_t>(code - 1)];
        accept.type.push_back(code);
        accept.total.push_back(tally.attempts);
        accept.accepted.push_back(tally.accepted);
    }
}

double logPosterior(const RunContext& r, const CopyState& x) {
    const std::vector<treeNode*>& nodes = x.genealogy.nodes;
    return !r.rhoGrid.empty()
               ? probAll_relative(nodes, x.rho, x.theta, r.flankMarkers, r.locations,
                                  r.focalPoint, r.alleleFreqs, r.haploFreqs,
                                  std::log(r.rhoGridWeights[x.rhoIndicator - 1]))
               : probAll_relative(nodes, x.rho, x.theta, r.flankMarkers, r.locations,
                                  r.focalPoint, r.alleleFreqs, r.haploFreqs, r.shape, r.scale);
}

// One iteration of one copy: an update line drawn from the weights, each of
// its updates run at the copy's inverse temperature.
void runUpdates(const RunState& s, const RunContext& r, ChainCopy& c) {
    ++c.state.sinceWhole;
    const int line = samplePMF(s.weights);
    if (line < 0)
        fail("ERROR: The update type could not be drawn from the weights.",
             "The update type could not be drawn from the weights.");
    for (int code : s.updateTypes[static_cast<std::size_t>(line)]) {
        const UpdateType* type = findUpdateType(code);
        if (!type) fail("ERROR: An invalid proposal type was picked.");
        runUpdate(*type, r, c);
    }
}

// Heated copies start from the cold copy's state, each with a generator of
// its own seeded from the run's seed.
void addHeatedCopies(const Options& o, std::uint32_t runSeed,
                     std::vector<std::unique_ptr<ChainCopy>>& copies) {
    const std::vector<double> heat = getHeatLadder(o.Heated, o.Temperature);
    for (int k = 2; k <= o.Heated; ++k) {
        auto c = std::make_unique<ChainCopy>();
        c->beta = heat[static_cast<std::size_t>(k - 1)];
        c->generator = std::make_unique<CopyGenerator>(copySeed(runSeed, k));
        c->tallies = copies.front()->tallies;
        c->state = cloneState(copies.front()->state);
        copies.push_back(std::move(c));
    }
}

// A job per heated copy, which runs its iterations with its own generator.
void startWorkers(const Options& o, const RunState& s, const RunContext& r,
                  std::vector<std::unique_ptr<ChainCopy>>& copies,
                  std::optional<RoundWorkers>& workers) {
    std::vector<RoundWorkers::Job> jobs;
    for (std::size_t k = 1; k < copies.size(); ++k) {
        ChainCopy* copy = copies[k].get();
        jobs.push_back([&s, &r, copy](unsigned int steps, const std::atomic<bool>& stop) {
            GeneratorInUse own(copy->generator->get());
            for (unsigned int i = 0; i < steps && !stop; ++i) runUpdates(s, r, *copy);
        });
    }
    // The calling thread runs the cold copy.
    workers.emplace(std::move(jobs), o.Threads - 1);
}

void reportSwaps(const std::vector<double>& heat, const runOut& result) {
    console() << "Swaps between adjacent heated copies" << std::endl;
    for (std::size_t k = 0; k < result.swapAttempts.size(); ++k) {
        // A pair that was not tried yet reports a rate of 0 instead of dividing 0 by 0.
        const double rate =
            result.swapAttempts[k] > 0 ? result.swapAccepted[k] / result.swapAttempts[k] : 0;
        console() << "\tCopies " << k + 1 << " and " << k + 2 << " (beta " << heat[k] << " and "
                  << heat[k + 1] << "): " << result.swapAccepted[k] << " of "
                  << result.swapAttempts[k] << " accepted (" << rate << ")" << std::endl;
    }
}

// The cold copy's start: its genealogy vetted against the data before the
// output files exist (they start with its tree), then its rates.
void startColdCopy(const Options& o, RunState& s, CopyState& cold,
                   std::optional<OutputFiles>& files) {
    TreeOwner root = startingTree(o, s);
    checkInterrupt();
    std::vector<treeNode*> indexed(2 * s.haplos.size() - 1, nullptr);
    getNodePtrs(indexed, root.get());
    checkStartingState(indexed, o, s);
    files.emplace(o.RunName, s.data->phaseOutputs, o.HaploList == 1, root.get());
    cold.genealogy.nodes.swap(indexed);
    root.release();
    startColdState(s, cold);
}

// A copy's kept ln posterior, summed whole again.
double anchorLogPost(const RunContext& context, CopyState& x) {
    x.logPost = logPosterior(context, x);
    x.sinceWhole = 0;
    return x.logPost;
}

// A kept ln posterior drifts from the whole sum by the rounding of the
// moves' target parts and of their additions: after kAnchorEvery iterations
// it is summed whole again, which keeps the drift far below
// kLogPostTolerance (of |ln posterior| + 1) at every swap; a test checks the
// drift on heated runs of each data kind.
constexpr unsigned int kAnchorEvery = 100;
constexpr double kLogPostTolerance = 1e-8;

// A swap of two adjacent copies' states, drawn from the cold copy's generator.
void swapStep(const std::vector<double>& heat, const RunContext& context,
              std::vector<std::unique_ptr<ChainCopy>>& copies, runOut& result) {
    const SwapProposal swap = updateSwap(
        heat,
        [&](int k) {
            CopyState& x = copies[static_cast<std::size_t>(k)]->state;
            return x.sinceWhole >= kAnchorEvery ? anchorLogPost(context, x) : x.logPost;
        },
        [&](int k) { return anchorLogPost(context, copies[static_cast<std::size_t>(k)]->state); },
        kLogPostTolerance);
    const std::size_t pair = static_cast<std::size_t>(swap.lower);
    result.swapAttempts[pair] += 1;
    if (swap.accepted) {
        result.swapAccepted[pair] += 1;
        std::swap(copies[pair]->state, copies[pair + 1]->state);
    }
}

// Kept out of the acceptance report, so told here and handed back on its own.
void reportRhoGrid(const RunState& s, const ChainCopy& cold, runOut& result) {
    result.rhoGrid = s.grid.grid;
    result.rhoGridWeights = s.grid.weights;
    const UpdateTally& grid = cold.tallies[static_cast<std::size_t>(kRhoGridUpdate - 1)];
    result.rhoGridAttempts = grid.attempts;
    result.rhoGridAccepted = grid.accepted;
    console() << rhoGridReport(result.rhoGridAttempts, result.rhoGridAccepted) << std::endl;
}

}  // namespace

runOut korvane(const Options& o) { return korvane(o, nullptr); }

runOut korvane(const Options& o, const LogPostCheck& check) {
    RunState s;
    setUpUpdates(o, s);

    RngSession generator;
    const std::uint32_t runSeed = seedRandom(o.Seed, o.SeedDrawn);

    setUpData(o, s);
    checkInterrupt();

    std::vector<std::unique_ptr<ChainCopy>> copies;
    copies.push_back(std::make_unique<ChainCopy>());
    ChainCopy& coldCopy = *copies.front();
    CopyState& cold = coldCopy.state;
    Genealogy& genealogy = cold.genealogy;
    std::vector<treeNode*>& nodes = genealogy.nodes;
    std::optional<OutputFiles> files;
    startColdCopy(o, s, cold, files);
    const RunContext context = makeRunContext(o, s);
    if (o.Heated > 1) anchorLogPost(context, cold);

    coldCopy.tallies.assign(updateTypeTable().size(), UpdateTally{});
    addHeatedCopies(o, runSeed, copies);
    const std::vector<double> heat = getHeatLadder(o.Heated, o.Temperature);
    const std::time_t start = std::time(nullptr);
    const std::vector<int> reported = reportedCodes(context.kind, context.useDictionary);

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
    if (o.Threads > 1 && copies.size() > 1) startWorkers(o, s, context, copies, workers);
    try {
        for (; iteration <= chainLength; ++iteration) {
            // On threads the heated copies run up to the next swap while the
            // cold copy runs here.
            if (workers && (iteration - 1) % swapEvery == 0)
                workers->start(static_cast<unsigned int>(
                    std::min<std::uint64_t>(chainLength, std::uint64_t{iteration} - 1 + swapEvery) -
                    iteration + 1));
            runUpdates(s, context, coldCopy);
            if (workers) {
                if (iteration % swapEvery == 0 || iteration == chainLength) workers->finish();
            } else {
                for (std::size_t k = 1; k < copies.size(); ++k) {
                    GeneratorInUse own(copies[k]->generator->get());
                    runUpdates(s, context, *copies[k]);
                }
            }
            if (copies.size() > 1 && iteration % swapEvery == 0)
                swapStep(heat, context, copies, result);
            if (check && (!workers || iteration % swapEvery == 0 || iteration == chainLength)) {
                for (std::size_t k = 0; k < copies.size(); ++k)
                    check(iteration, static_cast<int>(k), copies[k]->state.logPost,
                          logPosterior(context, copies[k]->state));
            }
            if (iteration >= burnIn && iteration % thinning == 0) {
                files->record(iteration, cold.theta, cold.rho, genealogy.root(), nodes,
                              s.haplos.size());
                result.postProb.iteration.push_back(static_cast<int>(iteration));
                result.postProb.logProb.push_back(logPosterior(context, cold));
                rebuildAccept(result.accept, coldCopy, reported);
            }
            if (iteration % 1000 == 0) {
                files->checkpoint(genealogy.root(), s.geno.haploList, iteration);
                rebuildAccept(result.accept, coldCopy, reported);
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
    rebuildAccept(result.accept, coldCopy, reported);
    const unsigned int last = result.stoppedAt != 0 ? result.stoppedAt : chainLength;

    const long elapsed = static_cast<long>(std::time(nullptr) - start);
    console() << "\n\nCompleted iterations in " << elapsed << " seconds" << std::endl;
    if (s.grid.active()) reportRhoGrid(s, coldCopy, result);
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

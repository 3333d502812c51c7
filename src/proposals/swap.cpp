/*
 * Computes the ladder of inverse temperatures and runs the accept-or-reject step for one randomly
 * drawn pair of neighbouring copies, changing no chain state itself.
 */
#include "proposals/swap.h"

#include "base/error.h"
#include "proposals/metropolis.h"
#include "random/rng.h"

std::vector<double> getHeatLadder(int copies, double temperature) {
    std::vector<double> heat;
    for (int k = 1; k <= copies; ++k) heat.push_back(1 / (1 + temperature * (k - 1)));
    return heat;
}

SwapProposal updateSwap(const std::vector<double>& heat,
                        const std::function<double(int)>& logPost) {
    if (heat.size() < 2) throw ZorezaveError("A swap needs at least two copies.");
    const double u = generateStdUnif();
    SwapProposal out;
    // The bound leaves room for the partner lower + 1: three copies give lower 0 or 1.
    out.lower = generateDiscreteUnif(0, static_cast<int>(heat.size()) - 2);
    const std::size_t i = static_cast<std::size_t>(out.lower);
    out.accepted = acceptMove(
        u, logRatioSwap(heat[i], heat[i + 1], logPost(out.lower), logPost(out.lower + 1)));
    return out;
}

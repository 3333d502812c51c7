/*
 * Decides whether two neighbouring copies on a ladder of inverse temperatures trade states, and
 * leaves the trade itself to the caller. Both forms draw the uniform first and the pair second, so
 * they use the random stream alike. The second form settles clear cases from the tracked sums and
 * asks for whole ones only near the threshold.
 */
#include "proposals/swap.h"

#include <cmath>
#include <limits>

#include "base/error.h"
#include "proposals/metropolis.h"
#include "random/rng.h"

std::vector<double> getHeatLadder(int copies, double temperature) {
    std::vector<double> heat;
    // Three copies at temperature 0.5 get 1, 0.667 and 0.5; the first is 1 at any temperature.
    for (int k = 1; k <= copies; ++k) heat.push_back(1 / (1 + temperature * (k - 1)));
    return heat;
}

SwapProposal updateSwap(const std::vector<double>& heat,
                        const std::function<double(int)>& logPost) {
    // A single copy would make the upper bound of the pair draw -1.
    if (heat.size() < 2) throw ZorezaveError("A swap needs at least two copies.");
    const double u = generateStdUnif();
    SwapProposal out;
    out.lower = generateDiscreteUnif(0, static_cast<int>(heat.size()) - 2);
    const std::size_t i = static_cast<std::size_t>(out.lower);
    out.accepted = acceptMove(
        u, logRatioSwap(heat[i], heat[i + 1], logPost(out.lower), logPost(out.lower + 1)));
    return out;
}

SwapProposal updateSwap(const std::vector<double>& heat, const std::function<double(int)>& tracked,
                        const std::function<double(int)>& whole, double relativeError) {
    if (heat.size() < 2) throw ZorezaveError("A swap needs at least two copies.");
    const double u = generateStdUnif();
    SwapProposal out;
    out.lower = generateDiscreteUnif(0, static_cast<int>(heat.size()) - 2);
    const std::size_t i = static_cast<std::size_t>(out.lower);
    const double lowerPost = tracked(out.lower);
    const double upperPost = tracked(out.lower + 1);
    const double y = logRatioSwap(heat[i], heat[i + 1], lowerPost, upperPost);
    // Each ln posterior may be off by relativeError (|it| + 1); the ratio
    // then by |beta difference| times their sum, plus its own rounding and
    // that of log and exp (1e-13, as the local sweep allows).
    const double unit = std::numeric_limits<double>::epsilon() / 2;
    const double spread = std::abs(lowerPost) + std::abs(upperPost) + 2;
    const double margin = std::abs(heat[i] - heat[i + 1]) * relativeError * spread +
                          4 * unit * (std::abs(y) + spread) + 1e-13;
    // A zero u has no logarithm, and ratios that are not finite or are very large also go to the
    // whole sums.
    if (u > 0 && std::isfinite(y) && std::isfinite(margin) && y + margin < 700) {
        const double logU = std::log(u);
        // With heats 1 and 0.5 and posteriors -98 and -100, y = -1: u = 0.2 (ln -1.61) accepts, u
        // = 0.5 (ln -0.69) rejects, and u near 0.368 needs the whole sums.
        if (logU < y - margin) {
            out.accepted = true;
            return out;
        }
        if (logU > y + margin) return out;
    }
    out.accepted =
        acceptMove(u, logRatioSwap(heat[i], heat[i + 1], whole(out.lower), whole(out.lower + 1)));
    return out;
}

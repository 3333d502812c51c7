// The exchange move of Metropolis-coupled chains: the states of two copies
// at adjacent inverse temperatures trade places.
#pragma once

#include <functional>
#include <vector>

// Inverse temperatures 1 / (1 + temperature (k - 1)) of copies k = 1..copies.
std::vector<double> getHeatLadder(int copies, double temperature);

// ln of the acceptance ratio of copy i (inverse temperature betaI, ln
// posterior logPostI of its state) trading states with copy j.
inline double logRatioSwap(double betaI, double betaJ, double logPostI, double logPostJ) {
    return (betaI - betaJ) * (logPostJ - logPostI);
}

struct SwapProposal {
    int lower = 0;  // the pair is copies lower and lower + 1 (0-based)
    bool accepted = false;
};

// Draws the uniform, then the pair among the heat.size() - 1 adjacent ones,
// and decides; logPost(k) is the ln posterior of copy k's state, asked for
// the two copies of the pair alone. The caller trades the states.
SwapProposal updateSwap(const std::vector<double>& heat, const std::function<double(int)>& logPost);

// The same decision from ln posteriors kept up to date move by move
// (`tracked`), which differ from whole sums in their last bits: where u lies
// within the bound `relativeError` (of |ln posterior| + 1) puts on that
// difference of the ratio, `whole` sums them afresh and decides, so the
// decision is always the one the whole sums give. Draws as updateSwap.
SwapProposal updateSwap(const std::vector<double>& heat, const std::function<double(int)>& tracked,
                        const std::function<double(int)>& whole, double relativeError);

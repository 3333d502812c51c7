// The Metropolis-Hastings decision and the checks of values that the
// proposals hold as logarithms, shared by every move.
#pragma once

#include <cmath>
#include <limits>

#include "model/probability.h"

// Accept exactly when u < ratio: a NaN log ratio rejects, and a ratio formed
// from sums of logarithms cannot overflow from an underflowed factor.
inline bool acceptMove(double u, double logRatio) { return u < std::exp(logRatio); }

// checkValue on a quantity known through its logarithm: the value is zero
// exactly when the logarithm is -inf and infinite when it is +inf, whatever
// a product of the plain factors would have underflowed or overflowed to.
inline bool checkLogValue(double logValue, int type) {
    const double inf = std::numeric_limits<double>::infinity();
    const double stand = logValue == -inf ? 0.0 : (logValue == inf ? inf : 1.0);
    return checkValue(stand, type);
}

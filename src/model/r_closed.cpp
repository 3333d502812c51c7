#include "model/r_closed.h"

#include <cmath>
#include <limits>

namespace {
double expAt(const ClosedRRange& range, int k) { return std::exp(-range.x * range.d[k]); }
}  // namespace

bool closedRRange(bool left, const treeNode* node, double rho, const MarkerLayout& layout,
                  int lower, int upper, ClosedRRange& out) {
    const std::vector<double>& d = left ? layout.leftDistances : layout.rightDistances;
    if (!(left ? layout.leftOrdered : layout.rightOrdered)) return false;
    const int z = left ? node->zLeft : node->zRight;
    // The distances read are d_{lower-1} up to d_{z-1}.
    if (lower < 1 || lower > upper || upper > z || static_cast<std::size_t>(z) > d.size())
        return false;
    const double x = rho * node->branchLength / 2;
    if (!(x > 0) || !std::isfinite(x)) return false;
    out.d = d.data();
    out.x = x;
    out.lower = lower;
    out.upper = upper;
    out.z = z;
    if (lower == upper) {
        // One value, z = 1 among them: its weight is the total.
        out.top = closedRWeight(out, lower);
        out.total = out.top;
    } else {
        out.top = lower == 1 ? 1.0 : expAt(out, lower - 1);
        out.total = upper == z ? out.top : out.top - expAt(out, upper);
    }
    // A subnormal total has lost the precision a quotient by it needs.
    return out.total >= std::numeric_limits<double>::min() &&
           out.total <= std::numeric_limits<double>::max();
}

double closedRWeight(const ClosedRRange& range, int r) {
    // The case analysis of probRsided, for 1 <= r <= z.
    if (r == range.z) return expAt(range, range.z - 1);
    if (r == 1) return 1 - expAt(range, 1);
    return expAt(range, r - 1) - expAt(range, r);
}

int closedRInverse(const ClosedRRange& range, double u) {
    if (range.lower == range.upper) return range.lower;
    // Values lower..r, r < z, weigh top - E(r): r is the first with
    // E(r) <= top - u total, that is x d_r >= -log(top - u total). The
    // distances never decrease, so the first such r is found by bisection;
    // none before upper leaves upper. A rest of 0 gives an infinite bound,
    // which only upper meets.
    const double bound = -std::log(range.top - u * range.total);
    int lo = range.lower;
    int hi = range.upper;  // the answer lies in lo..hi
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (range.x * range.d[mid] >= bound)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The probabilities of the R values given rho and the branch lengths.
#include "model/probability.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/error.h"
#include "model/range_exps.h"
#include "model/terms.h"

using namespace modelterms;

namespace {
// The case analysis of probRsided for the R value in `s`; `e(k)` gives
// exp(-x d_k) for marker number k.
template <typename Exponential>
double probRsidedWith(const Side& s, Exponential e) {
    if (s.r == s.z) {
        if (s.z == 0) return 1;
        return e(s.z - 1);
    }
    if (s.r == 0) return 1;
    if (s.r > s.z) {
        console() << "WARNING: r > z; Problem in generating probabilities for r" << std::endl;
        return 0;
    }
    if (s.r == 1) return 1 - e(1);
    return e(s.r - 1) - e(s.r);
}
}  // namespace

namespace {
// probRsidedRange's values for lower..upper (1 <= lower <= upper <= z) in p,
// from E(k) = exp(-x d_k) at E[k]: 1 - E(1) for r = 1, E(r - 1) - E(r) up to
// z - 1, E(z - 1) for r = z (E(0) when z = 1), the values probRsidedWith
// gives. Returns their sum, added up in order from 0.
double rangeFromExps(const double* E, int lower, int upper, int z, double* p) {
    double sum = 0;
    int r = lower;
    if (r == 1 && z == 1) {
        p[0] = E[0];
        sum += p[0];
        return sum;
    }
    double below;  // E(r - 1)
    if (r == 1) {
        below = E[1];
        p[0] = 1 - below;
        sum += p[0];
        r = 2;
    } else {
        below = E[r - 1];
    }
    const int last = std::min(upper, z - 1);
    double* out = p + (r - lower);
    // Two values a step, each added to the sum in turn.
    for (; r < last; r += 2, out += 2) {
        const double e1 = E[r];
        const double e2 = E[r + 1];
        const double value1 = below - e1;
        const double value2 = e1 - e2;
        out[0] = value1;
        out[1] = value2;
        sum += value1;
        sum += value2;
        below = e2;
    }
    if (r == last) {
        const double e = E[r];
        const double value = below - e;
        *out = value;
        sum += value;
        below = e;
        ++r;
    }
    if (r == z && r <= upper) {
        p[r - lower] = below;
        sum += below;
    }
    return sum;
}
}  // namespace

double probRsided(std::string_view side, const treeNode* node, double rho,
                  const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                  int focalPoint) {
    const Side s = sideOf(side, node, flankMarkers);
    const double x = rho * node->branchLength / 2;
    return probRsidedWith(s, [&](int k) {
        return cachedExp(-x * distance(node, s, k, locations, focalPoint));
    });
}

double probRsided(bool left, const treeNode* node, double rho, const MarkerLayout& layout) {
    const Side s = sideOf(left, node, *layout.flankMarkers);
    const double x = rho * node->branchLength / 2;
    return probRsidedWith(
        s, [&](int k) { return cachedExp(-x * layoutDistance(node, s, k, layout)); });
}

double probRi(const treeNode* node, double rho, const MarkerLayout& layout) {
    const double left = probRsided(true, node, rho, layout);
    return left * probRsided(false, node, rho, layout);
}

double probRsidedRange(bool left, const treeNode* node, double rho, const MarkerLayout& layout,
                       int lower, int upper, std::vector<double>& out) {
    const Side side = sideOf(left, node, *layout.flankMarkers);
    const double x = rho * node->branchLength / 2;
    // Resized without clearing first: a buffer reused at the same size is not
    // filled with zeros only to be overwritten.
    out.resize(static_cast<std::size_t>(std::max(upper - lower + 1, 0)));
    double sum = 0;
    if (upper < lower) return sum;
    double* p = out.data();
    const std::vector<double>& d = left ? layout.leftDistances : layout.rightDistances;
    const int z = side.z;
    // The distances these values read are d_{lower-1} up to d_{min(upper,z)};
    // with all of them in the table no check can fail, and the values are
    // those of probRsidedWith below, E(k) = exp(-x d_k): 1 - E(1) for r = 1,
    // E(r - 1) - E(r) up to z - 1, E(z - 1) for r = z (E(0) when z = 1).
    if (lower >= 1 && z >= 1 && upper <= z && static_cast<std::size_t>(z) < d.size() + 1) {
        // E(k) for k = lower - 1 up to min(upper, z - 1), as read below.
        const int firstK = lower == 1 && z != 1 ? 1 : lower - 1;
        const int lastK = std::max(std::min(upper, z - 1), firstK);
        const double* E = layout.exps ? layout.exps->row(node, left, x, firstK, lastK) : nullptr;
        if (!E) {
            thread_local std::vector<double> row;
            row.resize(static_cast<std::size_t>(lastK) + 1);
            for (int k = firstK; k <= lastK; ++k)
                row[static_cast<std::size_t>(k)] = std::exp(-x * d[static_cast<std::size_t>(k)]);
            E = row.data();
        }
        return rangeFromExps(E, lower, upper, z, p);
    }
    // Any other range, with the checks and warnings of probRsided.
    int lastK = -1;
    double lastExp = 0;
    for (int r = lower; r <= upper; ++r) {
        Side s = side;
        s.r = r;
        p[r - lower] = probRsidedWith(s, [&](int k) {
            if (k != lastK) {
                lastExp = std::exp(-x * layoutDistance(node, s, k, layout));
                lastK = k;
            }
            return lastExp;
        });
        sum += p[r - lower];
    }
    return sum;
}

MarkerLayout getMarkerLayout(const std::vector<int>& flankMarkers,
                             const std::vector<double>& locations, int focalPoint, bool tabled) {
    MarkerLayout layout;
    layout.flankMarkers = &flankMarkers;
    layout.locations = &locations;
    layout.focalPoint = focalPoint;
    if (tabled) {
        layout.leftDistances = sideDistances(true, flankMarkers, locations, focalPoint);
        layout.rightDistances = sideDistances(false, flankMarkers, locations, focalPoint);
        auto ordered = [](const std::vector<double>& d) {
            return std::all_of(d.begin(), d.end(), [](double v) { return std::isfinite(v); }) &&
                   std::is_sorted(d.begin(), d.end());
        };
        layout.leftOrdered = ordered(layout.leftDistances);
        layout.rightOrdered = ordered(layout.rightDistances);
    }
    return layout;
}

double probRi(const treeNode* node, double rho, const std::vector<int>& flankMarkers,
              const std::vector<double>& locations, int focalPoint) {
    const double left = probRsided("left", node, rho, flankMarkers, locations, focalPoint);
    return left * probRsided("right", node, rho, flankMarkers, locations, focalPoint);
}

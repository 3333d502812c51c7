// The rho grid reader: it returns a grid the update can move on, or raises
// the core's error.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "input/rho_grid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(fuzz::text(data, size));
    std::vector<double> grid, weights;
    fuzz::expectOnlyCoreErrors([&] {
        readRhoGrid(in, grid, weights, "grid.txt");
        // The sizes come first because the loop indexes both lists by the grid's length.
        if (grid.size() < 2 || grid.size() != weights.size()) fuzz::broken("grid shape");
        double sum = 0;
        for (std::size_t k = 0; k < grid.size(); ++k) {
            // Written as a negated comparison so that NaN, which compares false with everything,
            // is caught as well. The order test below is strict: 0.1, 0.1 aborts.
            if (!(grid[k] > 0) || !std::isfinite(grid[k])) fuzz::broken("a bad rho value");
            if (k > 0 && !(grid[k] > grid[k - 1])) fuzz::broken("values not increasing");
            if (!(weights[k] > 0) || !std::isfinite(weights[k])) fuzz::broken("a bad weight");
            sum += weights[k];
        }
        // Allows only for rounding in the additions.
        if (std::fabs(sum - 1) > 1e-12) fuzz::broken("weights that do not sum to 1");
    });
    return 0;
}

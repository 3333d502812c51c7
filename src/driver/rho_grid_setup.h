// The rho grid of update type 8 in a run: which runs may have one, reading
// it, where rho starts on it and the report of its update.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "driver/options.h"

struct RhoGridRun {
    std::vector<double> grid;
    std::vector<double> weights;  // normalised
    unsigned int rhoIndicator = 1;  // 1-based index of rho's grid point
    bool active() const { return !grid.empty(); }
    // The prior of rho on a grid: the weight of its point.
    double logPrior() const { return std::log(weights[rhoIndicator - 1]); }
};

// Refuses the runs a grid does not fit, then reads the grid file when one is
// named. `gridUpdate` and `rhoUpdate` tell whether a line of positive weight
// lists update type 8 and type 2.
void setUpRhoGrid(const Options& o, bool gridUpdate, bool rhoUpdate, RhoGridRun& g);

// Puts rho on the grid point nearest to it (the lower one of a tie) and
// points the indicator there.
void startOnRhoGrid(double& rho, RhoGridRun& g);

// The end-of-run line on the grid update's acceptance.
std::string rhoGridReport(double attempts, double accepted);

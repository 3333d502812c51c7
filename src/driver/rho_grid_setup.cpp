/*
 * Decides whether a run may use a rho grid, loads the grid, moves the starting rho onto it and
 * words the acceptance line at the end. setUpRhoGrid has to fill the grid before startOnRhoGrid
 * searches it. From then on rho equals grid[rhoIndicator - 1], and logPrior() relies on that when
 * it looks up the weight of rho's point.
 */
#include "driver/rho_grid_setup.h"

#include <sstream>

#include "base/error.h"
#include "input/open.h"
#include "input/rho_grid.h"

void setUpRhoGrid(const Options& o, bool gridUpdate, bool rhoUpdate, RhoGridRun& g) {
    const bool given = !o.RhoGridFile.empty();
    if (gridUpdate && !given)
        fail("ERROR: Update type 8 (rho on a grid) needs a rho grid, and no rho grid file was "
             "given. Give one, or remove code 8 from the weights.",
             "Update type 8 needs a rho grid, and no rho grid file was given.");
    if (gridUpdate && rhoUpdate)
        fail("ERROR: The weights ask for update type 2 (rho under its gamma prior) and update "
             "type 8 (rho on a grid) in one run. Type 8 needs rho on a grid point, which type 2 "
             "leaves; keep one of them.",
             "Update types 2 and 8 cannot share a run.");
    // With neither a file nor type 8 the run goes on with g untouched, so active() stays false.
    if (!given) return;
    // A file that is not there is the first thing to say of it.
    std::ifstream in = openInputFile(
        o.RhoGridFile, "rho grid file",
        "The rho grid file " + o.RhoGridFile + " cannot be opened.",
        "The rho grid file " + o.RhoGridFile + " cannot be opened.");
    if (!gridUpdate)
        fail("ERROR: A rho grid file was given, but no line of the weights asks for update "
             "type 8 (rho on a grid), so rho could not move on the grid. Add code 8 to the "
             "weights or leave the grid out.",
             "A rho grid needs update type 8 in the weights.");
    // -1 marks an option the user did not give.
    if (o.ShapeRho != -1.0 || o.ScaleRho != -1.0)
        fail("ERROR: A rho grid gives the prior of rho (the weights of its points), which the "
             "gamma prior options ShapeRho and ScaleRho contradict; leave them out.",
             "A rho grid replaces the gamma prior of rho; ShapeRho and ScaleRho cannot be given "
             "with it.");
    readRhoGrid(in, g.grid, g.weights, o.RhoGridFile);
    printRhoGrid(g.grid, g.weights);
}

void startOnRhoGrid(double& rho, RhoGridRun& g) {
    // Needs a non-empty grid. The strict comparison keeps the earlier point of a tie: for the grid
    // 1, 2, 4 and rho 3, points 2 and 4 are both 1 away, so rho becomes 2 and the indicator 2.
    std::size_t best = 0;
    for (std::size_t k = 1; k < g.grid.size(); ++k)
        if (std::fabs(g.grid[k] - rho) < std::fabs(g.grid[best] - rho)) best = k;
    g.rhoIndicator = static_cast<unsigned int>(best + 1);
    rho = g.grid[best];
}

std::string rhoGridReport(double attempts, double accepted) {
    std::ostringstream text;
    text << "Rho grid update (type 8): ";
    // Without this test a run with no attempts would report 0 / 0 as its rate.
    if (attempts > 0)
        text << accepted << " of " << attempts << " proposals accepted (rate "
             << accepted / attempts << ")";
    else
        text << "no proposal made";
    return text.str();
}

/*
 * Moves rho one step along a fixed grid, up or down with equal chance inside it and inwards at its
 * ends. The proposal only reads the copy's state; the settle step, told the decision, writes the
 * indicator and rho together so that they keep matching. updateI_rho runs one such move on state
 * passed as plain arguments.
 */
#include <cmath>
#include <vector>

#include "base/error.h"
#include "model/probability.h"
#include "proposals/chain_copy.h"
#include "proposals/move.h"
#include "proposals/rates.h"
#include "proposals/run_context.h"
#include "random/rng.h"

namespace {

void checkRhoGrid(const std::vector<double>& weights, const std::vector<double>& grid) {
    if (grid.size() < 2 || weights.size() != grid.size())
        fail("ERROR: The rho grid update needs at least two grid points and one prior weight "
             "per grid point");
}

}  // namespace

MoveProposal proposeI_rho(const RunContext& r, ChainCopy& c) {
    unsigned int& rhoIndicator = c.state.rhoIndicator;
    double& rho = c.state.rho;
    const std::vector<treeNode*>& nodes = c.state.genealogy.nodes;
    const std::vector<double>& weights = r.rhoGridWeights;
    const std::vector<double>& grid = r.rhoGrid;
    checkRhoGrid(weights, grid);
    const unsigned int count = static_cast<unsigned int>(weights.size());
    const unsigned int from = rhoIndicator;
    // An indicator off the grid cannot match rho either.
    if (from < 1 || from > count || grid[from - 1] != rho) fail("There is a problem in updateI");

    unsigned int to;
    double q;
    // q is the chance of the step back over that of the step made. From point 4 of 4 the step down
    // is certain and its return has chance 0.5, so q = 0.5; with two points both are certain and q
    // = 1.
    if (from == count) {
        to = count - 1;
        q = to == 1 ? 1 : 0.5;
    } else if (from == 1) {
        to = 2;
        q = count == 2 ? 1 : 0.5;
    } else {
        const int m = generateDiscreteUnif(0, 1);
        to = from - 1 + 2 * m;
        // A step from 2 to 1 has chance 0.5 and its return is certain, so q = 2.
        q = (to == 1 || to == count) ? 2 : 1;
    }

    const double rhoNew = grid[to - 1];
    const double rhoOld = grid[from - 1];
    const MarkerLayout layout = getMarkerLayout(r.flankMarkers, r.locations, r.focalPoint);
    double s = 0;
    // The last node has no term; writing i + 1 keeps an empty list from wrapping the unsigned
    // size.
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i)
        s += std::log(probRi(nodes[i], rhoNew, layout)) - std::log(probRi(nodes[i], rhoOld, layout));
    MoveProposal p;
    p.status = MoveStatus::proposed;
    p.logTarget = s + std::log(weights[to - 1]) - std::log(weights[from - 1]);
    p.logReverse = std::log(q);
    // Holds references into the copy, which must therefore outlive the proposal.
    p.settle = [&rhoIndicator, &rho, to, rhoNew](bool accepted) {
        if (!accepted) return;
        rhoIndicator = to;
        rho = rhoNew;
    };
    return p;
}

void updateI_rho(unsigned int& rhoIndicator, const std::vector<double>& weights,
                 const std::vector<double>& grid, double& rho, const std::vector<treeNode*>& nodes,
                 const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                 int focalPoint, double beta) {
    checkRhoGrid(weights, grid);
    RunContext r = markerContext(flankMarkers, locations, focalPoint);
    r.rhoGridWeights = weights;
    r.rhoGrid = grid;
    double theta = 0;
    LentCopy lent(nodes, theta, rho);
    lent.copy.state.rhoIndicator = rhoIndicator;
    stepMove(beta, [&] { return proposeI_rho(r, lent.copy); });
    rhoIndicator = lent.copy.state.rhoIndicator;
}

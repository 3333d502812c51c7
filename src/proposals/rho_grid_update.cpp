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

MoveProposal proposeI_rho(unsigned int& rhoIndicator, const std::vector<double>& weights,
                          const std::vector<double>& grid, double& rho,
                          const std::vector<treeNode*>& nodes,
                          const std::vector<int>& flankMarkers,
                          const std::vector<double>& locations, int focalPoint) {
    checkRhoGrid(weights, grid);
    const unsigned int count = static_cast<unsigned int>(weights.size());
    const unsigned int from = rhoIndicator;
    // An indicator off the grid cannot match rho either.
    if (from < 1 || from > count || grid[from - 1] != rho) fail("There is a problem in updateI");

    unsigned int to;
    double q;
    if (from == count) {
        to = count - 1;
        q = to == 1 ? 1 : 0.5;
    } else if (from == 1) {
        to = 2;
        q = count == 2 ? 1 : 0.5;
    } else {
        const int m = generateDiscreteUnif(0, 1);
        to = from - 1 + 2 * m;
        q = (to == 1 || to == count) ? 2 : 1;
    }

    const double rhoNew = grid[to - 1];
    const double rhoOld = grid[from - 1];
    const MarkerLayout layout = getMarkerLayout(flankMarkers, locations, focalPoint);
    double s = 0;
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i)
        s += std::log(probRi(nodes[i], rhoNew, layout)) - std::log(probRi(nodes[i], rhoOld, layout));
    MoveProposal p;
    p.status = MoveStatus::proposed;
    p.logTarget = s + std::log(weights[to - 1]) - std::log(weights[from - 1]);
    p.logReverse = std::log(q);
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
    stepMove(beta, [&] {
        return proposeI_rho(rhoIndicator, weights, grid, rho, nodes, flankMarkers, locations,
                            focalPoint);
    });
}

// The entry of the table of update types.
MoveProposal proposeI_rho(const RunContext& r, ChainCopy& c) {
    CopyState& x = c.state;
    return proposeI_rho(x.rhoIndicator, r.rhoGridWeights, r.rhoGrid, x.rho, x.genealogy.nodes,
                        r.flankMarkers, r.locations, r.focalPoint);
}

// Set-up of a run: every input read and checked, and what was read
// reported, before any output exists; then the fixed parts of the run and
// the cold copy's start made from it.
#pragma once

#include <string>
#include <vector>

#include "driver/genotype_setup.h"
#include "driver/options.h"
#include "driver/rho_grid_setup.h"
#include "model/probability.h"
#include "proposals/chain_copy.h"
#include "proposals/run_context.h"
#include "tree/node.h"

// What set-up reads and derives.
struct DataKindSetup;

struct RunState {
    // Chosen once from the options, before anything is read.
    const DataKindSetup* data = nullptr;
    std::vector<double> weights;
    std::vector<std::vector<int>> updateTypes;
    int useDictionary = 0;
    std::vector<std::string> haplos;
    GenotypeRun geno;
    AlleleFreqs alleleFreqs;
    HaploFreqs haploFreqs;
    std::vector<double> locations;
    std::vector<int> flankMarkers{0, 0};
    double theta = 0, minTheta = 0, maxTheta = 0;
    double rho = 0;
    double shape = 1.0, scale = 0.1;
    RhoGridRun grid;
};

// Before the generator is seeded: the update table and what it asks of the
// run (a rho grid, heated copies).
void setUpUpdates(const Options& o, RunState& s);
// After: the data, their locations, theta and rho, the flanking markers.
void setUpData(const Options& o, RunState& s);
// The starting genealogy: read from a file and vetted, or built.
TreeOwner startingTree(const Options& o, RunState& s);
// The log posterior of the start must be finite; a term that is not is
// named with its cause.
void checkStartingState(const std::vector<treeNode*>& nodes, const Options& o,
                        const RunState& s);
// The cold copy's moving parts as set-up left them.
void startColdState(const RunState& s, CopyState& cold);
RunContext makeRunContext(const Options& o, RunState& s);

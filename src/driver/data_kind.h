// What differs between haplotype and genotype data, behind one record chosen
// once from the options: how the leaves are read and vetted, whether the
// haplotype list may grow, which outputs and default weights a run takes.
// Which updates run on which kind is the table of update types' to say.
#pragma once

#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/setup.h"
#include "proposals/run_context.h"
#include "tree/node.h"

struct DataKindSetup {
    DataKind kind;
    const char* plural;  // "haplotypes", as messages name the data
    // The code of the reader's default weights table.
    char weightsTable;
    // Whether the run writes the phase outputs.
    bool phaseOutputs;
    // Reads the data file: the leaves' sequences, the frequency tables and
    // whatever else the kind needs.
    void (*readLeaves)(const Options& o, RunState& s);
    // The leaves of a starting tree read from `file` must carry the data.
    void (*checkLeaves)(const std::vector<treeNode*>& nodes, const RunState& s,
                        const std::string& file);
    // Whether accepted phases grow the haplotype list.
    bool (*growsHaploList)(const Options& o);
};

const DataKindSetup& dataKindOf(const Options& o);

// The update types of the sampler, one row each: the driver's dispatch, the
// weights reader's check of codes, the acceptance table, the tests and R all
// read this table. A move takes the run's fixed parts and one copy; a new
// move is its own file and one row.
#pragma once

#include <vector>

#include "proposals/chain_copy.h"
#include "proposals/move.h"
#include "proposals/run_context.h"

enum class Reported {
    always,      // a row of the acceptance table for the data kinds it runs on
    whenListed,  // only when the weights list it
    apart        // reported on its own, never in the table
};

struct UpdateType {
    int code;
    const char* name;  // as the acceptance table names it
    bool haplotypes, genotypes;  // the data kinds it runs on; elsewhere skipped unseen
    Reported reported;
    // A single move, which the driver decides.
    MoveProposal (*propose)(const RunContext&, ChainCopy&);
    // A composite move, which decides each of its parts and returns how many
    // it accepted.
    int (*sweep)(const RunContext&, ChainCopy&) = nullptr;
    // Whether the move exists in this run; where it does not, an attempt is
    // counted and nothing drawn. Null: always.
    bool (*exists)(const RunContext&) = nullptr;

    bool runsOn(DataKind kind) const { return kind == DataKind::genotype ? genotypes : haplotypes; }
};

// The rho grid update, whose tallies a run hands back apart from the table.
constexpr int kRhoGridUpdate = 8;

// By code, from 1 with no gap.
const std::vector<UpdateType>& updateTypeTable();
// Null for a code no update has.
const UpdateType* findUpdateType(int code);

// The codes the acceptance table reports for these data, in order.
std::vector<int> reportedCodes(DataKind kind, bool listsDictionary);

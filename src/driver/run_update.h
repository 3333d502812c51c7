// The one step of every move: the move proposes, this decides, settles and
// counts.
#pragma once

#include "proposals/chain_copy.h"
#include "proposals/run_context.h"
#include "proposals/update_types.h"

// One attempt of one update on one copy at its inverse temperature, counted
// in the copy's tallies.
void runUpdate(const UpdateType& type, const RunContext& context, ChainCopy& copy);

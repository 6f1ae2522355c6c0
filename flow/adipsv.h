#pragma once
// The head solver: iterative alternating-direction implicit procedure for one
// flow time step, with the cumulative hydraulic budget.

#include "deck/streams.h"
#include "model/state.h"

namespace plumex {

// Throws StopRun after the final head report when ITMAX is reached.
void ADIPSV(State& st, Io& io);

}  // namespace plumex

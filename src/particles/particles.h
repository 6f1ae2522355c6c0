#pragma once
// The particle swarm of the method of characteristics: generation and the
// particle moves of one flow time step.

#include "io/streams.h"
#include "model/state.h"

namespace plumex {

// Places the particle swarm (initial call, or a regeneration when REGEN > 98).
void GENPT(State& st, Streams& io);
// Performs the NMOV particle moves of the current flow time step.
void PTRACK(State& st, Streams& io);

}  // namespace plumex

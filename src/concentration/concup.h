#pragma once
// The concentration update after a particle move, with the chemical budget.

#include "io/streams.h"
#include "model/state.h"

namespace plumex {

class Workers;

// Turns the particle swarm of the last move back into cell concentrations:
// dispersion, sources and sinks, decay and sorption, the changes handed back
// to the particles (on the run's threads; none: the caller alone), the
// chemical budget, and a regeneration of the swarm when too many cells are
// empty.
void CONCUP(State& st, Streams& io, Workers* workers = nullptr);

}  // namespace plumex

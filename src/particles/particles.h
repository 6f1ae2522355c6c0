#pragma once
// The particle swarm of the method of characteristics: its generation, and the
// particle moves of a flow time step, one move at a time (the driver runs the
// moves of a step and what follows each of them).

#include "io/streams.h"
#include "model/state.h"
#include "particles/particle_steps.h"

namespace plumex {

class Workers;

// Places the particle swarm (initial call, or a regeneration when REGEN > 98).
void GENPT(State& st, Streams& io);

// What the particle moves of one flow time step share: the constants of its
// moves, fixed while the particles move, and the storage of the parallel phase.
struct StepMoves {
  particles::MoveFactors factors;
  particles::MoveWork work;
};

// The start of a flow time step's particle moves: the line with their number
// NMOV, the caution when the decay half-life is shorter than a move, the
// transport clock SUMTCH set back to the start of the flow step, and the
// constants of the moves.
StepMoves begin_particle_moves(State& st, Streams& io);

// Particle move IMOV (set by the caller): every particle displaced by the
// retarded seepage velocity, reflected off the faces of inactive cells,
// decayed and counted in its new cell, the changes of cell handled (a full
// table regenerates the swarm and restarts the move), the table compacted,
// SUMTCH advanced by TIMV, and the line with NP and IMOV. The particles are
// displaced on the run's threads (none: the caller alone).
void PTRACK(State& st, Streams& io, StepMoves& moves, Workers* workers = nullptr);

}  // namespace plumex

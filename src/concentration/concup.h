#pragma once
// The concentration update after a particle move, with the chemical budget.

#include <memory>

#include "io/streams.h"
#include "model/state.h"

namespace plumex {

class Workers;

// What the moves of one flow step share in the concentration update: each
// cell's inflow and outflow rates, the divisors of its thickness, porosity and
// retardation, the decayed source concentration, the decay of source water
// entering during a move, the budget's terms of solute brought in, and the
// working grids. Formed at the first update after begin_step (or after it is
// made); formed again when the move length or any other scalar it was formed
// from differs. The rates and maps behind it (heads, leakance, wells,
// recharge, source concentrations, thickness) are taken as fixed until the
// next begin_step: the caller begins a step before the moves of every flow
// step.
class ConcentrationStep {
 public:
  ConcentrationStep();
  ~ConcentrationStep();
  // A copy starts with nothing formed.
  ConcentrationStep(const ConcentrationStep&);
  ConcentrationStep& operator=(const ConcentrationStep&);

  // A new flow step begins: the next update forms everything again (the
  // storage is kept).
  void begin_step();

  struct Terms;

 private:
  friend Terms& step_terms(ConcentrationStep&);
  std::unique_ptr<Terms> terms_;
};

// Turns the particle swarm of the last move back into cell concentrations:
// dispersion, sources and sinks, decay and sorption, the changes handed back
// to the particles (on the run's threads; none: the caller alone), the
// chemical budget, and a regeneration of the swarm when too many cells are
// empty. `step` holds what the moves of the current flow step share.
void CONCUP(State& st, Streams& io, Workers* workers, ConcentrationStep& step);

// One update on its own: what it shares with other moves is formed for it alone.
void CONCUP(State& st, Streams& io, Workers* workers = nullptr);

}  // namespace plumex

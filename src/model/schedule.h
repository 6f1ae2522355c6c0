#pragma once
// When things happen in a run: the flow regime the storage coefficient gives,
// whether heads are solved in a step, and which prints and observation records
// are due. Each decision is made here once; the driver, the reports and the
// outputs for other tools ask these predicates rather than test the counters.

#include "model/state.h"

namespace plumex {

// Steady-state flow: no storage (S = 0). Heads and velocities are solved in
// the first step of the run and after a redefinition, and stay in force.
inline bool is_steady_flow(const State& st) { return st.S == 0.0; }

// Transient flow as the hydrograph table names it: a positive storage
// coefficient.
inline bool is_transient_flow(const State& st) { return st.S > 0.0; }

// Heads are solved in a step when storage makes the flow change with time,
// when the period redefined its parameters, or in the very first step.
inline bool flow_is_solved(const State& st) {
  return !is_steady_flow(st) || st.IREDEF != 0 || (st.N == 1 && st.KPER == 1);
}

// The observation wells are recorded once a flow time step, after its moves,
// whenever the heads change with time (S not zero)...
inline bool records_observations_each_step(const State& st) { return st.NUMOBS > 0 && !is_steady_flow(st); }

// ...and once a particle move, in the transport time, when the flow is not
// transient (S <= 0). A negative storage coefficient, which no aquifer has
// but a deck may give, is recorded both ways into the same slots, as it
// always has been.
inline bool records_observations_each_move(const State& st) { return st.NUMOBS > 0 && !is_transient_flow(st); }

// The record slot of a step or move number: its remainder by the slot count,
// 0 taken as the last slot.
inline int32_t record_slot(int32_t count) {
  const int32_t k = count % kObsSlots;
  return k == 0 ? kObsSlots : k;
}

// A full-print step: NPNT > 0 and N a multiple of it.
inline bool is_full_print_step(const State& st) { return st.NPNT > 0 && st.N % st.NPNT == 0; }

// The heads are printed after a solve at a full-print step, at the period's
// last step by the table, and at the step that ends the period (ilast = 1).
inline bool head_print_due(const State& st, int32_t ilast) {
  return is_full_print_step(st) || st.N == st.NTIM || ilast == 1;
}

// The concentrations are printed at the end of the same steps and of every
// step that fills the transient observation buffer (a multiple of the slot
// count).
inline bool conc_print_due(const State& st, int32_t ilast) {
  return head_print_due(st, ilast) || st.N % kObsSlots == 0;
}

// Between the moves of a step the concentrations are printed every NPNTMV
// moves; the last move's prints are the step's.
inline bool move_print_due(const State& st) { return st.NPNTMV != 0 && st.IMOV % st.NPNTMV == 0; }

}  // namespace plumex

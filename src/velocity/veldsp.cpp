#include "velocity/veldsp.h"

#include "velocity/veldsp_steps.h"

namespace plumex {

namespace {

// Print and punch options: 0 never, 1 in the first flow time step of each
// pumping period, 2 in every step; any other value never.
bool option_due(int32_t option, const State& st) { return option == 2 || (option == 1 && st.N == 1); }

// The limiting criterion as the report names it, for the results files.
int32_t move_limit_code(const State& st, const veldsp::VelocityPass& vp) {
  if (st.NMOV == 1) return kLimitOneMove;
  switch (vp.limit) {
    case veldsp::Limit::CellDistance: return kLimitCellDistance;
    case veldsp::Limit::MaxInjection: return kLimitMaxInjection;
    case veldsp::Limit::Dispersion: return kLimitDispersion;
  }
  return kLimitNone;
}

}  // namespace

// Once per head solution: velocities, the move length and count of the
// particle moves, and the dispersion coefficients of the flow time step.
void VELDSP(State& st, Streams& io) {
  using namespace veldsp;
  VelocityPass vp;
  vp.TMV = starting_injection_limit(st);

  sweep_nodes(st, vp);
  if (option_due(st.NPNTVL, st)) print_velocities(st, io);
  if (option_due(st.NPNCHV, st)) punch_velocities(st, io, vp);

  apply_stability_criteria(st, io, vp);
  if (st.BETA != 0.0f) {
    compute_dispersion_coefficients(st);
    drop_cross_terms_near_inactive_cells(st);
    apply_dispersion_criterion(st, io, vp);
    weight_by_boundary_thickness(st);
  }
  print_limiting_criterion(st, io, vp);
  st.LIMCRT = move_limit_code(st, vp);
  if (option_due(st.NPNTD, st)) print_dispersion_coefficients(st, io);
}

}  // namespace plumex

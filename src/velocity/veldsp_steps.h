#pragma once
// The steps of the velocity pass, in the files that hold them:
//   veldsp.cpp          the order of the pass and when prints and punches are due
//   velocity_field.cpp  node sweep: node and boundary velocities, maxima, the
//                       maximum-injection limit; the velocity printout
//   punch.cpp           the velocity punch file
//   stability.cpp       cell-distance and injection criteria, the dispersion
//                       criterion, the move count and the limiting-criterion message
//   dispersion.cpp      dispersion-equation coefficients and their printout
// Private to the velocity pass: nothing outside velocity/*.cpp includes it.

#include <cstdint>

#include "io/streams.h"
#include "model/state.h"
#include "model/text.h"

namespace plumex::veldsp {

// Which criterion fixed the move length of this flow time step.
enum class Limit { CellDistance, MaxInjection, Dispersion };

// Working storage of one call of the pass.
struct VelocityPass {
  // Largest absolute node velocities, for the punch header.
  float VXMAX = 1.0e-10f;
  float VYMAX = 1.0e-10f;
  // Largest absolute boundary velocities and the node where each was found;
  // divided by RF for the solute once the fluid values are printed.
  float VXBMAX = 1.0e-10f;
  float VYBMAX = 1.0e-10f;
  int32_t ix_vxb = 0, iy_vxb = 0;
  int32_t ix_vyb = 0, iy_vyb = 0;
  // Maximum-injection time limit and the source node that set it.
  float TMV = 0.0f;
  int32_t ix_tmv = 0, iy_tmv = 0;
  bool y_limits = false;  // TY < TX: the Y velocity constrains the cell distance
  Limit limit = Limit::CellDistance;
};

// The largest NTIMV or NTIMD: one less than the largest 32-bit integer, so
// that the move count NTIMV + 1 always fits.
inline constexpr int32_t kMostWholeMoves = 2147483646;

// The most particle moves one flow time step may take: the widest count the
// report's move lines print. A deck asking for more (a tiny CELDIS, a source
// or a dispersivity far out of scale for the step length) is refused rather
// than run for hours or days.
inline constexpr int32_t kMostMovesPerStep = 99999;

// ---- node sweep (velocity_field.cpp) ----------------------------------------
// Clears the dispersion coefficients, computes VX, VY, VXB, VYB at every node of
// nonzero thickness, the maxima over the subgrid widened by one node, and the
// maximum-injection limit TMV (which must hold its starting value).
void sweep_nodes(State& st, VelocityPass& vp);
// QNODE: the net rate of water leaving the aquifer at a node per unit area
// (ft/s), positive for withdrawal, negative at a source.
double net_node_outflow(const State& st, int32_t ix, int32_t iy);
void print_velocities(const State& st, Streams& io);

// ---- punch file (punch.cpp) ---------------------------------------------------
void punch_velocities(const State& st, Streams& io, const VelocityPass& vp);

// ---- stability (stability.cpp) -------------------------------------------------
// TMV before the sweep: TIM(N) x 100000, the limit when no source limits.
// Throws InputError when the step is too short or too long for it to be held
// in 4 bytes.
float starting_injection_limit(const State& st);
// Cell-distance and injection criteria: TIMV, NMOV, and their lines.
void apply_stability_criteria(State& st, Streams& io, VelocityPass& vp);
// The explicit-dispersion criterion on the unweighted coefficients.
void apply_dispersion_criterion(State& st, Streams& io, VelocityPass& vp);
void print_limiting_criterion(const State& st, Streams& io, const VelocityPass& vp);
// TIM(N) / limit truncated toward zero, formed in extended precision and held
// within 0..kMostWholeMoves (a zero-length step over a zero limit gives 0).
int32_t whole_moves(double tim, float limit);

// ---- dispersion coefficients (dispersion.cpp) ----------------------------------
// Coefficients XX, YY, XY, YX from the boundary velocities, without thickness.
void compute_dispersion_coefficients(State& st);
// Cross terms next to an inactive cell are dropped.
void drop_cross_terms_near_inactive_cells(State& st);
// Multiplies by the harmonic-mean thickness of each boundary.
void weight_by_boundary_thickness(State& st);
void print_dispersion_coefficients(const State& st, Streams& io);

}  // namespace plumex::veldsp

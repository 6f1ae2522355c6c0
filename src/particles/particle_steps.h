#pragma once
// The pieces of the particle subsystem that GENPT and PTRACK share, and that
// the tests drive one at a time: the pattern of a cell, the velocity at a
// particle, one particle step with its cell change, the refill of vacated
// slots, and one whole move.

#include <cstdint>
#include <span>
#include <vector>

#include "io/streams.h"
#include "model/state.h"

namespace plumex {
class Workers;
}

namespace plumex::particles {

// ---- indexing that never leaves the arrays -----------------------------------

// A grid value, or zero for a node outside the allocated grid: such a node is
// inactive and has no velocity.
template <class T>
T grid_or_zero(const Grid<T>& g, int32_t ix, int32_t iy) {
  if (ix < 1 || iy < 1 || ix > g.nx() || iy > g.ny()) return T{};
  return g(ix, iy);
}

// INT of a 4-byte coordinate (truncation toward zero). A coordinate that is not
// a number gives 0 and a huge one is clamped, so the node it names is simply
// outside the grid.
inline int32_t truncate_coordinate(float v) {
  constexpr float kFar = 1.0e9f;  // far outside any grid, still an int32_t
  if (v >= -kFar && v <= kFar) return static_cast<int32_t>(v);
  if (v > kFar) return static_cast<int32_t>(kFar);
  if (v < -kFar) return -static_cast<int32_t>(kFar);
  return 0;  // not a number
}

// The nearest node of a coordinate, INT(V + 0.5) in 4-byte arithmetic.
inline int32_t nearest_node(float v) { return truncate_coordinate(v + 0.5f); }

// True when subgrid cell (is, js) lies inside the subgrid and its arrays.
bool in_subgrid(const State& st, int32_t is, int32_t js);

// Particle slots the table can hold: NPMAX, bounded by the table's extent.
int32_t particle_capacity(const State& st);

// Where a table too small for the swarm is refused: NPMAX on its card.
InputPlace npmax_place(const State& st);

// ---- the pattern of particles in a cell --------------------------------------

struct Pattern {
  float SX = 0.3f;              // corner offset (cell units)
  float SY = 0.33333334f;       // axis offset (cell units)
  bool one_dimensional = false;  // NX = 3 or NY = 3: particles on the cell diagonal
  int32_t NPTPND = 0;
};

// The offsets for the model's NPTPND and grid size.
Pattern pattern_for(const State& st);

// The pieces of a cell's pattern, in the order GENPT places them: the corner
// positions (four, or the two on the diagonal in the one-dimensional
// arrangement), each holding one particle or, with sixteen per node, a small
// lattice of its own; then the centre particle and the four axis particles
// where the pattern has them. Every check of the swarm against the table
// counts from these; the pattern test places every pattern through GENPT and
// counts what it put down against them, so the two cannot drift apart.
int32_t corner_positions(const Pattern& p);
int32_t particles_per_corner(const Pattern& p);
bool has_centre_particle(const Pattern& p);
bool has_axis_particles(const Pattern& p);

// Particles one active cell receives with this pattern.
int32_t particles_per_cell(const Pattern& p);

// Offset from the node of position code `code` (DX, DY in cell units); false
// when the code has no place in the pattern's table (codes 1..9, or 1..16 for
// sixteen particles per node).
bool code_offset(const Pattern& p, int32_t code, float& dx, float& dy);

// ---- concentrations of a regenerated gradient cell ---------------------------

// One particle of a gradient cell during the mean adjustment: its
// concentration and the rooms above (UP >= 0) and below (DN <= 0) it.
struct GradientParticle {
  float C = 0.0f;
  float UP = 0.0f;
  float DN = 0.0f;
};

// First stage: shift the particles towards the cell concentration C0 with the
// factor F. Returns true when the mean already equals C0 (cell finished).
bool shift_toward_cell_mean(float C0, bool harmonic, std::span<GradientParticle> p);
// The whole adjustment: the shift, then the rescale to the exact mean with
// the band test. Returns false when a particle falls outside C0 +- W; the
// caller then gives the cell uniform particles.
bool adjust_to_cell_mean(float C0, bool harmonic, std::span<GradientParticle> p);

// ---- velocity at a particle ---------------------------------------------------

struct ParticleVelocity {
  float VXP = 0.0f;
  float VYP = 0.0f;
  bool located = true;  // false when no quadrant was found (a coordinate not a number)
};

// Seepage velocity (ft/s) at (X, Y), Y positive, interpolated from the node and
// cell-boundary velocities with the corrections next to wells, strongly leaky
// nodes and inactive nodes. Reads the state only.
ParticleVelocity velocity_at_particle(const State& st, float X, float Y);

// ---- one particle move ----------------------------------------------------------

// Constants of one PTRACK call, and the views of the grids the moves read
// (all fixed while the particles move).
struct MoveFactors {
  float FCTX = 0.0f;  // cells per move per ft/s in X, retarded
  float FCTY = 0.0f;
  double EXPF = 1.0;  // decay over a move
  double EXPH = 1.0;  // decay over half a move
  Pattern pattern;
  std::vector<uint8_t> classes;  // the class of every node (NodeView::classes)
  int32_t nmx = 0, nmy = 0;    // the subgrid, bounded by its arrays
};
MoveFactors move_factors(const State& st);

enum class StepOutcome { Done, TableFull };

// What the particle step hands to the cell-change handling.
struct CellChange {
  int32_t IP = 0;
  int32_t IXN = 0, IYN = 0;      // old node
  int32_t IXS = 0, IYS = 0;      // old subgrid cell
  float XNEW = 0.0f, YNEW = 0.0f;
  int32_t IXNEW = 0, IYNEW = 0;  // new node
  int32_t IXSN = 0, IYSN = 0;    // new subgrid cell
  bool home = false;             // the particle carried its home flag
  bool leaving = false;          // the particle leaves the subgrid
};

// One particle step for slot ip: displacement, reflection, decay, counting and
// cell change. TableFull means a replacement was needed with the table full:
// the move must be restarted after a regeneration.
StepOutcome particle_step(State& st, Streams& io, const MoveFactors& f, int32_t ip);

// The handling of a particle that has changed cell: replacements in source,
// inflow-edge and sink cells, removal at sinks and subgrid edges.
StepOutcome handle_cell_change(State& st, const MoveFactors& f, const CellChange& m);

// Empties slot ip and lists it in IVAC; with count changes the sink cell
// (IXSN, IYSN) loses one share at its own concentration.
void remove_particle(State& st, int32_t ip, bool count_changes, int32_t ixsn, int32_t iysn);

// Moves the particles created during the move (slots NP+1..NPTM) into the
// vacated slots listed in IVAC; NPTM becomes the highest slot in use.
void compact_particle_table(State& st);

// Regenerations allowed within one move before the run is stopped.
inline constexpr int32_t kMaxRegenerationsPerMove = 10;


// Storage of the parallel phase, kept from move to move.
struct MoveWork {
  struct Note {
    int32_t what = 0;     // kWarn, kCount, kChange
    int32_t a = 0, b = 0; // the node of a warning, or the new cell counted
  };
  // kCountAt: counted in the cell at index a of the cell sums' storage, with
  // the concentration whose bits b holds (a particle with nothing else to
  // do, whose slot the commit then need not read again).
  static constexpr int32_t kWarn = 1, kCount = 2, kChange = 4, kCountAt = 8;
  std::vector<Note> notes;                      // by slot
  std::vector<std::vector<CellChange>> changes; // by task, in slot order
};

// One move without its report line: every particle stepped (restarted after
// each regeneration), the compaction, SUMTCH and NP brought up to date. With
// several threads the particles are displaced in parallel and their
// bookkeeping (cell sums, replacements, removals, warnings) is then done in
// slot order, so the result is the one of the serial move.
void move_particles(State& st, Streams& io, const MoveFactors& f, MoveWork& work, Workers* workers = nullptr);
void move_particles(State& st, Streams& io, const MoveFactors& f);

}  // namespace plumex::particles

// How the excess of an injection well without dispersion grows as the source
// node keeps sending out particles: the set field of the small case worked by
// hand (tests/concentration/test_injection_without_dispersion.cpp) on a longer
// model, run with the program's own particle generation, moves, concentration
// update and chemical budget.
//
// A 24 x 5 grid, interior nodes 2..23 by 2..4 active; the transport subgrid
// nodes 3..22 by 2..4, 20 cells along the rows, whose west edge takes in clean
// water and so keeps its border cells supplied with clean particles, and whose
// east edge lets the water and its solute out. The well, 1 cfs at 2048, at node
// (5,3), the third cell of the subgrid's middle row. For 4 and 9 particles a
// cell and moves of 0.5 and 0.4 of a cell, the table gives after 28 moves and
// more: the particles a cell of the well's row behind the front, the well
// cell's concentration, the mean of the downstream cells behind the front, the
// mixing-cell value (the injected water mixed with the water passing a cell,
// 2048 k / (u + k), k = 1/256 the part of a cell's water injected a move, u the
// part passing) and the chemical balance error as the report gives it.
//
//   build/injection_density        prints the table; exit 1 when a run fails

#include <cmath>
#include <cstdio>
#include <exception>
#include <initializer_list>

#include "concentration/concup.h"
#include "particles/particles.h"
#include "report/balances.h"
#include "support/injection_model.h"
#include "support/testing.h"

namespace plumex {
namespace {

constexpr int32_t kWellIx = 5, kWellIy = 3;
constexpr int32_t kLastMove = 224;
constexpr int32_t kCheckpoints[] = {28, 56, 112, 224};

struct Row {
  int32_t moves = 0;
  int32_t cells = 0;          // cells of the well row behind the front
  double particles = 0.0;     // their particles a cell
  double well = 0.0;          // the well cell's concentration
  double downstream = 0.0;    // the mean concentration of those cells
  double error = 0.0;         // the chemical balance error (%)
};

// The cells of the well's row wholly behind the front of the injected water,
// which leaves the well cell's downstream face and travels u of a cell a move;
// the subgrid's last cell, where the water leaves, is left out.
Row measure(const State& st, int32_t moves, float u) {
  Row r;
  r.moves = moves;
  const double front = kWellIx + 0.5 + static_cast<double>(u) * moves;
  double count = 0.0, conc = 0.0;
  for (int32_t ix = kWellIx + 1; ix < st.IXL && ix + 0.5 <= front - 1.0; ++ix) {
    count += testing::particles_at(st, ix, kWellIy);
    conc += st.CONC(ix - st.IXF + 1, kWellIy - st.IYF + 1);
    ++r.cells;
  }
  if (r.cells > 0) {
    r.particles = count / r.cells;
    r.downstream = conc / r.cells;
  }
  r.well = st.CONC(kWellIx - st.IXF + 1, kWellIy - st.IYF + 1);
  r.error = chemical_balance(st).ERR1;
  return r;
}

bool finite(const Row& r) { return std::isfinite(r.particles + r.well + r.downstream + r.error); }

// One model run through kLastMove moves; false (with a message) when the
// particle table had to be regenerated or a figure is not a number.
bool run_case(int32_t nptpnd, float u) {
  testing::InjectionModel m;
  m.NX = 24, m.NY = 5, m.NPTPND = nptpnd, m.NPMAX = 20000;
  m.sub = {3, 2, 22, 4};
  m.velocity = u;
  m.well_ix = kWellIx, m.well_iy = kWellIy;
  m.moves = kLastMove;
  State st = testing::injection_model(m);
  Streams io = testing::memory_io();
  GENPT(st, io);
  StepMoves moves = begin_particle_moves(st, io);
  const double k = 1.0 / 256.0;
  const double mixing = 2048.0 * k / (static_cast<double>(u) + k);
  int32_t next = 0;
  for (int32_t imov = 1; imov <= kLastMove; ++imov) {
    st.IMOV = imov;
    PTRACK(st, io, moves);
    CONCUP(st, io);
    if (st.REGEN > 98.0) {
      std::fprintf(stderr, "injection_density: the swarm was regenerated in move %d (%d particles a cell, %.1f of a cell a move)\n",
                   imov, nptpnd, static_cast<double>(u));
      return false;
    }
    if (imov != kCheckpoints[next]) continue;
    const Row r = measure(st, imov, u);
    if (!finite(r) || r.cells == 0) {
      std::fprintf(stderr, "injection_density: no finite figures after move %d (%d particles a cell, %.1f of a cell a move)\n",
                   imov, nptpnd, static_cast<double>(u));
      return false;
    }
    std::printf("%9d %7.1f %6d %9d %12.2f %9.2f %11.2f %12.2f %11.2f\n", nptpnd, static_cast<double>(u), r.moves,
                r.cells, r.particles, r.well, r.downstream, mixing, r.error);
    ++next;
  }
  return true;
}

}  // namespace
}  // namespace plumex

int main() {
  std::printf("particles  move    moves  cells     particles  well     downstream  mixing-cell  balance\n");
  std::printf("a cell     (cell)         behind    a cell     cell     cells       value        error (%%)\n");
  bool ok = true;
  try {
    for (int32_t nptpnd : {4, 9})
      for (float u : {0.5f, 0.4f}) ok = plumex::run_case(nptpnd, u) && ok;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "injection_density: %s\n", e.what());
    return 1;
  }
  return ok ? 0 : 1;
}

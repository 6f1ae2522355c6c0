// A source node keeps its cell supplied by leaving a replacement behind every
// departing particle that still carries its home flag, at the departing
// particle's pattern position. In one dimension with NPTPND = 4 (two particles
// a cell, at -0.25 and +0.25 of a cell along the row) the source therefore
// emits about four particles per cell length into the flow, twice the initial
// swarm's density: the step from four particles a cell to two travels with the
// water. (The chemical balance of a dispersing front depends on it; see the
// refinement study in VERIFICATION.md.)
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/testing.h"

namespace plumex {
namespace {

// One active row (NY = 3) of 1.25-ft cells: the source node 2 and the sink
// node 138 held near 104 and 100 ft by a leakance of 0.8/s (codes 2 and 3),
// source water at 10000, dispersivity 10 ft; three steady steps of 0.004 years.
std::string column_deck() {
  const int nx = 139, sink = 138;
  std::ostringstream d;
  d << "ONE-DIMENSIONAL COLUMN OF 1.25-FT CELLS, TWO PARTICLES A CELL\n";
  d << "10 1 " << nx << " 3 2000 0 5 0 400 0 4 2 0 0 0 0 0 0\n";
  d << "0.04 1e-9 0.25 10 0 1 1 1.25 1.25 0.1 0.5 1\n";
  d << "0 0.01\n0 10\n0 0\n";
  d << "1 1\n" << nx << "*0\n0 2 " << sink - 3 << "*0 3 0\n" << nx << "*0\n";
  d << "2 0.8 10000 0 0\n3 0.8 0 0 0\n";
  d << "1 1\n" << nx << "*0\n0 104 " << nx - 3 << "*100 0\n" << nx << "*0\n";
  d << "0 0\n";
  return d.str();
}

TEST(SourceParticleDensity, OneDimensionalSourceEmitsTwiceTheInitialDensity) {
  State st;
  Streams io = testing::memory_io(column_deck());
  io.deck.set_free_form(true);
  RunLimits three_steps;
  three_steps.steps = 3;
  run_simulation(st, io, three_steps);
  testing::expect_no_nan(io.report);

  // Particles per cell along the row, counted from their positions.
  std::vector<int> count(static_cast<std::size_t>(st.NX + 2), 0);
  for (int32_t ip = 1; ip <= st.NP; ++ip) {
    const Particle& p = st.PTAB(ip);
    if (p.X == 0.0f) continue;
    const int ix = static_cast<int>(std::fabs(p.X) + 0.5f);
    ASSERT_GE(ix, 1);
    ASSERT_LE(ix, st.NX);
    ++count[static_cast<std::size_t>(ix)];
  }
  // The water has travelled v t = 9.41E-5 ft/s x 3 x 126230 s = 35.6 ft,
  // 28.5 cells, from the source's downstream face (node 2.5).
  // The run's own seepage velocity half-way along the row and its elapsed
  // time give that distance in cells; the node ranges below rest on it.
  ASSERT_NEAR(st.VX(70, 2), 9.41e-5, 0.01e-5);
  const double travelled = st.VX(70, 2) * st.TIME / st.XDEL;
  ASSERT_NEAR(travelled, 28.5, 0.1);
  // Behind the step (nodes 3 to 28): the source's particles, four a cell on
  // the average (single cells hold 3 to 5 as the two emission chains beat).
  double behind = 0.0;
  for (int ix = 3; ix <= 28; ++ix) behind += count[static_cast<std::size_t>(ix)];
  behind /= 26.0;
  EXPECT_NEAR(behind, 4.0, 0.25);
  // Ahead of it (nodes 33 to 137): the initial swarm, exactly two a cell.
  for (int ix = 33; ix <= 137; ++ix) EXPECT_EQ(count[static_cast<std::size_t>(ix)], 2) << "node " << ix;
}

}  // namespace
}  // namespace plumex

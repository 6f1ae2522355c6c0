// An injection well in uniform flow without dispersion, two particle moves
// worked by hand from the method's own rules: generation, the move, the
// replacements a source node leaves behind, the cell means and the well's
// source term, the hand-back, and the chemical budget. The rules alone put
// more solute into the aquifer than the well injects: the particles that
// leave the well cell carry its concentration, and the source node sends out
// twice as many of them as an ordinary cell sends with the same water, while a
// cell's concentration is the plain mean of its particles, whatever water each
// stands for.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "concentration/concup.h"
#include "driver/driver.h"
#include "particles/particles.h"
#include "report/reports.h"
#include "support/injection_model.h"
#include "support/testing.h"

namespace plumex {
namespace {

// The small case: a 7 x 5 grid, interior nodes 2..6 by 2..4 active, the whole
// grid the transport subgrid; 64-ft cells 16 ft thick, porosity 0.25, moves of
// 64 s and a seepage velocity of 0.5 ft/s along the rows: half a cell a move.
// Four particles a cell, at +-0.25 of a cell from the node. The well at node
// (3,3) injects 1 cfs of water at 2048. A cell holds 16 x 0.25 x 4096 = 16384
// cu ft of water.
State injection_model() {
  testing::InjectionModel m;
  m.NX = 7, m.NY = 5, m.NPTPND = 4, m.NPMAX = 200;
  m.velocity = 0.5f;
  m.well_ix = 3, m.well_iy = 3;
  m.moves = 2;
  return testing::injection_model(m);
}

using testing::particles_at;

// Hand derivation (W = the well cell (3,3), E = the cell downstream (4,3),
// U = the cell upstream (2,3); a particle at x = IX - 0.25 is "left", at
// IX + 0.25 "right"; codes 1, 2 are the left pair, 3, 4 the right pair).
//
// Move 1. Every left particle moves to the right place of its own cell; every
// right particle moves 0.5 on into the left place of the next cell. The right
// pair of W (codes 3, 4) leaves with its home flag, so the source node
// re-creates it at its pattern place with W's concentration, 0, uncounted.
// W counts its own left pair and U's right pair: 4 particles, sum 0. The
// well's term (the time-centred concentration is 0): DELC = |QW| x 2048 x G =
// (1/4096) x 2048 x (64 / 16 / 0.25) = 8, so W = 8, and all six particles now
// at node 3 (2 arrived from U at x = 2.75; W's left pair, still at home, and
// the right pair's 2 replacements at x = 3.25) take 8. E counts its left pair and W's right pair,
// all at 0. Budget: mass pumped in 2048 x 1 x 64 = 131072; mass dissolved
// 16 x 8 x 0.25 x 4096 = 131072; the balance is exact.
//
// Move 2. W's two arrivals (8) move to x = 3.25 and stay; the four at 3.25
// (8) move to 3.75, into E, and, carrying their home flag, each leaves a
// replacement at its pattern place (codes 1, 2 at x = 2.75, codes 3, 4 at
// 3.25) with C = 8, uncounted; U's last pair (0) enters at 2.75. W counts
// 2 x 8 + 2 x 0: mean 4, old 8, time-centred 6; DELC = (2048 - 6) / 256 =
// 7.9765625, W = 11.9765625. E counts its two particles from W's first move
// (0) and the four from W (8): mean 32 / 6 = 16/3. The water that left W in
// this move is half a cell at 8, which would make E 4: the source sent four
// particles with half a cell of water, E's own two stand for the other half.
// Mass dissolved 16384 x (11.9765625 + 16/3) = 283605.33 against 262144
// pumped in: 21461.3 too much, of which 16384 x (16/3 - 4) = 21845.3 is E's
// and -16384 x 0.0234375 = -384 the injection water's mixing term in W.
// Balance error -21461.3 x 100 / 262144 = -8.1869 %.
TEST(InjectionWithoutDispersion, TwoMovesPutMoreSoluteInThanTheWellInjects) {
  State st = injection_model();
  Streams io = testing::memory_io();
  GENPT(st, io);
  ASSERT_EQ(st.NP, 15 * 4);
  StepMoves moves = begin_particle_moves(st, io);

  st.IMOV = 1;
  PTRACK(st, io, moves);
  EXPECT_EQ(st.NP, 60 + 2);  // W's two replacements
  CONCUP(st, io);
  EXPECT_EQ(st.CONC(3, 3), 8.0f);
  EXPECT_EQ(st.CONC(4, 3), 0.0f);
  EXPECT_EQ(particles_at(st, 3, 3), 6);
  EXPECT_EQ(st.CMPIN, -131072.0f);
  EXPECT_EQ(st.CMDIS, 131072.0f);

  st.IMOV = 2;
  PTRACK(st, io, moves);
  EXPECT_EQ(st.NP, 62 + 4);  // four more replacements in W
  EXPECT_EQ(st.NPCELL(3, 3), 4);
  EXPECT_EQ(st.SUMCP(3, 3), 16.0f);
  EXPECT_EQ(st.NPCELL(4, 3), 6);
  EXPECT_EQ(st.SUMCP(4, 3), 32.0f);
  CONCUP(st, io);
  EXPECT_EQ(st.CONC(3, 3), 11.9765625f);
  EXPECT_EQ(st.CONC(4, 3), 16.0f / 3.0f);
  for (int32_t ix = 2; ix <= 6; ++ix)
    for (int32_t iy = 2; iy <= 4; ++iy) {
      if (iy == 3 && (ix == 3 || ix == 4)) continue;
      EXPECT_EQ(st.CONC(ix, iy), 0.0f) << ix << "," << iy;
    }
  // Node 3 holds W's two particles that stayed, U's two arrivals and the four
  // replacements; node 4 the six it counted.
  EXPECT_EQ(particles_at(st, 3, 3), 8);
  EXPECT_EQ(particles_at(st, 4, 3), 6);

  EXPECT_EQ(st.CMPIN, -262144.0f);
  EXPECT_EQ(st.CMBIN, 0.0f);
  EXPECT_EQ(st.CMBOUT, 0.0f);
  EXPECT_EQ(st.CMPOUT, 0.0f);
  EXPECT_FLOAT_EQ(st.CMDIS, static_cast<float>(16384.0 * (11.9765625 + 16.0 / 3.0)));

  // The report's balance: residual -21461.3 (printed -.21461E+05), error
  // -8.1869 % (printed -.81869E+01).
  st.IPRFLG = 0;
  const std::size_t before = io.report.text().size();
  CONCPR(st, io);
  const std::string report = io.report.text().substr(before);
  EXPECT_NE(report.find("        MASS PUMPED IN         =   .26214E+06"), std::string::npos) << report;
  EXPECT_NE(report.find("        MASS BALANCE RESIDUAL  =  -.21461E+05"), std::string::npos) << report;
  EXPECT_NE(report.find("        ERROR  (AS PERCENT)    =  -.81869E+01"), std::string::npos) << report;
}


// The same two moves in a whole run, with the velocities the head solver and
// the velocity pass make: a 9 x 5 grid of 64-ft cells, 16 ft thick, porosity
// 0.25, K = 0.1 ft/s; columns 2 and 8 held near 108 and 100 ft by a leakance
// of 0.1/s (codes 2 and 3); the transport subgrid nodes 3..7 by 2..4, so that
// clean water enters across its west edge; a well of 0.0016 cfs at 2048 at node
// (4,3), a 1/128 part of the water passing a cell, so that the flow stays
// close to uniform; CELDIS 0.5 and a step of 0.1 years, whose many moves bring
// each move close to half a cell. Any move between 0.375 and 0.625 of a cell
// takes the particles into the same cells as the hand derivation above, so
// with k = QW x TIMV x G, the part of a cell's water injected in one move,
// and D = 2048 k the well's first change:
//   W = D / 2 + k (2048 - 0.75 D), E = 2 D / 3, pumped in 2 x 2048 x Q x TIMV,
//   nothing across the subgrid edges (the edge cells hold no solute), and the
//   balance error -(1/12 - 0.375 k) x 100 %.
std::string small_deck() {
  std::ostringstream d;
  d << "SMALL POINT INJECTION IN UNIFORM FLOW, 4 PARTICLES A CELL, NO DISPERSION\n";
  d << "1 1 -9 5 400 1 10 0 5000 1 4 2 1 0 0 0 0 0\n";
  d << "3 2 7 4\n";
  d << "0.1 1e-09 0.25 0.0 0.0 1.0 1.0 64.0 64.0 0.3 0.5 1.0\n";
  d << "4 3 -0.0016 2048.0\n";
  d << "0 0.1\n0 16.0\n0 0.0\n";
  d << "1 1\n9*0\n";
  for (int row = 0; row < 3; ++row) d << "0 2 5*0 3 0\n";
  d << "9*0\n";
  d << "2 0.1 0.0 0.0 0\n3 0.1 0.0 0.0 0\n";
  d << "1 1.0\n9*0.0\n";
  for (int row = 0; row < 3; ++row) d << "0.0 108.0 6*100.0 0.0\n";
  d << "9*0.0\n";
  d << "0 0.0\n";
  return d.str();
}

TEST(InjectionWithoutDispersion, WholeRunOnASmallDeckGivesTheHandFigures) {
  State st;
  Streams io = testing::memory_io(small_deck());
  io.deck.set_free_form(true);
  RunLimits two_moves;
  two_moves.moves = 2;
  run_simulation(st, io, two_moves);
  testing::expect_no_nan(io.report);
  ASSERT_EQ(st.IMOV, 2);

  // The moves the derivation rests on, from the run's own velocities: every
  // cell face of the subgrid's rows passes between 0.375 and 0.625 of a cell a
  // move along the rows, and next to nothing across them.
  for (int32_t ix = 2; ix <= 7; ++ix)
    for (int32_t iy = 2; iy <= 4; ++iy) {
      const double along = st.VXB(ix, iy) * st.TIMV / st.XDEL;
      EXPECT_GT(along, 0.375) << ix << "," << iy;
      EXPECT_LT(along, 0.625) << ix << "," << iy;
      EXPECT_LT(std::fabs(st.VYB(ix, iy) * st.TIMV / st.YDEL), 0.01) << ix << "," << iy;
    }

  const double q = 0.0016, cinj = 2048.0;
  const double k = q / 4096.0 * st.TIMV / 16.0 / 0.25;
  const double D = cinj * k;
  const double W = D / 2.0 + k * (cinj - 0.75 * D);
  const double E = 2.0 * D / 3.0;
  // Subgrid cells: W is (2,2), E (3,2).
  EXPECT_NEAR(st.CONC(2, 2), W, 1e-5 * W);
  EXPECT_NEAR(st.CONC(3, 2), E, 1e-5 * E);
  for (int32_t isx = 1; isx <= 5; ++isx)
    for (int32_t isy = 1; isy <= 3; ++isy) {
      if (isy == 2 && (isx == 2 || isx == 3)) continue;
      EXPECT_EQ(st.CONC(isx, isy), 0.0f) << isx << "," << isy;
    }
  const double pumped = 2.0 * cinj * q * st.TIMV;
  EXPECT_NEAR(-st.CMPIN, pumped, 1e-5 * pumped);
  EXPECT_EQ(st.CMBIN, 0.0f);
  EXPECT_EQ(st.CMBOUT, 0.0f);
  EXPECT_NEAR(st.CMDIS, 16384.0 * (W + E), 1e-5 * 16384.0 * (W + E));
  const double error = (st.CMBIN - st.CMPIN - st.CMDIS) * 100.0 / (st.CMBIN - st.CMPIN);
  EXPECT_NEAR(error, -(1.0 / 12.0 - 0.375 * k) * 100.0, 1e-3);
  EXPECT_LT(error, -7.5);  // the excess, whatever TIMV the run chose within the bounds above
}

}  // namespace
}  // namespace plumex

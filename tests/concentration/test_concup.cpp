// The concentration update after a particle move: cell averages, particle-free
// cells, source water and its decay, explicit dispersion, the hand-back of the
// change to the particles, and the chemical budget terms.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>
#include <string>

#include "concentration/concup.h"
#include "io/streams.h"
#include "model/state.h"
#include "support/testing.h"

namespace plumex {
namespace {

using testing::crlf;

// A model whose transport subgrid runs from node (ixf,iyf) to node (ixl,iyl).
// Spacings of 2 ft (cell area 4 sq ft, 1/(XDEL x YDEL) = 0.25), moves of 8 s,
// porosity 0.25, no retardation, thickness 2 ft everywhere: F = 8 / 2 = 4 and
// G = F / 0.25 = 16 in every cell. Everything else is zero.
State make_model(int32_t nx, int32_t ny, int32_t ixf, int32_t iyf, int32_t ixl, int32_t iyl, int32_t isubg) {
  State st;
  st.NX = nx;
  st.NY = ny;
  st.IXF = ixf;
  st.IYF = iyf;
  st.IXL = ixl;
  st.IYL = iyl;
  st.NMX = ixl - ixf + 1;
  st.NMY = iyl - iyf + 1;
  st.ISUBG = isubg;
  st.NPMAX = 64;
  st.NTIM = 1;
  allocate_arrays(st);
  st.XDEL = st.YDEL = 2.0;
  st.RXDEL = st.RYDEL = 0.5;
  st.RXYDEL = 0.25;
  st.ACELL = 4.0;
  st.TIMV = 8.0f;
  st.RF = 1.0f;
  st.POROS = 0.25f;
  st.N = 1;
  st.TIM(1) = 100.0;
  st.SUMTCH = 16.0f;
  st.IMOV = 7;
  st.KPER = 1;
  st.NPTPND = 4;
  st.NZCRIT = 100;
  for (int32_t ix = 1; ix <= nx; ++ix)
    for (int32_t iy = 1; iy <= ny; ++iy) st.THCK(ix, iy) = 2.0f;
  return st;
}

// Fills a subgrid cell as the particle mover leaves it: `count` particles whose
// concentrations sum to `sum`, on a cell that held `old` before the move.
void set_cell(State& st, int32_t is, int32_t js, float old, int32_t count, float sum) {
  st.CONC(is, js) = old;
  st.NPCELL(is, js) = count;
  st.SUMCP(is, js) = sum;
}

// The progress line with TIM(N) = 100, TIMV = 8, SUMTCH = 16, each G12.5 in F
// form: 100.00, 8.0000 and 16.000 right-justified in 8 columns, then 4 blanks.
const std::string kProgress = "   TIM(N)   = " + std::string("  100.00    ") + std::string(10, ' ') +
                              "TIMV     = " + "  8.0000    " + std::string(10, ' ') + "SUMTCH = " + "  16.000    ";

// ---------------------------------------------------------------------------
// Cell averages and particle-free cells

// Subgrid of 3 x 2 cells on a 3 x 2 grid:
//   (1,1) two particles summing to 30           -> CONC 15
//   (2,1) no particles, leakance 0.09 (on the threshold, not above) -> counted
//   (3,1) no particles, leakance 0.1            -> not counted
//   (1,2) no particles, a pumping well          -> not counted
//   (2,2) no particles, inactive                -> not counted
//   (3,2) no particles, nothing                 -> counted
// NZERO = 2.
State empty_cell_model() {
  State st = make_model(3, 2, 1, 1, 3, 2, 0);
  set_cell(st, 1, 1, 3.0f, 2, 30.0f);
  set_cell(st, 2, 1, 3.0f, 0, 0.0f);
  set_cell(st, 3, 1, 3.0f, 0, 0.0f);
  set_cell(st, 1, 2, 3.0f, 0, 0.0f);
  set_cell(st, 2, 2, 0.0f, 0, 0.0f);
  set_cell(st, 3, 2, 3.0f, 0, 0.0f);
  st.LEAK(2, 1) = static_cast<double>(0.09f);  // a leakance entered as 0.09
  st.LEAK(3, 1) = static_cast<double>(0.1f);
  st.HEAD(2, 1) = st.WT(2, 1) = 50.0;  // no leakage flow
  st.HEAD(3, 1) = st.WT(3, 1) = 50.0;
  st.REC(1, 2) = 0.5;
  st.THCK(2, 2) = 0.0f;
  return st;
}

TEST(ConcupCells, AveragesParticlesAndKeepsEmptyCells) {
  State st = empty_cell_model();
  Streams io = testing::memory_io();
  CONCUP(st, io);
  EXPECT_EQ(st.CONC(1, 1), 15.0f);  // 30 / 2, no sources, no dispersion
  // Cells without particles keep their concentration (no source changes them:
  // the leakance cells see WT = HEAD and the pumping well takes the cell's own water).
  EXPECT_EQ(st.CONC(2, 1), 3.0f);
  EXPECT_EQ(st.CONC(3, 1), 3.0f);
  EXPECT_EQ(st.CONC(1, 2), 3.0f);
  EXPECT_EQ(st.CONC(3, 2), 3.0f);
  EXPECT_EQ(st.CONC(2, 2), 0.0f);
}

// NZERO = NZCRIT reports the count only; one more and the swarm is regenerated
// after the NPCELL map. The map shows the counts the particle mover left:
// 2 0 0 / 0 0 0, each in I3 after five blanks.
TEST(ConcupCells, ZeroParticleReportAndRegenerationRequest) {
  struct Case {
    int32_t nzcrit;
    std::string expected;
  };
  const Case cases[] = {
      {2, crlf({"0     NUMBER OF CELLS WITH ZERO PARTICLES  =     2     IMOV  =     7", "", kProgress})},
      {1, crlf({"0     NUMBER OF CELLS WITH ZERO PARTICLES  =     2     IMOV  =     7", "",
                "0     ***   NZCRIT EXCEEDED  ---  CALL GENPT   ***", "", "0  NPCELL", "",
                "       2  0  0", "       0  0  0", kProgress})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nzcrit);
    State st = empty_cell_model();
    st.NZCRIT = c.nzcrit;
    Streams io = testing::memory_io();
    CONCUP(st, io);
    EXPECT_EQ(io.report.text(), c.expected);
    EXPECT_EQ(st.REGEN, 0.0);  // served and cleared within the call
  }
}

// The regeneration request is served by the particle generator: afterwards
// every active cell carries the pattern count NPTPND (here 4), where the budget
// pass alone would have left the move's count (2 in cell (1,1), 0 elsewhere).
TEST(ConcupCells, RegenerationRebuildsTheSwarm) {
  State st = empty_cell_model();
  st.NZCRIT = 1;
  Streams io = testing::memory_io();
  CONCUP(st, io);
  for (int32_t is = 1; is <= 3; ++is)
    for (int32_t js = 1; js <= 2; ++js) {
      if (is == 2 && js == 2) continue;  // inactive
      EXPECT_EQ(st.NPB(is, js), 4) << is << "," << js;
    }
  EXPECT_GT(st.NP, 0);
}

// A positive concentration in an inactive cell is reported at its grid node and
// cleared. Subgrid from node (2,3) on a 4 x 4 grid: cell (1,1) is node (2,3).
// G10.4 of 2.5 is the F form " 2.500" followed by four blanks.
TEST(ConcupCells, InactiveCellWithConcentrationIsReportedAndCleared) {
  State st = make_model(4, 4, 2, 3, 3, 3, 1);
  st.THCK(2, 3) = 0.0f;
  set_cell(st, 1, 1, 2.5f, 0, 0.0f);
  set_cell(st, 2, 1, 1.0f, 1, 1.0f);
  Streams io = testing::memory_io();
  CONCUP(st, io);
  EXPECT_EQ(io.report.text(), crlf({"      ***CONC.GT.0.AND.THCK.EQ.0 AT NODE =    2   3    CONC =  2.500     ***",
                                    kProgress}));
  EXPECT_EQ(st.CONC(1, 1), 0.0f);
}

// ---------------------------------------------------------------------------
// Source water

// One cell (node (1,1)) at concentration 0 with one particle of concentration 0,
// receiving source water of concentration 100 at q = -0.125 ft/s per unit area
// through one of the three inflows. DECAY = 0.001/s: the source water decays
// over half a move while it enters, E2 = exp(-0.001 x 8 x 0.5) = exp(-0.004)
// = 0.99600799.
//   C = 100 x E2 = 99.600799
//   DELC = |q| x C x G = 0.125 x 99.600799 x 16 = 199.20160
//   DSRC = (100 - C) x q x TIMV x ACELL = 0.399201 x (-0.125) x 32 = -1.5968064
// The budget sees the source mass at the undecayed 100:
//   well      CMPIN = CSRC x REC x TIMV = 100 x (-0.5) x 8 = -400
//   recharge  CMPIN = CSRC x RECH x TIMV x ACELL = 100 x (-0.125) x 32 = -400
//   leakage   CMBIN = CSRC x TIMV x ACELL x QI = 100 x 32 x 0.125 = +400
// and the decay loss of the stored mass is zero (the cell held nothing).
TEST(ConcupSources, InflowOfDecayingSourceWater) {
  enum class Inflow { Well, Recharge, Leakage };
  struct Case {
    const char* name;
    Inflow inflow;
    float cmpin, cmbin;
  };
  const Case cases[] = {
      {"injection well", Inflow::Well, -400.0f, 0.0f},
      {"diffuse recharge", Inflow::Recharge, -400.0f, 0.0f},
      {"leakage into the aquifer", Inflow::Leakage, 0.0f, 400.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State st = make_model(1, 1, 1, 1, 1, 1, 0);
    st.DECAY = 0.001f;
    st.THALF = 693.1f;  // far longer than ten moves: no fast-decay mean
    st.CSRC(1, 1) = 100.0f;
    set_cell(st, 1, 1, 0.0f, 1, 0.0f);
    st.NP = 1;
    st.PTAB(1) = {1.0f, -1.0f, 0.0f};
    switch (c.inflow) {
      case Inflow::Well: st.REC(1, 1) = -0.5; break;  // QW = -0.5 x 0.25 = -0.125
      case Inflow::Recharge: st.RECH(1, 1) = -0.125; break;
      case Inflow::Leakage:  // QL = (HEAD - WT) x LEAK = (10 - 10.25) x 0.5 = -0.125
        st.HEAD(1, 1) = 10.0;
        st.WT(1, 1) = 10.25;
        st.LEAK(1, 1) = 0.5;
        break;
    }
    Streams io = testing::memory_io();
    CONCUP(st, io);
    EXPECT_NEAR(st.CONC(1, 1), 199.20160f, 2e-4f);
    // The particle takes the cell's new value in a well or strong-leakage cell and
    // the change elsewhere: from 0 both are 199.2016.
    EXPECT_NEAR(st.PTAB(1).C, 199.20160f, 2e-4f);
    EXPECT_NEAR(st.CMDEC, -1.5968064f, 3e-5f);
    EXPECT_EQ(st.CMPIN, c.cmpin);
    EXPECT_EQ(st.CMBIN, c.cmbin);
    EXPECT_EQ(st.CMPOUT, 0.0f);
    EXPECT_EQ(st.CMBOUT, 0.0f);
  }
}

// An injection well of -Q = -0.5 cfs at CSRC = 100 without decay, with
// retardation RF = 2: DELC = Q / (XDEL x YDEL) x 100 x TIMV / (RF x THCK x POROS)
// = 0.5 / 4 x 100 x 8 / (2 x 2 x 0.25) = 100.
TEST(ConcupSources, InjectionWithRetardation) {
  State st = make_model(1, 1, 1, 1, 1, 1, 0);
  st.RF = 2.0f;
  st.REC(1, 1) = -0.5;
  st.CSRC(1, 1) = 100.0f;
  set_cell(st, 1, 1, 0.0f, 1, 0.0f);
  Streams io = testing::memory_io();
  CONCUP(st, io);
  EXPECT_EQ(st.CONC(1, 1), 100.0f);
  EXPECT_EQ(st.CMDEC, 0.0f);  // no decay: no loss of stored or source mass
}

// A half-life within ten moves and a net inflow: the cell's own water leaves at
// the geometric mean of the old and new concentrations instead of the
// time-centred value. Old 4, particles average 16: CMID = 10, mean sqrt(64) = 8.
// THALF = 8 s, DECAY = ln 2 / 8 = 0.086643398, E2 = exp(-DECAY x 4) = 0.70710678,
// injection of 0.5 cfs (QW = -0.125) at CSRC = 100, G = 16:
//   DELC = (CS x QT - QW x CSRC x E2) x G = (8 x -0.125 + 0.125 x 70.710678) x 16 = 125.42136
// With CS = CMID = 10 (half-life of 81 s, just beyond ten moves) instead:
//   DELC = (-1.25 + 8.8388348) x 16 = 121.42136
TEST(ConcupSources, FastDecayUsesGeometricMean) {
  struct Case {
    float thalf;
    float delc;
  };
  for (const Case& c : {Case{8.0f, 125.42136f}, Case{81.0f, 121.42136f}}) {
    SCOPED_TRACE(c.thalf);
    State st = make_model(1, 1, 1, 1, 1, 1, 0);
    st.THALF = c.thalf;
    st.DECAY = 0.6931472f / 8.0f;  // the same source-water decay in both cases
    st.REC(1, 1) = -0.5;
    st.CSRC(1, 1) = 100.0f;
    set_cell(st, 1, 1, 4.0f, 2, 32.0f);
    Streams io = testing::memory_io();
    CONCUP(st, io);
    EXPECT_NEAR(st.CONC(1, 1), 16.0f + c.delc, 1e-4f);
  }
}

// ---------------------------------------------------------------------------
// Dispersion

// A 3 x 3 subgrid, thickness 8, TIMV 1: F = 1 / 8 = 0.125. Every cell holds one
// particle at its old concentration, so CMID is
//     1   2   4
//     8  16  32
//    64 128 256
// Every coefficient is 1000 except the eight that the centre cell (2,2) reads:
//   XX(2,2) = 0.5, XX(1,2) = 0.25, YY(2,2) = 0.125, YY(2,1) = 0.0625,
//   XY(2,2) = 1, XY(1,2) = 0.5, YX(2,2) = 0.25, YX(2,1) = 0.5.
// Centre (2,2):
//   T1 = (32 - 16) x 0.5 = 8          T2 = (8 - 16) x 0.25 = -2
//   T3 = (128 - 16) x 0.125 = 14      T4 = (2 - 16) x 0.0625 = -0.875
//   T5 = (256 - 4 + 128 - 2) x 1 = 378
//   T6 = (64 - 1 + 128 - 2) x 0.5 = 94.5
//   T7 = (256 - 64 + 32 - 8) x 0.25 = 54
//   T8 = (4 - 1 + 32 - 8) x 0.5 = 13.5
//   sum T1+T2+T3+T4+T5-T6+T7-T8 = 343.125, DELC = 42.890625, CONC = 58.890625
// Corner (1,1): only T1 = (2 - 1) x 1000 and T3 = (8 - 1) x 1000:
//   DELC = 8000 x 0.125 = 1000, CONC = 1001
// Edge (2,1): T1 = (4 - 2) x 1000 = 2000, T2 = (1 - 2) x 1000 = -1000,
//   T3 = (16 - 2) x YY(2,1) = 0.875, T7 = (32 - 8 + 4 - 1) x YX(2,1) = 13.5:
//   DELC = 1014.375 x 0.125 = 126.796875, CONC = 128.796875
// With BETA = 0 nothing changes.
TEST(ConcupDispersion, EightTermsOnASmallSubgrid) {
  struct Case {
    float beta;
    float centre, corner, edge;
  };
  for (const Case& c : {Case{10.0f, 58.890625f, 1001.0f, 128.796875f}, Case{0.0f, 16.0f, 1.0f, 2.0f}}) {
    SCOPED_TRACE(c.beta);
    State st = make_model(3, 3, 1, 1, 3, 3, 0);
    st.TIMV = 1.0f;
    st.BETA = c.beta;
    for (int32_t ix = 1; ix <= 3; ++ix)
      for (int32_t iy = 1; iy <= 3; ++iy) st.THCK(ix, iy) = 8.0f;
    const float cmid[3][3] = {{1, 2, 4}, {8, 16, 32}, {64, 128, 256}};  // [row][column]
    for (int32_t is = 1; is <= 3; ++is)
      for (int32_t js = 1; js <= 3; ++js) {
        const float v = cmid[js - 1][is - 1];
        set_cell(st, is, js, v, 1, v);
        for (int32_t k = 1; k <= 4; ++k) st.DCOEF(is, js, k) = 1000.0f;
      }
    st.DCOEF(2, 2, 1) = 0.5f;
    st.DCOEF(1, 2, 1) = 0.25f;
    st.DCOEF(2, 2, 2) = 0.125f;
    st.DCOEF(2, 1, 2) = 0.0625f;
    st.DCOEF(2, 2, 3) = 1.0f;
    st.DCOEF(1, 2, 3) = 0.5f;
    st.DCOEF(2, 2, 4) = 0.25f;
    st.DCOEF(2, 1, 4) = 0.5f;
    Streams io = testing::memory_io();
    CONCUP(st, io);
    EXPECT_EQ(st.CONC(2, 2), c.centre);
    EXPECT_EQ(st.CONC(1, 1), c.corner);
    EXPECT_EQ(st.CONC(2, 1), c.edge);
  }
}

// ---------------------------------------------------------------------------
// Hand-back to the particles

// A 3 x 2 subgrid with thickness 1 and TIMV 8 on porosity 0.25: F = 8. Only
// X-dispersion couples cells (XX as below, everything else 0).
// Row 1:
//   (1,1) particles 20, 5, 5 (average 10), XX(1,1) = 1/16: DELC = (2 - 10) / 16 x 8 = -4,
//         ratio -0.4, CONC 6: the particles become 12, 3, 3
//   (2,1) one particle at 2: DELC = (10 - 2) / 16 x 8 = +4, CONC 6, particle 6
//   (3,1) a pumping well with particles 40 and 60 (CONC 50): both take 50
// Row 2, XX(1,2) = 0.25:
//   (1,2) one particle at 1, neighbour 0: DELC = -1 x 0.25 x 8 = -2, CONC -1, not
//         positive, so the particle takes the change: 1 - 2 = -1
//   (2,2) one particle at 0: DELC = +2, particle 2
//   (3,2) inactive
// Particle slots also hold one with the home flag (negative Y), an empty slot
// and one whose node lies outside the subgrid; the last two are left alone.
TEST(ConcupParticles, ChangesHandedBackToParticles) {
  State st = make_model(3, 2, 1, 1, 3, 2, 0);
  for (int32_t ix = 1; ix <= 3; ++ix)
    for (int32_t iy = 1; iy <= 2; ++iy) st.THCK(ix, iy) = 1.0f;
  st.THCK(3, 2) = 0.0f;
  st.BETA = 10.0f;
  st.DCOEF(1, 1, 1) = 0.0625f;
  st.DCOEF(1, 2, 1) = 0.25f;
  st.REC(3, 1) = 0.5;
  set_cell(st, 1, 1, 10.0f, 3, 30.0f);
  set_cell(st, 2, 1, 2.0f, 1, 2.0f);
  set_cell(st, 3, 1, 50.0f, 2, 100.0f);
  set_cell(st, 1, 2, 1.0f, 1, 1.0f);
  set_cell(st, 2, 2, 0.0f, 1, 0.0f);
  const Particle slots[] = {
      {0.75f, 0.75f, 20.0f}, {1.25f, -1.25f, 5.0f}, {1.0f, 1.3f, 5.0f},  // cell (1,1), one with the home flag
      {2.0f, 1.0f, 2.0f},                                                 // (2,1)
      {3.2f, 0.9f, 40.0f},   {2.8f, 1.1f, 60.0f},                         // (3,1), the well
      {1.0f, 2.0f, 1.0f},                                                 // (1,2)
      {2.0f, 2.2f, 0.0f},                                                 // (2,2)
      {0.0f, 0.0f, 77.0f},                                                // empty slot
      {4.0f, 1.0f, 9.0f},                                                 // node (4,1): outside
  };
  st.NP = 10;
  for (int32_t ip = 1; ip <= st.NP; ++ip) st.PTAB(ip) = slots[ip - 1];
  Streams io = testing::memory_io();
  CONCUP(st, io);

  EXPECT_EQ(st.CONC(1, 1), 6.0f);
  EXPECT_EQ(st.CONC(2, 1), 6.0f);
  EXPECT_EQ(st.CONC(3, 1), 50.0f);
  EXPECT_EQ(st.CONC(1, 2), -1.0f);
  EXPECT_EQ(st.CONC(2, 2), 2.0f);
  const float expected_c[] = {12.0f, 3.0f, 3.0f, 6.0f, 50.0f, 50.0f, -1.0f, 2.0f, 77.0f, 9.0f};
  for (int32_t ip = 1; ip <= st.NP; ++ip) EXPECT_FLOAT_EQ(st.PTAB(ip).C, expected_c[ip - 1]) << "slot " << ip;
  EXPECT_EQ(st.PTAB(2).Y, -1.25f);  // positions and flags are not touched
  // The budget pass cleared the ratios and the counts.
  EXPECT_EQ(st.SUMCP(1, 1), 0.0f);
  EXPECT_EQ(st.NPCELL(1, 1), 0);
  EXPECT_EQ(st.NPB(1, 1), 3);
}

// ---------------------------------------------------------------------------
// Budget terms

// One cell, old concentration 2, eight particles summing to 48 after the move
// (new concentration 6, no change by the update unless a source adds one),
// TIMV x ACELL = 32. Each case adds one feature:
//   pumping well 0.5 cfs, NPB 4, NPCELL 8: P = 0.5,
//       CMPOUT = 0.5 x 8 x (2 x 0.5 + 0.5 x 6) = 16
//   the same with NPB 0: P = 0, CMPOUT = 4 x 2 = 8 (an integer NPB / NPCELL would
//       also give 0 for 4 / 8, which the first case tells apart)
//   the same with no particles after the move: P stays 0, CMPOUT = 4 x 2 = 8
//   injection well -0.5 cfs at CSRC 10: CMPIN = 10 x (-0.5) x 8 = -40
//   recharge -0.125 ft/s at CSRC 10: CMPIN = 10 x (-0.125) x 32 = -40
//   discharge 0.125 ft/s: CMPOUT = 0.125 x (2 + 6) x 32 x 0.5 = 16
//   leakage in, (WT - HEAD) x LEAK = 0.25 x 0.5 = 0.125, CSRC 10: CMBIN = 10 x 32 x 0.125 = 40
//   leakage out, -0.125, P = 0.5: CMBOUT = (2 x 0.5 + 0.5 x 6) x 32 x (-0.125) = -16
//   zero leakance with WT 20 above HEAD 10: nothing
//   no decay: CMDEC stays exactly 0
//   decay of the stored mass, DECAY = ln 2 / 8 so E1 = 0.5:
//       CMDEC = -THCK x (CO - E1 x CO) x ACELL x POROS x RF = -2 x 1 x 1 = -2
// CMNET = CMBIN + CMBOUT - CMPIN - CMPOUT.
TEST(ConcupBudget, EveryTermWithItsSign) {
  struct Case {
    const char* name;
    void (*setup)(State&);
    float cmpin, cmpout, cmbin, cmbout, cmdec;
    int32_t npb_after;
  };
  const Case cases[] = {
      {"pumping well, P = 0.5", [](State& st) { st.REC(1, 1) = 0.5; }, 0, 16, 0, 0, 0, 8},
      {"pumping well, NPB 0", [](State& st) { st.REC(1, 1) = 0.5; st.NPB(1, 1) = 0; }, 0, 8, 0, 0, 0, 8},
      {"pumping well, no particles",
       [](State& st) {
         st.REC(1, 1) = 0.5;
         st.NPCELL(1, 1) = 0;
         st.SUMCP(1, 1) = 0.0f;
       },
       0, 8, 0, 0, 0, 0},
      {"injection well", [](State& st) { st.REC(1, 1) = -0.5; }, -40, 0, 0, 0, 0, 8},
      {"diffuse recharge", [](State& st) { st.RECH(1, 1) = -0.125; }, -40, 0, 0, 0, 0, 8},
      {"diffuse discharge", [](State& st) { st.RECH(1, 1) = 0.125; }, 0, 16, 0, 0, 0, 8},
      {"leakage in",
       [](State& st) {
         st.LEAK(1, 1) = 0.5;
         st.WT(1, 1) = 10.25;
         st.HEAD(1, 1) = 10.0;
       },
       0, 0, 40, 0, 0, 8},
      {"leakage out, P = 0.5",
       [](State& st) {
         st.LEAK(1, 1) = 0.5;
         st.WT(1, 1) = 9.75;
         st.HEAD(1, 1) = 10.0;
       },
       0, 0, 0, -16, 0, 8},
      {"zero leakance",
       [](State& st) {
         st.WT(1, 1) = 20.0;
         st.HEAD(1, 1) = 10.0;
       },
       0, 0, 0, 0, 0, 8},
      {"no decay", [](State&) {}, 0, 0, 0, 0, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State st = make_model(1, 1, 1, 1, 1, 1, 0);
    st.CSRC(1, 1) = 10.0f;
    set_cell(st, 1, 1, 2.0f, 8, 48.0f);
    st.NPB(1, 1) = 4;
    c.setup(st);
    Streams io = testing::memory_io();
    CONCUP(st, io);
    EXPECT_EQ(st.CMPIN, c.cmpin);
    EXPECT_EQ(st.CMPOUT, c.cmpout);
    EXPECT_EQ(st.CMBIN, c.cmbin);
    EXPECT_EQ(st.CMBOUT, c.cmbout);
    EXPECT_EQ(st.CMDEC, c.cmdec);
    EXPECT_EQ(st.CMNET, c.cmbin + c.cmbout - c.cmpin - c.cmpout);
    EXPECT_EQ(st.NPB(1, 1), c.npb_after);  // the move's count is carried
    EXPECT_EQ(st.NPCELL(1, 1), 0);
    EXPECT_EQ(st.SUMCP(1, 1), 0.0f);
  }
}

TEST(ConcupBudget, DecayOfStoredMass) {
  State st = make_model(1, 1, 1, 1, 1, 1, 0);
  st.DECAY = 0.6931472f / 8.0f;  // E1 = exp(-DECAY x 8) = 0.5
  set_cell(st, 1, 1, 2.0f, 8, 48.0f);
  Streams io = testing::memory_io();
  CONCUP(st, io);
  EXPECT_NEAR(st.CMDEC, -2.0f, 1e-6f);  // -2 x (2 - 1) x (4 x 0.25 x 1)
}

// Dissolved and sorbed mass with DK = 0.5, RHOB = 2 (RF = 1 + 0.5 x 2 / 0.25 = 5),
// new concentration 6 on thickness 2:
//   CMDIS = (2 x 6) x (0.25 x 4) = 12, CMADS = 4 x 0.5 x 2 x (2 x 6) = 48;
//   with CMDIS0 = 5 and CMADS0 = 10: CMDELT = 7, CMSTOR = 7 + 48 - 10 = 45.
TEST(ConcupBudget, StoredMass) {
  State st = make_model(1, 1, 1, 1, 1, 1, 0);
  st.DK = 0.5f;
  st.RHOB = 2.0f;
  st.RF = 5.0f;
  st.CMDIS0 = 5.0f;
  st.CMADS0 = 10.0f;
  set_cell(st, 1, 1, 2.0f, 8, 48.0f);
  Streams io = testing::memory_io();
  CONCUP(st, io);
  EXPECT_EQ(st.CMDIS, 12.0f);
  EXPECT_EQ(st.CMADS, 48.0f);
  EXPECT_EQ(st.CMDELT, 7.0f);
  EXPECT_EQ(st.CMSTOR, 45.0f);
}

// Fluxes across the edges of a 2 x 2 subgrid (nodes (2,2) to (3,3)) of a 5 x 5
// grid; XDEL 2, YDEL 4, TIMV 8: TY = 32, TX = 16. Heads 10 everywhere and
// transmissivities 1 everywhere, except:
//   west of row 2:   HEAD(1,2) = 11, TMRX(1,2,1) = 0.5:  Q = 0.5  -> CMBIN  += 1 x 32 x 0.5 = 16
//   east of row 3:   HEAD(4,3) = 9,  TMRX(3,3,1) = 0.25: Q = -0.25 -> CMBOUT += 4 x 32 x (-0.25) = -32
//   north of col 3:  HEAD(3,1) = 12, TMRX(3,1,2) = 0.125: Q = 0.25 -> CMBIN  += 2 x 16 x 0.25 = 8
//   south of col 2:  HEAD(2,4) = 8,  TMRX(2,3,2) = 1:    Q = -2   -> CMBOUT += 3 x 16 x (-2) = -96
// with the edge cells' old concentrations 1 (1,1), 2 (2,1), 3 (1,2), 4 (2,2).
// Without a subgrid card none of it counts. A subgrid in the grid's corner
// (nodes (1,1) to (2,2)) sees zero head and transmissivity beyond the grid on
// its west and north edges, and equal heads on the others: nothing.
TEST(ConcupBudget, SubgridEdgeFluxes) {
  struct Case {
    const char* name;
    int32_t ixf, iyf, isubg;
    float cmbin, cmbout;
  };
  const Case cases[] = {
      {"subgrid card", 2, 2, 1, 24.0f, -128.0f},
      {"no subgrid card", 2, 2, 0, 0.0f, 0.0f},
      {"subgrid on the grid's corner", 1, 1, 1, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State st = make_model(5, 5, c.ixf, c.iyf, c.ixf + 1, c.iyf + 1, c.isubg);
    st.YDEL = 4.0;
    st.ACELL = 8.0;
    st.RYDEL = 0.25;
    st.RXYDEL = 0.125;
    for (int32_t ix = 1; ix <= 5; ++ix)
      for (int32_t iy = 1; iy <= 5; ++iy) {
        st.HEAD(ix, iy) = 10.0;
        st.TMRX(ix, iy, 1) = st.TMRX(ix, iy, 2) = 1.0;
      }
    if (c.ixf == 2) {
      st.HEAD(1, 2) = 11.0;
      st.TMRX(1, 2, 1) = 0.5;
      st.HEAD(4, 3) = 9.0;
      st.TMRX(3, 3, 1) = 0.25;
      st.HEAD(3, 1) = 12.0;
      st.TMRX(3, 1, 2) = 0.125;
      st.HEAD(2, 4) = 8.0;
      st.TMRX(2, 3, 2) = 1.0;
    }
    set_cell(st, 1, 1, 1.0f, 1, 1.0f);
    set_cell(st, 2, 1, 2.0f, 1, 2.0f);
    set_cell(st, 1, 2, 3.0f, 1, 3.0f);
    set_cell(st, 2, 2, 4.0f, 1, 4.0f);
    Streams io = testing::memory_io();
    CONCUP(st, io);
    EXPECT_EQ(st.CMBIN, c.cmbin);
    EXPECT_EQ(st.CMBOUT, c.cmbout);
    EXPECT_EQ(st.CMNET, c.cmbin + c.cmbout);
  }
}

// ---------------------------------------------------------------------------
// The moves of one flow step

// A subgrid of 4 x 3 cells inside a 6 x 5 grid with every kind of source and
// sink, an inactive cell, dispersion, sorption and a half-life shorter than
// ten moves, and particles in every cell.
State step_model() {
  State st = make_model(6, 5, 2, 2, 5, 4, 1);
  st.BETA = 10.0f;
  st.DECAY = 0.01f;
  st.THALF = 69.3f;  // shorter than ten moves of 8 s: the geometric mean where inflow wins
  st.DK = 0.1f;
  st.RHOB = 1.5f;
  st.RF = 1.6f;
  for (int32_t ix = 1; ix <= 6; ++ix)
    for (int32_t iy = 1; iy <= 5; ++iy) {
      st.HEAD(ix, iy) = 100.0 - 0.5 * ix - 0.25 * iy;
      st.WT(ix, iy) = st.HEAD(ix, iy);
      st.TMRX(ix, iy, 1) = 0.01;
      st.TMRX(ix, iy, 2) = 0.02;
      st.THCK(ix, iy) = 1.5f + 0.25f * static_cast<float>((ix + 2 * iy) % 3);
    }
  for (int32_t is = 1; is <= 4; ++is)
    for (int32_t js = 1; js <= 3; ++js)
      for (int32_t k = 1; k <= 4; ++k) st.DCOEF(is, js, k) = 0.01f * static_cast<float>(k + is + js);
  st.REC(3, 3) = -0.4;  // injection
  st.REC(5, 4) = 0.3;   // pumping
  st.RECH(4, 2) = -0.02;
  st.RECH(2, 4) = 0.01;
  st.LEAK(4, 4) = 0.05, st.WT(4, 4) = st.HEAD(4, 4) + 0.5;  // leakage in
  st.LEAK(2, 2) = 0.2, st.WT(2, 2) = st.HEAD(2, 2) - 0.5;   // strong leakage out
  st.THCK(3, 2) = 0.0f;
  st.CSRC(2, 2) = 30.0f;  // under the injection well (node 3,3)
  st.CSRC(3, 1) = 50.0f;  // recharge (node 4,2)
  st.CSRC(3, 3) = 20.0f;  // leakage in (node 4,4)
  st.NP = 0;
  for (int32_t js = 1; js <= 3; ++js)
    for (int32_t is = 1; is <= 4; ++is) {
      st.CONC(is, js) = 2.0f * static_cast<float>(is) + static_cast<float>(js);
      for (int32_t q = 0; q < 2; ++q)
        st.PTAB(++st.NP) = {static_cast<float>(is + 1) + 0.2f * static_cast<float>(q) - 0.1f,
                            static_cast<float>(js + 1), st.CONC(is, js) + static_cast<float>(q)};
    }
  return st;
}

// The counts and sums a move leaves, from the particles as they stand: every
// particle stays in its cell, the concentrations it carries as the last
// update left them, plus a drift that differs from move to move.
void settle_particles(State& st, int32_t move) {
  for (int32_t js = 1; js <= st.NMY; ++js)
    for (int32_t is = 1; is <= st.NMX; ++is) st.NPCELL(is, js) = 0, st.SUMCP(is, js) = 0.0f;
  for (int32_t ip = 1; ip <= st.NP; ++ip) {
    Particle& p = st.PTAB(ip);
    p.C = p.C * 0.97f + 0.01f * static_cast<float>(move * ip % 7);
    const int32_t is = static_cast<int32_t>(std::fabs(p.X) + 0.5f) - st.IXF + 1;
    const int32_t js = static_cast<int32_t>(std::fabs(p.Y) + 0.5f) - st.IYF + 1;
    ++st.NPCELL(is, js);
    st.SUMCP(is, js) += p.C;
  }
}

// Every value an update leaves that the next move or the report reads.
std::vector<float> update_outcome(const State& st) {
  std::vector<float> v;
  for (int32_t js = 1; js <= st.NMY; ++js)
    for (int32_t is = 1; is <= st.NMX; ++is) v.push_back(st.CONC(is, js));
  for (int32_t ip = 1; ip <= st.NP; ++ip) v.push_back(st.PTAB(ip).C);
  for (float t : {st.CMDIS, st.CMADS, st.CMPIN, st.CMPOUT, st.CMBIN, st.CMBOUT, st.CMDEC, st.CMNET, st.CMDELT, st.CMSTOR})
    v.push_back(t);
  return v;
}

// What the moves of a step share, kept from one update to the next, gives
// every bit an update formed on its own gives, move after move; a new move
// length or a new decay rate is taken up by the kept terms, and so are new
// rates once a new step begins.
TEST(ConcupStep, KeptTermsGiveTheUpdateFormedAlone) {
  State kept = step_model();
  State alone = step_model();
  ConcentrationStep step;
  Streams io_kept = testing::memory_io(), io_alone = testing::memory_io();
  for (int32_t move = 1; move <= 8; ++move) {
    SCOPED_TRACE("move " + std::to_string(move));
    if (move == 4) kept.TIMV = alone.TIMV = 5.0f;
    if (move == 6) kept.DECAY = alone.DECAY = 0.0f;
    if (move == 7) {  // a new flow step with a new well rate and a new leakance
      kept.REC(5, 4) = alone.REC(5, 4) = 0.6;
      kept.LEAK(4, 4) = alone.LEAK(4, 4) = 0.0;
      step.begin_step();
    }
    settle_particles(kept, move);
    settle_particles(alone, move);
    CONCUP(kept, io_kept, nullptr, step);
    CONCUP(alone, io_alone);
    const std::vector<float> a = update_outcome(kept), b = update_outcome(alone);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
      ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i])) << "value " << i << ": " << a[i] << " against " << b[i];
  }
  EXPECT_EQ(io_kept.report.text(), io_alone.report.text());
  // The sources did their work: solute came in through the well, the recharge
  // and the leakage (until the seventh move), and left through the pumping
  // well and the leaky cell.
  EXPECT_LT(kept.CMPIN, 0.0f);
  EXPECT_GT(kept.CMBIN, 0.0f);
  EXPECT_GT(kept.CMPOUT, 0.0f);
  EXPECT_LT(kept.CMBOUT, 0.0f);
}

// ---------------------------------------------------------------------------
// Input the update cannot take

TEST(ConcupInput, ZeroPorosityOrRetardationIsRefused) {
  for (const char* which : {"POROS", "RF"}) {
    SCOPED_TRACE(which);
    State st = make_model(1, 1, 1, 1, 1, 1, 0);
    if (std::string(which) == "POROS") st.POROS = 0.0f;
    else st.RF = 0.0f;
    set_cell(st, 1, 1, 2.0f, 1, 2.0f);
    Streams io = testing::memory_io();
    try {
      CONCUP(st, io);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      const bool poros = std::string(which) == "POROS";
      EXPECT_EQ(e.field, poros ? "POROS" : "DK, RHOB");
      EXPECT_EQ(e.card, poros ? "real parameter card" : "reaction card");
    }
  }
}

}  // namespace
}  // namespace plumex

// The particle moves of a flow time step as the driver runs them: after every
// move the concentration update, the steady-flow observation record and the
// print when due, never a print after the last move. The concentration update
// and report are replaced by recorders, so each test sees the order of calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "io/codec.h"
#include "particles/particle_model.h"
#include "particles/particles.h"
#include "support/testing.h"

namespace plumex {
namespace {

using testing::crlf;
using testing::moves_line;
using testing::np_line;
using testing::particle_model;
using testing::uniform_velocity;

void moves(State& st, Streams& io, const MoveRoutines& routines) {
  Run run;
  run_particle_moves(st, io, run, routines);
}

void record_update(State&, Streams& io, Workers*, ConcentrationStep&) { put(io.report, "(' ','CONCUP')"); }
void record_report(State& st, Streams& io) {
  put(io.report, "(' ','CONCPR IPRFLG=',I3,' IMOV=',I4)", st.IPRFLG, st.IMOV);
  st.IPRFLG = 0;
}
constexpr MoveRoutines kRecorders{record_update, record_report};

TEST(MoveLoop, IntervalPrintsBetweenMovesButNotAfterTheLast) {
  // Transient flow, NMOV = 5, NPNTMV = 2: the report is asked for after moves 2 and 4.
  State st = particle_model(9, 9, 4, 10);
  st.S = 1.0E-4;
  st.NMOV = 5;
  st.NPNTMV = 2;
  st.TIME = 5000.0;
  st.TIM(1) = 1000.0;
  Streams io = testing::memory_io();
  moves(st, io, kRecorders);
  EXPECT_EQ(io.report.text(), crlf({moves_line(5), "", "", np_line(0, 1), " CONCUP", np_line(0, 2), " CONCUP",
                                    " CONCPR IPRFLG= -1 IMOV=   2", np_line(0, 3), " CONCUP", np_line(0, 4),
                                    " CONCUP", " CONCPR IPRFLG= -1 IMOV=   4", np_line(0, 5), " CONCUP"}));
  EXPECT_EQ(st.IMOV, 5);
  EXPECT_EQ(st.SUMTCH, 4500.0f) << "TIME - TIM(N) + 5 x TIMV = 5000 - 1000 + 500";
}

TEST(MoveLoop, SingleMoveNeverPrintsAndShortHalfLifeIsCautioned) {
  State st = particle_model(9, 9, 4, 10);
  st.S = 1.0E-4;
  st.NMOV = 1;
  st.NPNTMV = 1;
  st.THALF = 50.0f;  // shorter than TIMV = 100
  st.TIME = st.TIM(1) = 100.0;
  Streams io = testing::memory_io();
  moves(st, io, kRecorders);
  EXPECT_EQ(io.report.text(),
            crlf({moves_line(1), "", "", "0     *** CAUTION ***  DECAY HALF-LIFE IS LESS THAN TIMV;",
                  std::string(23, ' ') + "ACCURACY MAY BE AFFECTED",
                  std::string(23, ' ') + "(REDUCE TIMV BY DECREASING CELDIS)", np_line(0, 1), " CONCUP"}));

  st.THALF = 100.0f;  // equal to TIMV: no caution
  Streams io2 = testing::memory_io();
  moves(st, io2, kRecorders);
  EXPECT_EQ(io2.report.text(), crlf({moves_line(1), "", "", np_line(0, 1), " CONCUP"}));
}

// Marks the move in the observed cell so that the record slots show which move wrote them.
void mark_move(State& st, Streams&, Workers*, ConcentrationStep&) { st.CONC(2, 3) = static_cast<float>(st.IMOV); }

std::vector<std::string> report_calls(const std::string& text) {
  std::vector<std::string> calls;
  for (const std::string& l : testing::report_lines(text))
    if (l.find("CONCPR") != std::string::npos) calls.push_back(l);
  return calls;
}

TEST(MoveLoop, SteadyStateObservationRecords) {
  // Observation well 1 at node (4,5), subgrid cell (2,3); well 2 at (8,5),
  // outside the subgrid, keeps its concentration records.
  State st = particle_model(9, 9, 4, 10, {3, 3, 7, 7});
  st.NUMOBS = 2;
  st.IXOBS.allocate(2), st.IYOBS.allocate(2);
  st.HOBS.allocate(2, kObsSlots), st.COBS.allocate(2, kObsSlots);
  st.IXOBS(1) = 4, st.IYOBS(1) = 5, st.IXOBS(2) = 8, st.IYOBS(2) = 5;
  st.HEAD(4, 5) = 12.345678901;
  for (int32_t k = 1; k <= kObsSlots; ++k) st.COBS(2, k) = -1.0f;
  st.S = 0.0;
  st.NMOV = 120;
  st.TIME = st.TIM(1) = 20000.0;
  Streams io = testing::memory_io();
  moves(st, io, {mark_move, record_report});

  // Slots 1..50 by moves 1..50, then again: move 101 writes slot 1, move 120 slot 20.
  EXPECT_EQ(st.COBS(1, 1), 101.0f);
  EXPECT_EQ(st.COBS(1, 20), 120.0f);
  EXPECT_EQ(st.COBS(1, 21), 71.0f);
  EXPECT_EQ(st.COBS(1, 50), 100.0f);
  EXPECT_EQ(st.TOBS(1), 10100.0f) << "SUMTCH after move 101: 101 x 100 s";
  EXPECT_EQ(st.HOBS(1, 1), 12.345679f);
  EXPECT_EQ(st.COBS(2, 1), -1.0f);
  // The buffer is full after moves 50 and 100.
  EXPECT_EQ(report_calls(io.report.text()),
            (std::vector<std::string>{" CONCPR IPRFLG=  1 IMOV=  50", " CONCPR IPRFLG=  1 IMOV= 100"}));

  // With NPNTMV = 25 the move-interval request takes precedence at move 50.
  st.NMOV = 60;
  st.NPNTMV = 25;
  Streams io2 = testing::memory_io();
  moves(st, io2, {mark_move, record_report});
  EXPECT_EQ(report_calls(io2.report.text()),
            (std::vector<std::string>{" CONCPR IPRFLG= -1 IMOV=  25", " CONCPR IPRFLG= -1 IMOV=  50"}));
}

// ---- with the concentration update ----------------------------------------------------

TEST(Ptrack, UniformFieldStaysUniformUnderUniformFlow) {
  // Every particle at 5, no sources, no dispersion, no decay: each cell average
  // is 5 again after every move; reflection at the inactive border keeps all 60
  // particles (15 cells x 4).
  State st = particle_model(7, 5, 4, 400);
  testing::fill_conc(st, 5.0f);
  uniform_velocity(st, 0.3f, 0.0f);
  st.POROS = 0.2f;
  st.ACELL = 10000.0;
  st.NZCRIT = 100;
  st.S = 1.0E-4;
  st.NMOV = 3;
  st.TIME = st.TIM(1) = 300.0;
  Streams io = testing::memory_io();
  GENPT(st, io);
  plumex::Run run;
  run_particle_moves(st, io, run);
  EXPECT_EQ(st.NP, 60);
  for (int32_t ix = 2; ix <= 6; ++ix)
    for (int32_t iy = 2; iy <= 4; ++iy) EXPECT_EQ(st.CONC(ix, iy), 5.0f) << ix << "," << iy;
  const std::vector<std::string> lines = testing::report_lines(io.report.text());
  for (int32_t imov = 1; imov <= 3; ++imov)
    EXPECT_NE(std::find(lines.begin(), lines.end(), np_line(60, imov)), lines.end()) << "move " << imov;
  testing::expect_no_nan(io.report);
}

}  // namespace
}  // namespace plumex

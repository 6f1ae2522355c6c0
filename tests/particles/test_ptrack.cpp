// PTRACK: the particle step (displacement, reflection, decay, counting), the
// cell changes at sources, sinks and subgrid edges, the refill of vacated
// slots, and the regeneration of a full table: what one particle move does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "io/codec.h"
#include "particles/particle_steps.h"
#include "particles/particles.h"
#include "particles/particle_model.h"
#include "support/testing.h"

namespace plumex {
namespace {

using particles::move_factors;
using particles::particle_step;
using testing::crlf;
using testing::moves_line;
using testing::np_line;
using testing::particle_model;
using testing::uniform_velocity;

void set_particle(State& st, int32_t ip, float x, float stored_y, float c, int32_t code) {
  st.PTAB(ip) = {x, stored_y, c};
  st.IPOS(ip) = code;
}

// One particle step of slot 1 in a table holding that one particle.
void step_one(State& st, Streams& io) {
  st.NP = st.NPTM = 1;
  ASSERT_EQ(particle_step(st, io, move_factors(st), 1), particles::StepOutcome::Done);
}

// ---- displacement and reflection -----------------------------------------------

TEST(ParticleStep, ReflectionAtTheFaceOfAnInactiveCell) {
  // 5.4f + 0.3f = 5.7000003f (sum rounded once to 4 bytes). Moving in X into
  // inactive column 6: R = 5.7000003 - 5 = 0.7000003, less 0.5 gives 0.2000003,
  // X = 5.7000003 - 0.4000006 = 5.2999997f (all steps exact in 4 bytes).
  struct Case {
    const char* name;
    float x, y, vx, vy;
    int32_t off_x, off_y;  // the inactive node
    float X, Y;            // stored afterwards
    int32_t ix, iy;        // the cell counted
  };
  const Case cases[] = {
      {"X reflected, home flag kept", 5.4f, 5.0f, 0.3f, 0.0f, 6, 5, 5.29999971f, -5.0f, 5, 5},
      // Into diagonal node (6,6): X alone leads into active (6,5), so X stands and
      // Y is reflected at the face of row 5 by the same figures.
      {"Y reflected after X stands", 5.4f, 5.4f, 0.3f, 0.3f, 6, 6, 5.70000029f, 5.29999971f, 6, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State st = particle_model(9, 9, 4, 10);
    st.THCK(c.off_x, c.off_y) = 0.0f;
    uniform_velocity(st, c.vx, c.vy);
    set_particle(st, 1, c.x, -c.y, 2.0f, 4);
    Streams io = testing::memory_io();
    step_one(st, io);
    EXPECT_EQ(st.PTAB(1).X, c.X);
    EXPECT_EQ(st.PTAB(1).Y, c.Y);
    EXPECT_EQ(st.NPCELL(c.ix, c.iy), 1);
    EXPECT_EQ(st.SUMCP(c.ix, c.iy), 2.0f);
  }
}

TEST(ParticleStep, ParticleAtRestDecaysAndKeepsItsHomeFlag) {
  // DECAY x TIMV = 1.0E-3 x 100 = 0.1: two moves multiply by exp(-0.2) = 0.81873075,
  // so C = 2 becomes 1.6374615.
  State st = particle_model(9, 9, 4, 10);
  st.DECAY = 1.0E-3f;
  set_particle(st, 1, 4.25f, -4.75f, 2.0f, 2);
  st.NP = 1;
  Streams io = testing::memory_io();
  const particles::MoveFactors f = move_factors(st);
  particles::move_particles(st, io, f);
  particles::move_particles(st, io, f);
  EXPECT_EQ(st.PTAB(1).X, 4.25f);
  EXPECT_EQ(st.PTAB(1).Y, -4.75f);
  EXPECT_NEAR(st.PTAB(1).C, 1.6374615f, 2.0e-6f);
  EXPECT_EQ(st.NP, 1);
  EXPECT_EQ(st.SUMTCH, 200.0f);
}

TEST(ParticleStep, ParticleOnAnInactiveNodeStaysAndLosesItsHomeFlag) {
  State st = particle_model(9, 9, 4, 10);
  uniform_velocity(st, 0.3f, 0.0f);
  set_particle(st, 1, 1.25f, -4.0f, 2.0f, 3);  // node (1,4): the inactive border
  Streams io = testing::memory_io();
  step_one(st, io);
  EXPECT_EQ(st.PTAB(1).X, 1.25f);
  EXPECT_EQ(st.PTAB(1).Y, 4.0f);
  EXPECT_EQ(st.NPCELL(1, 4), 0);
}

TEST(ParticleStep, PositionThatIsNotANumberIsReportedAndLeftInPlace) {
  State st = particle_model(9, 9, 4, 10);
  uniform_velocity(st, 0.3f, 0.0f);
  set_particle(st, 1, std::numeric_limits<float>::quiet_NaN(), -3.0f, 2.0f, 3);
  Streams io = testing::memory_io();
  step_one(st, io);
  // ('0',5X,'*** WARNING ***     QUADRANT NOT LOCATED FOR PT. NO. ',I5,' , IN CELL ',2I4)
  // with slot 1 and node (0, 3): the column of a coordinate that is not a number reads 0.
  EXPECT_EQ(io.report.text(), crlf({"0     *** WARNING ***     QUADRANT NOT LOCATED FOR PT. NO.     1 , IN CELL    0   3"}));
  EXPECT_TRUE(std::isnan(st.PTAB(1).X));
  for (int32_t ix = 1; ix <= st.NMX; ++ix)
    for (int32_t iy = 1; iy <= st.NMY; ++iy) EXPECT_EQ(st.NPCELL(ix, iy), 0);
}

TEST(ParticleStep, JumpFarPastTheGridRemovesTheParticle) {
  // 50 cells in one move: past the border, one reflection leaves it at X = -46,
  // off the grid, so it is removed rather than counted in a cell that does not exist.
  State st = particle_model(9, 9, 4, 10);
  uniform_velocity(st, 50.0f, 0.0f);
  set_particle(st, 1, 3.0f, -3.0f, 2.0f, 5);
  Streams io = testing::memory_io();
  step_one(st, io);
  EXPECT_EQ(st.PTAB(1).X, 0.0f);
  EXPECT_EQ(st.IVAC(1), 1);
}

// ---- cell changes ----------------------------------------------------------------

// A 9 by 9 grid with interior nodes active, four particles per node (SX = 0.25),
// a flow of half a cell per move eastward; the particle of slot 1 starts at
// (5.25, 6.75), code 3 of node (5,7), and ends at (5.75, 6.75) in cell (6,7).
State eastward_flow() {
  State st = particle_model(9, 9, 4, 10);
  uniform_velocity(st, 0.5f, 0.0f);
  st.CONC(5, 7) = 9.0f;
  st.CONC(6, 7) = 2.0f;
  return st;
}

TEST(CellChange, InjectionNodeReplacesAParticleThatCarriesItsHomeFlag) {
  // The replacement lies at node (5,7) plus the offset of the departed
  // particle's code: code 3 with SX = 0.25 at (5.25, 6.75); code 13 of the
  // sixteen-particle lattice at (5 + 0.25 - 0.125, 7 + 0.25 - 0.125); a code
  // outside the table at the node, with code 5.
  struct Case {
    int32_t nptpnd, code;
    float X, Y;
    int32_t new_code;
  };
  for (const Case& c : {Case{4, 3, 5.25f, 6.75f, 3}, Case{16, 13, 5.125f, 7.125f, 13}, Case{4, 0, 5.0f, 7.0f, 5}}) {
    SCOPED_TRACE(c.code);
    State st = eastward_flow();
    st.NPTPND = c.nptpnd;
    st.REC(5, 7) = -0.01;
    set_particle(st, 1, 5.25f, -6.75f, 4.0f, c.code);
    Streams io = testing::memory_io();
    step_one(st, io);
    // The departed particle goes on without its flag.
    EXPECT_EQ(st.PTAB(1).X, 5.75f);
    EXPECT_EQ(st.PTAB(1).Y, 6.75f);
    EXPECT_EQ(st.NPCELL(6, 7), 1);
    EXPECT_EQ(st.SUMCP(6, 7), 4.0f);
    // The replacement carries the home flag and the cell concentration.
    ASSERT_EQ(st.NPTM, 2);
    EXPECT_EQ(st.PTAB(2).X, c.X);
    EXPECT_EQ(st.PTAB(2).Y, -c.Y);
    EXPECT_EQ(st.PTAB(2).C, 9.0f);
    EXPECT_EQ(st.IPOS(2), c.new_code);
    EXPECT_EQ(st.NPCELL(5, 7), 0) << "a source replacement is not counted in this move";
  }
  Streams io = testing::memory_io();

  // The same particle without its home flag leaves nothing behind.
  State st2 = eastward_flow();
  st2.REC(5, 7) = -0.01;
  set_particle(st2, 1, 5.25f, 6.75f, 4.0f, 3);
  step_one(st2, io);
  EXPECT_EQ(st2.NPTM, 1);
  EXPECT_EQ(st2.PTAB(2).X, 0.0f);
}

TEST(CellChange, SinkNodeKeepsAParticleAtTheNode) {
  // DECAY x TIMV = 2 ln 2: EXPF = 0.25, EXPH = 0.5 (to 4-byte rounding of DECAY).
  for (int32_t npb : {3, 0}) {
    SCOPED_TRACE(npb);
    State st = eastward_flow();
    st.REC(5, 7) = 0.01;
    st.DECAY = 0.013862944f;
    st.NPB(5, 7) = npb;
    set_particle(st, 1, 5.25f, 6.75f, 4.0f, 3);  // without the home flag: a sink replaces all the same
    Streams io = testing::memory_io();
    step_one(st, io);
    ASSERT_EQ(st.NPTM, 2);
    EXPECT_EQ(st.PTAB(2).X, 5.0f);
    EXPECT_EQ(st.PTAB(2).Y, -7.0f);
    EXPECT_EQ(st.PTAB(2).C, 9.0f);
    EXPECT_EQ(st.IPOS(2), 5);
    EXPECT_NEAR(st.SUMCP(5, 7), 4.5f, 1.0e-5f) << "counted at once: CONC x EXPH = 9 x 0.5";
    EXPECT_EQ(st.NPCELL(5, 7), 1);
    EXPECT_EQ(st.NPB(5, 7), npb == 3 ? 2 : 0);
    EXPECT_NEAR(st.PTAB(1).C, 1.0f, 1.0e-5f) << "the departed particle decays by EXPF: 4 x 0.25";
  }
}

TEST(CellChange, LeakyNodeAtTheThresholdLeavesAParticleButDoesNotRemoveOne) {
  // Leakage out of the aquifer (WT < HEAD) through a leakance of exactly 0.09.
  State st = eastward_flow();
  for (int32_t ix : {5, 6}) {
    st.LEAK(ix, 7) = static_cast<double>(0.09f);
    st.WT(ix, 7) = 10.0;
    st.HEAD(ix, 7) = 12.0;
  }
  st.NPB(6, 7) = 3;
  set_particle(st, 1, 5.25f, 6.75f, 4.0f, 3);
  Streams io = testing::memory_io();
  step_one(st, io);
  ASSERT_EQ(st.NPTM, 2);
  EXPECT_EQ(st.IPOS(2), 5) << "the departure node is a sink";
  EXPECT_EQ(st.PTAB(1).X, 5.75f) << "the entered node removes only above 0.09";
  EXPECT_EQ(st.NPB(6, 7), 3);
}

TEST(CellChange, PumpingWellRemovesEnteringParticlesWhileItsCountAllows) {
  for (int32_t npb : {3, 0}) {
    SCOPED_TRACE(npb);
    State st = eastward_flow();
    st.REC(6, 7) = 0.01;
    st.NPB(6, 7) = npb;
    set_particle(st, 1, 5.25f, 6.75f, 4.0f, 3);
    Streams io = testing::memory_io();
    step_one(st, io);
    if (npb == 3) {
      EXPECT_EQ(st.PTAB(1).X, 0.0f);
      EXPECT_EQ(st.NPB(6, 7), 2);
      EXPECT_EQ(st.NPCELL(6, 7), 0);
      // The entering water's 4 stays in the sum; one share at the cell's 2 leaves.
      EXPECT_EQ(st.SUMCP(6, 7), 2.0f);
      EXPECT_EQ(st.IVAC(1), 1);
    } else {
      EXPECT_EQ(st.PTAB(1).X, 5.75f);
      EXPECT_EQ(st.NPB(6, 7), 0);
      EXPECT_EQ(st.NPCELL(6, 7), 1);
      EXPECT_EQ(st.IVAC(1), 0);
    }
    EXPECT_EQ(st.NPTM, 1);
  }
}

// A 9 by 9 grid with the transport subgrid from node (3,3) to (7,7).
State subgrid_model(float u) {
  State st = particle_model(9, 9, 4, 10, {3, 3, 7, 7});
  uniform_velocity(st, u, 0.0f);
  testing::fill_conc(st, 8.0f);
  return st;
}

TEST(CellChange, InflowEdgeLeavesACopyInTheOldCell) {
  // West face of subgrid column 1 takes water in (VXB(2,5) > 0). A particle
  // with its home flag moves from (3.25, 5.25) to (3.75, 5.25), node 4: the copy
  // lies at 3.75 - (4 - 3) = 2.75, counted at once in cell (1,3) with CONC x EXPF.
  State st = subgrid_model(0.5f);
  st.CONC(1, 3) = 6.0f;
  set_particle(st, 1, 3.25f, -5.25f, 4.0f, 4);
  Streams io = testing::memory_io();
  step_one(st, io);
  ASSERT_EQ(st.NPTM, 2);
  EXPECT_EQ(st.PTAB(2).X, 2.75f);
  EXPECT_EQ(st.PTAB(2).Y, -5.25f);
  EXPECT_EQ(st.PTAB(2).C, 6.0f);
  EXPECT_EQ(st.IPOS(2), 0);
  EXPECT_EQ(st.NPCELL(1, 3), 1);
  EXPECT_EQ(st.SUMCP(1, 3), 6.0f);
  EXPECT_EQ(st.NPCELL(2, 3), 1);
  EXPECT_EQ(st.PTAB(1).Y, 5.25f);

  // Without the home flag no copy is made.
  State st2 = subgrid_model(0.5f);
  set_particle(st2, 1, 3.25f, 5.25f, 4.0f, 4);
  step_one(st2, io);
  EXPECT_EQ(st2.NPTM, 1);
}

TEST(CellChange, ParticleLeavingTheSubgridIsRemovedWithoutCounts) {
  // Westward from (2.9, 5) to 2.4: node 2 is active but outside the subgrid.
  State st = subgrid_model(-0.5f);
  set_particle(st, 1, 2.9f, -5.0f, 4.0f, 5);  // in the cell of node (3,5), home flag
  Streams io = testing::memory_io();
  step_one(st, io);
  EXPECT_EQ(st.PTAB(1).X, 0.0f);
  EXPECT_EQ(st.PTAB(1).Y, 0.0f);
  EXPECT_EQ(st.PTAB(1).C, 0.0f);
  EXPECT_EQ(st.IVAC(1), 1);
  EXPECT_EQ(st.NPTM, 1) << "an outflow edge makes no copy";
  for (int32_t ix = 1; ix <= st.NMX; ++ix)
    for (int32_t iy = 1; iy <= st.NMY; ++iy) {
      EXPECT_EQ(st.NPCELL(ix, iy), 0);
      EXPECT_EQ(st.SUMCP(ix, iy), 0.0f);
    }
}

// ---- refill of vacated slots -----------------------------------------------------

TEST(Compaction, VacatedSlotBeyondTheListIsNotRecorded) {
  State st = particle_model(9, 9, 4, 600);
  for (int32_t k = 1; k <= kVacSlots; ++k) st.IVAC(k) = k;
  set_particle(st, 520, 3.0f, 3.0f, 1.0f, 5);
  particles::remove_particle(st, 520, false, 0, 0);
  EXPECT_EQ(st.PTAB(520).X, 0.0f);
  for (int32_t k = 1; k <= kVacSlots; ++k) ASSERT_EQ(st.IVAC(k), k);
}

TEST(Compaction, CreatedParticlesFillTheVacatedSlots) {
  // NP = 100 at the start of the move; slots 101 and 102 created; slots 7, 30
  // and 55 vacated in that order. 102 moves to 7, 101 to 30, 55 stays empty
  // and listed, and NPTM returns to 100.
  State st = particle_model(9, 9, 4, 200);
  for (int32_t ip = 1; ip <= 100; ++ip) set_particle(st, ip, 3.0f, 3.0f, 1.0f, 5);
  for (int32_t ip : {7, 30, 55}) st.PTAB(ip) = Particle{};
  set_particle(st, 101, 4.25f, -4.25f, 11.0f, 4);
  set_particle(st, 102, 5.0f, -5.0f, 12.0f, 5);
  st.IVAC(1) = 7, st.IVAC(2) = 30, st.IVAC(3) = 55;
  st.NP = 100;
  st.NPTM = 102;
  particles::compact_particle_table(st);
  EXPECT_EQ(st.NPTM, 100);
  EXPECT_EQ(st.PTAB(7).C, 12.0f);
  EXPECT_EQ(st.PTAB(7).Y, -5.0f);
  EXPECT_EQ(st.IPOS(7), 5);
  EXPECT_EQ(st.PTAB(30).C, 11.0f);
  EXPECT_EQ(st.PTAB(30).X, 4.25f);
  EXPECT_EQ(st.IPOS(30), 4);
  EXPECT_EQ(st.PTAB(55).X, 0.0f);
  for (int32_t ip : {101, 102}) {
    EXPECT_EQ(st.PTAB(ip).X, 0.0f);
    EXPECT_EQ(st.IPOS(ip), 0);
  }
  EXPECT_EQ(st.IVAC(1), 0);
  EXPECT_EQ(st.IVAC(2), 0);
  EXPECT_EQ(st.IVAC(3), 55);
}

TEST(Compaction, MoveWithoutVacanciesKeepsTheNewParticlesAtTheEnd) {
  // An injection replacement during the move is not moved in it, and NP grows by one.
  State st = eastward_flow();
  st.REC(5, 7) = -0.01;
  set_particle(st, 1, 5.25f, -6.75f, 4.0f, 3);
  st.NP = 1;
  Streams io = testing::memory_io();
  particles::move_particles(st, io, move_factors(st));
  EXPECT_EQ(st.NP, 2);
  EXPECT_EQ(st.PTAB(2).X, 5.25f);
  EXPECT_EQ(st.PTAB(2).Y, -6.75f);
}

// The start of the step's moves and its first move, as the driver calls them.
void first_move(State& st, Streams& io) {
  StepMoves moves = begin_particle_moves(st, io);
  st.IMOV = 1;
  PTRACK(st, io, moves);
}

// ---- a full table -------------------------------------------------------------------

// A 7 by 5 grid, nodes 2..6 x 2..4 active (15 cells), one particle per node at
// concentration 5, a pumping well at node (3,3).
State well_model(int32_t npmax, float u) {
  State st = particle_model(7, 5, 1, npmax);
  testing::fill_conc(st, 5.0f);
  st.REC(3, 3) = 0.01;
  uniform_velocity(st, u, 0.0f);
  st.NMOV = 1;
  st.TIME = st.TIM(1) = 100.0;
  Streams io = testing::memory_io();
  GENPT(st, io);
  return st;
}

TEST(Regeneration, FullTableRegeneratesAndRestartsTheMove) {
  // 15 particles from GENPT plus one in slot 16 at (3.4, 3), no home flag, in
  // the well cell: the table (NPMAX = 16) is full. Moving 0.3 cells it leaves
  // the well, which needs a replacement: the note, a new swarm of 15, and the
  // move again from its first particle; every particle then moves from its
  // node by 0.3 and stays in its cell.
  State st = well_model(16, 0.3f);
  ASSERT_EQ(st.NP, 15);
  set_particle(st, 16, 3.4f, 3.0f, 5.0f, 5);
  st.NP = 16;
  Streams io = testing::memory_io();
  first_move(st, io);
  EXPECT_EQ(io.report.text(),
            crlf({moves_line(1), "", "",
                  "0     " " ***   NOTE   ***" + std::string(10, ' ') + "NPTM.EQ.NPMAX --- IMOV=   1" +
                      std::string(5, ' ') + "PT. NO.=  16" + std::string(5, ' ') + "CALL GENPT",
                  "", np_line(15, 1)}));
  ASSERT_EQ(st.NP, 15);
  int32_t ip = 0;
  for (int32_t ix = 2; ix <= 6; ++ix)
    for (int32_t iy = 2; iy <= 4; ++iy) {
      ++ip;
      EXPECT_EQ(st.PTAB(ip).X, static_cast<float>(ix) + 0.3f) << "slot " << ip;
      EXPECT_EQ(st.PTAB(ip).Y, -static_cast<float>(iy)) << "slot " << ip;
      EXPECT_EQ(st.NPCELL(ix, iy), 1);
      EXPECT_EQ(st.SUMCP(ix, iy), 5.0f);
    }
  EXPECT_EQ(st.PTAB(16).X, 0.0f);
  EXPECT_EQ(st.REGEN, 0.0);
}

TEST(Regeneration, EndlessRegenerationStopsTheRun) {
  // NPMAX = 15 is exactly the swarm: every move out of the well cell (0.6 cells
  // per move) finds the table full, again after every regeneration.
  State st = well_model(15, 0.6f);
  st.N = 2;
  Streams io = testing::memory_io();
  try {
    first_move(st, io);
    FAIL() << "the move never ended";
  } catch (const InputError& e) {
    EXPECT_EQ(e.problem,
              "NPMAX = 15 is too small: the particle table is full again after 10 regenerations in particle move "
              "IMOV = 1 of flow time step N = 2");
    EXPECT_EQ(e.card, "integer parameter card");
    EXPECT_EQ(e.field, "NPMAX");
  }
  int32_t notes = 0;
  for (const std::string& l : testing::report_lines(io.report.text()))
    if (l.find("NPTM.EQ.NPMAX --- IMOV=   1     PT. NO.=   5") != std::string::npos) ++notes;
  EXPECT_EQ(notes, 10);
}

}  // namespace
}  // namespace plumex

// GENPT: the pattern of particles in each active cell, the concentrations of
// an initial swarm and of a regenerated one, and the refusal of a swarm that
// does not fit the particle table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "particles/particle_steps.h"
#include "particles/particles.h"
#include "particles/particle_model.h"
#include "support/testing.h"

namespace plumex {
namespace {

using particles::GradientParticle;
using testing::fill_conc;
using testing::particle_model;

struct Placed {
  float X, Y;  // position in the first active cell, node (2,2); Y as a position (stored negated)
  int32_t code;
};

struct PatternCase {
  const char* name;
  int32_t nx, ny, nptpnd;
  int32_t active_cells;
  std::vector<Placed> first_cell;
};

// Offsets from node (2,2), rounded to 4 bytes: 2 -+ 0.25 = 1.75, 2.25;
// 2 -+ 0.3f = 1.7f, 2.3f; 2 -+ 1/3 = 1.6666666f, 2.3333333f;
// the sixteen-particle lattice 2 + (-0.375, -0.125, 0.125, 0.375).
const std::vector<PatternCase> kPatterns = {
    {"one per node", 5, 5, 1, 9, {{2.0f, 2.0f, 5}}},
    {"four, 2-D", 5, 5, 4, 9, {{1.75f, 1.75f, 1}, {1.75f, 2.25f, 2}, {2.25f, 1.75f, 3}, {2.25f, 2.25f, 4}}},
    {"five, 2-D: corners at 0.3 and the node",
     5, 5, 5, 9,
     {{1.7f, 1.7f, 1}, {1.7f, 2.3f, 2}, {2.3f, 1.7f, 3}, {2.3f, 2.3f, 4}, {2.0f, 2.0f, 5}}},
    {"eight, 2-D: corners at 0.3, axis at 0.25, none at the node",
     5, 5, 8, 9,
     {{1.7f, 1.7f, 1},
      {1.7f, 2.3f, 2},
      {2.3f, 1.7f, 3},
      {2.3f, 2.3f, 4},
      {1.75f, 2.0f, 6},
      {2.0f, 1.75f, 7},
      {2.25f, 2.0f, 8},
      {2.0f, 2.25f, 9}}},
    {"nine, 2-D: all offsets 1/3",
     5, 5, 9, 9,
     {{1.6666666f, 1.6666666f, 1},
      {1.6666666f, 2.3333333f, 2},
      {2.3333333f, 1.6666666f, 3},
      {2.3333333f, 2.3333333f, 4},
      {2.0f, 2.0f, 5},
      {1.6666666f, 2.0f, 6},
      {2.0f, 1.6666666f, 7},
      {2.3333333f, 2.0f, 8},
      {2.0f, 2.3333333f, 9}}},
    {"sixteen, 2-D: the 4 by 4 lattice",
     5, 5, 16, 9,
     {{1.625f, 1.625f, 1},  {1.625f, 1.875f, 2},  {1.875f, 1.625f, 3},  {1.875f, 1.875f, 4},
      {1.625f, 2.125f, 5},  {1.625f, 2.375f, 6},  {1.875f, 2.125f, 7},  {1.875f, 2.375f, 8},
      {2.125f, 1.625f, 9},  {2.125f, 1.875f, 10}, {2.375f, 1.625f, 11}, {2.375f, 1.875f, 12},
      {2.125f, 2.125f, 13}, {2.125f, 2.375f, 14}, {2.375f, 2.125f, 15}, {2.375f, 2.375f, 16}}},
    {"one per node, NY = 3", 6, 3, 1, 4, {{2.0f, 2.0f, 5}}},
    {"four, NY = 3: the diagonal", 6, 3, 4, 4, {{1.75f, 1.75f, 1}, {2.25f, 2.25f, 4}}},
    {"five, NY = 3: offsets 0.25", 6, 3, 5, 4, {{1.75f, 1.75f, 1}, {2.25f, 2.25f, 4}}},
    {"eight, NY = 3: offsets 1/3 and the node",
     6, 3, 8, 4,
     {{1.6666666f, 1.6666666f, 1}, {2.3333333f, 2.3333333f, 4}, {2.0f, 2.0f, 5}}},
    {"nine, NY = 3", 6, 3, 9, 4, {{1.6666666f, 1.6666666f, 1}, {2.3333333f, 2.3333333f, 4}, {2.0f, 2.0f, 5}}},
    {"sixteen, NX = 3: codes 1, 4, 13, 16",
     3, 6, 16, 4,
     {{1.625f, 1.625f, 1}, {1.875f, 1.875f, 4}, {2.125f, 2.125f, 13}, {2.375f, 2.375f, 16}}},
    // Counts outside the usual patterns, which the run takes as read: the
    // corners at the untouched offset 0.3, axis particles from eight up.
    {"two, 2-D: the four corners", 5, 5, 2, 9, {{1.7f, 1.7f, 1}, {1.7f, 2.3f, 2}, {2.3f, 1.7f, 3}, {2.3f, 2.3f, 4}}},
    {"twelve, 2-D: corners and axis particles at 1/3",
     5, 5, 12, 9,
     {{1.7f, 1.7f, 1},
      {1.7f, 2.3f, 2},
      {2.3f, 1.7f, 3},
      {2.3f, 2.3f, 4},
      {1.6666666f, 2.0f, 6},
      {2.0f, 1.6666666f, 7},
      {2.3333333f, 2.0f, 8},
      {2.0f, 2.3333333f, 9}}},
    {"two, NY = 3: the diagonal", 6, 3, 2, 4, {{1.7f, 1.7f, 1}, {2.3f, 2.3f, 4}}},
};

TEST(Genpt, PatternsOfTheInitialSwarm) {
  for (const PatternCase& c : kPatterns) {
    SCOPED_TRACE(c.name);
    State st = particle_model(c.nx, c.ny, c.nptpnd, 200);
    fill_conc(st, 7.5f);
    // Leftovers of an earlier swarm that the generation must clear.
    for (int32_t ip = 1; ip <= st.NPMAX; ++ip) st.PTAB(ip) = {9.0f, 9.0f, 9.0f}, st.IPOS(ip) = 9;
    for (int32_t k = 1; k <= kVacSlots; ++k) st.IVAC(k) = k;
    for (int32_t ix = 1; ix <= st.NMX; ++ix)
      for (int32_t iy = 1; iy <= st.NMY; ++iy) st.NPCELL(ix, iy) = 3;

    Streams io = testing::memory_io();
    GENPT(st, io);

    const int32_t per_cell = static_cast<int32_t>(c.first_cell.size());
    ASSERT_EQ(st.NP, c.active_cells * per_cell);
    // The count every check of the swarm against the table relies on.
    EXPECT_EQ(particles::particles_per_cell(particles::pattern_for(st)), per_cell);
    for (int32_t k = 0; k < per_cell; ++k) {
      const Placed& e = c.first_cell[static_cast<std::size_t>(k)];
      EXPECT_EQ(st.PTAB(k + 1).X, e.X) << "particle " << k + 1;
      EXPECT_EQ(st.PTAB(k + 1).Y, -e.Y) << "particle " << k + 1 << " carries the home flag";
      EXPECT_EQ(st.IPOS(k + 1), e.code) << "particle " << k + 1;
    }
    for (int32_t ip = 1; ip <= st.NP; ++ip) {
      EXPECT_EQ(st.PTAB(ip).C, 7.5f);
      EXPECT_LT(st.PTAB(ip).Y, 0.0f);
    }
    for (int32_t ip = st.NP + 1; ip <= st.NPMAX; ++ip) {
      EXPECT_EQ(st.PTAB(ip).X, 0.0f);
      EXPECT_EQ(st.IPOS(ip), 0);
    }
    for (int32_t k = 1; k <= kVacSlots; ++k) EXPECT_EQ(st.IVAC(k), 0);
    for (int32_t ix = 1; ix <= st.NMX; ++ix)
      for (int32_t iy = 1; iy <= st.NMY; ++iy) {
        if (st.THCK(ix, iy) == 0.0f) continue;
        EXPECT_EQ(st.NPCELL(ix, iy), 0);
        EXPECT_EQ(st.NPB(ix, iy), c.nptpnd);
      }
    EXPECT_TRUE(io.report.text().empty()) << "GENPT prints nothing after the start-up";
  }
}

TEST(Genpt, CellsAreFilledColumnByColumn) {
  // Columns outer, rows inner: with one particle per node the third particle of
  // a 3 by 3 block of active nodes (2..4, 2..4) sits at node (2,4), the fourth at (3,2).
  State st = particle_model(5, 5, 1, 100);
  Streams io = testing::memory_io();
  GENPT(st, io);
  EXPECT_EQ(st.PTAB(3).X, 2.0f);
  EXPECT_EQ(st.PTAB(3).Y, -4.0f);
  EXPECT_EQ(st.PTAB(4).X, 3.0f);
  EXPECT_EQ(st.PTAB(4).Y, -2.0f);
}

TEST(Genpt, SwarmMadeBeforeTheFirstPeriodPrintsTheInitialConcentrations) {
  // KPER = 0: the concentration report follows, whose map rows ('0',20I5) show
  // INT(7.5 + 0.5) = 8 in each of the five cells of each of the five rows.
  State st = particle_model(5, 5, 4, 100);
  fill_conc(st, 7.5f);
  st.KPER = 0;
  Streams io = testing::memory_io();
  GENPT(st, io);
  const std::vector<std::string> lines = testing::report_lines(io.report.text());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "1CONCENTRATION");
  int32_t rows = 0;
  for (const std::string& l : lines) rows += l == "0    8    8    8    8    8";
  EXPECT_EQ(rows, 5);
}

TEST(Genpt, InitialSwarmClearsTheCumulativeChemicalBudget) {
  for (double regen : {0.0, 99.0}) {
    State st = particle_model(5, 5, 4, 100);
    fill_conc(st, 1.0f);
    st.CMDIS = 1, st.CMPIN = 2, st.CMPOUT = 3, st.CMBIN = 4, st.CMBOUT = 5, st.CMNET = 6, st.CMDIS0 = 7;
    st.REGEN = regen;
    Streams io = testing::memory_io();
    GENPT(st, io);
    const bool initial = regen <= 98.0;
    EXPECT_EQ(st.CMDIS, initial ? 0.0f : 1.0f);
    EXPECT_EQ(st.CMPIN, initial ? 0.0f : 2.0f);
    EXPECT_EQ(st.CMPOUT, initial ? 0.0f : 3.0f);
    EXPECT_EQ(st.CMBIN, initial ? 0.0f : 4.0f);
    EXPECT_EQ(st.CMBOUT, initial ? 0.0f : 5.0f);
    EXPECT_EQ(st.CMNET, initial ? 0.0f : 6.0f);
    EXPECT_EQ(st.CMDIS0, 7.0f) << "the initial dissolved mass is kept";
    EXPECT_EQ(st.REGEN, regen) << "GENPT only reads the request";
  }
}

// ---- regeneration: gradient particles ------------------------------------------

TEST(Genpt, HarmonicExampleShiftsThenRescalesToTheCellConcentration) {
  // C0 = 10, every neighbour 20, harmonic form: CP = 2 x 10 x 20 / 30 = 13.333333,
  // UP = 20 - CP = 6.666667, DN = 10 - CP = -3.333333 (4-byte values).
  // MEAN = 13.333333 > C0: F = 1 - 10 / 13.333333 = 0.25 and C = CP + DN x F = 12.5.
  std::vector<GradientParticle> p(4, GradientParticle{13.333333f, 6.666667f, -3.333333f});
  EXPECT_FALSE(particles::shift_toward_cell_mean(10.0f, true, p));
  for (const GradientParticle& g : p) EXPECT_EQ(g.C, 12.5f);

  // Then F = 10 / 12.5 = 0.8: C = 10.0, inside the band 10 +- (UP - DN) = 10 +- 10.
  std::vector<GradientParticle> q(4, GradientParticle{13.333333f, 6.666667f, -3.333333f});
  EXPECT_TRUE(particles::adjust_to_cell_mean(10.0f, true, q));
  for (const GradientParticle& g : q) EXPECT_EQ(g.C, 10.0f);
}

// A 5 by 5 grid, interior nodes 2..4 active, the subgrid the whole grid: cell
// (3,3) is the one interior cell that can take gradient particles.
State gradient_model(int32_t nptpnd, float c0, float direct, float nw, float sw, float ne, float se) {
  State st = particle_model(5, 5, nptpnd, 400);
  fill_conc(st, 0.0f);
  st.CONC(3, 3) = c0;
  st.CONC(2, 3) = st.CONC(4, 3) = st.CONC(3, 2) = st.CONC(3, 4) = direct;
  st.CONC(2, 2) = nw;  // towards (-1,-1), corner code 1
  st.CONC(2, 4) = sw;  // towards (-1,+1), code 2
  st.CONC(4, 2) = ne;  // towards (+1,-1), code 3
  st.CONC(4, 4) = se;  // towards (+1,+1), code 4
  st.REGEN = 99.0;
  return st;
}

// Concentrations of the particles of cell (3,3), in the order placed.
std::vector<float> cell_33(const State& st) {
  std::vector<float> c;
  for (int32_t ip = 1; ip <= st.NP; ++ip) {
    const Particle& p = st.PTAB(ip);
    if (particles::nearest_node(p.X) == 3 && particles::nearest_node(-p.Y) == 3) c.push_back(p.C);
  }
  return c;
}

TEST(Genpt, RegenerationExampleOfTheHarmonicForm) {
  // Neighbour mean 20 > C0 = 10: harmonic; the adjustment ends at 10.0 (see above).
  State st = gradient_model(4, 10.0f, 20.0f, 20.0f, 20.0f, 20.0f, 20.0f);
  Streams io = testing::memory_io();
  GENPT(st, io);
  EXPECT_EQ(cell_33(st), (std::vector<float>{10.0f, 10.0f, 10.0f, 10.0f}));
}

TEST(Genpt, RegenerationFollowsTheGradient) {
  // Direct neighbours at C0 = 16 (mean not above C0: linear form, SX = 0.25).
  // Corners: towards 16 -> 16; towards 0 -> 0 x 0.25 + 0.75 x 16 = 12;
  // towards 32 -> 8 + 12 = 20. MEAN = (16 + 16 + 12 + 20) / 4 = 16 = C0: finished.
  State st = gradient_model(4, 16.0f, 16.0f, 16.0f, 16.0f, 0.0f, 32.0f);
  Streams io = testing::memory_io();
  GENPT(st, io);
  EXPECT_EQ(cell_33(st), (std::vector<float>{16.0f, 16.0f, 12.0f, 20.0f}));
}

TEST(Genpt, RegenerationWithTheHarmonicForm) {
  // Direct neighbours at 20 > C0 = 12: harmonic form. Corners: towards 36 ->
  // 2 x 12 x 36 / 48 = 18; towards 4 -> 2 x 12 x 4 / 16 = 6; towards 12 -> 12.
  // MEAN = (18 + 6 + 12 + 12) / 4 = 12 = C0: finished. (The linear form would
  // give 18, 10, 12, 12 and, off the mean, uniform particles.)
  State st = gradient_model(4, 12.0f, 20.0f, 36.0f, 4.0f, 12.0f, 12.0f);
  Streams io = testing::memory_io();
  GENPT(st, io);
  EXPECT_EQ(cell_33(st), (std::vector<float>{18.0f, 6.0f, 12.0f, 12.0f}));
}

TEST(Genpt, RegenerationOfAxisAndLatticeParticles) {
  // C0 = 10 with the north-west diagonal at 0 and the south-east one at 20.
  // Eight per node, the west neighbour at 6 and the east one at 14: neighbour
  // mean (6 + 14 + 10 + 10 + 0 + 10 + 10 + 20) / 8 = 10, not above C0, so the
  // linear form. Corners (SX = 0.3): towards 0, 0.7 x 10 = 7; towards 20,
  // 6 + 7 = 13. Axis particles (SY = 0.25), codes 6, 7, 8, 9: towards 6 (west),
  // 1.5 + 7.5 = 9; towards 14 (east), 3.5 + 7.5 = 11; north and south 10.
  // MEAN = 80 / 8 = 10 = C0: finished.
  {
    State st = gradient_model(8, 10.0f, 10.0f, 0.0f, 10.0f, 10.0f, 20.0f);
    st.CONC(2, 3) = 6.0f;
    st.CONC(4, 3) = 14.0f;
    Streams io = testing::memory_io();
    GENPT(st, io);
    EXPECT_EQ(cell_33(st), (std::vector<float>{7.0f, 10.0f, 10.0f, 13.0f, 9.0f, 10.0f, 11.0f, 10.0f}));
  }
  // Sixteen per node: the eight neighbours sum to 80, divided by 16 gives 5, not
  // above C0: linear. With SX = 0.25 the four particles of the north-west
  // quadrant (codes 1..4) take 0.75 x 10 = 7.5, the south-east ones (13..16)
  // 5 + 7.5 = 12.5, the other eight 10; MEAN = (30 + 80 + 50) / 16 = 10 = C0.
  State st = gradient_model(16, 10.0f, 10.0f, 0.0f, 10.0f, 10.0f, 20.0f);
  Streams io = testing::memory_io();
  GENPT(st, io);
  std::vector<float> expected(16, 10.0f);
  for (int32_t k = 0; k < 4; ++k) expected[static_cast<std::size_t>(k)] = 7.5f, expected[static_cast<std::size_t>(12 + k)] = 12.5f;
  EXPECT_EQ(cell_33(st), expected);
}

TEST(Genpt, UnlistedParticleCountAdjustsOnlyTheFirstNpnParticles) {
  // Two per node places the four corners (SX = 0.3) but NPN = 2: the mean
  // adjustment takes list entries 1 and 2 (codes 1 and 2, towards the
  // north-west and south-west diagonals) and leaves codes 3 and 4 as
  // interpolated. C0 = 10, direct neighbours 20, north-west and south-west 20,
  // north-east and south-east 40: the neighbour sum 4 x 20 + 20 + 20 + 40 + 40
  // = 200 over NPN = 2 is 100 > C0, so the harmonic form.
  //   codes 1, 2: CP = 2 x 10 x 20 / 30 = 13.333333, UP = 6.666667,
  //               DN = -3.333333;
  //   codes 3, 4: CP = 2 x 10 x 40 / 50 = 16, UP = 24, DN = -6.
  // MEAN = (13.333333 + 13.333333) / 2 > C0: F = 1 - 10 / 13.333333 = 0.25, both
  // become 12.5; MEAN2 = 12.5, F = 0.8, both 10.0, inside 10 +- 10. Codes 3
  // and 4 keep 16. (Averaging all four corners, MEAN = 14.666667 instead, and
  // the cell would end near 9.31, 9.31, 10.69, 10.69.)
  {
    State st = gradient_model(2, 10.0f, 20.0f, 20.0f, 20.0f, 40.0f, 40.0f);
    Streams io = testing::memory_io();
    GENPT(st, io);
    EXPECT_EQ(cell_33(st), (std::vector<float>{10.0f, 10.0f, 16.0f, 16.0f}));
  }
  // The south-west neighbour at C0 instead: code 2 has CP = 10 and no spread
  // (UP = DN = 0). MEAN = (13.333333 + 10) / 2 = 11.666667 > C0: F = 1 - 10 /
  // 11.666667 = 0.142857, code 1 becomes 13.333333 - 3.333333 x 0.142857 =
  // 12.857143 and code 2 stays 10; MEAN2 = 11.428572, F = 0.875 takes code 2
  // to 8.75, below 10 - 0: out of the band. The cell becomes uniform, and so
  // every particle it listed, codes 3 and 4 included, takes C0 = 10.
  State st = gradient_model(2, 10.0f, 20.0f, 20.0f, 10.0f, 40.0f, 40.0f);
  Streams io = testing::memory_io();
  GENPT(st, io);
  EXPECT_EQ(cell_33(st), (std::vector<float>{10.0f, 10.0f, 10.0f, 10.0f}));
}

TEST(Genpt, RegenerationOutsideTheBandFallsBackToUniformParticles) {
  // Corners 16, 16, 12, 16 (the neighbour at 32 replaced by 16): MEAN = 15 < 16,
  // F = 15/16, the third particle becomes 12 + 4 x 0.9375 = 15.75; MEAN2 =
  // 15.9375 and F = 16/15.9375 > 1 lifts the first particle above 16 although
  // its spread W is 0: out of the band, so every particle gets C0 = 16.
  State st = gradient_model(4, 16.0f, 16.0f, 16.0f, 16.0f, 0.0f, 16.0f);
  Streams io = testing::memory_io();
  GENPT(st, io);
  EXPECT_EQ(cell_33(st), (std::vector<float>{16.0f, 16.0f, 16.0f, 16.0f}));
}

TEST(Genpt, RegenerationGivesUniformParticlesWhereGradientsAreUnsafe) {
  // The gradient field of the test above (particles 16, 16, 12, 20 without a
  // reason for uniform particles), with one reason added in each case.
  struct Case {
    const char* name;
    int32_t nptpnd;
    void (*change)(State&);
    bool uniform;
  };
  const Case cases[] = {
      {"no reason", 4, [](State&) {}, false},
      {"a well at the node", 4, [](State& st) { st.REC(3, 3) = 0.01; }, true},
      {"leakance above 0.09", 4, [](State& st) { st.LEAK(3, 3) = 0.1; }, true},
      {"leakance of exactly 0.09", 4, [](State& st) { st.LEAK(3, 3) = static_cast<double>(0.09f); }, false},
      {"an inactive diagonal neighbour", 4, [](State& st) { st.THCK(2, 2) = 0.0f; }, true},
      {"an inactive direct neighbour, 8 per node", 8, [](State& st) { st.THCK(3, 2) = 0.0f; }, true},
      {"an inactive direct neighbour, 5 per node", 5, [](State& st) { st.THCK(3, 2) = 0.0f; }, false},
      {"a cell concentration of 1.0E-5", 4, [](State& st) { st.CONC(3, 3) = 1.0E-5f; }, true},
      {"the initial call", 4, [](State& st) { st.REGEN = 0.0; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State st = gradient_model(c.nptpnd, 16.0f, 16.0f, 16.0f, 16.0f, 0.0f, 32.0f);
    c.change(st);
    Streams io = testing::memory_io();
    GENPT(st, io);
    const std::vector<float> c33 = cell_33(st);
    ASSERT_FALSE(c33.empty());
    bool all_c0 = true;
    for (float v : c33) all_c0 = all_c0 && v == st.CONC(3, 3);
    EXPECT_EQ(all_c0, c.uniform);
  }
}

TEST(Genpt, BorderCellsOfTheSubgridGetUniformParticles) {
  // A subgrid 2..6 of a 7 by 7 grid: its cell (1,3) at node (2,4) lies on the
  // subgrid's west border although the node is interior to the grid.
  State st = particle_model(7, 7, 4, 400, {2, 2, 6, 6});
  fill_conc(st, 5.0f);
  st.CONC(1, 3) = 10.0f;
  st.REGEN = 100.0;
  Streams io = testing::memory_io();
  GENPT(st, io);
  int32_t seen = 0;
  for (int32_t ip = 1; ip <= st.NP; ++ip) {
    const Particle& p = st.PTAB(ip);
    if (particles::nearest_node(p.X) == 2 && particles::nearest_node(-p.Y) == 4) {
      EXPECT_EQ(p.C, 10.0f);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 4);
}

TEST(Genpt, HarmonicFormWithANonPositiveSumGivesUniformParticles) {
  // Neighbour mean 20 > C0 = 10 asks for the harmonic form, but the diagonal
  // neighbour at -20 makes C0 + CN = -10: 2 x 10 x (-20) / (-10) = 40 would be
  // nonsense. The cell gets uniform particles instead.
  State st = gradient_model(4, 10.0f, 20.0f, -20.0f, 20.0f, 20.0f, 20.0f);
  Streams io = testing::memory_io();
  GENPT(st, io);
  EXPECT_EQ(cell_33(st), (std::vector<float>{10.0f, 10.0f, 10.0f, 10.0f}));
}

TEST(Genpt, UniformFieldRegeneratesToTheCellConcentrations) {
  for (int32_t nptpnd : {4, 5, 8, 9, 16}) {
    SCOPED_TRACE(nptpnd);
    State st = particle_model(7, 7, nptpnd, 6400);
    fill_conc(st, 3.7f);
    st.REGEN = 99.0;
    Streams io = testing::memory_io();
    GENPT(st, io);
    ASSERT_EQ(st.NP, 25 * particles::particles_per_cell(particles::pattern_for(st)));
    for (int32_t ip = 1; ip <= st.NP; ++ip) EXPECT_EQ(st.PTAB(ip).C, 3.7f) << "particle " << ip;
  }
}

// ---- the table size ---------------------------------------------------------------

TEST(Genpt, SwarmLargerThanNpmaxIsRefused) {
  // 5 by 5 grid, 9 active cells x 4 particles = 36 particles.
  {
    State st = particle_model(5, 5, 4, 36);
    Streams io = testing::memory_io();
    EXPECT_NO_THROW(GENPT(st, io));
    EXPECT_EQ(st.NP, 36);
  }
  State st = particle_model(5, 5, 4, 35);
  Streams io = testing::memory_io();
  try {
    GENPT(st, io);
    FAIL() << "a swarm of 36 particles was placed in a table of 35";
  } catch (const InputError& e) {
    EXPECT_EQ(e.problem, "NPMAX = 35 is too small for the initial particle swarm: 36 particles are needed");
    EXPECT_EQ(e.card, "integer parameter card");
    EXPECT_EQ(e.field, "NPMAX");
  }
}

TEST(Genpt, OneDimensionalSixteenPerNodeFitsATableOfItsOwnSize) {
  // NX = 3 by NY = 6: the active nodes (2,2)..(2,5) make 4 cells, each with
  // the four diagonal particles of the lattice (codes 1, 4, 13, 16), so the
  // swarm is 16 particles, at the start and at either kind of regeneration.
  for (double regen : {0.0, 99.0, 100.0}) {
    SCOPED_TRACE(regen);
    State st = particle_model(3, 6, 16, 16);
    fill_conc(st, 2.0f);
    st.REGEN = regen;
    Streams io = testing::memory_io();
    ASSERT_NO_THROW(GENPT(st, io));
    EXPECT_EQ(st.NP, 16);
    const int32_t codes[] = {1, 4, 13, 16};
    for (int32_t ip = 1; ip <= 16; ++ip) EXPECT_EQ(st.IPOS(ip), codes[(ip - 1) % 4]) << "particle " << ip;
  }
  State st = particle_model(3, 6, 16, 15);
  Streams io = testing::memory_io();
  try {
    GENPT(st, io);
    FAIL() << "a swarm of 16 particles was placed in a table of 15";
  } catch (const InputError& e) {
    EXPECT_EQ(e.problem, "NPMAX = 15 is too small for the initial particle swarm: 16 particles are needed");
  }
}

}  // namespace
}  // namespace plumex

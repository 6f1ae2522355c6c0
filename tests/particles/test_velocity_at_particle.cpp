// The velocity at a particle: the quadrant boxes, the corrections next to
// wells, leaky nodes and inactive nodes, and the bilinear interpolation.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "particles/particle_steps.h"
#include "particles/particle_model.h"

namespace plumex {
namespace {

using particles::velocity_at_particle;

// A 6 by 6 grid, nodes 2..5 active, with a velocity field in which every value
// names where it was read: VX(i,j) = 10i + j, VXB = 100 + 10i + j,
// VY = 200 + 10i + j, VYB = 300 + 10i + j. All positions below are binary
// fractions, so every interpolated value is exact.
State labelled_field() {
  State st = testing::particle_model(6, 6, 4, 100);
  for (int32_t i = 1; i <= 6; ++i)
    for (int32_t j = 1; j <= 6; ++j) {
      st.VX(i, j) = static_cast<float>(10 * i + j);
      st.VXB(i, j) = static_cast<float>(100 + 10 * i + j);
      st.VY(i, j) = static_cast<float>(200 + 10 * i + j);
      st.VYB(i, j) = static_cast<float>(300 + 10 * i + j);
    }
  return st;
}

struct VelocityCase {
  const char* name;
  void (*change)(State&);
  float X, Y;
  float VXP, VYP;
};

const VelocityCase kCases[] = {
    // At the node: the node velocities, no correction even at a well.
    {"particle at its node, well there", [](State& st) { st.REC(3, 3) = 0.01; }, 3.0f, 3.0f, 33.0f, 233.0f},
    // (3, 2.75): DX = 0, DY < 0, quadrant 2, TX = 0, TY = 0.75, FY = 0.5.
    // VXP = 0.25 VX(3,2) + 0.75 VX(3,3) = 8 + 24.75; VYP = 0.5 VYB(3,2) + 0.5 VY(3,3) = 166 + 116.5.
    {"straight above the node", [](State&) {}, 3.0f, 2.75f, 32.75f, 282.5f},
    // (2.75, 2.75): quadrant 1 of node (3,3), TX = TY = 0.75, FX = FY = 0.5.
    // Box: VX11 = VXB(2,2) = 122, VX21 = VX(3,2) = 32, VX12 = VXB(2,3) = 123,
    // VX22 = VX(3,3) = 33; VY11 = VYB(2,2) = 322, VY21 = VYB(3,2) = 332,
    // VY12 = VY(2,3) = 223, VY22 = VY(3,3) = 233.
    // Uncorrected: VXP = 0.25 x 77 + 0.75 x 78 = 77.75, VYP = 0.25 x 272.5 + 0.75 x 282.5 = 280.
    {"inside quadrant 1, no correction", [](State&) {}, 2.75f, 2.75f, 77.75f, 280.0f},
    // A pumping well at N: VX22 = VXB(2,3) = 123 and VY22 = VYB(3,2) = 332:
    // VXP = 0.25 x 77 + 0.75 x 123 = 111.5, VYP = 0.25 x 272.5 + 0.75 x 332 = 317.125.
    {"inside quadrant 1 of a pumping well", [](State& st) { st.REC(3, 3) = 0.01; }, 2.75f, 2.75f, 111.5f, 317.125f},
    {"inside quadrant 1, leakance exactly 0.09",
     [](State& st) { st.LEAK(3, 3) = static_cast<double>(0.09f); }, 2.75f, 2.75f, 111.5f, 317.125f},
    {"on the node's column, leakance exactly 0.09",
     [](State& st) { st.LEAK(3, 3) = static_cast<double>(0.09f); }, 3.0f, 2.75f, 32.75f, 282.5f},
    // Leakance above 0.09 on the column: VY(N) = VY12 takes VY(FN) = VY11 = 332.
    {"on the node's column, leakance 0.1", [](State& st) { st.LEAK(3, 3) = 0.1; }, 3.0f, 2.75f, 32.75f, 332.0f},
    // (3.25, 3): DY = 0, quadrant 4; a well at N sets VX11 = VX21 = VXB(3,3) = 133.
    // VYP = 0.75 VY(3,3) + 0.25 VY(4,3) = 174.75 + 60.75 (FY = 0, no Y correction).
    {"on the node's row, well there", [](State& st) { st.REC(3, 3) = 0.01; }, 3.25f, 3.0f, 133.0f, 235.5f},
    // A well at Cy = (3,2) with Cd = (2,2) and (4,2) active: VX(Cy) = VX21 takes
    // VX(FC) = VX11 = 122: VXP = 0.25 x 122 + 0.75 x 78 = 89; VYP stays 280.
    {"inside quadrant 1, well at the Y neighbour", [](State& st) { st.REC(3, 2) = -0.01; }, 2.75f, 2.75f, 89.0f,
     280.0f},
    // (3.25, 3.25): quadrant 4, Cy = (3,4) inactive. VX12 = VX11 = 33 and
    // VX22 = VX21 = 133: VXP = 0.5 x 33 + 0.5 x 133 = 83 whatever TY.
    // VY22 = VY12 = VYB(3,3) = 333: VYP = 0.75 x 283 + 0.25 x 288 = 284.25.
    {"quadrant 4 with the node below inactive", [](State& st) { st.THCK(3, 4) = 0.0f; }, 3.25f, 3.25f, 83.0f,
     284.25f},
    // (3.5, 3.25): node (4,3), DX = -0.5, quadrant 3, TX = 0.5 so FX = 0:
    // VXP = 0.75 VXB(3,3) + 0.25 VXB(3,4) = 99.75 + 33.5;
    // VYP = 0.5 (0.5 VY(3,3) + 0.5 VYB(3,3)) + 0.5 (0.5 VY(4,3) + 0.5 VYB(4,3)) = 141.5 + 146.5.
    {"on the boundary between two cells", [](State&) {}, 3.5f, 3.25f, 133.25f, 288.0f},
};

TEST(VelocityAtParticle, BoxesAndCorrections) {
  for (const VelocityCase& c : kCases) {
    SCOPED_TRACE(c.name);
    State st = labelled_field();
    c.change(st);
    const particles::ParticleVelocity v = velocity_at_particle(st, c.X, c.Y);
    EXPECT_TRUE(v.located);
    EXPECT_EQ(v.VXP, c.VXP);
    EXPECT_EQ(v.VYP, c.VYP);
  }
}

TEST(VelocityAtParticle, UniformFlowIsReproducedEverywhere) {
  State st = testing::particle_model(6, 6, 4, 100);
  for (int32_t i = 1; i <= 6; ++i)
    for (int32_t j = 1; j <= 6; ++j) st.THCK(i, j) = 10.0f;
  testing::uniform_velocity(st, 3.0e-6f, -1.7e-6f);
  const float positions[][2] = {{3.2f, 3.7f}, {2.6f, 4.1f}, {3.5f, 3.5f}, {4.0f, 2.8f},
                                {4.3f, 3.0f}, {2.9f, 2.2f}, {4.0f, 4.0f}, {3.0f, 3.4f}};
  for (const auto& p : positions) {
    const particles::ParticleVelocity v = velocity_at_particle(st, p[0], p[1]);
    EXPECT_EQ(v.VXP, 3.0e-6f) << p[0] << ", " << p[1];
    EXPECT_EQ(v.VYP, -1.7e-6f) << p[0] << ", " << p[1];
  }
}

TEST(VelocityAtParticle, NodesBeyondTheGridReadAsInactiveWithoutVelocity) {
  // Every node of a 4 by 4 grid active, border included: for a particle at
  // (1.25, 1.25) in quadrant 4 of node (1,1) nothing beyond the grid is read; at
  // (0.75, 0.75), quadrant 1 of node (1,1), the box reaches column and row 0,
  // which read as inactive with zero velocity: the inactive Cy = (1,0) makes
  // VX(Cy) = VX(N) = VX(1,1) = 11 and VX(FC) = VX(FN) = VXB(0,1) = 0;
  // Cx = (0,1) inactive as well gives VY(Cx) = VY(N) = 211, VY(FC) = VY(FN) = VYB(1,0) = 0.
  // TX = TY = 0.75, FX = FY = 0.5: VXP = 0.25 (0 + 5.5) + 0.75 (0 + 5.5) = 5.5;
  // VYP = 0.25 (0 + 105.5) + 0.75 (0 + 105.5) = 105.5.
  State st = testing::particle_model(4, 4, 4, 100);
  for (int32_t i = 1; i <= 4; ++i)
    for (int32_t j = 1; j <= 4; ++j) {
      st.THCK(i, j) = 10.0f;
      st.VX(i, j) = static_cast<float>(10 * i + j);
      st.VXB(i, j) = static_cast<float>(100 + 10 * i + j);
      st.VY(i, j) = static_cast<float>(200 + 10 * i + j);
      st.VYB(i, j) = static_cast<float>(300 + 10 * i + j);
    }
  const particles::ParticleVelocity v = velocity_at_particle(st, 0.75f, 0.75f);
  EXPECT_EQ(v.VXP, 5.5f);
  EXPECT_EQ(v.VYP, 105.5f);
}

TEST(VelocityAtParticle, CoordinateThatIsNotANumberHasNoQuadrant) {
  State st = labelled_field();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(velocity_at_particle(st, nan, 3.0f).located);
  EXPECT_FALSE(velocity_at_particle(st, 3.25f, nan).located);
}

}  // namespace
}  // namespace plumex

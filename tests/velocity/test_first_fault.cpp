// Faults found by the velocity pass name the node or cell the model meets
// first column by column (columns outer, rows inner), however the pass walks
// the grid. Every case places two faults on a 7 by 6 grid (active 2..6 by
// 2..5, heads falling 1 ft per column): one near node A = (5,2), met first row
// by row, and one near node B = (3,4), met first column by column. The error
// must name the one near B.
#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <ostream>
#include <string>

#include "io/errors.h"
#include "support/testing.h"
#include "velocity/veldsp.h"
#include "velocity/veldsp_fixture.h"

namespace plumex {
namespace {

using testing::memory_io;

struct FaultCase {
  const char* name;
  std::function<void(State&, int32_t ix, int32_t iy)> spoil;  // applied at A and at B
  std::function<void(State&)> setup;                          // applied once
  std::string problem;  // the start of the error's text, or its field for bad input
  bool bad_input;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FirstFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FirstFault, NamesTheFirstNodeColumnByColumn) {
  const FaultCase& c = GetParam();
  State st = testing::uniform_aquifer(7, 6, 1.0, 0.0);
  st.N = 3;
  if (c.setup) c.setup(st);
  c.spoil(st, 5, 2);
  c.spoil(st, 3, 4);
  Streams io = memory_io();
  try {
    VELDSP(st, io);
    FAIL() << "the pass went on";
  } catch (const ModelError& e) {
    EXPECT_FALSE(c.bad_input) << e.problem;
    EXPECT_EQ(e.problem.rfind(c.problem, 0), 0u) << e.problem;
    EXPECT_EQ(e.step, 3);
  } catch (const InputError& e) {
    EXPECT_TRUE(c.bad_input) << e.what();
    EXPECT_EQ(e.field, c.problem) << e.what();
  }
}

// A head of 1E45 ft: the node to its left takes the one-sided difference
// -1E45 ft, which a 4-byte real cannot hold, so VX there is infinite. Column
// by column that node is (2,4); row by row (4,2) would come first.
void spike_head(State& st, int32_t ix, int32_t iy) { st.HEAD(ix, iy) = st.WT(ix, iy) = 1.0e45; }

// A source of negative thickness: its pore volume is negative.
void negative_source(State& st, int32_t ix, int32_t iy) {
  st.THCK(ix, iy) = -16.0f;
  st.RECH(ix, iy) = -1.0e-6;
}

// A source of 1E40 ft/s into 4 ft: its limit of 4E-40 s is below the normal
// 4-byte range.
void overwhelming_source(State& st, int32_t ix, int32_t iy) { st.RECH(ix, iy) = -1.0e40; }

// A head 1E8 ft above the plane: boundary velocities of about 3000 ft/s around
// the node; with aL = 1E38 ft, aL |V| overflows in the coefficients of every
// cell whose boundary velocity means read them. Column by column the first is
// cell (2,3), whose right boundary's Y velocity is the mean of VYB(2..3, 2..3),
// VYB(3,3) among them; row by row cell (4,2) would come first (VXB(4,2)).
void fast_node(State& st, int32_t ix, int32_t iy) {
  st.HEAD(ix, iy) += 1.0e8;
  st.WT(ix, iy) = st.HEAD(ix, iy);
}

// A thickness of 3E38 ft: the harmonic-mean thickness 2 x b1 x b2 / (b1 + b2)
// to it overflows, and so does every nonzero coefficient it weights. Column by
// column the first is the XX coefficient of cell (2,4), left of B; row by row
// it would be XX of cell (4,2).
void thick_node(State& st, int32_t ix, int32_t iy) { st.THCK(ix, iy) = 3.0e38f; }

// The dispersion criterion (XX + YY) / RF with RF = 1E-40: finite around
// ordinary cells (about 2E-8 / 1E-40), infinite where the coefficients of the
// fast nodes (about 2) are divided. The first such cell column by column is
// (2,3).
void dispersive_setup(State& st) {
  st.BETA = 10.0f;
  st.DLTRAT = 0.3f;
  st.RF = 1.0e-40f;
  st.TIM(1) = 1.0;  // one move: the step's length sets no move count
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FirstFault,
    ::testing::Values(
        FaultCase{"VelocityOutOfRange", spike_head, nullptr,
                  "the seepage velocity VX at node IX = 2, IY = 4 is beyond the range of a 4-byte real", false},
        FaultCase{"SourceWithoutPoreVolume", negative_source, nullptr, "POROS x THCK x RF at node (3,4)", true},
        FaultCase{"InjectionLimitUnderflows", overwhelming_source, nullptr, "node (3,4)", true},
        FaultCase{"CoefficientOutOfRange", fast_node,
                  [](State& st) {
                    st.BETA = 1.0e38f;
                    st.DLTRAT = 0.3f;
                    st.TIM(1) = 1.0;
                  },
                  "the dispersion coefficient XX of subgrid cell (2,3) is beyond the range of a 4-byte real", false},
        FaultCase{"WeightedCoefficientOutOfRange", thick_node, [](State& st) { st.BETA = 10.0f; },
                  "the dispersion coefficient XX of subgrid cell (2,4) is beyond the range of a 4-byte real", false},
        FaultCase{"DispersionCriterionOutOfRange", fast_node, dispersive_setup,
                  "the dispersion criterion cannot be formed at subgrid cell (2,3)", false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plumex

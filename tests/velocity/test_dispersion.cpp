// Dispersion-equation coefficients: components of the dispersion tensor of the
// flow on each cell's right and lower boundary, times the boundary thickness
// (16 ft here), over XDEL^2 = YDEL^2 = 2^14 or 4 XDEL YDEL = 2^16.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

#include "support/testing.h"
#include "velocity/veldsp.h"
#include "velocity/veldsp_fixture.h"

namespace plumex {
namespace {

using testing::crlf;
using testing::memory_io;

constexpr int32_t XX = 1, YY = 2, XY = 3, YX = 4;

// The 4-byte square roots and the chained 4-byte products leave a few units in
// the last place against the exact figures.
void expect_close(float got, double want) { EXPECT_NEAR(got, want, std::fabs(want) * 2.0e-6) << "want " << want; }

// An nx by ny grid, active 2..nx-1 by 2..ny-1, with the subgrid
// (ixf,iyf)-(ixl,iyl) (the whole grid without it); BETA = 10 ft. finish()
// forms the interface permeabilities and the heads once the test has shaped
// the aquifer.
State aquifer(int32_t nx, int32_t ny, float dltrat, int32_t ixf = 0, int32_t iyf = 0,
              int32_t ixl = 0, int32_t iyl = 0) {
  State st = testing::make_grid(nx, ny);
  if (ixf > 0) {
    st.IXF = ixf;
    st.IYF = iyf;
    st.IXL = ixl;
    st.IYL = iyl;
    st.NMX = ixl - ixf + 1;
    st.NMY = iyl - iyf + 1;
    allocate_arrays(st);
    st.TIM(1) = testing::kStep;
  }
  testing::set_block(st, 2, nx - 1, 2, ny - 1);
  st.BETA = 10.0f;
  st.DLTRAT = dltrat;
  return st;
}

// Heads falling sx per column and sy per row.
void finish(State& st, double sx, double sy) {
  testing::form_interfaces(st);
  testing::set_plane_heads(st, 100.0, sx, sy);
}

// Flow parallel to X at 2^-15 ft/s (either way), aL = 10, aT = 0.1 x 10 = 1:
// at cell (3,3) XX = aL |VXF| b / XDEL^2 = 10 x 2^-15 x 16 / 2^14 = 10 x 2^-25,
// YY = aT |VXF2| b / YDEL^2 = 2^-25 with VXF2 the mean of four X face
// velocities of 2^-15; no cross terms.
class ParallelToX : public ::testing::TestWithParam<double> {};

TEST_P(ParallelToX, LongitudinalAlongXTransverseAcross) {
  const double s = GetParam();
  State st = aquifer(7, 7, 0.1f);
  finish(st, s, 0.0);
  Streams io = memory_io();
  VELDSP(st, io);
  expect_close(st.DCOEF(3, 3, XX), 10.0 * std::ldexp(1.0, -25));
  expect_close(st.DCOEF(3, 3, YY), std::ldexp(1.0, -25));
  EXPECT_EQ(st.DCOEF(3, 3, XY), 0.0f);
  EXPECT_EQ(st.DCOEF(3, 3, YX), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(BothWays, ParallelToX, ::testing::Values(1.0, -1.0));

// Diagonal flow, VXB = VYB = 2^-15 everywhere inside, so |V| = 2^-14.5 on
// every face of cell (3,3).
//   DLTRAT = 1: DL = DT, XX = YY = aL |V| b / XDEL^2 = 10 x 2^-14.5 x 2^-10
//     = 10 x 2^-24.5; XY = YX = (DL - DT) ... = 0.
//   DLTRAT = 0.5: XX = (10 x 2^-30 + 5 x 2^-30) |V| / (|V|^2 2^14) x 16 = 15 x 2^-25.5;
//     XY = YX = (10 - 5) |V| 2^-30 / (|V|^2 2^16) x 16 = 5 x 2^-27.5.
struct DiagonalCase {
  float dltrat;
  double xx;
  double xy;
};

void PrintTo(const DiagonalCase& c, std::ostream* os) { *os << "DLTRAT " << c.dltrat; }

class DiagonalFlow : public ::testing::TestWithParam<DiagonalCase> {};

TEST_P(DiagonalFlow, CrossTermsVanishOnlyForEqualDispersivities) {
  const DiagonalCase& c = GetParam();
  State st = aquifer(7, 7, c.dltrat);
  finish(st, 1.0, 1.0);
  Streams io = memory_io();
  VELDSP(st, io);
  expect_close(st.DCOEF(3, 3, XX), c.xx);
  expect_close(st.DCOEF(3, 3, YY), c.xx);
  if (c.xy == 0.0) {
    EXPECT_EQ(st.DCOEF(3, 3, XY), 0.0f);
    EXPECT_EQ(st.DCOEF(3, 3, YX), 0.0f);
  } else {
    expect_close(st.DCOEF(3, 3, XY), c.xy);
    expect_close(st.DCOEF(3, 3, YX), c.xy);
  }
}

INSTANTIATE_TEST_SUITE_P(Dltrat, DiagonalFlow,
                         ::testing::Values(DiagonalCase{1.0f, 10.0 * std::pow(2.0, -24.5), 0.0},
                                           DiagonalCase{0.5f, 15.0 * std::pow(2.0, -25.5), 5.0 * std::pow(2.0, -27.5)}));

// Diagonal flow with node (5,3) outside the aquifer (DLTRAT = 0.5). Its faces
// carry no velocity, so around it the mean face velocities are 3/4 of 2^-15:
// |V| = 2^-15 sqrt(1 + 0.5625) = 1.25 x 2^-15 and
// XX = (10 + 5 x 0.5625) |V| 2^-30 / (1.5625 x 2^-30 x 2^14) x 16 = 10.25 x 2^-25.
TEST(DispersionNextToInactiveCells, OpenFacesKeepTheirTermsOthersLoseThem) {
  State st = aquifer(7, 7, 0.5f);
  st.THCK(5, 3) = 0.0f;
  st.PERM(5, 3) = 0.0f;
  finish(st, 1.0, 1.0);
  Streams io = memory_io();
  VELDSP(st, io);
  // Right neighbour inactive: no XX, no XY.
  EXPECT_EQ(st.DCOEF(4, 3, XX), 0.0f);
  EXPECT_EQ(st.DCOEF(4, 3, XY), 0.0f);
  // Upper-right diagonal inactive: XY dropped though the right face is open.
  expect_close(st.DCOEF(4, 4, XX), 10.25 * std::ldexp(1.0, -25));
  EXPECT_EQ(st.DCOEF(4, 4, XY), 0.0f);
  // Lower neighbour inactive: no YY, no YX.
  EXPECT_EQ(st.DCOEF(5, 2, YY), 0.0f);
  EXPECT_EQ(st.DCOEF(5, 2, YX), 0.0f);
  // Lower-right diagonal inactive: YX dropped though the lower face is open.
  expect_close(st.DCOEF(4, 2, YY), 10.25 * std::ldexp(1.0, -25));
  EXPECT_EQ(st.DCOEF(4, 2, YX), 0.0f);
  // Away from it the cross terms stand: 5 x 2^-27.5.
  expect_close(st.DCOEF(3, 5, XY), 5.0 * std::pow(2.0, -27.5));
}

// Subgrid (2,2)-(5,5) inside an aquifer that goes on to column 7 and row 6.
// Subgrid cell (IS,JS) is node (IS + 1, JS + 1). No coefficient is formed for a
// face on the last column or row of the subgrid, nor a cross term reaching
// past its first column or row.
TEST(DispersionAtTheSubgridEdge, LastColumnAndRowHaveNoFaceCoefficients) {
  State st = aquifer(8, 7, 0.5f, 2, 2, 5, 5);
  finish(st, 1.0, 1.0);
  Streams io = memory_io();
  VELDSP(st, io);
  const double xx = 15.0 * std::pow(2.0, -25.5), xy = 5.0 * std::pow(2.0, -27.5);
  // Node (4,3), cell (3,2): every term.
  expect_close(st.DCOEF(3, 2, XX), xx);
  expect_close(st.DCOEF(3, 2, XY), xy);
  expect_close(st.DCOEF(3, 2, YY), xx);
  expect_close(st.DCOEF(3, 2, YX), xy);
  // Node (5,3), cell (4,2), last column: no XX, no XY; its lower face stays.
  EXPECT_EQ(st.DCOEF(4, 2, XX), 0.0f);
  EXPECT_EQ(st.DCOEF(4, 2, XY), 0.0f);
  expect_close(st.DCOEF(4, 2, YY), xx);
  // Node (3,5), cell (2,4), last row: no YY, no YX; its right face stays.
  EXPECT_EQ(st.DCOEF(2, 4, YY), 0.0f);
  EXPECT_EQ(st.DCOEF(2, 4, YX), 0.0f);
  expect_close(st.DCOEF(2, 4, XX), xx);
  // Node (2,3), cell (1,2), first column: YX would reach column 1.
  EXPECT_EQ(st.DCOEF(1, 2, YX), 0.0f);
  expect_close(st.DCOEF(1, 2, XY), xy);
  // Node (3,2), cell (2,1), first row: XY would reach row 1.
  EXPECT_EQ(st.DCOEF(2, 1, XY), 0.0f);
  expect_close(st.DCOEF(2, 1, YX), xy);
}

// BETA = 0: the sweep clears what the previous step left and nothing is
// computed; the printout shows the zeros of the 4 by 3 subgrid.
TEST(DispersionWithoutDispersivity, CoefficientsAreClearedAndPrintAsZeros) {
  State st = testing::uniform_aquifer(4, 3, 1.0, 0.0);
  st.NPNTD = 2;
  for (int32_t k = 1; k <= 4; ++k)
    for (int32_t j = 1; j <= 3; ++j)
      for (int32_t i = 1; i <= 4; ++i) st.DCOEF(i, j, k) = 9.0f;
  Streams io = memory_io();
  VELDSP(st, io);
  const std::string& rpt = io.report.text();
  const std::string z = "    0.00E+00   0.00E+00   0.00E+00   0.00E+00";
  EXPECT_EQ(rpt.substr(rpt.find("1DISPERSION")),
            crlf({"1DISPERSION EQUATION COEFFICIENTS          =(D-IJ)*(B)/(GRID FACTOR)",
                  "0                                   XX COEFFICIENT", "", z, z, z,
                  "0                                   YY COEFFICIENT", "", z, z, z,
                  "0                                   XY COEFFICIENT", "", z, z, z,
                  "0                                   YX COEFFICIENT", "", z, z, z}));
  EXPECT_EQ(rpt.find("TIMEDISP"), std::string::npos);
}

}  // namespace
}  // namespace plumex

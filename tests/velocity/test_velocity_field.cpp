// Seepage velocities at nodes and on boundaries, their printout and the
// velocity punch file. Hand values use the powers of two of the fixture:
// K = 2^-10 ft/s, 1/POROS = 4, 1/XDEL = 1/YDEL = 2^-7 per ft.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "support/testing.h"
#include "velocity/veldsp.h"
#include "velocity/veldsp_fixture.h"

namespace plumex {
namespace {

using testing::crlf;
using testing::memory_io;

// The report up to the stability section, which every pass prints.
std::string before_stability(const std::string& report) {
  return report.substr(0, report.find("1          STABILITY CRITERIA"));
}

// ---- node and boundary velocities --------------------------------------------

class UniformFlow : public ::testing::TestWithParam<double> {};

// Active block 2..5 by 2..4 of a 6 by 5 grid; heads fall s ft per column and
// 2s ft per row; ANFCTR = 2.
//   VXB = K x 4 x (s x 2^-7) = s 2^-15 across the interior faces; 0 across the
//     face to the border column (its interface permeability is 0).
//   VX = 4 x K x (2^-7 x 2s x 0.5) = s 2^-15 inside; next to the border the
//     one-sided difference of s ft, still halved: s 2^-16.
//   VYB = K x 2 x 4 x (2s x 2^-7) = s 2^-13; VY = s 2^-13 in row 3 and s 2^-14 in
//     rows 2 and 4: twice the X formulas for the same gradient.
TEST_P(UniformFlow, NodeAndBoundaryVelocitiesByHand) {
  const double s = GetParam();
  State st = testing::uniform_aquifer(6, 5, s, 2.0 * s);
  st.ANFCTR = 2.0f;
  Streams io = memory_io();
  VELDSP(st, io);

  const float x15 = static_cast<float>(s / 32768.0), x16 = x15 / 2.0f;
  const float y13 = static_cast<float>(s / 8192.0), y14 = y13 / 2.0f;
  for (int32_t iy = 2; iy <= 4; ++iy) {
    SCOPED_TRACE("row " + std::to_string(iy));
    EXPECT_FLOAT_EQ(st.VX(2, iy), x16);
    EXPECT_FLOAT_EQ(st.VX(3, iy), x15);
    EXPECT_FLOAT_EQ(st.VX(4, iy), x15);
    EXPECT_FLOAT_EQ(st.VX(5, iy), x16);
    for (int32_t ix = 2; ix <= 4; ++ix) EXPECT_FLOAT_EQ(st.VXB(ix, iy), x15);
    EXPECT_EQ(st.VXB(5, iy), 0.0f);
  }
  for (int32_t ix = 2; ix <= 5; ++ix) {
    SCOPED_TRACE("column " + std::to_string(ix));
    EXPECT_FLOAT_EQ(st.VY(ix, 2), y14);
    EXPECT_FLOAT_EQ(st.VY(ix, 3), y13);
    EXPECT_FLOAT_EQ(st.VY(ix, 4), y14);
    EXPECT_FLOAT_EQ(st.VYB(ix, 2), y13);
    EXPECT_FLOAT_EQ(st.VYB(ix, 3), y13);
    EXPECT_EQ(st.VYB(ix, 4), 0.0f);
  }
  // The border nodes have no thickness and keep their zeros.
  for (int32_t iy = 1; iy <= 5; ++iy) {
    EXPECT_EQ(st.VX(1, iy), 0.0f);
    EXPECT_EQ(st.VX(6, iy), 0.0f);
    EXPECT_EQ(st.VY(1, iy), 0.0f);
    EXPECT_EQ(st.VYB(6, iy), 0.0f);
  }
  for (int32_t ix = 1; ix <= 6; ++ix) {
    EXPECT_EQ(st.VY(ix, 1), 0.0f);
    EXPECT_EQ(st.VXB(ix, 5), 0.0f);
  }
}

// Heads falling toward increasing IX and IY, and rising.
INSTANTIATE_TEST_SUITE_P(BothDirections, UniformFlow, ::testing::Values(1.0, -1.0));

// Row 2 of an 8 by 3 grid: nodes 2, 4, 5, 6 active, 3 and 7 without thickness.
// Node permeabilities 1e-3 (2, 4, 5) and 4e-3 (6) give the interface values
// PERM(4) = 1e-3, PERM(5) = 2 x 1e-3 x 4e-3 / 5e-3 = 1.6e-3, PERM(2) = PERM(6) = 0.
// Heads 60, 90, 50, 49, 47 at nodes 2..6.
TEST(NodeVelocity, OneSidedNextToAnInactiveNodeAndZeroBetweenTwo) {
  State st = testing::make_grid(8, 3);
  testing::set_block(st, 2, 2, 2, 2, 10.0f, 1.0e-3f);
  testing::set_block(st, 4, 5, 2, 2, 10.0f, 1.0e-3f);
  testing::set_block(st, 6, 6, 2, 2, 10.0f, 4.0e-3f);
  testing::form_interfaces(st);
  const double h[] = {0.0, 0.0, 60.0, 90.0, 50.0, 49.0, 47.0, 10.0, 0.0};
  for (int32_t ix = 1; ix <= 8; ++ix) st.HEAD(ix, 2) = st.WT(ix, 2) = h[ix];
  Streams io = memory_io();
  VELDSP(st, io);

  // Node 2: both neighbours inactive, so no velocity whatever its heads.
  EXPECT_EQ(st.VX(2, 2), 0.0f);
  // Node 4, left neighbour inactive: 4 x PERM(4) x (50 - 49) / 128 x 0.5
  //   = 4 x 1e-3 / 256 = 1.5625e-5.
  EXPECT_FLOAT_EQ(st.VX(4, 2), 1.5625e-5f);
  // Node 5, both open: KX = 2 x 1e-3 x 1.6e-3 / 2.6e-3 = 1.2307692e-3,
  //   VX = 4 x KX x (50 - 47) / 128 x 0.5 = 5.7692308e-5.
  EXPECT_FLOAT_EQ(st.VX(5, 2), 5.7692308e-5f);
  // Node 6, right neighbour inactive: 4 x 1.6e-3 x (49 - 47) / 128 x 0.5 = 5e-5,
  // half of VXB(5) = 1.6e-3 x 4 x 2 / 128 = 1e-4.
  EXPECT_FLOAT_EQ(st.VX(6, 2), 5.0e-5f);
  EXPECT_FLOAT_EQ(st.VXB(5, 2), 1.0e-4f);
  EXPECT_FLOAT_EQ(st.VXB(4, 2), 3.125e-5f);  // 1e-3 x 4 x 1 / 128
  // Faces to an inactive node carry nothing, whatever the head difference.
  EXPECT_EQ(st.VXB(2, 2), 0.0f);
  EXPECT_EQ(st.VXB(6, 2), 0.0f);
  // Rows 1 and 3 are inactive: no Y velocity anywhere.
  for (int32_t ix = 1; ix <= 8; ++ix) EXPECT_EQ(st.VY(ix, 2), 0.0f);
}

// A border node given thickness (the deck reader only warns). Its neighbour
// outside the grid reads as a node of zero thickness: with an interface
// permeability set by hand on its open face (the deck reader would leave 0
// there), node (1,2) takes the one-sided difference toward (2,2), halved.
// Heads 100 - 5 IX - 7 IY: H(1,2) = 81, H(2,2) = 76.
TEST(NodeVelocity, NeighbourBeyondTheGridIsANodeWithoutThickness) {
  State st = testing::make_grid(3, 3);
  testing::set_block(st, 1, 3, 1, 3, 10.0f, 0.0f);
  st.PERM(1, 2) = 1.0e-3f;
  testing::set_plane_heads(st, 100.0, 5.0, 7.0);
  Streams io = memory_io();
  VELDSP(st, io);
  EXPECT_FLOAT_EQ(st.VX(1, 2), 7.8125e-5f);   // 4 x 1e-3 x (81 - 76) / 128 x 0.5
  EXPECT_FLOAT_EQ(st.VXB(1, 2), 1.5625e-4f);  // 1e-3 x 4 x (81 - 76) / 128
  EXPECT_EQ(st.VX(2, 2), 0.0f);  // harmonic mean of 1e-3 and 0
  EXPECT_EQ(st.VX(3, 2), 0.0f);  // one-sided over PERM(2,2) = 0
  for (int32_t ix = 1; ix <= 3; ++ix)
    for (int32_t iy = 1; iy <= 3; ++iy) {
      EXPECT_EQ(st.VY(ix, iy), 0.0f) << ix << "," << iy;
      EXPECT_EQ(st.VYB(ix, iy), 0.0f) << ix << "," << iy;
    }
}

// ---- velocity printout ---------------------------------------------------------

// 5 by 4 grid, active 2..4 by 2..3, heads falling 1 ft per column:
// VX = 2^-16 = 1.526E-05 at columns 2 and 4, 2^-15 = 3.052E-05 at column 3;
// VXB = 2^-15 across the faces 2-3 and 3-4; no Y velocity.
TEST(VelocityPrintout, WholeGridInBothDirections) {
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  st.NPNTVL = 1;
  Streams io = memory_io();
  VELDSP(st, io);
  const std::string zeros = "    0.000E+00   0.000E+00   0.000E+00   0.000E+00   0.000E+00";
  const std::string node_row = "    0.000E+00   1.526E-05   3.052E-05   1.526E-05   0.000E+00";
  const std::string face_row = "    0.000E+00   3.052E-05   3.052E-05   0.000E+00   0.000E+00";
  EXPECT_EQ(before_stability(io.report.text()),
            crlf({"1X VELOCITIES",
                  "                          AT NODES",
                  "",
                  zeros,
                  node_row,
                  node_row,
                  zeros,
                  "0                         ON BOUNDARIES",
                  "",
                  zeros,
                  face_row,
                  face_row,
                  zeros,
                  "1Y VELOCITIES",
                  "                          AT NODES",
                  "",
                  zeros, zeros, zeros, zeros,
                  "0                         ON BOUNDARIES",
                  "",
                  zeros, zeros, zeros, zeros}));
}

// ---- print and punch options ------------------------------------------------------

struct OptionCase {
  int32_t option;
  int32_t step;
  bool due;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << "option " << c.option << ", step " << c.step; }

class PrintOptions : public ::testing::TestWithParam<OptionCase> {};

// The same option rule for the velocity printout, the dispersion-coefficient
// printout and the punch: 0 never, 1 in step 1 of a period, 2 in every step,
// other values never.
TEST_P(PrintOptions, VelocitiesCoefficientsAndPunch) {
  const OptionCase c = GetParam();
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  st.N = c.step;
  st.TIM(c.step) = testing::kStep;
  st.NPNTVL = st.NPNTD = st.NPNCHV = c.option;
  Streams io = memory_io();
  io.punch = Printer::to_memory();
  VELDSP(st, io);
  const std::string& rpt = io.report.text();
  EXPECT_EQ(rpt.find("1X VELOCITIES\r\n") != std::string::npos, c.due);
  EXPECT_EQ(rpt.find("1DISPERSION EQUATION COEFFICIENTS") != std::string::npos, c.due);
  EXPECT_EQ(io.punch.text().empty(), !c.due);
  // The stability section is printed in every pass.
  EXPECT_NE(rpt.find("STABILITY CRITERIA --- M.O.C."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Options, PrintOptions,
                         ::testing::Values(OptionCase{0, 1, false}, OptionCase{1, 1, true}, OptionCase{1, 2, false},
                                           OptionCase{2, 1, true}, OptionCase{2, 7, true}, OptionCase{3, 1, false},
                                           OptionCase{-1, 1, false}));

// ---- punch file ----------------------------------------------------------------------

// Heads falling 1 ft per column on row 2 of an nx by 3 grid: VX = 2^-16
// (.0000153) next to the border columns, 2^-15 (.0000305) inside; VXMAX =
// 2^-15, VYMAX stays at its start 1.0E-10 (.0000000).
TEST(VelocityPunch, EightColumnsGiveOneRecordPerRowAndDirection) {
  State st = testing::uniform_aquifer(8, 3, 1.0, 0.0);
  st.NPNCHV = 2;
  Streams io = memory_io();
  io.punch = Printer::to_memory();
  VELDSP(st, io);
  const std::string zeros = "  .0000000  .0000000  .0000000  .0000000  .0000000  .0000000  .0000000  .0000000";
  EXPECT_EQ(io.punch.text(),
            crlf({"   8   3     128.0     128.0  .0000305  .0000000",
                  zeros, zeros,
                  "  .0000000  .0000153  .0000305  .0000305  .0000305  .0000305  .0000153  .0000000",
                  zeros,
                  zeros, zeros}));
}

TEST(VelocityPunch, TenColumnsContinueEachRowOnASecondRecord) {
  State st = testing::uniform_aquifer(10, 3, 1.0, 0.0);
  st.NPNCHV = 1;
  Streams io = memory_io();
  io.punch = Printer::to_memory();
  VELDSP(st, io);
  const std::string zeros8 = "  .0000000  .0000000  .0000000  .0000000  .0000000  .0000000  .0000000  .0000000";
  const std::string zeros2 = "  .0000000  .0000000";
  EXPECT_EQ(io.punch.text(),
            crlf({"  10   3     128.0     128.0  .0000305  .0000000",
                  zeros8, zeros2, zeros8, zeros2,
                  "  .0000000  .0000153  .0000305  .0000305  .0000305  .0000305  .0000305  .0000305",
                  "  .0000153  .0000000",
                  zeros8, zeros2,
                  zeros8, zeros2, zeros8, zeros2}));
}

// Option 1 punches in the first step of every pumping period (N restarts at
// 1), one block after another.
TEST(VelocityPunch, OptionOneAddsOneBlockPerPeriod) {
  State st = testing::uniform_aquifer(8, 3, 1.0, 0.0);
  st.NPNCHV = 1;
  Streams io = memory_io();
  io.punch = Printer::to_memory();
  for (int32_t n : {1, 2, 3, 1, 2, 1}) {
    st.N = n;
    st.TIM(n) = testing::kStep;
    VELDSP(st, io);
  }
  const std::string header = "   8   3     128.0     128.0  .0000305  .0000000\r\n";
  const std::string& text = io.punch.text();
  std::size_t blocks = 0;
  for (std::size_t at = text.find(header); at != std::string::npos; at = text.find(header, at + 1)) ++blocks;
  EXPECT_EQ(blocks, 3u);
  EXPECT_EQ(testing::report_lines(text).size(), 3u * 7u);
}

// Unit 7 is connected on its first record, under the next unused command-line
// argument, and stays open for the next block.
TEST(VelocityPunch, ConnectsUnitSevenUnderTheNextCommandLineName) {
  const std::string path = ::testing::TempDir() + "veldsp_punch_unit7.dat";
  std::remove(path.c_str());
  State st = testing::uniform_aquifer(8, 3, 1.0, 0.0);
  st.NPNCHV = 2;
  Streams io = memory_io();
  io.args.push_back(path);
  VELDSP(st, io);
  VELDSP(st, io);
  EXPECT_TRUE(io.args.empty());
  io.punch.close();
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(testing::report_lines(text).size(), 14u);
  EXPECT_EQ(text.substr(0, 50), "   8   3     128.0     128.0  .0000305  .0000000\r\n");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace plumex

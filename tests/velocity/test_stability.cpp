// Stability criteria and the move length and count of a flow time step. The
// report sections are written out by hand from the layouts; the fixture's
// powers of two (velocities 2^-15 ft/s, spacing 128 ft, step 2^23 s) keep the
// quotients exact where an exact multiple matters.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "io/errors.h"
#include "support/testing.h"
#include "velocity/veldsp.h"
#include "velocity/veldsp_fixture.h"

namespace plumex {
namespace {

using testing::crlf;
using testing::memory_io;

// The line of the report that starts with `head`, or "" when there is none.
std::string line_starting(const std::string& report, const std::string& head) {
  for (const std::string& l : testing::report_lines(report))
    if (l.rfind(head, 0) == 0) return l;
  return "";
}

// 5 by 4 grid, active 2..4 by 2..3, heads falling 1 ft per column, RF = 2:
// VXBMAX = 2^-15 = 3.05E-05 at the face (2,2)-(3,2), the first met of four
// equal faces; VYBMAX keeps its start 1.0E-10. For the solute both halve:
// 2^-16 = 1.53E-05 and 5.00E-11. TX = 0.5 x 128 / 2^-16 = 2^22 = 4194304 s,
// TY = 64 / 5E-11 is far larger. TMV = 2^23 x 1E5 = 8.388608E11 s.
// TIM(N) / TIMV = 2^23 / 2^22 = 2 exactly, yet NMOV = 2 + 1 = 3;
// TIMV = 2^23 / 3 = 2796202.75 s (4-byte).
TEST(StabilitySection, CellDistanceLimitsAndAnExactMultipleStillAddsAMove) {
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  st.RF = 2.0f;
  Streams io = memory_io();
  VELDSP(st, io);
  EXPECT_EQ(io.report.text(),
            crlf({"1          STABILITY CRITERIA --- M.O.C.",
                  "",
                  "",
                  "0     MAXIMUM FLUID VELOCITIES:  X-VEL =  3.05E-05     Y-VEL =  1.00E-10",
                  "0     MAXIMUM EFFECTIVE SOLUTE VELOCITIES:  X-VEL =  1.53E-05     Y-VEL =  5.00E-11",
                  "0 TMV (MAX. INJ.) =   .83886E+12",
                  "  TIMV (CELDIS)   =   .41943E+07",
                  "0 TIMV =  4.19E+06     NTIMV =     2     NMOV =     3",
                  "",
                  "   TIM (N)  =   .83886E+07",
                  "   TIMEVELO =   .27962E+07",
                  "0          THE LIMITING STABILITY CRITERION IS CELDIS",
                  "     MAX. X-VEL. IS CONSTRAINT AND OCCURS BETWEEN NODES ( 2, 2) AND ( 3, 2)"}));
  EXPECT_EQ(st.NMOV, 3);
  EXPECT_EQ(st.TIMV, 2796202.75f);
}

// The same aquifer with a source at node (3,3): recharge 2^-18 ft/s into a pore
// volume POROS x THCK x RF = 0.25 x 16 x 2 = 8 ft gives TMV = 8 x 2^18 = 2^21 s.
// It is below TIMV = 2^22 from the cell distance, so it limits:
// NTIMV = 2^23 / 2^21 = 4, NMOV = 5, TIMV = 2^23 / 5 = 1677721.625 s.
// Half that recharge gives TMV = 2^22, equal to the cell-distance limit: the
// cell distance is reported.
struct InjectionCase {
  double recharge;
  std::string tmv_line;
  std::string timv_line;
  std::string timevelo_line;
  std::string message1, message2;
  int32_t nmov;
};

void PrintTo(const InjectionCase& c, std::ostream* os) { *os << "recharge " << c.recharge; }

class InjectionCriterion : public ::testing::TestWithParam<InjectionCase> {};

TEST_P(InjectionCriterion, LimitsOnlyWhenShorterThanTheCellDistance) {
  const InjectionCase& c = GetParam();
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  st.RF = 2.0f;
  st.RECH(3, 3) = c.recharge;
  Streams io = memory_io();
  VELDSP(st, io);
  EXPECT_EQ(io.report.text(),
            crlf({"1          STABILITY CRITERIA --- M.O.C.",
                  "",
                  "",
                  "0     MAXIMUM FLUID VELOCITIES:  X-VEL =  3.05E-05     Y-VEL =  1.00E-10",
                  "0     MAXIMUM EFFECTIVE SOLUTE VELOCITIES:  X-VEL =  1.53E-05     Y-VEL =  5.00E-11",
                  c.tmv_line,
                  "  TIMV (CELDIS)   =   .41943E+07",
                  c.timv_line,
                  "",
                  "   TIM (N)  =   .83886E+07",
                  c.timevelo_line,
                  c.message1,
                  c.message2}));
  EXPECT_EQ(st.NMOV, c.nmov);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, InjectionCriterion,
    ::testing::Values(
        InjectionCase{-1.0 / 262144.0, "0 TMV (MAX. INJ.) =   .20972E+07",
                      "0 TIMV =  2.10E+06     NTIMV =     4     NMOV =     5", "   TIMEVELO =   .16777E+07",
                      "0          THE LIMITING STABILITY CRITERION IS MAXIMUM INJECTION RATE",
                      "                MAX. INJECTION OCCURS AT CELL IX =   3  IY =   3", 5},
        InjectionCase{-1.0 / 524288.0, "0 TMV (MAX. INJ.) =   .41943E+07",
                      "0 TIMV =  4.19E+06     NTIMV =     2     NMOV =     3", "   TIMEVELO =   .27962E+07",
                      "0          THE LIMITING STABILITY CRITERION IS CELDIS",
                      "     MAX. X-VEL. IS CONSTRAINT AND OCCURS BETWEEN NODES ( 2, 2) AND ( 3, 2)", 3}));

// Equal limits at several sources keep the first node of the sweep (columns
// outer, rows inner). The aquifer of the first test with RF = 1 and recharge
// r = 3 x 2^-20 ft/s at all six active nodes: POROS x THCK x RF = 4 ft, so
// T = 4 / r = 2^22 / 3 = 1398101.333... s at every node. The nearest 4-byte
// value is 1398101.375 (spacing 0.125 there), above T itself: held that way,
// no later node's T is below TMV, and node (2,2) stays. TX = 0.5 x 128 / 2^-15
// = 2^21 s is longer, so the injection limits: 2^23 / 1398101.375 = 5.9999995,
// NTIMV = 5, NMOV = 6. A last node (4,3) with recharge 2^-18 ft/s has
// T = 4 x 2^18 = 2^20 = 1048576 s, strictly smaller, and is named instead.
struct InjectionTieCase {
  double last_recharge;
  std::string tmv_line;
  std::string node_line;
};

void PrintTo(const InjectionTieCase& c, std::ostream* os) { *os << "recharge at (4,3) " << c.last_recharge; }

class InjectionTies : public ::testing::TestWithParam<InjectionTieCase> {};

TEST_P(InjectionTies, EqualLimitsKeepTheFirstNodeOfTheSweep) {
  const InjectionTieCase& c = GetParam();
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  for (int32_t ix = 2; ix <= 4; ++ix)
    for (int32_t iy = 2; iy <= 3; ++iy) st.RECH(ix, iy) = -3.0 / 1048576.0;
  st.RECH(4, 3) = c.last_recharge;
  Streams io = memory_io();
  VELDSP(st, io);
  const std::string& rpt = io.report.text();
  EXPECT_EQ(line_starting(rpt, "0 TMV"), c.tmv_line);
  EXPECT_EQ(line_starting(rpt, "0          THE LIMITING"),
            "0          THE LIMITING STABILITY CRITERION IS MAXIMUM INJECTION RATE");
  EXPECT_EQ(line_starting(rpt, "                MAX. INJECTION"), c.node_line);
}

INSTANTIATE_TEST_SUITE_P(
    Ties, InjectionTies,
    ::testing::Values(InjectionTieCase{-3.0 / 1048576.0, "0 TMV (MAX. INJ.) =   .13981E+07",
                                       "                MAX. INJECTION OCCURS AT CELL IX =   2  IY =   2"},
                      InjectionTieCase{-1.0 / 262144.0, "0 TMV (MAX. INJ.) =   .10486E+07",
                                       "                MAX. INJECTION OCCURS AT CELL IX =   4  IY =   3"}));

TEST(InjectionTie, MoveCountOfTheTiedLimit) {
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  for (int32_t ix = 2; ix <= 4; ++ix)
    for (int32_t iy = 2; iy <= 3; ++iy) st.RECH(ix, iy) = -3.0 / 1048576.0;
  Streams io = memory_io();
  VELDSP(st, io);
  EXPECT_EQ(line_starting(io.report.text(), "0 TIMV = "), "0 TIMV =  1.40E+06     NTIMV =     5     NMOV =     6");
  EXPECT_EQ(st.NMOV, 6);
}

// Two sources of the same limit, at (4,2) and (2,3) of the fixture's 5 by 4
// aquifer (recharge 3 x 2^-20 ft/s into 4 ft of pore volume: T = 2^22 / 3 s,
// held as 1398101.375 s): the limit names (2,3), met first column by column,
// not (4,2), met first row by row.
TEST(InjectionTie, SourcesInDifferentRowsKeepTheFirstColumn) {
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  st.RECH(4, 2) = st.RECH(2, 3) = -3.0 / 1048576.0;
  Streams io = memory_io();
  VELDSP(st, io);
  const std::string& rpt = io.report.text();
  EXPECT_EQ(line_starting(rpt, "0 TMV"), "0 TMV (MAX. INJ.) =   .13981E+07");
  EXPECT_EQ(line_starting(rpt, "                MAX. INJECTION"),
            "                MAX. INJECTION OCCURS AT CELL IX =   2  IY =   3");
}

// NTIMV is the truncated quotient and NMOV one more, whether or not it divides:
// a source of pore volume 0.25 x 16 = 4 ft and recharge r limits the move to
// 4 / r seconds.
struct MoveCountCase {
  double tim;
  double recharge;
  int32_t nmov;
  float timv;
  std::string timv_line;
};

void PrintTo(const MoveCountCase& c, std::ostream* os) { *os << "TIM " << c.tim << ", recharge " << c.recharge; }

class MoveCount : public ::testing::TestWithParam<MoveCountCase> {};

TEST_P(MoveCount, OneMoreThanTheWholeNumberOfLimits) {
  const MoveCountCase& c = GetParam();
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  st.TIM(1) = c.tim;
  st.RECH(3, 3) = c.recharge;
  Streams io = memory_io();
  VELDSP(st, io);
  EXPECT_EQ(st.NMOV, c.nmov);
  EXPECT_FLOAT_EQ(st.TIMV, c.timv);
  EXPECT_EQ(line_starting(io.report.text(), "0 TIMV = "), c.timv_line);
}

INSTANTIATE_TEST_SUITE_P(
    Quotients, MoveCount,
    ::testing::Values(
        // 1000 s over 4 / (4 / 300) = 300 s: 3.33 limits, NMOV = 4, TIMV = 250 s.
        MoveCountCase{1000.0, -4.0 / 300.0, 4, 250.0f, "0 TIMV =  3.00E+02     NTIMV =     3     NMOV =     4"},
        // 1024 s over 4 / 2^-6 = 256 s: exactly 4 limits, still NMOV = 5, TIMV = 204.8 s.
        MoveCountCase{1024.0, -1.0 / 64.0, 5, 204.8f, "0 TIMV =  2.56E+02     NTIMV =     4     NMOV =     5"}));

// Heads 100 on a 7 by 6 grid (active 2..6 by 2..5) except 99 at (4,4) and
// (5,2). Faces of |VXB| = 2^-15: (3,4), (4,4), (4,2), (5,2); faces of
// |VYB| = 2^-15: (4,3), (4,4), (5,2). Column by column the first met are
// (3,4) and (4,3); row by row they would be (4,2) and (5,2).
// With ANFCTR = 1, TX = TY = 0.5 x 128 / 2^-15 = 2^21 and X is named; with
// ANFCTR = 2 the Y velocities double, TY = 2^20 < TX and Y is named.
struct TieCase {
  float anfctr;
  std::string max_line;
  std::string constraint_line;
};

void PrintTo(const TieCase& c, std::ostream* os) { *os << "ANFCTR " << c.anfctr; }

class MaximaTies : public ::testing::TestWithParam<TieCase> {};

TEST_P(MaximaTies, FirstInColumnOrderAndXOnEqualLimits) {
  const TieCase& c = GetParam();
  State st = testing::uniform_aquifer(7, 6, 0.0, 0.0);
  st.ANFCTR = c.anfctr;
  st.HEAD(4, 4) = st.WT(4, 4) = 99.0;
  st.HEAD(5, 2) = st.WT(5, 2) = 99.0;
  Streams io = memory_io();
  VELDSP(st, io);
  const std::string& rpt = io.report.text();
  EXPECT_EQ(line_starting(rpt, "0     MAXIMUM FLUID"), c.max_line);
  EXPECT_EQ(line_starting(rpt, "0          THE LIMITING"), "0          THE LIMITING STABILITY CRITERION IS CELDIS");
  EXPECT_EQ(line_starting(rpt, "     MAX. "), c.constraint_line);
}

INSTANTIATE_TEST_SUITE_P(
    Ties, MaximaTies,
    ::testing::Values(
        TieCase{1.0f, "0     MAXIMUM FLUID VELOCITIES:  X-VEL =  3.05E-05     Y-VEL =  3.05E-05",
                "     MAX. X-VEL. IS CONSTRAINT AND OCCURS BETWEEN NODES ( 3, 4) AND ( 4, 4)"},
        TieCase{2.0f, "0     MAXIMUM FLUID VELOCITIES:  X-VEL =  3.05E-05     Y-VEL =  6.10E-05",
                "     MAX. Y-VEL. IS CONSTRAINT AND OCCURS BETWEEN NODES ( 4, 3) AND ( 4, 4)"}));

// Subgrid (2,2)-(4,4) of a 9 by 5 grid, active 2..8 by 2..4. Heads 100 up to
// column 5, then 99, 97, 97: VXB = 2^-15 across the face 5-6 (one column
// beyond the subgrid, counted) and 2^-14 across 6-7 (two beyond, not counted).
// A source of recharge 2^-18 into a pore volume of 4 ft limits to 2^20 s when
// it lies in column 5 and is ignored in column 6.
struct RingCase {
  int32_t source_column;
  std::string tmv_line;
};

void PrintTo(const RingCase& c, std::ostream* os) { *os << "source in column " << c.source_column; }

class SubgridRing : public ::testing::TestWithParam<RingCase> {};

TEST_P(SubgridRing, OnlyTheSubgridWidenedByOneNodeCounts) {
  const RingCase& c = GetParam();
  State st = testing::make_grid(9, 5);
  st.IXF = 2;
  st.IYF = 2;
  st.IXL = 4;
  st.IYL = 4;
  st.NMX = 3;
  st.NMY = 3;
  allocate_arrays(st);
  st.TIM(1) = testing::kStep;
  testing::set_block(st, 2, 8, 2, 4);
  testing::form_interfaces(st);
  const double h[] = {0.0, 100.0, 100.0, 100.0, 100.0, 100.0, 99.0, 97.0, 97.0, 97.0};
  for (int32_t ix = 1; ix <= 9; ++ix)
    for (int32_t iy = 1; iy <= 5; ++iy) st.HEAD(ix, iy) = st.WT(ix, iy) = h[ix];
  st.RECH(c.source_column, 3) = -1.0 / 262144.0;
  Streams io = memory_io();
  VELDSP(st, io);
  const std::string& rpt = io.report.text();
  EXPECT_EQ(line_starting(rpt, "0     MAXIMUM FLUID"),
            "0     MAXIMUM FLUID VELOCITIES:  X-VEL =  3.05E-05     Y-VEL =  1.00E-10");
  EXPECT_EQ(line_starting(rpt, "0 TMV"), c.tmv_line);
}

INSTANTIATE_TEST_SUITE_P(Ring, SubgridRing,
                         ::testing::Values(RingCase{5, "0 TMV (MAX. INJ.) =   .10486E+07"},
                                           RingCase{6, "0 TMV (MAX. INJ.) =   .83886E+12"}));

// ---- the dispersion criterion ------------------------------------------------

// The aquifer of the first section with BETA = 1000 ft, DLTRAT = 0.5.
// Unweighted coefficients: XX = aL |V| / XDEL^2 = 1000 x 2^-15 / 2^14 = 1000 x 2^-29
// at the faces 2-3 and 3-4; YY = aT |VXF2| / YDEL^2 with VXF2 the mean of the four
// X face velocities around the lower face: 500 x 2^-30 at (2,2) and (4,2),
// 500 x 2^-29 at (3,2). D = (XX + YY) / RF is largest at (3,2):
// 1500 x 2^-29 / 2 = 750 x 2^-29. TIMEDISP = 0.5 / D = 357913.94 s,
// NTIMD = 2^23 / 357913.94 = 23.4 -> 23, NMOV = 24 > 3, TIMV = 2^23 / 24 = 349525.34 s.
// Then the coefficients are weighted by the boundary thickness 16 ft:
// XX = 2.98E-05, YY = 7.45E-06 and 1.49E-05.
TEST(StabilitySection, DispersionLimitsAndTheCoefficientsPrint) {
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  st.RF = 2.0f;
  st.BETA = 1000.0f;
  st.DLTRAT = 0.5f;
  st.NPNTD = 1;
  Streams io = memory_io();
  VELDSP(st, io);
  const std::string z = "    0.00E+00   0.00E+00   0.00E+00   0.00E+00   0.00E+00";
  const std::string xx = "    0.00E+00   2.98E-05   2.98E-05   0.00E+00   0.00E+00";
  const std::string yy = "    0.00E+00   7.45E-06   1.49E-05   7.45E-06   0.00E+00";
  EXPECT_EQ(io.report.text(),
            crlf({"1          STABILITY CRITERIA --- M.O.C.",
                  "",
                  "",
                  "0     MAXIMUM FLUID VELOCITIES:  X-VEL =  3.05E-05     Y-VEL =  1.00E-10",
                  "0     MAXIMUM EFFECTIVE SOLUTE VELOCITIES:  X-VEL =  1.53E-05     Y-VEL =  5.00E-11",
                  "0 TMV (MAX. INJ.) =   .83886E+12",
                  "  TIMV (CELDIS)   =   .41943E+07",
                  "0 TIMV =  4.19E+06     NTIMV =     2     NMOV =     3",
                  "",
                  "   TIM (N)  =   .83886E+07",
                  "   TIMEVELO =   .27962E+07",
                  "   TIMEDISP =   .35791E+06",
                  "0 TIMV =  3.50E+05     NTIMD =    23     NMOV =    24",
                  "0          THE LIMITING STABILITY CRITERION IS BETA",
                  "1DISPERSION EQUATION COEFFICIENTS          =(D-IJ)*(B)/(GRID FACTOR)",
                  "0                                   XX COEFFICIENT",
                  "",
                  z, xx, xx, z,
                  "0                                   YY COEFFICIENT",
                  "",
                  z, yy, z, z,
                  "0                                   XY COEFFICIENT",
                  "",
                  z, z, z, z,
                  "0                                   YX COEFFICIENT",
                  "",
                  z, z, z, z}));
  EXPECT_EQ(st.NMOV, 24);
  EXPECT_EQ(st.TIMV, 349525.34375f);
}

// Stagnant water (all heads equal) with BETA not zero: the maxima keep their
// start 1.0E-10 (5.00E-11 for the solute), the warning is printed, TX = TY =
// 64 / 5E-11 = 1.28E12 s exceeds TMV = 8.388608E11 s, NTIMV = 0 and NMOV = 1.
// Every coefficient is zero, so the dispersion step sets no limit.
TEST(StabilitySection, StagnantWaterWarnsAndDispersionSetsNoLimit) {
  State st = testing::uniform_aquifer(5, 4, 0.0, 0.0);
  st.RF = 2.0f;
  st.BETA = 1000.0f;
  st.DLTRAT = 0.5f;
  Streams io = memory_io();
  VELDSP(st, io);
  EXPECT_EQ(io.report.text(),
            crlf({"1          STABILITY CRITERIA --- M.O.C.",
                  "",
                  "",
                  "0     MAXIMUM FLUID VELOCITIES:  X-VEL =  1.00E-10     Y-VEL =  1.00E-10",
                  "0     MAXIMUM EFFECTIVE SOLUTE VELOCITIES:  X-VEL =  5.00E-11     Y-VEL =  5.00E-11",
                  "0     *** WARNING ***  DECREASE CRITERIA IN E 230-260",
                  "0 TMV (MAX. INJ.) =   .83886E+12",
                  "  TIMV (CELDIS)   =   .12800E+13",
                  "0 TIMV =  8.39E+11     NTIMV =     0     NMOV =     1",
                  "",
                  "   TIM (N)  =   .83886E+07",
                  "   TIMEVELO =   .83886E+07",
                  "   TIMEDISP =     NO LIMIT",
                  "0 TIMV =  8.39E+06     NTIMD =     0     NMOV =     1",
                  "0          *TIME INCREMENT FOR SOLUTE TRANSPORT EQUALS TIME STEP FOR FLOW*"}));
  EXPECT_EQ(st.NMOV, 1);
  EXPECT_EQ(st.TIMV, 8388608.0f);
}

// ---- arithmetic guards ---------------------------------------------------------------

// A move limit far below the step (a tiny or zero CELDIS) gives a quotient
// beyond any 32-bit count: NTIMV is held at 2147483646, and NMOV = 2147483647
// moves, far more than a step may take, are refused before any is made.
class HugeQuotient : public ::testing::TestWithParam<float> {};

TEST_P(HugeQuotient, MoveCountBeyondTheCapIsRefused) {
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  st.CELDIS = GetParam();
  Streams io = memory_io();
  try {
    VELDSP(st, io);
    FAIL() << "2147483647 particle moves were accepted";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("asks for NMOV = 2147483647 particle moves"), std::string::npos) << e.what();
    EXPECT_EQ(e.field, "CELDIS");
  }
  testing::expect_no_nan(io.report);
}

// The cap is 99999 moves, the widest count the move lines print. With
// CELDIS = 0.5 the cell-distance limit is TIMV = 0.5 x 128 / 2^-15 = 2^21 s;
// a step of 99998 x 2^21 s gives NTIMV = 99998 and NMOV = 99999 (taken), a
// step of 99999 x 2^21 s gives NMOV = 100000 (refused).
TEST(StabilityGuards, MoveCountCapIs99999) {
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  st.TIM(1) = 99998.0 * 2097152.0;
  Streams io = memory_io();
  VELDSP(st, io);
  EXPECT_EQ(st.NMOV, 99999);
  EXPECT_EQ(line_starting(io.report.text(), "0 TIMV = "), "0 TIMV =  2.10E+06     NTIMV = 99998     NMOV = 99999");

  st.TIM(1) = 99999.0 * 2097152.0;
  Streams io2 = memory_io();
  try {
    VELDSP(st, io2);
    FAIL() << "100000 particle moves were accepted";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("asks for NMOV = 100000 particle moves in flow time step N = 1"),
              std::string::npos)
        << e.what();
    EXPECT_EQ(e.card, "real parameter card");
  }
}

INSTANTIATE_TEST_SUITE_P(Celdis, HugeQuotient, ::testing::Values(1.0e-30f, 0.0f));

// A dispersivity far out of scale: D is about BETA x 2^-15 / 128^2 = BETA x 2^-29,
// so BETA = 1E9 asks for about TIM(N) / (0.5 / D) = 3E7 moves, beyond the cap.
TEST(StabilityGuards, DispersionAskingTooManyMovesIsRefused) {
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  st.BETA = 1.0e9f;
  Streams io = memory_io();
  try {
    VELDSP(st, io);
    FAIL() << "the dispersion criterion's move count was accepted";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("the dispersion criterion (BETA) asks for NMOV = "), std::string::npos)
        << e.what();
    EXPECT_EQ(e.field, "BETA");
  }
  testing::expect_no_nan(io.report);
}

// A step of zero length: TMV = 0 limits, 0 / 0 counts as no whole limit, one
// move of zero length.
TEST(StabilityGuards, ZeroLengthStepMakesOneEmptyMove) {
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  st.TIM(1) = 0.0;
  Streams io = memory_io();
  VELDSP(st, io);
  EXPECT_EQ(st.NMOV, 1);
  EXPECT_EQ(st.TIMV, 0.0f);
  EXPECT_EQ(line_starting(io.report.text(), "0 TIMV = "), "0 TIMV =  0.00E+00     NTIMV =     0     NMOV =     1");
  testing::expect_no_nan(io.report);
}

TEST(StabilityGuards, NegativeCelldisIsRefused) {
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  st.CELDIS = -0.5f;
  Streams io = memory_io();
  try {
    VELDSP(st, io);
    FAIL() << "a negative CELDIS was accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(e.field, "CELDIS");
    EXPECT_EQ(e.card, "real parameter card");
  }
}

// A source whose pore volume times RF is not positive (a negative retardation
// factor from a negative distribution coefficient) has no injection limit.
TEST(StabilityGuards, SourceWithoutPositivePoreVolumeIsRefused) {
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  st.RF = -1.0f;
  st.RECH(3, 2) = -1.0e-6;
  Streams io = memory_io();
  try {
    VELDSP(st, io);
    FAIL() << "a source with a negative pore volume was accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(e.field, "POROS x THCK x RF at node (3,2)");
  }
}

// Velocities beyond the range of a 4-byte real cannot be stored: a failure
// of the model's arithmetic, naming the node and the step.
TEST(StabilityGuards, VelocityBeyondFourBytesStopsWithItsNode) {
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  st.RPOROS = 1.0e300;
  st.N = 4;
  Streams io = memory_io();
  try {
    VELDSP(st, io);
    FAIL() << "an overflowing velocity was accepted";
  } catch (const ModelError& e) {
    EXPECT_EQ(e.problem.rfind("the seepage velocity VX at node IX = 2, IY = 2 is beyond the range of a 4-byte real",
                              0),
              0u)
        << e.problem;
    EXPECT_EQ(e.step, 4);
  }
}

}  // namespace
}  // namespace plumex

namespace plumex {
namespace {

// ---- limits outside the 4-byte range ------------------------------------------------------
// The fixture's aquifer with RF = 2 (pore volume POROS x THCK x RF = 8 ft at
// every node): each case makes one limit leave the range of a 4-byte real and
// must be refused naming what caused it, never a node (0,0) or a TMV of 0.
struct OutOfRangeCase {
  const char* name;
  double tim;       // TIM(1), s
  double recharge;  // RECH(3,3), ft/s (negative: a source)
  std::string field;
  std::vector<std::string> pieces;
};

void PrintTo(const OutOfRangeCase& c, std::ostream* os) { *os << c.name; }

class InjectionLimitRange : public ::testing::TestWithParam<OutOfRangeCase> {};

TEST_P(InjectionLimitRange, IsRefusedNamingItsCause) {
  const OutOfRangeCase& c = GetParam();
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  st.RF = 2.0f;
  st.TIM(1) = c.tim;
  st.RECH(3, 3) = c.recharge;
  Streams io = memory_io();
  try {
    VELDSP(st, io);
    FAIL() << "the run went on";
  } catch (const InputError& e) {
    const std::string what = e.what();
    SCOPED_TRACE(what);
    EXPECT_EQ(e.field, c.field);
    for (const std::string& p : c.pieces) EXPECT_NE(what.find(p), std::string::npos) << p;
    EXPECT_EQ(what.find("(0,0)"), std::string::npos);
    EXPECT_EQ(what.find("TMV = 0 s"), std::string::npos);
  }
  testing::expect_no_nan(io.report);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, InjectionLimitRange,
    ::testing::Values(
        // 1E-300 x 1E5 = 1E-295 s: below the smallest normal 4-byte real.
        OutOfRangeCase{"StepTooShort", 1.0e-300, 0.0, "TIM(1)",
                       {"flow time step N = 1 of 1e-300 s is too short for the maximum-injection criterion",
                        "TIM(N) x 100000 = 1e-295 s is below the range of a 4-byte real"}},
        // 1E34 x 1E5 = 1E39 s: beyond the largest 4-byte real.
        OutOfRangeCase{"StepTooLong", 1.0e34, 0.0, "TIM(1)",
                       {"is too long for the maximum-injection criterion", "1e+39 s is beyond the range"}},
        // 8 ft / 1E40 ft/s = 8E-40 s: a source far too strong for its pore volume.
        OutOfRangeCase{"SourceLimitTooShort", 8388608.0, -1.0e40, "node (3,3)",
                       {"source node IX = 3, IY = 3, POROS x THCK x RF / |QNODE| = 8 ft / 1e+40 ft/s = 8e-40 s",
                        "below the range of a 4-byte real"}},
        // 8 ft / 1 ft/s = 8 s in a step of 2^23 s: 1048577 moves, more than a
        // step may take; the message names the source and its figures.
        OutOfRangeCase{"SourceAsksForTooManyMoves", 8388608.0, -1.0, "node (3,3)",
                       {"the maximum-injection criterion at source node IX = 3, IY = 3 (TMV = POROS x THCK x RF / "
                        "|QNODE| = 8 ft / 1 ft/s = 8 s) asks for NMOV = 1048577 particle moves"}}),
    [](const ::testing::TestParamInfo<OutOfRangeCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace plumex

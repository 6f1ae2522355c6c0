// The head report: head maps, drawdown map and hydraulic mass balance.
#include <gtest/gtest.h>

#include <string>

#include "report/reports.h"
#include "support/testing.h"

namespace plumex {
namespace {

using testing::crlf;
using testing::memory_io;

State make_grid(int32_t nx, int32_t ny) {
  State st;
  st.NX = nx;
  st.NY = ny;
  st.NMX = nx;
  st.NMY = ny;
  allocate_arrays(st);
  return st;
}

std::string find_line(const std::string& report, const std::string& start) {
  for (const std::string& l : testing::report_lines(report))
    if (l.rfind(start, 0) == 0) return l;
  return "(no line starting '" + start + "')";
}

TEST(HeadReport, StartingHeadsPrintTheHeaderAndTheHeadMapOnly) {
  // 11 columns: each row takes a line of ten F12.7 fields and a second line,
  // again with the '0' control, for the eleventh.
  State st = make_grid(11, 2);
  for (int32_t ix = 1; ix <= 11; ++ix) {
    st.HEAD(ix, 1) = 1.5 * ix;
    st.HEAD(ix, 2) = -0.25 * ix;
  }
  st.N = 0;
  st.TIME = 0.0;
  Streams io = memory_io();
  HEADPR(st, io);
  EXPECT_EQ(io.report.text(),
            crlf({"1HEAD DISTRIBUTION - ROW",
                  " NUMBER OF TIME STEPS =     0",
                  "        TIME(SECONDS) =   .00000    ",
                  "        TIME(DAYS)    =   .00000E+00",
                  "        TIME(YEARS)   =   .00000E+00",
                  " ",
                  "0   1.5000000   3.0000000   4.5000000   6.0000000   7.5000000   9.0000000  10.5000000"
                  "  12.0000000  13.5000000  15.0000000",
                  "0  16.5000000",
                  "0   -.2500000   -.5000000   -.7500000  -1.0000000  -1.2500000  -1.5000000  -1.7500000"
                  "  -2.0000000  -2.2500000  -2.5000000",
                  "0  -2.7500000"}));
}

// A 4 by 2 grid after step 3, two days into the run (ACELL 100 sq ft, S 0.25):
//
//   node   active  HEAD   HINIT  drawdown  REC   RECH        LEAK     WT
//   (1,1)  no      99.5   0                5                 1        0
//   (2,1)  yes      2.5   1.0    -1.5      -1                0.0625   4.5
//   (3,1)  yes     -0.7  -0.7     0              0.0078125   0.0625  -0.7
//   (2,2)  yes     99.5   100     0.5       3                0.0625   99
//   (3,2)  yes     50     60      10             -0.015625
//   (4,2)  no       7.25  0
//
// Rates: QRCH = -1 + (-0.015625 x 100) = -2.5625; QPMP = 0.0078125 x 100 + 3
// = 3.78125; TPUM = 1.21875. Leakage (WT - HEAD) x LEAK x ACELL: (2,1) 2 x
// 0.0625 x 100 = 12.5 in; (3,1) 0 (counted out, adds nothing); (2,2) -0.5 x
// 0.0625 x 100 = -3.125 out; QNET = 9.375. Storage release 25 x (-1.5 + 0 +
// 0.5 + 10) = 225. The inactive nodes' well, leakance and heads count for
// nothing.
// Cumulative volumes -400, 300, 150, -50: IN = (225 + 400) + 150 = 775, OUT =
// 300 + 50 = 350, residual 425, error 42500 / 562.5 = 75.5556 per cent.
State report_fixture() {
  State st = make_grid(4, 2);
  st.N = 3;
  st.TIME = 172800.0;  // 2 days; 172800 / 31557600 = 0.0054757017 years
  st.ACELL = 100.0;
  st.S = 0.25;
  auto node = [&](int32_t ix, int32_t iy, bool active, double head, double hinit) {
    st.THCK(ix, iy) = active ? 10.0f : 0.0f;
    st.HEAD(ix, iy) = head;
    st.HINIT(ix, iy) = hinit;
  };
  node(1, 1, false, 99.5, 0.0);
  node(2, 1, true, 2.5, 1.0);
  node(3, 1, true, -0.7, -0.7);
  node(4, 1, false, 0.0, 0.0);
  node(1, 2, false, 0.0, 0.0);
  node(2, 2, true, 99.5, 100.0);
  node(3, 2, true, 50.0, 60.0);
  node(4, 2, false, 7.25, 0.0);
  st.REC(1, 1) = 5.0;
  st.LEAK(1, 1) = 1.0;
  st.REC(2, 1) = -1.0;
  st.LEAK(2, 1) = 0.0625;
  st.WT(2, 1) = 4.5;
  st.RECH(3, 1) = 0.0078125;
  st.LEAK(3, 1) = 0.0625;
  st.WT(3, 1) = -0.7;
  st.REC(2, 2) = 3.0;
  st.LEAK(2, 2) = 0.0625;
  st.WT(2, 2) = 99.0;
  st.RECH(3, 2) = -0.015625;
  st.CUMRCH = -400.0;
  st.CUMPMP = 300.0;
  st.CUMLKI = 150.0;
  st.CUMLKO = -50.0;
  return st;
}

TEST(HeadReport, LaterStepPrintsMapsDrawdownAndBothBalances) {
  State st = report_fixture();
  Streams io = memory_io();
  HEADPR(st, io);
  const std::string header = crlf({"1HEAD DISTRIBUTION - ROW",
                                   " NUMBER OF TIME STEPS =     3",
                                   "        TIME(SECONDS) =   .17280E+06",
                                   "        TIME(DAYS)    =   .20000E+01",
                                   "        TIME(YEARS)   =   .54757E-02",
                                   " "});
  const std::string expected =
      header +
      crlf({"0  99.5000000   2.5000000   -.7000000    .0000000",
            "0    .0000000  99.5000000  50.0000000   7.2500000"}) +
      header +
      // Rounded heads: 99.5 -> 100, 2.5 -> 3, -0.7 + 0.5 = -0.2 -> 0, 7.25 -> 7.
      crlf({"0 100   3   0   0",
            "0   0 100  50   7",
            "1DRAWDOWN",
            // Drawdowns: -1.5 + 0.5 = -1.0 -> -1; 0.5 -> 1; 10; inactive nodes 0.
            "       0   -1    0    0",
            "       0    1   10    0",
            "0  CUMULATIVE MASS BALANCE -- (IN FT**3) ",
            "",
            "",
            "    RECHARGE AND INJECTION     =  -.40000E+03",
            "    PUMPAGE AND E-T WITHDRAWAL =   .30000E+03",
            "    CUMULATIVE  NET  PUMPAGE   =  -.10000E+03",
            "    WATER RELEASE FROM STORAGE =   .22500E+03",
            "    LEAKAGE INTO AQUIFER       =   .15000E+03",
            "    LEAKAGE OUT OF AQUIFER     =  -.50000E+02",
            "    CUMULATIVE  NET  LEAKAGE   =   .10000E+03",
            "0       MASS BALANCE RESIDUAL  =   425.00    ",
            "        ERROR  (AS PERCENT)    =   75.556    ",
            "",
            "0  RATE MASS BALANCE -- (IN C.F.S.) ",
            "",
            "",
            "    LEAKAGE INTO AQUIFER       =   .12500E+02",
            "    LEAKAGE OUT OF AQUIFER     =  -.31250E+01",
            "    NET LEAKAGE    (QNET)      =   .93750E+01",
            "    RECHARGE AND INJECTION     =  -.25625E+01",
            // 3.78125 and 1.21875 are ties at the fifth digit: away from zero.
            "    PUMPAGE AND E-T WITHDRAWAL =   .37813E+01",
            "    NET WITHDRAWAL   (TPUM)    =   .12188E+01"});
  EXPECT_EQ(io.report.text(), expected);
}

TEST(HeadReport, ZeroMeanOfInflowAndOutflowGivesZeroPercent) {
  // Heads risen by 1 ft at one active node: storage release 100 x 0.05 x (-1)
  // = -5 ft3, so IN = -5; withdrawal OUT = 5. The mean of IN and OUT is 0:
  // the residual -10 prints and the error is 0, not a division by zero.
  State st = make_grid(3, 3);
  st.N = 1;
  st.ACELL = 100.0;
  st.S = 0.05;
  st.THCK(2, 2) = 1.0f;
  st.HINIT(2, 2) = 20.0;
  st.HEAD(2, 2) = 21.0;
  st.CUMPMP = 5.0;
  Streams io = memory_io();
  HEADPR(st, io);
  const std::string rpt = io.report.text();
  EXPECT_EQ(find_line(rpt, "    WATER RELEASE"), "    WATER RELEASE FROM STORAGE =  -.50000E+01");
  EXPECT_EQ(find_line(rpt, "0       MASS BALANCE RESIDUAL"), "0       MASS BALANCE RESIDUAL  =  -10.000    ");
  EXPECT_EQ(find_line(rpt, "        ERROR"), "        ERROR  (AS PERCENT)    =   .00000    ");
  testing::expect_no_nan(io.report);
}

TEST(HeadReport, HeadsBeyondThirtyTwoBitsPrintAsterisksInTheIntegerMaps) {
  // Rounded heads and drawdowns that do not fit an integer field, at and far
  // beyond the 32-bit range: each I4 or I5 field fills with asterisks.
  State st = make_grid(4, 1);
  st.N = 1;
  st.ACELL = 1.0;
  const double heads[4] = {1.0e12, -1.0e12, 2147483647.25, -2147483648.75};
  for (int32_t ix = 1; ix <= 4; ++ix) {
    st.THCK(ix, 1) = 1.0f;
    st.HEAD(ix, 1) = heads[ix - 1];
  }
  Streams io = memory_io();
  HEADPR(st, io);
  const auto lines = testing::report_lines(io.report.text());
  ASSERT_GE(lines.size(), 16u);
  EXPECT_EQ(lines[6], "0" + std::string(48, '*'));   // F12.7 head map: too wide as well
  EXPECT_EQ(lines[13], "0" + std::string(16, '*'));  // rounded heads, 30I4
  EXPECT_EQ(lines[14], "1DRAWDOWN");
  EXPECT_EQ(lines[15], "   " + std::string(20, '*'));  // drawdowns, 25I5
  testing::expect_no_nan(io.report);
}

}  // namespace
}  // namespace plumex

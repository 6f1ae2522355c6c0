// The order in which the concentration update meets the cells, where it shows:
// the budget's 4-byte running totals are added column by column (columns
// outer, rows inner), the warnings for inactive cells are printed in that
// order, and a cell out of range is named as that order meets it first.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "concentration/concup.h"
#include "io/errors.h"
#include "io/streams.h"
#include "model/state.h"
#include "support/testing.h"

namespace plumex {
namespace {

// A 3 by 3 subgrid on a 3 by 3 grid: spacings of 2 ft (cell area 4 sq ft),
// moves of 8 s (TIMV x ACELL = 32), porosity 0.25 (POROS x ACELL = 1), no
// retardation, thickness 2 ft, no particles (every cell keeps its
// concentration), no dispersion, no decay.
State order_model(int32_t nx = 3, int32_t ny = 3) {
  State st;
  st.NX = st.NMX = st.IXL = nx;
  st.NY = st.NMY = st.IYL = ny;
  st.IXF = st.IYF = 1;
  st.NPMAX = 16;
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
  st.KPER = 1;
  st.NZCRIT = 1000;  // no regeneration however many cells are empty
  for (int32_t ix = 1; ix <= nx; ++ix)
    for (int32_t iy = 1; iy <= ny; ++iy) st.THCK(ix, iy) = 2.0f;
  return st;
}

// Each case makes one budget total take a term of magnitude 2 in every cell
// but cell (3,1), whose term is 2^25. Near 2^25 the 4-byte reals are 4 apart,
// so a term of 2 added to the large total is a tie, rounded to the even
// neighbour, and the total depends on when the large term comes:
//   column by column: six terms of 2 (12), then 2^25: 2^25 + 12; + 2 -> 2^25 + 16
//     (the even neighbour of 2^25 + 14); + 2 stays 2^25 + 16 = 33554448.
//   row by row: 2 + 2, then 2^25: 2^25 + 4; + 2 -> 2^25 + 8; every further + 2
//     stays: 2^25 + 8 = 33554440.
constexpr float kColumnTotal = 33554448.0f;
constexpr float kRowTotal = 33554440.0f;
constexpr float kLarge = 16777216.0f;  // 2^24

struct TotalCase {
  const char* name;
  // Sets cell (is, js) so that its term is 2 x v.
  std::function<void(State&, int32_t is, int32_t js, float v)> cell;
  std::function<float(const State&)> total;
  float sign;  // of the terms
  bool cells_keep_concentration = true;  // the terms read the concentrations
};

void PrintTo(const TotalCase& c, std::ostream* os) { *os << c.name; }

class BudgetTotals : public ::testing::TestWithParam<TotalCase> {};

TEST_P(BudgetTotals, AreAddedColumnByColumn) {
  const TotalCase& c = GetParam();
  ASSERT_NE(kColumnTotal, kRowTotal);
  State st = order_model();
  for (int32_t is = 1; is <= 3; ++is)
    for (int32_t js = 1; js <= 3; ++js) c.cell(st, is, js, is == 3 && js == 1 ? kLarge : 1.0f);
  Streams io = testing::memory_io();
  CONCUP(st, io);
  EXPECT_EQ(c.total(st), c.sign * kColumnTotal) << "row by row it would be " << c.sign * kRowTotal;
  if (!c.cells_keep_concentration) return;
  for (int32_t is = 1; is <= 3; ++is)
    for (int32_t js = 1; js <= 3; ++js) EXPECT_EQ(st.CONC(is, js), is == 3 && js == 1 ? kLarge : 1.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Terms, BudgetTotals,
    ::testing::Values(
        // THCK x C x POROS x ACELL = 2 C.
        TotalCase{"Dissolved", [](State& st, int32_t is, int32_t js, float v) { st.CONC(is, js) = v; },
                  [](const State& st) { return st.CMDIS; }, 1.0f},
        // ACELL x DK x RHOB x THCK x C = 4 x 0.5 x 0.5 x 2 C = 2 C.
        TotalCase{"Sorbed",
                  [](State& st, int32_t is, int32_t js, float v) {
                    st.DK = 0.5f;
                    st.RHOB = 0.5f;
                    st.CONC(is, js) = v;
                  },
                  [](const State& st) { return st.CMADS; }, 1.0f},
        // An injection well of -0.25 cfs in every cell: CSRC x REC x TIMV = -2 CSRC.
        TotalCase{"WellInflow",
                  [](State& st, int32_t is, int32_t js, float v) {
                    st.REC(is, js) = -0.25;
                    st.CSRC(is, js) = v;
                    st.CONC(is, js) = 1.0f;
                  },
                  [](const State& st) { return st.CMPIN; }, -1.0f, false},
        // Discharge of 1/16 ft/s: RECH x (CO + C) x TIMV x ACELL / 2 = 1/16 x 2 C x 16 = 2 C.
        TotalCase{"DiffuseDischarge",
                  [](State& st, int32_t is, int32_t js, float v) {
                    st.RECH(is, js) = 0.0625;
                    st.CONC(is, js) = v;
                  },
                  [](const State& st) { return st.CMPOUT; }, 1.0f},
        // Leakage out, (WT - HEAD) x LEAK = -1/8 x 1/2: CO x TIMV x ACELL x QI = -2 CO
        // (no particles: P = 0).
        TotalCase{"LeakageOut",
                  [](State& st, int32_t is, int32_t js, float v) {
                    st.LEAK(is, js) = 0.5;
                    st.HEAD(is, js) = 10.0;
                    st.WT(is, js) = 9.875;
                    st.CONC(is, js) = v;
                  },
                  [](const State& st) { return st.CMBOUT; }, -1.0f}),
    [](const ::testing::TestParamInfo<TotalCase>& info) { return std::string(info.param.name); });

// The same on a wider subgrid, 37 by 3 cells, with the large term in cell
// (35,1) and the others 1, 2, 3, ... in turn: the dissolved mass is the
// running 4-byte sum column by column, which differs from the sum row by row.
TEST(ConcupOrder, DissolvedMassOnAWideSubgridIsAddedColumnByColumn) {
  const int32_t nx = 37, ny = 3;
  State st = order_model(nx, ny);
  float v = 1.0f;
  for (int32_t is = 1; is <= nx; ++is)
    for (int32_t js = 1; js <= ny; ++js) st.CONC(is, js) = is == 35 && js == 1 ? kLarge : v++;
  const auto term = [&](int32_t is, int32_t js) { return 2.0 * st.CONC(is, js); };
  float by_columns = 0.0f, by_rows = 0.0f;
  for (int32_t is = 1; is <= nx; ++is)
    for (int32_t js = 1; js <= ny; ++js) by_columns = static_cast<float>(by_columns + term(is, js));
  for (int32_t js = 1; js <= ny; ++js)
    for (int32_t is = 1; is <= nx; ++is) by_rows = static_cast<float>(by_rows + term(is, js));
  ASSERT_NE(by_columns, by_rows);
  Streams io = testing::memory_io();
  CONCUP(st, io);
  EXPECT_EQ(st.CMDIS, by_columns);
}

// Inactive cells (3,1) and (1,2) holding solute: the warnings come column by
// column, (1,2) first, though (3,1) lies first in memory; both are cleared.
// G10.4 of 2.5 and of 1.5 are the F forms " 2.500" and " 1.500" and four blanks.
TEST(ConcupOrder, WarningsForInactiveCellsComeColumnByColumn) {
  State st = order_model();
  st.THCK(3, 1) = st.THCK(1, 2) = 0.0f;
  st.CONC(3, 1) = 2.5f;
  st.CONC(1, 2) = 1.5f;
  Streams io = testing::memory_io();
  CONCUP(st, io);
  const std::string& rpt = io.report.text();
  const std::size_t first = rpt.find("      ***CONC.GT.0.AND.THCK.EQ.0 AT NODE =    1   2    CONC =  1.500     ***");
  const std::size_t second = rpt.find("      ***CONC.GT.0.AND.THCK.EQ.0 AT NODE =    3   1    CONC =  2.500     ***");
  ASSERT_NE(first, std::string::npos) << rpt;
  ASSERT_NE(second, std::string::npos) << rpt;
  EXPECT_LT(first, second) << rpt;
  EXPECT_EQ(st.CONC(3, 1), 0.0f);
  EXPECT_EQ(st.CONC(1, 2), 0.0f);
}

// Concentrations that are not numbers in cells (3,1) and (1,2): the run stops
// naming (1,2), the cell met first column by column.
TEST(ConcupOrder, CellOutOfRangeIsTheFirstColumnByColumn) {
  State st = order_model();
  st.CONC(3, 1) = st.CONC(1, 2) = std::numeric_limits<float>::infinity();
  st.IMOV = 5;
  Streams io = testing::memory_io();
  try {
    CONCUP(st, io);
    FAIL() << "the update went on";
  } catch (const ModelError& e) {
    EXPECT_EQ(e.problem.rfind("the concentration of subgrid cell (1,2) has left the range of 4-byte reals", 0), 0u)
        << e.problem;
  }
}

}  // namespace
}  // namespace plumex

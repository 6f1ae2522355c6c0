// The head solver on small grids whose heads can be solved by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "flow/adipsv.h"
#include "io/errors.h"
#include "io/errors.h"
#include "support/testing.h"

namespace plumex {
namespace {

using testing::crlf;
using testing::memory_io;

// A grid of nx by ny nodes with square cells of side `spacing` and every head
// array (and the water table) at `start`, as the deck reader leaves them.
State make_grid(int32_t nx, int32_t ny, double spacing, double start) {
  State st;
  st.NX = nx;
  st.NY = ny;
  st.NMX = nx;
  st.NMY = ny;
  st.NTIM = 10;
  allocate_arrays(st);
  st.XDEL = st.YDEL = spacing;
  st.RXDEL = st.RYDEL = 1.0 / spacing;
  st.RXYDEL = st.RYDEL * st.RXDEL;
  st.ACELL = spacing * spacing;
  for (int32_t iy = 1; iy <= ny; ++iy)
    for (int32_t ix = 1; ix <= nx; ++ix)
      st.WT(ix, iy) = st.HEAD(ix, iy) = st.HINIT(ix, iy) = st.HROW(ix, iy) = st.HCOL(ix, iy) = start;
  st.N = 1;
  st.TIM(1) = 1.0;
  st.ITMAX = 500;
  st.TOL = 1.0e-10;
  return st;
}

// The row of FixedHeadsByLeakanceGiveALinearProfile: 7 by 3 nodes, active
// nodes (2..6, 2), the leaky ends at 2 and 6.
State make_leaky_row() {
  State st = make_grid(7, 3, 1.0, 5.0);
  for (int32_t ix = 2; ix <= 6; ++ix) st.THCK(ix, 2) = 1.0f;
  for (int32_t ix = 2; ix <= 5; ++ix) st.TMRX(ix, 2, 1) = 1.0;
  st.LEAK(2, 2) = st.LEAK(6, 2) = 1.0;
  st.WT(2, 2) = 10.0;
  st.WT(6, 2) = 0.0;
  return st;
}

void use_parameters(State& st, std::vector<double> p) {
  st.NITP = st.NITP_TABLE = static_cast<int32_t>(p.size());
  for (std::size_t j = 0; j < p.size(); ++j) st.ITPAR(static_cast<int32_t>(j) + 1) = p[j];
}

// Four active nodes (2..3, 2..3) of a 4 by 4 grid, spacing 2 ft, joined by
// TMRX = 2 ft/s (coefficient a = TMRX / XDEL = 1 per s), leakance k = 1 per s
// to a water table at 10 ft everywhere, a well of 60 cfs at (2,2): withdrawal
// per unit area Q = 60 / 4 = 15. Steady state (S = 0).
State leaky_block_with_well() {
  State st = make_grid(4, 4, 2.0, 10.0);
  for (int32_t iy = 2; iy <= 3; ++iy)
    for (int32_t ix = 2; ix <= 3; ++ix) {
      st.THCK(ix, iy) = 1.0f;
      st.LEAK(ix, iy) = 1.0;
    }
  st.TMRX(2, 2, 1) = st.TMRX(2, 3, 1) = 2.0;  // (2,y)-(3,y)
  st.TMRX(2, 2, 2) = st.TMRX(3, 2, 2) = 2.0;  // (x,2)-(x,3)
  st.REC(2, 2) = 60.0;
  st.TIM(1) = 100.0;
  use_parameters(st, {0.15, 0.4, 1.0});
  return st;
}

// Two active nodes (2,2) and (3,2) of a 4 by 3 grid, spacing 1 ft, joined by
// a = 2 per s, storage S = 1 over a step of 1 s, a 12 cfs well at (2,2), every
// head 10 ft, one parameter P = 0.5. The first iteration by hand:
//   row sweep   (2,2): W = -4, B = -0.5, G = (12 - 10 - 10) / -4 = 2
//               (3,2): W = -4 - (-0.5)(2) = -3, G = (-20 - 2 x 2) / -3 = 8
//               HROW = 6 and 8
//   column sweep (2,2): W = -2, R = 12 + 6 x 1 - 8 x 2 - 10 = -8, HCOL = 4
//                (3,2): W = -2, R = 8 x 1 - 6 x 2 - 10 = -14,    HCOL = 7
// so the largest change of the first iteration is |4 - 6| = 2 exactly.
State two_node_storage_step() {
  State st = make_grid(4, 3, 1.0, 10.0);
  st.THCK(2, 2) = st.THCK(3, 2) = 1.0f;
  st.TMRX(2, 2, 1) = 2.0;
  st.REC(2, 2) = 12.0;
  st.S = 1.0;
  st.TIME = 1.0;
  use_parameters(st, {0.5});
  return st;
}

TEST(HeadSolver, LeakyBlockWithWellConvergesToTheHandSolution) {
  // By symmetry h(3,2) = h(2,3) = m; with the drawdowns u = 10 - h:
  //   (2,2): 2(m - p) + (10 - p) = 15      p = h(2,2)
  //   (3,2): (p - m) + (r - m) + (10 - m) = 0
  //   (3,3): 2(m - r) + (10 - r) = 0       r = h(3,3)
  // gives p = 3, m = 7, r = 8. Leakage in at these heads:
  //   (7 + 3 + 3 + 2) ft x k 1 x ACELL 4 = 60 cfs, balancing the well.
  std::vector<double> heads_first;
  for (double tim : {100.0, 1000.0}) {
    State st = leaky_block_with_well();
    st.TIM(1) = tim;
    Streams io = memory_io();
    ADIPSV(st, io);

    EXPECT_NEAR(st.HEAD(2, 2), 3.0, 1e-8);
    EXPECT_NEAR(st.HEAD(3, 2), 7.0, 1e-8);
    EXPECT_NEAR(st.HEAD(2, 3), 7.0, 1e-8);
    EXPECT_NEAR(st.HEAD(3, 3), 8.0, 1e-8);
    // Inactive nodes keep their head; the sweeps leave 0 there.
    EXPECT_EQ(st.HEAD(1, 2), 10.0);
    EXPECT_EQ(st.HEAD(4, 4), 10.0);
    EXPECT_EQ(st.HCOL(1, 2), 0.0);
    EXPECT_EQ(st.HROW(2, 1), 0.0);

    // Budget: the well's 60 cfs and the leakage of 60 cfs over the step.
    EXPECT_EQ(st.CUMPMP, 60.0 * tim);
    EXPECT_NEAR(st.CUMLKI, 60.0 * tim, 1e-6 * tim);
    EXPECT_EQ(st.CUMRCH, 0.0);
    EXPECT_EQ(st.CUMLKO, 0.0);

    const auto lines = testing::report_lines(io.report.text());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "   N =    1");
    EXPECT_EQ(lines[3].rfind("   NUMBER OF ITERATIONS = ", 0), 0u) << lines[3];
    EXPECT_NE(lines[3], "   NUMBER OF ITERATIONS =    1");  // the coupled block needs iterating

    // Steady state: the step length scales the volumes but never the heads.
    std::vector<double> heads = {st.HEAD(2, 2), st.HEAD(3, 2), st.HEAD(2, 3), st.HEAD(3, 3)};
    if (heads_first.empty())
      heads_first = heads;
    else
      EXPECT_EQ(heads, heads_first);
  }
}

TEST(HeadSolver, FirstIterationOfTheLeakyBlockByHand) {
  // One iteration of leaky_block_with_well with P = 1 from heads of 10 ft.
  // Every active node has two neighbours (a = 1), so PS = 2, BB = -1 - 1 - 1
  // - 2 = -4 where one neighbour lies along the line, and D = 1 - 2 = -1.
  // Row 2:  (2,2) R = 15 - 10 - 10 - 10 = -15, W = -4, B = -0.25, G = 3.75
  //         (3,2) R = -10 - 10 - 10 = -30, W = -4 + 0.25 = -3.75, G = 9
  //         HROW = 3.75 + 0.25 x 9 = 6 and 9
  // Row 3 takes its northern heads from the last column sweep (10, not 6):
  //         (2,3) R = -30, G = 7.5; (3,3) G = (-30 - 7.5) / -3.75 = 10
  //         HROW = 7.5 + 0.25 x 10 = 10 and 10
  // Column 2: (2,2) R = 15 - 6 - 9 - 10 = -10, G = 2.5
  //           (2,3) R = -10 - 10 - 10 = -30, G = (-30 - 2.5) / -3.75 = 26/3
  //           HCOL = 2.5 + 0.25 x 26/3 = 14/3 and 26/3
  // Column 3: (3,2) R = -9 - 6 - 10 = -25, G = 6.25
  //           (3,3) R = -10 - 10 - 10 = -30, G = (-30 - 6.25) / -3.75 = 29/3
  //           HCOL = 6.25 + 0.25 x 29/3 = 26/3 and 29/3
  State st = leaky_block_with_well();
  use_parameters(st, {1.0});
  st.ITMAX = 1;
  Streams io = memory_io();
  EXPECT_THROW(ADIPSV(st, io), StopRun);
  EXPECT_EQ(st.HROW(2, 2), 6.0);
  EXPECT_EQ(st.HROW(3, 2), 9.0);
  EXPECT_EQ(st.HROW(2, 3), 10.0);
  EXPECT_EQ(st.HROW(3, 3), 10.0);
  EXPECT_NEAR(st.HCOL(2, 2), 14.0 / 3.0, 1e-13);
  EXPECT_NEAR(st.HCOL(3, 2), 26.0 / 3.0, 1e-13);
  EXPECT_NEAR(st.HCOL(2, 3), 26.0 / 3.0, 1e-13);
  EXPECT_NEAR(st.HCOL(3, 3), 29.0 / 3.0, 1e-13);
}

TEST(HeadSolver, IsolatedWellsConvergeInOneIterationAndAddTheirVolumes) {
  // Nodes (2,2) and (4,2) of a 5 by 3 grid, spacing 2 ft (1/(XDEL YDEL) = 0.25,
  // ACELL = 4), no transmissivity, leakance 0.125 per s to a water table of
  // 100 ft. With no neighbours the row equation is the whole node equation:
  //   (2,2): well +1 cfs, discharge RECH 0.0625 ft/s: Q = 0.25 + 0.0625
  //          h = 100 - 0.3125 / 0.125 = 97.5; leakage in (2.5)(0.125)(4) = 1.25 cfs
  //   (4,2): injection -1 cfs: Q = -0.25, h = 100 + 2 = 102; leakage out -1 cfs
  // The inactive node (3,2) between them holds a well card and a head that
  // nothing may touch. Step N = 4 of 100 s.
  State st = make_grid(5, 3, 2.0, 100.0);
  st.THCK(2, 2) = st.THCK(4, 2) = 1.0f;
  st.LEAK(2, 2) = st.LEAK(4, 2) = 0.125;
  st.REC(2, 2) = 1.0;
  st.RECH(2, 2) = 0.0625;
  st.REC(4, 2) = -1.0;
  st.REC(3, 2) = 5.0;
  st.HEAD(3, 2) = 33.0;
  st.N = 4;
  st.TIM(1) = 7.0;
  st.TIM(4) = 100.0;
  st.CUMRCH = -7.0;
  st.CUMPMP = 3.0;
  st.CUMLKI = 2.0;
  st.CUMLKO = -1.0;
  use_parameters(st, {0.3});
  Streams io = memory_io();
  ADIPSV(st, io);

  EXPECT_EQ(st.HEAD(2, 2), 97.5);
  EXPECT_EQ(st.HEAD(4, 2), 102.0);
  EXPECT_EQ(st.HEAD(3, 2), 33.0);
  EXPECT_EQ(st.HROW(3, 2), 0.0);
  EXPECT_EQ(st.HCOL(3, 2), 0.0);
  // Volumes over TIM(4) = 100 s:
  EXPECT_EQ(st.CUMRCH, -107.0);       // injection -1 cfs: 100 ft3 lower
  EXPECT_EQ(st.CUMPMP, 3.0 + 125.0);  // well 1 + discharge 0.0625 x 4 = 1.25 cfs
  EXPECT_EQ(st.CUMLKI, 2.0 + 125.0);  // 1.25 cfs in at (2,2)
  EXPECT_EQ(st.CUMLKO, -1.0 - 100.0); // 1 cfs out at (4,2)
  EXPECT_EQ(io.report.text(), crlf({"0", "", "   N =    4", "   NUMBER OF ITERATIONS =    1"}));
}

TEST(HeadSolver, ChangeEqualToToleranceCounts) {
  // The first iteration changes (2,2) by exactly 2 (see two_node_storage_step):
  // a change equal to TOL converges, one just above it does not.
  {
    State st = two_node_storage_step();
    st.TOL = 2.0;
    st.ITMAX = 1;
    Streams io = memory_io();
    ADIPSV(st, io);
    EXPECT_EQ(st.HEAD(2, 2), 4.0);
    EXPECT_EQ(st.HEAD(3, 2), 7.0);
    EXPECT_EQ(st.CUMPMP, 12.0);  // 12 cfs over 1 s
    EXPECT_EQ(io.report.text(), crlf({"0", "", "   N =    1", "   NUMBER OF ITERATIONS =    1"}));
  }
  {
    State st = two_node_storage_step();
    st.TOL = std::nextafter(2.0, 0.0);
    st.ITMAX = 1;
    Streams io = memory_io();
    EXPECT_THROW(ADIPSV(st, io), StopRun);
  }
}

TEST(HeadSolver, IterationLimitPrintsTheLastSweepAndStops) {
  // Heads after the first iteration of two_node_storage_step: 4 and 7 at the
  // active nodes, 0 left by the sweeps at the inactive nodes of rows 1 and 2,
  // and the start value 10 in row 3, which the column sweep never writes.
  //   drawdowns 10 - 4 = 6 and 10 - 7 = 3; storage release
  //   ACELL 1 x S 1 x (6 + 3) = 9 ft3; no cumulative volume yet, so the
  //   residual is 9 and the error 9 x 100 / (9 x 0.5) = 200 per cent.
  //   Rates: the 12 cfs well only.
  const std::string header = std::string() + "1HEAD DISTRIBUTION - ROW\r\n" +
                             " NUMBER OF TIME STEPS =     1\r\n" +
                             "        TIME(SECONDS) =   1.0000    \r\n" +
                             "        TIME(DAYS)    =   .11574E-04\r\n" +   // 1 / 86400
                             "        TIME(YEARS)   =   .31688E-07\r\n" +   // 1 / 31557600
                             " \r\n";
  const std::string expected =
      crlf({"0     ***   EXECUTION TERMINATED -- MAX. NO. ITERATIONS EXCEEDED   ***",
            "                          FINAL OUTPUT FOLLOWS:"}) +
      header +
      crlf({"0    .0000000    .0000000    .0000000    .0000000",
            "0    .0000000   4.0000000   7.0000000    .0000000",
            "0  10.0000000  10.0000000  10.0000000  10.0000000"}) +
      header +
      crlf({"0   0   0   0   0",
            "0   0   4   7   0",
            "0  10  10  10  10",
            "1DRAWDOWN",
            "       0    0    0    0",
            "       0    6    3    0",
            "       0    0    0    0",
            "0  CUMULATIVE MASS BALANCE -- (IN FT**3) ",
            "",
            "",
            "    RECHARGE AND INJECTION     =   .00000E+00",
            "    PUMPAGE AND E-T WITHDRAWAL =   .00000E+00",
            "    CUMULATIVE  NET  PUMPAGE   =   .00000E+00",
            "    WATER RELEASE FROM STORAGE =   .90000E+01",
            "    LEAKAGE INTO AQUIFER       =   .00000E+00",
            "    LEAKAGE OUT OF AQUIFER     =   .00000E+00",
            "    CUMULATIVE  NET  LEAKAGE   =   .00000E+00",
            "0       MASS BALANCE RESIDUAL  =   9.0000    ",
            "        ERROR  (AS PERCENT)    =   200.00    ",
            "",
            "0  RATE MASS BALANCE -- (IN C.F.S.) ",
            "",
            "",
            "    LEAKAGE INTO AQUIFER       =   .00000E+00",
            "    LEAKAGE OUT OF AQUIFER     =   .00000E+00",
            "    NET LEAKAGE    (QNET)      =   .00000E+00",
            "    RECHARGE AND INJECTION     =   .00000E+00",
            "    PUMPAGE AND E-T WITHDRAWAL =   .12000E+02",
            "    NET WITHDRAWAL   (TPUM)    =   .12000E+02"});

  // The limit is tested only after an iteration, so 0 and below stop alike.
  for (int32_t itmax : {1, 0, -3}) {
    SCOPED_TRACE(itmax);
    State st = two_node_storage_step();
    st.TOL = 0.5;
    st.ITMAX = itmax;
    Streams io = memory_io();
    EXPECT_THROW(ADIPSV(st, io), StopRun);
    EXPECT_EQ(io.report.text(), expected);
    testing::expect_no_nan(io.report);
    const double want[3][4] = {{0, 0, 0, 0}, {0, 4, 7, 0}, {10, 10, 10, 10}};
    for (int32_t iy = 1; iy <= 3; ++iy)
      for (int32_t ix = 1; ix <= 4; ++ix) EXPECT_EQ(st.HEAD(ix, iy), want[iy - 1][ix - 1]) << ix << "," << iy;
    EXPECT_EQ(st.CUMPMP, 0.0);  // the failed step adds nothing
  }
}

// One iteration with parameter p from the present HCOL: a call with a single
// parameter and ITMAX = 1 stops after exactly one iteration (TOL = 0).
void one_iteration(State& st, double p) {
  st.NITP = st.NITP_TABLE = 1;
  st.ITPAR(1) = p;
  st.ITMAX = 1;
  Streams io = memory_io();
  ASSERT_THROW(ADIPSV(st, io), StopRun);
}

std::vector<double> active_heads(const State& st) {
  return {st.HCOL(2, 2), st.HCOL(3, 2), st.HCOL(2, 3), st.HCOL(3, 3)};
}

TEST(HeadSolver, ParametersCycleFromTheFirstInEveryCall) {
  // Seven iterations with a parameter table, compared bit for bit with seven
  // single iterations run with the parameters in the expected order. Steady
  // state, so the stop path's HEAD = HCOL does not feed back into the sweeps.
  const std::vector<double> table = {0.15, 0.4, 1.0};
  struct Case {
    int32_t nitp;
    std::vector<int32_t> order;
  };
  const std::vector<Case> cases = {
      {3, {1, 2, 3, 1, 2, 3, 1}},
      {2, {1, 2, 1, 2, 1, 2, 1}},  // a later period lowered NITP
      {1, {1, 1, 1, 1, 1, 1, 1}},
      {5, {1, 2, 3, 1, 2, 3, 1}},  // raised above the table: only its 3 entries
      {0, {1, 1, 1, 1, 1, 1, 1}},  // not positive: the first parameter alone
      {-2, {1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nitp);
    State cycled = leaky_block_with_well();
    use_parameters(cycled, table);
    cycled.NITP = c.nitp;
    cycled.TOL = 0.0;
    cycled.ITMAX = 7;
    State stepped = leaky_block_with_well();
    stepped.TOL = 0.0;
    for (int call = 1; call <= 2; ++call) {  // the second call restarts at ITPAR(1)
      Streams io = memory_io();
      EXPECT_THROW(ADIPSV(cycled, io), StopRun);
      for (int32_t j : c.order) one_iteration(stepped, table[static_cast<std::size_t>(j - 1)]);
      EXPECT_EQ(active_heads(cycled), active_heads(stepped)) << "call " << call;
    }
  }
  // The parameters do change the iterates, so a wrong order would show.
  State a = leaky_block_with_well(), b = leaky_block_with_well();
  a.TOL = b.TOL = 0.0;
  for (int32_t j : {1, 2, 3, 1, 2, 3, 1}) one_iteration(a, table[static_cast<std::size_t>(j - 1)]);
  for (int32_t j : {1, 2, 3, 2, 3, 1, 2}) one_iteration(b, table[static_cast<std::size_t>(j - 1)]);
  EXPECT_NE(active_heads(a), active_heads(b));
}

TEST(HeadSolver, UnsolvableNodeEquations) {
  // Active node (4,3) with no transmissivity, no leakance, steady state: its
  // diagonal is 0 and nothing in the deck ties its head to anything, which is
  // bad input naming the node.
  {
    State st = make_grid(6, 5, 10.0, 50.0);
    st.THCK(4, 3) = 5.0f;
    use_parameters(st, {0.5});
    Streams io = memory_io();
    try {
      ADIPSV(st, io);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.problem,
                "the head equation of active node IX = 4, IY = 3 cannot be solved: it has no transmissivity to "
                "any neighbour, no storage and no leakance");
      EXPECT_EQ(e.card, "");
      EXPECT_EQ(e.field, "node (4,3)");
      EXPECT_EQ(e.line, 0);
    }
    EXPECT_EQ(io.report.text(), "");
  }
  // A negative leakance k = -1 cancels the pivot in the row sweep:
  // (2,2): W = -2 - (-1) - 0.5 x 2 = -2, B = 2 / -2 = -1;
  // (3,2): W = -2 + 1 - 1 - (-1)(2) = 0. The elimination itself fails: a
  // model failure naming the node and the step.
  {
    State st = two_node_storage_step();
    st.S = 0.0;
    st.LEAK(2, 2) = st.LEAK(3, 2) = -1.0;
    Streams io = memory_io();
    try {
      ADIPSV(st, io);
      ADD_FAILURE() << "no error";
    } catch (const ModelError& e) {
      EXPECT_EQ(std::string(e.what()),
                "the head equation of active node IX = 3, IY = 2 cannot be solved: its pivot in the row sweep of the "
                "head iteration is zero in flow time step N = 1");
      EXPECT_EQ(e.step, 1);
    }
    EXPECT_EQ(io.report.text(), "");
  }
}

TEST(HeadSolver, DivergingIterationStopsBeforeHeadsBecomeNaN) {
  // Negative leakance (-0.5 per s) at two nodes joined by a = 2 makes the
  // equations indefinite (eigenvalues -1.5 +- 2 of the steady matrix); with
  // P = 1 the iterates grow without bound. Left alone they overflow, turn into
  // NaN, and NaN passes the change test as "converged".
  State st = two_node_storage_step();
  st.S = 0.0;
  st.LEAK(2, 2) = st.LEAK(3, 2) = -0.5;
  st.ITPAR(1) = 1.0;
  st.ITMAX = 100000;
  Streams io = memory_io();
  try {
    ADIPSV(st, io);
    ADD_FAILURE() << "no error";
  } catch (const ModelError& e) {
    EXPECT_EQ(e.problem.rfind("the head iteration diverges at active node IX = ", 0), 0u) << e.problem;
    EXPECT_TRUE(e.problem.find("IX = 2, IY = 2") != std::string::npos ||
                e.problem.find("IX = 3, IY = 2") != std::string::npos)
        << e.problem;
    EXPECT_EQ(e.step, 1);
  }
  EXPECT_EQ(io.report.text(), "");
  testing::expect_no_nan(io.report);
  EXPECT_EQ(st.HEAD(2, 2), 10.0);  // no head accepted
}

TEST(HeadSolver, StepOfZeroLength) {
  // Without storage the storage term is 0 whatever the step length: the
  // isolated leaky node converges as usual (h = 100 - 0.25 / 0.125 = 98) and
  // the volumes grow by 0.
  {
    State st = make_grid(3, 3, 2.0, 100.0);
    st.THCK(2, 2) = 1.0f;
    st.LEAK(2, 2) = 0.125;
    st.REC(2, 2) = 1.0;
    st.N = 2;
    st.TIM(2) = 0.0;
    use_parameters(st, {0.5});
    Streams io = memory_io();
    ADIPSV(st, io);
    EXPECT_EQ(st.HEAD(2, 2), 98.0);
    EXPECT_EQ(st.CUMPMP, 0.0);
    EXPECT_EQ(st.CUMLKI, 0.0);
  }
  // With storage S / 0 is infinite: the deck's time parameters gave a step
  // the flow equation cannot take.
  {
    State st = two_node_storage_step();
    st.TIM(1) = 0.0;
    Streams io = memory_io();
    try {
      ADIPSV(st, io);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.problem,
                "flow time step N = 1 has zero length (from TINIT, TIMX and PINT), which transient flow (S not 0) "
                "cannot take");
      EXPECT_EQ(e.field, "TIM(1)");
    }
    EXPECT_EQ(io.report.text(), "");
  }
  // A step so short that S / TIM(N) overflows is a failure of the arithmetic.
  {
    State st = two_node_storage_step();
    st.TIM(1) = 1.0e-320;
    Streams io = memory_io();
    EXPECT_THROW(ADIPSV(st, io), ModelError);
  }
}

}  // namespace
}  // namespace plumex

namespace plumex {
namespace {

// One active row (IY = 2) of five nodes, IX = 2..6, spacing 1 ft, TMRX = 1
// ft/s between neighbours, steady flow. Nodes 2 and 6 are held near 10 ft and
// 0 ft by a large leakance (1 per s) to their water tables; nothing else
// enters or leaves, so the heads between them fall on a straight line, and by
// symmetry the two ends lie equally far from 10 and 0 (h2 + h6 = 10). By hand:
// the flux through the row is q = 10 / (1/k + 4/a + 1/k) = 10/6 with a = k = 1,
// so h2 = 10 - q = 8.3333, h6 = q = 1.6667 and each interval drops q.
TEST(AdipsvProfile, FixedHeadsByLeakanceGiveALinearProfile) {
  State st = make_leaky_row();
  use_parameters(st, {0.1, 0.3, 1.0});
  Streams io = memory_io();
  ADIPSV(st, io);
  const double q = 10.0 / 6.0;
  for (int32_t ix = 2; ix <= 6; ++ix) EXPECT_NEAR(st.HEAD(ix, 2), 10.0 - q * (ix - 1), 1e-8) << "IX = " << ix;
  EXPECT_NEAR(st.HEAD(2, 2) + st.HEAD(6, 2), 10.0, 1e-8);
  // The budget: leakage in at node 2 equals leakage out at node 6 over the step.
  EXPECT_NEAR(st.CUMLKI, q * st.TIM(1), 1e-8);
  EXPECT_NEAR(st.CUMLKO, -q * st.TIM(1), 1e-8);
}

}  // namespace
}  // namespace plumex

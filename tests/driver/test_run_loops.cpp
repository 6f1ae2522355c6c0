// The pumping-period and time-step loops: which steps solve flow, which print,
// how a period ends. Each case runs a small whole deck in memory and reads the
// order of the report's sections.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/small_deck.h"
#include "support/testing.h"

namespace plumex {
namespace {

using testing::SmallDeck;

struct RunReport {
  std::vector<std::string> lines;
  std::string text;
};

RunReport run_deck(const std::string& deck) {
  State st;
  Streams io = testing::memory_io(deck);
  run_simulation(st, io);
  testing::expect_no_nan(io.report);
  return {testing::report_lines(io.report.text()), io.report.text()};
}

// The step numbers printed in the headers following each line that starts
// with `heading`.
std::vector<int> steps_after(const RunReport& r, const std::string& heading) {
  std::vector<int> out;
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    if (r.lines[i].rfind(heading, 0) != 0) continue;
    for (std::size_t k = i + 1; k < i + 4 && k < r.lines.size(); ++k) {
      std::size_t p = r.lines[k].find("NUMBER OF TIME STEPS =");
      if (p != std::string::npos) {
        out.push_back(std::stoi(r.lines[k].substr(p + 22)));
        break;
      }
    }
  }
  return out;
}

int count_lines(const RunReport& r, const std::string& start) {
  int n = 0;
  for (const std::string& l : r.lines) n += l.rfind(start, 0) == 0;
  return n;
}

TEST(RunLoops, FullPrintStepsLastStepAndPeriodEnd) {
  // NPNT = 3, NTIM = 7, a period long enough: heads after steps 3, 6 and 7
  // (each call prints the map and the rounded map), concentrations likewise,
  // then the period-end call prints only the observation table page.
  SmallDeck d;
  d.ntim = 7;
  d.npnt = 3;
  RunReport r = run_deck(d.text());
  EXPECT_EQ(steps_after(r, "1HEAD DISTRIBUTION - ROW"), (std::vector<int>{0, 3, 3, 6, 6, 7, 7}));
  EXPECT_EQ(steps_after(r, "1CONCENTRATION"), (std::vector<int>{0, 3, 6, 7}));
  EXPECT_EQ(count_lines(r, "   N =    "), 7);  // transient flow: solved in every step
  EXPECT_EQ(count_lines(r, "1LOOP TEST"), 1);  // the observation page of the period's end
  // The period-end page comes last: the title line and its two blank lines.
  ASSERT_GE(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[r.lines.size() - 3].rfind("1LOOP TEST", 0), 0u);
}

TEST(RunLoops, FirstStepLongerThanThePeriod) {
  // TINIT = 1E6 s > PINT = 0.01 yr (315576 s): DELT = PINTS, ILAST = 1, heads
  // and concentrations printed, and the period ends after step 1.
  SmallDeck d;
  d.pint = 0.01;
  d.tinit = 1.0e6;
  RunReport r = run_deck(d.text());
  EXPECT_EQ(count_lines(r, "   N =    "), 1);
  EXPECT_EQ(steps_after(r, "1HEAD DISTRIBUTION - ROW"), (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(steps_after(r, "1CONCENTRATION"), (std::vector<int>{0, 1}));
  // The step used is the whole period: TIME(SECONDS) = 315576 s, printed by
  // G12.5 in the E form (its exponent 6 exceeds the 5 digits).
  EXPECT_NE(r.text.find("        TIME(SECONDS) =   .31558E+06\r\n"), std::string::npos);
  EXPECT_NE(r.text.find("        DELTA T       =   .31558E+06\r\n"), std::string::npos);
}

TEST(RunLoops, NoIntervalPrintsWithoutNpnt) {
  // NPNT = 0: prints only at N = NTIM.
  SmallDeck d;
  d.ntim = 4;
  RunReport r = run_deck(d.text());
  EXPECT_EQ(steps_after(r, "1HEAD DISTRIBUTION - ROW"), (std::vector<int>{0, 4, 4}));
  EXPECT_EQ(steps_after(r, "1CONCENTRATION"), (std::vector<int>{0, 4}));
}

TEST(RunLoops, EveryFiftiethStepPrintsConcentrations) {
  // 60 steps of 1 day in a year-long period, NPNT = 0: concentration prints at
  // steps 50 and 60 (N = NTIM); heads only at 60.
  SmallDeck d;
  d.ntim = 60;
  RunReport r = run_deck(d.text());
  EXPECT_EQ(steps_after(r, "1CONCENTRATION"), (std::vector<int>{0, 50, 60}));
  EXPECT_EQ(steps_after(r, "1HEAD DISTRIBUTION - ROW"), (std::vector<int>{0, 60, 60}));
}

TEST(RunLoops, SteadyFlowIsSolvedOnceAndRedefinitionSolvesAgain) {
  // S = 0: flow is solved in step 1 of period 1 only. A later period with a
  // redefinition flag solves flow in each of its steps.
  SmallDeck d;
  d.s = 0.0;
  d.ntim = 3;
  d.npmp = 3;
  // Period 2: no redefinition. Period 3: redefined (NTIM 2, NPNT 0, NITP 3,
  // ITMAX 50, NREC 1, NPNTMV 0, options 0, PINT 1, TIMX 1, TINIT 86400) with
  // its well card.
  d.later = "0\n1\n   2   0   3  50   1   0   0   0   0   0   1.   1.86400\n 3 3   0.002      0.\n";
  RunReport r = run_deck(d.text());
  EXPECT_EQ(count_lines(r, "   N =    "), 3);  // step 1 of period 1, steps 1 and 2 of period 3
  EXPECT_EQ(count_lines(r, "1          STABILITY CRITERIA --- M.O.C."), 3);
  EXPECT_EQ(count_lines(r, "1     START PUMPING PERIOD NO.  2"), 1);
  EXPECT_EQ(count_lines(r, "1     START PUMPING PERIOD NO.  3"), 1);
  EXPECT_EQ(count_lines(r, "  NO PARAMETERS REDEFINED"), 1);
  EXPECT_EQ(count_lines(r, "1LOOP TEST"), 3);  // one observation page per period
}

TEST(RunLoops, StepsThatRunOutLeaveTheShortfallToTheNextPeriod) {
  // Period 1: 0.01 yr (315576 s) but only 2 steps of 1 day: it ends at
  // 172800 s. Period 2 starts from the nominal end, 315576 s, and its first
  // step is the smaller of TINIT and the time left to ITS nominal end
  // (2 x 315576 - 172800 = 458352 s): with TINIT = 1E6 s that is 458352 s,
  // so the run ends at 631152 s.
  SmallDeck d;
  d.pint = 0.01;
  d.ntim = 2;
  d.npmp = 2;
  d.later = "1\n   1   0   3  50   0   0   0   0   0   0  .01   1.  1E6\n";
  RunReport r = run_deck(d.text());
  EXPECT_NE(r.text.find("        TIME(SECONDS) =   .17280E+06\r\n"), std::string::npos);
  EXPECT_NE(r.text.find("        TIME(SECONDS) =   .63115E+06\r\n"), std::string::npos);
  EXPECT_NE(r.text.find("        DELTA T       =   .45835E+06\r\n"), std::string::npos);
}

TEST(RunLoops, TwoRunsGiveTheSameReport) {
  SmallDeck d;
  d.ntim = 6;
  d.npnt = 2;
  d.numobs = 1;
  EXPECT_EQ(run_deck(d.text()).text, run_deck(d.text()).text);
}

}  // namespace
}  // namespace plumex

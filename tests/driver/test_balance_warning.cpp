// The warning of a run's end that its chemical balance error passed 5 % in
// some flow time step: its text, a run that lets in almost nothing against a
// large initial mass (no warning where the report's ERR1 is enormous), and a
// run that fails after such a step (the warning, then the failure, last).
// The golden runs give the main cases: their .errors files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "driver/driver.h"
#include "driver/exit_status.h"
#include "support/testing.h"

namespace plumex {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = PLUMEX_SOURCE_DIR;
const fs::path kGolden = kSource / "tests/driver/golden";

WorstBalanceError worst(double percent, int32_t step = 3, int32_t period = 2, double time = 3.456e6) {
  WorstBalanceError w;
  w.formed = true;
  w.percent = percent;
  w.step = step;
  w.period = period;
  w.time = time;
  return w;
}

TEST(BalanceWarning, NamesTheWorstStepItsErrorAndTheAdvice) {
  EXPECT_EQ(balance_warning(worst(-7.13)),
            "the chemical mass balance error reached -7.1 % at flow time step N = 3 of pumping period KPER = 2 "
            "(3.456E+06 s), measured against the larger of the mass that entered and the initial mass; see \"Advice "
            "for users\" in VERIFICATION.md for the particles a cell and the cells per dispersivity");
  struct Case {
    double percent;
    const char* shown;  // nullptr: no warning
  } cases[] = {
      {5.0, nullptr},       {-5.0, nullptr},          {4.99, nullptr},       {5.06, "reached 5.1 % at"},
      {-16.24, "reached -16.2 % at"}, {2.5e7, "reached 2.500E+07 % at"}, {-1.0e300, "reached -1.000E+300 % at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    const std::string text = balance_warning(worst(c.percent));
    if (!c.shown)
      EXPECT_EQ(text, "");
    else
      EXPECT_NE(text.find(c.shown), std::string::npos) << text;
  }
  WorstBalanceError none;  // no step had solute
  EXPECT_EQ(balance_warning(none), "");
}

// A 5 by 5 grid (3 by 3 active) at 100 mg/L, pumped at its centre, the
// leakage that enters carrying 1E-6 mg/L: after five days some 3E-6 has
// entered against 1.8E7 present.
const char* kNearZeroInflow =
    "NEAR-ZERO INFLOW\n"
    "   5   1   5   5 100   0   3   0  50   1   4   1\n"
    "   1.0.001  0.2   0. 1E-4   1.86400 100. 100.  0.1  0.5   1.\n"
    " 3 3   0.001      0.\n"
    "0      0.01\n0       10.\n0        0.\n0        1.\n"
    " 1      1E-6      1E-6        0. 0\n"
    "0      100.\n0      100.\n";

// The last ERR1 of the report: the chemical balance's percentage that
// follows its residual (against the inflow).
double last_err1(const std::string& report) {
  double value = 0.0;
  bool after_residual = false;
  for (const std::string& line : testing::report_lines(report)) {
    if (after_residual && line.find("ERROR  (AS PERCENT)") != std::string::npos)
      value = std::stod(line.substr(line.find('=') + 1));
    after_residual = line.rfind("        MASS BALANCE RESIDUAL  =", 0) == 0;
  }
  return value;
}

class BalanceWarningRun : public testing::ScratchTest {};

TEST_F(BalanceWarningRun, NoWarningWhenLittleEntersAgainstALargeInitialMass) {
  const testing::DeckRun r = testing::run_deck({"--batch", "--quiet"}, write("near.dat", kNearZeroInflow), dir, "near");
  EXPECT_EQ(r.status, kExitOk) << r.errors;
  EXPECT_EQ(r.errors, "");
  // The report's error against the inflow alone is far beyond 5 %.
  EXPECT_GT(std::fabs(last_err1(r.report)), 1.0e6);
}

// The first period's step 1 passes 5 %; the second period's card cannot be
// read: the warning comes first, the failure's message last, the exit status
// that of the failure.
TEST_F(BalanceWarningRun, ARunThatFailsAfterTheStepStillWarnsBeforeItsMessage) {
  std::string deck = testing::slurp(kSource / "verification/decks/column_base.dat");
  ASSERT_EQ(deck.compare(deck.find('\n') + 1, 8, "  10   1"), 0) << "NPMP is no longer where this test changes it";
  deck.replace(deck.find('\n') + 5, 4, "   2");
  deck += "x\n";  // the second period's redefinition flag
  const testing::DeckRun r = testing::run_deck({"--batch", "--quiet"}, write("two.dat", deck), dir, "two");
  EXPECT_EQ(r.status, kExitBadInput);
  const std::string warning = testing::stored_errors(kGolden, "column_base");
  ASSERT_FALSE(warning.empty());
  EXPECT_EQ(r.errors.substr(0, warning.size()), warning);
  const std::string rest = r.errors.substr(std::min(warning.size(), r.errors.size()));
  EXPECT_EQ(rest.rfind("plumex: bad input: ", 0), 0u) << rest;
  EXPECT_NE(rest.find("redefinition flag card"), std::string::npos) << rest;
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << rest;
}

// --strict makes the deck's warnings failures, not this one: the exit status
// stays that of the run.
TEST_F(BalanceWarningRun, StrictLeavesTheExitStatus) {
  const testing::DeckRun r = testing::run_deck({"--batch", "--quiet", "--strict"},
                                               kSource / "verification/decks/column_base.dat", dir, "strict");
  EXPECT_EQ(r.status, kExitOk);
  EXPECT_EQ(r.errors, testing::stored_errors(kGolden, "column_base"));
  EXPECT_TRUE(r.report == testing::slurp(kGolden / "column_base.report"));
}

}  // namespace
}  // namespace plumex

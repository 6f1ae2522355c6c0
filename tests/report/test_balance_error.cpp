// The chemical balance error that decides the run's end warning: the residual
// against the larger of the mass that entered and the initial mass, and the
// worst of it over the steps of a run.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>

#include "report/balances.h"

namespace plumex {
namespace {

// The solute budget terms as the concentration update leaves them.
struct Terms {
  float CMBIN = 0.0f, CMPIN = 0.0f, CMDIS0 = 0.0f, CMADS0 = 0.0f;
  float CMNET = 0.0f, CMSTOR = 0.0f, CMDEC = 0.0f;
};

State state_with(const Terms& t) {
  State st;
  st.CMBIN = t.CMBIN;
  st.CMPIN = t.CMPIN;
  st.CMDIS0 = t.CMDIS0;
  st.CMADS0 = t.CMADS0;
  st.CMNET = t.CMNET;
  st.CMSTOR = t.CMSTOR;
  st.CMDEC = t.CMDEC;
  return st;
}

TEST(BalanceError, ResidualAgainstTheLargerOfInflowAndInitialMass) {
  struct Case {
    const char* what;
    Terms terms;
    std::optional<double> percent;
  } cases[] = {
      // 1E-3 entered against 1E6 present: ERR1 would be 1E7 %.
      {"near-zero inflow, large initial mass", {0.0f, -1.0e-3f, 1.0e6f, 0.0f, 100.0f, 0.0f, 0.0f}, 0.01},
      {"inflow larger than the initial mass", {0.0f, -1000.0f, 10.0f, 0.0f, 1000.0f, 1071.0f, 0.0f}, -7.1},
      {"boundary and pumped inflow together", {30.0f, -70.0f, 20.0f, 0.0f, 100.0f, 94.0f, 0.0f}, 6.0},
      {"the initial mass adsorbed counts", {20.0f, 0.0f, 50.0f, 50.0f, 20.0f, 12.0f, 2.0f}, 10.0},
      {"decay enters the residual", {0.0f, 0.0f, 200.0f, 0.0f, 0.0f, -30.0f, -20.0f}, 5.0},
      {"an outflow through a boundary is no inflow", {0.0f, 0.0f, 400.0f, 0.0f, -40.0f, -40.0f, 0.0f}, 0.0},
      {"no solute at all", {}, std::nullopt},
      {"a residual beyond every size", {0.0f, 0.0f, 1.0f, 0.0f, std::numeric_limits<float>::infinity(), 0.0f, 0.0f},
       DBL_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChemicalBalance b = chemical_balance(state_with(c.terms));
    const std::optional<double> e = balance_error_percent(b);
    ASSERT_EQ(e.has_value(), c.percent.has_value());
    if (!e) continue;
    EXPECT_TRUE(std::isfinite(*e));
    EXPECT_NEAR(*e, *c.percent, std::fabs(*c.percent) * 1e-6 + 1e-9);
  }
  // The same near-zero inflow gives the report's ERR1 far past any size worth trusting.
  const ChemicalBalance near_zero = chemical_balance(state_with(cases[0].terms));
  EXPECT_GT(near_zero.ERR1, 1.0e6f);
}

struct StepError {
  int32_t period, step;
  double time;
  Terms terms;
};

// One step's terms giving error `percent` against an initial mass of 1000.
Terms error_of(float percent) { return {0.0f, 0.0f, 1000.0f, 0.0f, percent * 10.0f, 0.0f, 0.0f}; }

TEST(BalanceError, TheWorstStepIsTheFirstOfTheLargestSize) {
  const StepError steps[] = {
      {1, 1, 10.0, {}},  // no solute yet
      {1, 2, 20.0, error_of(-3.0f)},
      {1, 3, 30.0, error_of(6.5f)},
      {2, 1, 40.0, error_of(-6.5f)},  // as large, later: the earlier stays
      {2, 2, 50.0, error_of(2.0f)},
  };
  WorstBalanceError worst;
  for (const StepError& s : steps) {
    State st = state_with(s.terms);
    st.KPER = s.period;
    st.N = s.step;
    st.TIME = s.time;
    worst.note(st);
    if (s.step == 1 && s.period == 1) {
      EXPECT_FALSE(worst.formed) << "a step without solute forms no error";
    }
  }
  ASSERT_TRUE(worst.formed);
  EXPECT_NEAR(worst.percent, 6.5, 1e-9);
  EXPECT_EQ(worst.period, 1);
  EXPECT_EQ(worst.step, 3);
  EXPECT_EQ(worst.time, 30.0);
}

}  // namespace
}  // namespace plumex

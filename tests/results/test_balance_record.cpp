// The results file records the largest chemical balance error of the run's
// steps: the residual against the larger of the mass that entered and the
// initial mass, with its step, period and time, worked out again here from the
// budget the file holds for every step. A run without solute records none; a
// run that fails keeps the worst of the steps it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "driver/exit_status.h"
#include "results/results_support.h"

#ifdef PLUMEX_HAVE_NETCDF
#include <netcdf.h>

namespace plumex {
namespace {

using namespace plumex::testing;

template <class T>
std::vector<T> series(int id, const char* name) {
  int v = -1;
  EXPECT_EQ(nc_inq_varid(id, name, &v), NC_NOERR) << name;
  int dim = -1;
  size_t n = 0;
  nc_inq_vardimid(id, v, &dim);
  nc_inq_dimlen(id, dim, &n);
  std::vector<T> out(n);
  if constexpr (std::is_same_v<T, float>) nc_get_var_float(id, v, out.data());
  else if constexpr (std::is_same_v<T, double>) nc_get_var_double(id, v, out.data());
  else nc_get_var_int(id, v, out.data());
  return out;
}

struct Recorded {
  bool present = false;
  double percent = 0.0, time = 0.0;
  int step = 0, period = 0;
};

Recorded recorded(int id) {
  Recorded r;
  r.present = nc_inq_att(id, NC_GLOBAL, "chemical_balance_worst_error_percent", nullptr, nullptr) == NC_NOERR;
  if (!r.present) return r;
  nc_get_att_double(id, NC_GLOBAL, "chemical_balance_worst_error_percent", &r.percent);
  nc_get_att_int(id, NC_GLOBAL, "chemical_balance_worst_step", &r.step);
  nc_get_att_int(id, NC_GLOBAL, "chemical_balance_worst_period", &r.period);
  nc_get_att_double(id, NC_GLOBAL, "chemical_balance_worst_time", &r.time);
  return r;
}

// The worst error of the file's step records (the start record has none).
Recorded worked_out(int id) {
  const auto resid = series<float>(id, "solute_residual"), cmbin = series<float>(id, "mass_in_boundaries"),
             pumped_in = series<float>(id, "mass_pumped_in"), dis0 = series<float>(id, "initial_mass_dissolved"),
             ads0 = series<float>(id, "initial_mass_adsorbed");
  const auto step = series<int>(id, "time_step"), period = series<int>(id, "period");
  const auto time = series<double>(id, "time");
  Recorded w;
  for (std::size_t k = 1; k < resid.size(); ++k) {
    // mass_pumped_in is written as -CMPIN: the inflow CMBIN - CMPIN is their sum.
    const double entered = std::fabs(static_cast<double>(cmbin[k]) + static_cast<double>(pumped_in[k]));
    const double mass = std::max(entered, static_cast<double>(dis0[k]) + static_cast<double>(ads0[k]));
    if (!(mass > 0.0)) continue;
    const double e = static_cast<double>(resid[k]) * 100.0 / mass;
    if (w.present && !(std::fabs(e) > std::fabs(w.percent))) continue;
    w = {true, e, time[k], step[k], period[k]};
  }
  return w;
}

TEST(BalanceRecord, TheWorstErrorOfTheStepsWithItsStepPeriodAndTime) {
  for (const char* deck : {"examples/pumping_periods.dat", "verification/decks/decay.dat",
                           "verification/decks/theis.dat"}) {
    SCOPED_TRACE(deck);
    TempDir dir("balance_record");
    const fs::path nc = dir.path / "r.nc";
    const ProgramRun run =
        run_plumex({"--batch", "--quiet", "--results", nc.string(), (kSource / deck).string(),
                    (dir.path / "r.out").string()});
    ASSERT_EQ(run.status, kExitOk) << run.errors;
    int id = 0;
    ASSERT_EQ(nc_open(nc.c_str(), NC_NOWRITE, &id), NC_NOERR);
    const Recorded got = recorded(id), want = worked_out(id);
    nc_close(id);
    ASSERT_EQ(got.present, want.present) << "the attributes are written exactly when some step had solute";
    EXPECT_NEAR(got.percent, want.percent, 1e-12 * std::fabs(want.percent));
    EXPECT_EQ(got.step, want.step);
    EXPECT_EQ(got.period, want.period);
    EXPECT_EQ(got.time, want.time);
  }
}

TEST(BalanceRecord, PumpingPeriodsRecordsTheErrorItsWarningNames) {
  TempDir dir("balance_periods");
  const fs::path nc = dir.path / "r.nc";
  const ProgramRun run = run_plumex({"--batch", "--quiet", "--results", nc.string(),
                                     (kSource / "examples/pumping_periods.dat").string(), (dir.path / "r.out").string()});
  ASSERT_EQ(run.status, kExitOk);
  int id = 0;
  ASSERT_EQ(nc_open(nc.c_str(), NC_NOWRITE, &id), NC_NOERR);
  const Recorded got = recorded(id);
  nc_close(id);
  ASSERT_TRUE(got.present);
  EXPECT_GT(std::fabs(got.percent), 5.0);
  char shown[256];
  std::snprintf(shown, sizeof shown, "reached %.1f %% at flow time step N = %d of pumping period KPER = %d (%.3E s)",
                got.percent, got.step, got.period, got.time);
  EXPECT_NE(run.errors.find(shown), std::string::npos) << run.errors;
}

// The first step passes 5 %, the second period's card is unreadable: the
// file kept as incomplete records the worst of the steps taken.
TEST(BalanceRecord, AFailedRunRecordsTheStepsItTook) {
  TempDir dir("balance_failed");
  std::string deck = slurp(kSource / "verification/decks/column_base.dat");
  deck.replace(deck.find('\n') + 5, 4, "   2");
  deck += "x\n";
  const fs::path deck_path = dir.path / "two.dat";
  std::ofstream(deck_path, std::ios::binary) << deck;
  const ProgramRun run = run_plumex({"--batch", "--quiet", "--results", (dir.path / "r.nc").string(),
                                     deck_path.string(), (dir.path / "r.out").string()});
  ASSERT_EQ(run.status, kExitBadInput) << run.errors;
  const fs::path kept = dir.path / "r.incomplete.nc";
  int id = 0;
  ASSERT_EQ(nc_open(kept.c_str(), NC_NOWRITE, &id), NC_NOERR);
  const Recorded got = recorded(id), want = worked_out(id);
  nc_close(id);
  ASSERT_TRUE(got.present);
  EXPECT_EQ(got.period, 1);
  EXPECT_EQ(got.step, 1);
  EXPECT_NEAR(got.percent, want.percent, 1e-12 * std::fabs(want.percent));
  EXPECT_LT(got.percent, -5.0);
}

}  // namespace
}  // namespace plumex

#endif  // PLUMEX_HAVE_NETCDF

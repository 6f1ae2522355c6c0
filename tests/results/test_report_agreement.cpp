// Whole runs of example decks with --results and --csv: the report, punch
// file and console stay byte for byte what they are without the options, and
// every head map, concentration map and budget the report prints is what the
// results file and the CSV series hold, to the report's digits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "results/results_support.h"
#include "support/testing.h"

#ifdef PLUMEX_HAVE_NETCDF
#include <netcdf.h>
#endif

namespace plumex {
namespace {

using namespace plumex::testing;

// An example deck by its base name, and whether its run is expected to leave a punch file.
struct Example {
  std::string name;
  bool punch = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the deck name instead of the raw
// bytes of the parameter.
void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }

// Steady flow with dispersion, sorption and decay; transient flow with
// observation wells; three pumping periods; a transport subgrid; punched
// velocities in steady flow.
const std::vector<Example> kExamples = {
    {"injection_plume"}, {"pumping_well"}, {"pumping_periods"}, {"transport_subgrid"}, {"leaky_fixed_heads", true}};

// Makes a fresh run of the example for each test and keeps the report as lines. The folder lives
// as long as the fixture, so the test bodies can still read the other output files.
class ResultsRun : public ::testing::TestWithParam<Example> {
 protected:
  void SetUp() override {
    dir = std::make_unique<TempDir>(GetParam().name);
    std::vector<std::string> args;
#ifdef PLUMEX_HAVE_NETCDF
    args = {"--results", (dir->path / "r.nc").string()};
#endif
    // The options go first, then the deck, the report and the punch file in that order.
    args.insert(args.end(), {"--csv", (dir->path / "csv").string(),
                             (kSource / "examples" / (GetParam().name + ".dat")).string(),
                             (dir->path / "report.txt").string(), (dir->path / "punch.txt").string()});
    run = run_plumex(args);
    // A fatal failure in SetUp skips the test body, so no comparison works on the files of a
    // failed run.
    ASSERT_EQ(run.status, 0) << run.errors;
    report = report_lines(slurp(dir->path / "report.txt"));
  }
  std::unique_ptr<TempDir> dir;
  ProgramRun run;
  std::vector<std::string> report;
};

TEST_P(ResultsRun, ReportPunchAndConsoleAreThoseOfARunWithoutOptions) {
  const fs::path golden = kSource / "tests/driver/golden";
  const std::string name = GetParam().name;
  EXPECT_EQ(run.errors, "");
  // The comparison sits inside EXPECT_TRUE, so a difference does not print both texts in full.
  EXPECT_TRUE(run.console == slurp(golden / (name + ".console"))) << "console text differs";
  EXPECT_TRUE(slurp(dir->path / "report.txt") == slurp(golden / (name + ".report"))) << "report differs";
  // Checked both ways: a deck that punches nothing must not leave an empty file behind.
  EXPECT_EQ(fs::exists(dir->path / "punch.txt"), GetParam().punch);
  if (GetParam().punch) {
    EXPECT_TRUE(slurp(dir->path / "punch.txt") == slurp(golden / (name + ".punch"))) << "punch file differs";
  }
}

// Index of the line at or after `from` equal to `text`, or npos.
std::size_t find_line(const std::vector<std::string>& lines, std::size_t from, const std::string& text,
                      std::size_t until = std::string::npos) {
  // The bound until is exclusive and cut to the number of lines, so callers may pass a window that
  // runs past the end.
  for (std::size_t i = from; i < std::min(until, lines.size()); ++i)
    if (lines[i] == text) return i;
  return std::string::npos;
}

// The header lines every head and concentration print carries.
std::string steps_line(int32_t n) { return formatted("(1X,'NUMBER OF TIME STEPS = ',1I5)", n); }
// G12.5 keeps five significant digits, so times are matched only as closely as the report prints
// them.
std::string time_line(double t) { return formatted("(8X,'TIME(SECONDS) = ',1G12.5)", t); }
std::string moves_line(int32_t m) { return formatted("(1X,' NO. MOVES COMPLETED = ',1I5)", m); }

// The lines after `from` up to the next page, where a print's budget stands.
std::size_t next_page(const std::vector<std::string>& lines, std::size_t from) {
  // A 1 in the first column is the Fortran carriage control for a new page. The search starts one
  // line further on because the line at from may itself open a page.
  for (std::size_t i = from + 1; i < lines.size(); ++i)
    if (!lines[i].empty() && lines[i][0] == '1') return i;
  return lines.size();
}

// A budget line of the report checked against a CSV field read at its width.
struct BudgetLine {
  // The report's own layout for the line, label included, so that one string comparison checks
  // both label and digits.
  const char* layout;
  const char* column;
  bool wide;  // 8-byte
};

// Listed in the order of the report, which matters: the recharge, pumpage and two leakage labels
// occur twice, first for cumulative volumes and then for rates. Their position in the sequence is
// what tells them apart.
const BudgetLine kWaterLines[] = {
    {"(4X,'RECHARGE AND INJECTION     = ',E12.5)", "cum_recharge_injection_ft3", true},
    {"(4X,'PUMPAGE AND E-T WITHDRAWAL = ',E12.5)", "cum_pumpage_withdrawal_ft3", true},
    {"(4X,'CUMULATIVE  NET  PUMPAGE   = ',1E12.5)", "cum_net_pumpage_ft3", true},
    {"(4X,'WATER RELEASE FROM STORAGE = ',1E12.5)", "storage_release_ft3", true},
    {"(4X,'LEAKAGE INTO AQUIFER       = ',E12.5)", "cum_leakage_in_ft3", true},
    {"(4X,'LEAKAGE OUT OF AQUIFER     = ',E12.5)", "cum_leakage_out_ft3", true},
    {"(4X,'CUMULATIVE  NET  LEAKAGE   = ',1E12.5)", "cum_net_leakage_ft3", true},
    {"('0',7X,'MASS BALANCE RESIDUAL  = ',G12.5)", "water_residual_ft3", true},
    {"(' ',7X,'ERROR  (AS PERCENT)    = ',G12.5)", "water_error_percent", true},
    {"(4X,'LEAKAGE INTO AQUIFER       = ',E12.5)", "leakage_in_cfs", true},
    {"(4X,'LEAKAGE OUT OF AQUIFER     = ',E12.5)", "leakage_out_cfs", true},
    {"(4X,'NET LEAKAGE    (QNET)      = ',E12.5)", "net_leakage_cfs", true},
    {"(4X,'RECHARGE AND INJECTION     = ',E12.5)", "recharge_injection_cfs", true},
    {"(4X,'PUMPAGE AND E-T WITHDRAWAL = ',E12.5)", "pumpage_withdrawal_cfs", true},
    {"(4X,'NET WITHDRAWAL   (TPUM)    = ',E12.5)", "net_withdrawal_cfs", true},
};

// The solute budget is held in 4 bytes, so these fields are read as float before they are
// formatted.
const BudgetLine kSoluteLines[] = {
    {"(8X,'MASS IN BOUNDARIES     = ',1E12.5)", "mass_in_boundaries_mg_per_l_ft3", false},
    {"(8X,'MASS OUT BOUNDARIES    = ',1E12.5)", "mass_out_boundaries_mg_per_l_ft3", false},
    {"(8X,'MASS PUMPED IN         = ',1E12.5)", "mass_pumped_in_mg_per_l_ft3", false},
    {"(8X,'MASS PUMPED OUT        = ',1E12.5)", "mass_pumped_out_mg_per_l_ft3", false},
    {"(8X,'MASS LOST BY DECAY     = ',1E12.5)", "mass_lost_by_decay_mg_per_l_ft3", false},
    {"(8X,'MASS ADSORBED ON SOLIDS= ',1E12.5)", "mass_adsorbed_mg_per_l_ft3", false},
    {"(8X,'INITIAL MASS ADSORBED  = ',1E12.5)", "initial_mass_adsorbed_mg_per_l_ft3", false},
    {"(8X,'INFLOW MINUS OUTFLOW   = ',1E12.5)", "inflow_minus_outflow_mg_per_l_ft3", false},
    {"(8X,'INITIAL MASS DISSOLVED = ',1E12.5)", "initial_mass_dissolved_mg_per_l_ft3", false},
    {"(8X,'PRESENT MASS DISSOLVED = ',1E12.5)", "present_mass_dissolved_mg_per_l_ft3", false},
    {"(8X,'CHANGE MASS DISSOLVED  = ',1E12.5)", "change_mass_dissolved_mg_per_l_ft3", false},
    {"(8X,'CHANGE TOTL.MASS STORED= ',1E12.5)", "change_total_mass_stored_mg_per_l_ft3", false},
    {"(8X,'MASS BALANCE RESIDUAL  = ',1E12.5)", "solute_residual_mg_per_l_ft3", false},
    {"(8X,'ERROR  (AS PERCENT)    = ',1E12.5)", "solute_error_percent", false},
};

// Checks the budget lines after `from` (up to `until`) in order against row r.
void expect_budget(const std::vector<std::string>& report, std::size_t from, std::size_t until, const Csv& csv,
                   std::size_t r, std::span<const BudgetLine> lines) {
  // Moves past each line found, so the next search cannot return to it. This enforces the order of
  // the table and keeps a rate from matching the cumulative line with the same label.
  std::size_t at = from;
  for (const BudgetLine& b : lines) {
    const std::string& field = csv.at(r, b.column);
    // The field is turned back into a number and printed with the report's layout, which rounds it
    // as the report does: 1.23456789 under E12.5 becomes 0.12346E+01. Formatting at the wrong
    // width could round a borderline value differently.
    const std::string want = b.wide ? formatted(b.layout, number<double>(field)) : formatted(b.layout, number<float>(field));
    const std::size_t i = find_line(report, at, want, until);
    ASSERT_NE(i, std::string::npos) << "report line '" << want << "' (" << b.column << " = " << field
                                    << ") not printed for CSV row " << r + 2;
    at = i + 1;
  }
}

// The closest line at or before `from` equal to `text`, or npos.
std::size_t find_back(const std::vector<std::string>& lines, std::size_t from, const std::string& text) {
  // Testing before the decrement makes from the first index looked at and 0 the last, without the
  // unsigned counter wrapping below zero.
  for (std::size_t i = from + 1; i-- > 0;)
    if (lines[i] == text) return i;
  return std::string::npos;
}

// Walks the report for the headings of water and solute balances, goes back from each to the title
// of its print, finds the CSV row with the same step and time, and compares the budget lines with
// that row.
TEST_P(ResultsRun, CsvBudgetsAreEveryBudgetTheReportPrints) {
  const Csv budget = read_csv(dir->path / "csv/budget.csv");
  const Csv steps = read_csv(dir->path / "csv/steps.csv");
  ASSERT_EQ(budget.rows.size(), steps.rows.size());
  ASSERT_FALSE(budget.rows.empty());
  int water = 0, solute = 0;
  std::size_t row = 0;  // the CSV rows are met in the report's order
  for (std::size_t i = 0; i < report.size(); ++i) {
    const bool water_balance = report[i] == "1DRAWDOWN";
    const bool solute_balance = report[i] == " CHEMICAL MASS BALANCE";
    if (!water_balance && !solute_balance) continue;
    // The header of the print the balance belongs to: step, time and moves.
    const std::size_t h = find_back(report, i, water_balance ? "1HEAD DISTRIBUTION - ROW" : "1CONCENTRATION");
    ASSERT_NE(h, std::string::npos);
    // The step, time and moves lines are looked for within ten lines of the title, so those of a
    // later print cannot match.
    const std::size_t header_end = h + 10;
    auto matches = [&](std::size_t k) {
      if (find_line(report, h, steps_line(number<int32_t>(budget.at(k, "step"))), header_end) == std::string::npos)
        return false;
      if (find_line(report, h, time_line(number<double>(budget.at(k, "time_s"))), header_end) == std::string::npos)
        return false;
      // Concentrations can also be printed between the moves of a step, where step and time alone
      // may not settle the row, so a solute balance must agree on the move count too.
      return water_balance ||
             find_line(report, h, moves_line(number<int32_t>(steps.at(k, "moves"))), header_end) != std::string::npos;
    };
    std::size_t r = row;
    while (r < budget.rows.size() && !matches(r)) ++r;
    if (r == budget.rows.size()) {
      // Only a concentration print between particle moves has no row.
      ASSERT_TRUE(solute_balance) << "no CSV row for the hydraulic budget at report line " << i + 1;
      // row stays at the last match, so the next balance still searches from there and not from
      // the end.
      continue;
    }
    // The next search starts at this row and not after it, because the water and solute balances
    // of one step share a row.
    row = r;
    if (water_balance) {
      expect_budget(report, i, next_page(report, i), budget, r, kWaterLines);
      ++water;
    } else {
      // The solute lines are confined to the 22 lines from the heading, cut at the end of the
      // report, so a value missing here cannot be found in a later balance.
      expect_budget(report, i, std::min(report.size(), i + 22), budget, r, kSoluteLines);
      const std::string& err2 = budget.at(r, "solute_error_initial_percent");
      const std::size_t compare =
          find_line(report, i, "      COMPARE INITIAL MASS STORED WITH CHANGE IN MASS STORED:", i + 22);
      // The second error figure is optional: the field must be empty exactly when the report
      // leaves out this heading.
      EXPECT_EQ(compare != std::string::npos, !err2.empty()) << "report line " << i + 1;
      if (!err2.empty() && compare != std::string::npos) {
        // The layout is the same as that of the first error line, so the line is taken by its
        // place right after the heading and not searched for.
        EXPECT_EQ(report.at(compare + 1), formatted("(8X,'ERROR  (AS PERCENT)    = ',1E12.5)", number<float>(err2)));
      }
      ++solute;
    }
  }
  // Without these counts a report in which no heading was recognised would pass with nothing
  // compared.
  EXPECT_GT(water, 0) << "no hydraulic budget compared";
  EXPECT_GT(solute, 0) << "no chemical budget compared";
}

#ifdef PLUMEX_HAVE_NETCDF

// The NetCDF file read back through the C library.
struct NcRead {
  // Failing to open is a non-fatal failure, as a constructor cannot use the ASSERT macros, which
  // return from the function.
  explicit NcRead(const fs::path& p) { EXPECT_EQ(nc_open(p.c_str(), NC_NOWRITE, &id), NC_NOERR) << p; }
  ~NcRead() { nc_close(id); }
  size_t dim(const char* name) const {
    int d = 0;
    size_t n = 0;
    EXPECT_EQ(nc_inq_dimid(id, name, &d), NC_NOERR) << name;
    nc_inq_dimlen(id, d, &n);
    return n;
  }
  // Reads a whole variable at once, so count must be the product of all its dimensions: the C
  // library writes that many values whatever the size of the vector. T picks the reader: double,
  // float, or int for the rest.
  template <class T>
  std::vector<T> all(const char* name, size_t count) const {
    int v = 0;
    EXPECT_EQ(nc_inq_varid(id, name, &v), NC_NOERR) << name;
    std::vector<T> out(count);
    int status = NC_NOERR;
    if constexpr (std::is_same_v<T, double>) status = nc_get_var_double(id, v, out.data());
    else if constexpr (std::is_same_v<T, float>) status = nc_get_var_float(id, v, out.data());
    else status = nc_get_var_int(id, v, out.data());
    EXPECT_EQ(status, NC_NOERR) << name;
    return out;
  }
  int id = -1;
};

// Matches each head or concentration map in the report to a record by step, time and moves, prints
// the record's values with the report's layouts, and compares the lines.
TEST_P(ResultsRun, NetcdfHeadsAndConcentrationsAreEveryMapTheReportPrints) {
  NcRead nc(dir->path / "r.nc");
  const size_t nt = nc.dim("time"), ny = nc.dim("y"), nx = nc.dim("x");
  const auto steps = nc.all<int32_t>("time_step", nt);
  const auto times = nc.all<double>("time", nt);
  const auto moves = nc.all<int32_t>("move_count", nt);
  // Flat storage with x fastest: record r, row y, column x is element (r * ny + y) * nx + x. With
  // ny = 3 and nx = 4, r = 1, y = 2, x = 1 is element 21.
  const auto head = nc.all<double>("head", nt * ny * nx);
  const auto conc = nc.all<float>("concentration", nt * ny * nx);
  int mask_var = 0;
  ASSERT_EQ(nc_inq_varid(nc.id, "subgrid_mask", &mask_var), NC_NOERR);
  std::vector<signed char> subgrid(ny * nx);
  ASSERT_EQ(nc_get_var_schar(nc.id, mask_var, subgrid.data()), NC_NOERR);
  // The subgrid's corner and size from its mask.
  size_t x0 = nx, y0 = ny, x1 = 0, y1 = 0;
  // The bounds start at opposite extremes and close in on the nonzero cells, giving inclusive
  // corners. An empty mask leaves x0 at nx and x1 at 0, which the assertion below rejects.
  for (size_t y = 0; y < ny; ++y)
    for (size_t x = 0; x < nx; ++x)
      if (subgrid[y * nx + x]) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  ASSERT_LE(x0, x1);

  int head_maps = 0, rounded_maps = 0, conc_maps = 0;
  std::size_t rec = 0;
  // Stopping six lines short of the end keeps the fixed offsets used for the header lines and the
  // start of a map inside the report.
  for (std::size_t i = 0; i + 6 < report.size(); ++i) {
    const bool head_print = report[i] == "1HEAD DISTRIBUTION - ROW";
    const bool conc_print = report[i] == "1CONCENTRATION";
    if (!head_print && !conc_print) continue;
    std::size_t r = rec;
    auto matches = [&](std::size_t k) {
      // The step count stands one line below the title of a head print and two below that of a
      // concentration print.
      if (report[head_print ? i + 1 : i + 2] != steps_line(steps[k])) return false;
      if (find_line(report, i, time_line(times[k]), i + 6) == std::string::npos) return false;
      // The move count is not compared for step 0, the state before any flow step.
      if (conc_print && steps[k] > 0 && find_line(report, i, moves_line(moves[k]), i + 12) == std::string::npos)
        return false;
      return true;
    };
    while (r < nt && !matches(r)) ++r;
    if (r == nt) {
      ASSERT_TRUE(conc_print) << "no results record for the head print at report line " << i + 1;
      continue;  // a print between particle moves
    }
    // Kept at the match and not past it, since several maps can show the same record.
    rec = r;
    if (head_print) {
      // Either the 10F12.7 map or the rounded 30I4 map of record r.
      std::vector<std::string> exact, rounded;
      for (size_t y = 0; y < ny; ++y) {
        std::vector<double> row(head.begin() + (r * ny + y) * nx, head.begin() + (r * ny + y + 1) * nx);
        Printer p = Printer::to_memory(Printer::Kind::File);
        put(p, "('0',10F12.7)", row);
        // A grid row of more than ten values spans several lines, so the printed text is split the
        // same way as the report before it is compared.
        for (const std::string& l : report_lines(p.text())) exact.push_back(l);
        std::vector<int32_t> ints;
        // The cast cuts off the fraction, so adding a half first rounds: 89.6 becomes 90 and 89.4
        // becomes 89.
        for (double h : row) ints.push_back(static_cast<int32_t>(h + 0.5));
        Printer q = Printer::to_memory(Printer::Kind::File);
        put(q, "('0',30I4)", ints);
        for (const std::string& l : report_lines(q.text())) rounded.push_back(l);
      }
      // The map begins six lines after the title. Near the end of the report the slice comes out
      // shorter and simply compares unequal.
      std::vector<std::string> got(report.begin() + i + 6, report.begin() + std::min(report.size(), i + 6 + exact.size()));
      if (got == exact) {
        ++head_maps;
      } else {
        // The slice is taken again because the rounded map puts more values on a line and so may
        // have fewer lines.
        got.assign(report.begin() + i + 6, report.begin() + std::min(report.size(), i + 6 + rounded.size()));
        ASSERT_EQ(got, rounded) << "head map at report line " << i + 7 << " is neither record " << r << "'s heads nor their rounding";
        ++rounded_maps;
      }
    } else {
      // The moves line is the anchor for the rows of the map. The comparison counts as 0 or 1, so
      // at step 0 a count of 0 moves is looked for whatever the record holds.
      const std::size_t first = find_line(report, i, moves_line(moves[r] * (steps[r] > 0)), i + 12);
      ASSERT_NE(first, std::string::npos);
      for (size_t y = y0; y <= y1; ++y) {
        std::vector<int32_t> ints;
        for (size_t x = x0; x <= x1; ++x) ints.push_back(static_cast<int32_t>(conc[(r * ny + y) * nx + x] + 0.5f));
        // Concentrations are printed for the subgrid alone, one line a row, starting two lines
        // below the moves line; y0 is therefore the first of them.
        ASSERT_EQ(report.at(first + 2 + (y - y0)), formatted("('0',20I5)", ints))
            << "concentration row " << y - y0 + 1 << " of the print at report line " << i + 1;
      }
      ++conc_maps;
    }
  }
  // At least two maps of each kind must have been compared, so more than the first print is
  // covered.
  EXPECT_GT(head_maps, 1);
  EXPECT_GT(conc_maps, 1);
  // head_maps counts the exact maps alone. The first print has no rounded partner, so 6 exact maps
  // go with 5 rounded ones.
  EXPECT_EQ(rounded_maps + 1, head_maps) << "every later head print has an exact and a rounded map";
}

#endif

// Names each case after its deck, which works because the names are unique and hold just letters
// and underscores.
INSTANTIATE_TEST_SUITE_P(Examples, ResultsRun, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<Example>& info) { return info.param.name; });

}  // namespace
}  // namespace plumex

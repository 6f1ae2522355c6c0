// Whole runs of example decks with --results and --csv: the report, punch
// file and console stay byte for byte what they are without the options, and
// every head map, concentration map and budget the report prints is what the
// results file and the CSV series hold, to the report's digits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "report/budget_terms.h"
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
  EXPECT_EQ(run.errors, stored_errors(golden, name));
  EXPECT_TRUE(run.console == slurp(golden / (name + ".console"))) << "console text differs";
  EXPECT_TRUE(slurp(dir->path / "report.txt") == slurp(golden / (name + ".report"))) << "report differs";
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

// The report lines of a budget term for its CSV field read at the term's
// width: its heading's lines, then its own; none for an empty field (a term
// that does not exist in that step).
template <class Balance, class T>
std::vector<std::string> term_lines(const BudgetTerm<Balance, T>& t, const std::string& field) {
  if (field.empty()) return {};
  Printer p = Printer::to_memory(Printer::Kind::File);
  if (t.heading) put(p, t.heading);
  put(p, t.line, number<T>(field));
  return report_lines(p.text());
}

// The budget a CSV row holds, as the report's lines.
template <class Term>
std::vector<std::string> budget_lines(std::span<const Term> terms, const Csv& csv, std::size_t r) {
  std::vector<std::string> lines;
  for (const Term& t : terms) {
    const std::vector<std::string> l = term_lines(t, csv.at(r, t.column));
    lines.insert(lines.end(), l.begin(), l.end());
  }
  return lines;
}

// The heading lines of the terms whose CSV field is empty (terms that do not
// exist in that step, whose heading the report leaves out with them).
template <class Term>
std::vector<std::vector<std::string>> absent_headings(std::span<const Term> terms, const Csv& csv, std::size_t r) {
  std::vector<std::vector<std::string>> out;
  for (const Term& t : terms) {
    if (!csv.at(r, t.column).empty() || !t.heading) continue;
    Printer p = Printer::to_memory(Printer::Kind::File);
    put(p, t.heading);
    out.push_back(report_lines(p.text()));
  }
  return out;
}

// Index of the first line at or after `from` where `block` stands whole, before `until`; npos when nowhere.
std::size_t find_block(const std::vector<std::string>& lines, std::size_t from, std::size_t until,
                       const std::vector<std::string>& block) {
  until = std::min(until, lines.size());
  for (std::size_t i = from; i + block.size() <= until; ++i)
    if (std::equal(block.begin(), block.end(), lines.begin() + static_cast<std::ptrdiff_t>(i))) return i;
  return std::string::npos;
}

// The closest line at or before `from` equal to `text`, or npos.
std::size_t find_back(const std::vector<std::string>& lines, std::size_t from, const std::string& text) {
  // Testing before the decrement makes from the first index looked at and 0 the last, without the
  // unsigned counter wrapping below zero.
  for (std::size_t i = from + 1; i-- > 0;)
    if (lines[i] == text) return i;
  return std::string::npos;
}

// Every budget the report prints is a row of budget.csv: the row's fields
// printed with the lines of the table's terms, in the table's order, with the
// table's sign, are the report's budget line for line; a term that is not
// printed (the comparison with the initial mass) has an empty field.
TEST_P(ResultsRun, CsvBudgetsAreEveryBudgetTheReportPrints) {
  const Csv budget = read_csv(dir->path / "csv/budget.csv");
  const Csv steps = read_csv(dir->path / "csv/steps.csv");
  std::vector<std::string> columns = {"period", "step", "time_s"};
  for (const WaterBudgetTerm& t : water_budget_terms()) columns.push_back(t.column);
  for (const SoluteBudgetTerm& t : solute_budget_terms()) columns.push_back(t.column);
  EXPECT_EQ(budget.header, columns) << "the budget's columns are the step's and the table's terms";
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
    const std::size_t header_end = h + 10;
    auto matches = [&](std::size_t k) {
      if (find_line(report, h, steps_line(number<int32_t>(budget.at(k, "step"))), header_end) == std::string::npos)
        return false;
      if (find_line(report, h, time_line(number<double>(budget.at(k, "time_s"))), header_end) == std::string::npos)
        return false;
      return water_balance ||
             find_line(report, h, moves_line(number<int32_t>(steps.at(k, "moves"))), header_end) != std::string::npos;
    };
    std::size_t r = row;
    while (r < budget.rows.size() && !matches(r)) ++r;
    if (r == budget.rows.size()) {
      // Only a concentration print between particle moves has no row.
      ASSERT_TRUE(solute_balance) << "no CSV row for the hydraulic budget at report line " << i + 1;
      continue;
    }
    row = r;
    const std::vector<std::string> lines = water_balance ? budget_lines(water_budget_terms(), budget, r)
                                                         : budget_lines(solute_budget_terms(), budget, r);
    const std::size_t at = find_block(report, i - (solute_balance ? 1 : 0), next_page(report, i), lines);
    if (at == std::string::npos) {
      std::string want;
      for (const std::string& l : lines) want += l + "\n";
      FAIL() << "the budget of CSV row " << r + 2 << " is not the one printed after report line " << i + 1 << ":\n"
             << want;
    }
    // The chemical budget stands from the blank line before its title.
    if (solute_balance) {
      EXPECT_EQ(at, i - 1) << "report line " << i + 1;
    }
    const std::size_t end = at + lines.size();
    const auto absent = water_balance ? absent_headings(water_budget_terms(), budget, r)
                                      : absent_headings(solute_budget_terms(), budget, r);
    for (const std::vector<std::string>& heading : absent)
      EXPECT_NE(find_block(report, end, end + heading.size(), heading), end)
          << "the report prints a term that CSV row " << r + 2 << " leaves empty, after report line " << end;
    ++(water_balance ? water : solute);
  }
  EXPECT_GT(water, 0) << "no hydraulic budget compared";
  EXPECT_GT(solute, 0) << "no chemical budget compared";
}

// The row of time zero of the observation wells, in the report's hydrograph
// tables, the first row of observations.csv and the results file's initial
// station values. The transport-subgrid example with its wells moved: well 1
// to node (18,14), inside the subgrid (IXF = 14, IYF = 8) at cell (5,7), the
// spill's corner of concentration 500 (cells (4,7) and (5,6) hold none), on a
// water table of 100 ft; well 2 to node (2,15), outside the subgrid, on the
// column whose water table is 104 ft.
TEST(TimeZeroRow, OneRowInTheReportTheCsvAndTheResultsFile) {
  TempDir dir("time_zero");
  std::string deck = slurp(kSource / "examples/transport_subgrid.dat");
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\n2415\n", "\n1814\n"}, {"\n 815\n", "\n 215\n"}}) {
    const std::size_t at = deck.find(from);
    ASSERT_NE(at, std::string::npos) << "observation-well card" << from;
    deck.replace(at, from.size(), to);
  }
  {
    std::ofstream f(dir.path / "deck.dat", std::ios::binary);
    f << deck;
  }
  std::vector<std::string> args;
#ifdef PLUMEX_HAVE_NETCDF
  args = {"--results", (dir.path / "r.nc").string()};
#endif
  args.insert(args.end(), {"--csv", (dir.path / "csv").string(), (dir.path / "deck.dat").string(),
                           (dir.path / "report.txt").string()});
  const ProgramRun run = run_plumex(args);
  ASSERT_EQ(run.status, 0) << run.errors;

  struct Well {
    int32_t ix, iy;
    double head;
    float conc;
    bool inside;
  };
  const Well wells[] = {{18, 14, 100.0, 500.0f, true}, {2, 15, 104.0, 0.0f, false}};

  // The report: every table of a well opens with its time-zero row, after the
  // note for a well outside the subgrid.
  const std::vector<std::string> report = report_lines(slurp(dir.path / "report.txt"));
  const std::string tables = "0     TIME VERSUS HEAD AND CONCENTRATION AT SELECTED OBSERVATION POINTS";
  const auto pages = std::count(report.begin(), report.end(), tables);
  ASSERT_GT(pages, 0);
  for (int32_t j = 1; j <= 2; ++j) {
    const Well& w = wells[j - 1];
    Printer p = Printer::to_memory(Printer::Kind::File);
    put(p,
        "('0',20X,'OBS.WELL NO.    X    Y',17X,'N',6X,'HEAD (FT)    CONC.(MG/L)    TIME (YEARS)'//24X,I3,9X,I2,3X,"
        "I2//)",
        j, w.ix, w.iy);
    if (!w.inside) put(p, "(' ',3X,'** NOTE **  THIS OBS. WELL IS LOCATED OUTSIDE'/16X,'OF THE TRANSPORT SUBGRID')");
    put(p, "(' ',58X,I2,6X,F7.1,8X,F7.1,8X,F7.3)", int32_t{0}, w.head, w.conc, 0.0f);
    const std::vector<std::string> block = report_lines(p.text());
    int found = 0;
    for (std::size_t i = find_block(report, 0, report.size(), block); i != std::string::npos;
         i = find_block(report, i + 1, report.size(), block))
      ++found;
    EXPECT_EQ(found, pages) << "well " << j << " opens a table without its time-zero row:\n" << block.back();
  }

  // observations.csv: the row of period, step and move 0 at time 0, before
  // every record.
  const Csv obs = read_csv(dir.path / "csv/observations.csv");
  ASSERT_FALSE(obs.rows.empty());
  for (const char* c : {"period", "step", "move", "time_s", "time_days", "time_years"}) EXPECT_EQ(obs.at(0, c), "0") << c;
  for (int32_t j = 1; j <= 2; ++j) {
    const std::string w = "well" + std::to_string(j);
    EXPECT_EQ(number<double>(obs.at(0, w + "_head_ft")), wells[j - 1].head) << w;
    // The report prints 0.0 for a well outside the subgrid; the CSV has no
    // concentration there.
    if (wells[j - 1].inside)
      EXPECT_EQ(number<float>(obs.at(0, w + "_conc_mg_per_l")), wells[j - 1].conc) << w;
    else
      EXPECT_EQ(obs.at(0, w + "_conc_mg_per_l"), "") << w;
  }

#ifdef PLUMEX_HAVE_NETCDF
  // The results file: the stations' initial head, concentration and place.
  int id = 0;
  ASSERT_EQ(nc_open((dir.path / "r.nc").c_str(), NC_NOWRITE, &id), NC_NOERR);
  auto var = [&](const char* name) {
    int v = -1;
    EXPECT_EQ(nc_inq_varid(id, name, &v), NC_NOERR) << name;
    return v;
  };
  double head[2] = {};
  float conc[2] = {};
  signed char inside[2] = {};
  EXPECT_EQ(nc_get_var_double(id, var("station_initial_head"), head), NC_NOERR);
  EXPECT_EQ(nc_get_var_float(id, var("station_initial_concentration"), conc), NC_NOERR);
  EXPECT_EQ(nc_get_var_schar(id, var("station_in_subgrid"), inside), NC_NOERR);
  nc_close(id);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(head[k], wells[k].head) << "well " << k + 1;
    EXPECT_EQ(conc[k], wells[k].inside ? wells[k].conc : NC_FILL_FLOAT) << "well " << k + 1;
    EXPECT_EQ(inside[k] != 0, wells[k].inside) << "well " << k + 1;
  }
#endif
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

TEST_P(ResultsRun, NetcdfHeadsAndConcentrationsAreEveryMapTheReportPrints) {
  NcRead nc(dir->path / "r.nc");
  const size_t nt = nc.dim("time"), ny = nc.dim("y"), nx = nc.dim("x");
  const auto steps = nc.all<int32_t>("time_step", nt);
  const auto times = nc.all<double>("time", nt);
  const auto moves = nc.all<int32_t>("move_count", nt);
  auto head = nc.all<double>("head", nt * ny * nx);
  const auto conc = nc.all<float>("concentration", nt * ny * nx);
  // An inactive node has no head: the file holds the fill value, the report
  // prints the zero the model holds there.
  for (double& h : head)
    if (h == NC_FILL_DOUBLE) h = 0.0;
  int mask_var = 0;
  ASSERT_EQ(nc_inq_varid(nc.id, "subgrid_mask", &mask_var), NC_NOERR);
  std::vector<signed char> subgrid(ny * nx);
  ASSERT_EQ(nc_get_var_schar(nc.id, mask_var, subgrid.data()), NC_NOERR);
  // The subgrid's corner and size from its mask.
  size_t x0 = nx, y0 = ny, x1 = 0, y1 = 0;
  for (size_t y = 0; y < ny; ++y)
    for (size_t x = 0; x < nx; ++x)
      if (subgrid[y * nx + x]) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  ASSERT_LE(x0, x1);

  int head_maps = 0, rounded_maps = 0, conc_maps = 0;
  std::size_t rec = 0;
  for (std::size_t i = 0; i + 6 < report.size(); ++i) {
    const bool head_print = report[i] == "1HEAD DISTRIBUTION - ROW";
    const bool conc_print = report[i] == "1CONCENTRATION";
    if (!head_print && !conc_print) continue;
    std::size_t r = rec;
    auto matches = [&](std::size_t k) {
      if (report[head_print ? i + 1 : i + 2] != steps_line(steps[k])) return false;
      if (find_line(report, i, time_line(times[k]), i + 6) == std::string::npos) return false;
      if (conc_print && steps[k] > 0 && find_line(report, i, moves_line(moves[k]), i + 12) == std::string::npos)
        return false;
      return true;
    };
    while (r < nt && !matches(r)) ++r;
    if (r == nt) {
      ASSERT_TRUE(conc_print) << "no results record for the head print at report line " << i + 1;
      continue;  // a print between particle moves
    }
    rec = r;
    if (head_print) {
      // Either the 10F12.7 map or the rounded 30I4 map of record r.
      std::vector<std::string> exact, rounded;
      for (size_t y = 0; y < ny; ++y) {
        std::vector<double> row(head.begin() + (r * ny + y) * nx, head.begin() + (r * ny + y + 1) * nx);
        Printer p = Printer::to_memory(Printer::Kind::File);
        put(p, "('0',10F12.7)", row);
        for (const std::string& l : report_lines(p.text())) exact.push_back(l);
        std::vector<int32_t> ints;
        for (double h : row) ints.push_back(static_cast<int32_t>(h + 0.5));
        Printer q = Printer::to_memory(Printer::Kind::File);
        put(q, "('0',30I4)", ints);
        for (const std::string& l : report_lines(q.text())) rounded.push_back(l);
      }
      std::vector<std::string> got(report.begin() + i + 6, report.begin() + std::min(report.size(), i + 6 + exact.size()));
      if (got == exact) {
        ++head_maps;
      } else {
        got.assign(report.begin() + i + 6, report.begin() + std::min(report.size(), i + 6 + rounded.size()));
        ASSERT_EQ(got, rounded) << "head map at report line " << i + 7 << " is neither record " << r << "'s heads nor their rounding";
        ++rounded_maps;
      }
    } else {
      const std::size_t first = find_line(report, i, moves_line(moves[r] * (steps[r] > 0)), i + 12);
      ASSERT_NE(first, std::string::npos);
      for (size_t y = y0; y <= y1; ++y) {
        std::vector<int32_t> ints;
        for (size_t x = x0; x <= x1; ++x) ints.push_back(static_cast<int32_t>(conc[(r * ny + y) * nx + x] + 0.5f));
        ASSERT_EQ(report.at(first + 2 + (y - y0)), formatted("('0',20I5)", ints))
            << "concentration row " << y - y0 + 1 << " of the print at report line " << i + 1;
      }
      ++conc_maps;
    }
  }
  EXPECT_GT(head_maps, 1);
  EXPECT_GT(conc_maps, 1);
  EXPECT_EQ(rounded_maps + 1, head_maps) << "every later head print has an exact and a rounded map";
}

template <class T>
bool same_bits(T a, T b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The terms of a budget table in the results file: each a variable at the
// table's width with the table's units, holding after every flow time step
// the bits of its budget.csv field, and the fill value where the field is
// empty.
template <class Balance, class T>
void expect_terms_in_file(const NcRead& nc, std::span<const BudgetTerm<Balance, T>> terms, const Csv& csv) {
  const nc_type width = std::is_same_v<T, double> ? NC_DOUBLE : NC_FLOAT;
  const T fill = std::is_same_v<T, double> ? T(NC_FILL_DOUBLE) : T(NC_FILL_FLOAT);
  for (const BudgetTerm<Balance, T>& t : terms) {
    int v = 0;
    ASSERT_EQ(nc_inq_varid(nc.id, t.name, &v), NC_NOERR) << "no variable " << t.name;
    nc_type type = 0;
    nc_inq_vartype(nc.id, v, &type);
    EXPECT_EQ(type, width) << t.name;
    size_t len = 0;
    ASSERT_EQ(nc_inq_attlen(nc.id, v, "units", &len), NC_NOERR) << t.name;
    std::string units(len, '\0');
    nc_get_att_text(nc.id, v, "units", units.data());
    EXPECT_EQ(units, t.units) << t.name;
    const std::vector<T> values = nc.all<T>(t.name, csv.rows.size() + 1);
    for (std::size_t r = 0; r < csv.rows.size(); ++r) {
      const std::string& field = csv.at(r, t.column);
      const T want = field.empty() ? fill : number<T>(field);
      EXPECT_TRUE(same_bits(values[r + 1], want))
          << t.name << " at record " << r + 1 << " is " << values[r + 1] << ", " << t.column << " in CSV row " << r + 2
          << " is '" << field << "'";
    }
  }
}

// Every budget term stands in the results file as it stands in budget.csv,
// and through the test above as the report prints it.
TEST_P(ResultsRun, NetcdfBudgetTermsAreTheCsvFields) {
  NcRead nc(dir->path / "r.nc");
  const Csv budget = read_csv(dir->path / "csv/budget.csv");
  ASSERT_EQ(nc.dim("time"), budget.rows.size() + 1) << "a record at the start and one per flow time step";
  expect_terms_in_file(nc, water_budget_terms(), budget);
  expect_terms_in_file(nc, solute_budget_terms(), budget);
}

#endif

// Names each case after its deck, which works because the names are unique and hold just letters
// and underscores.
INSTANTIATE_TEST_SUITE_P(Examples, ResultsRun, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<Example>& info) { return info.param.name; });

}  // namespace
}  // namespace plumex

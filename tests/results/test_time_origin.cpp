// The date of time zero: --start-date read and refused, the dates the CSV
// series write after it (each worked out by hand on the calendar), and the
// report and console of a dated run the same bytes as without the option.
#include <gtest/gtest.h>

#include <string>

#include "driver/exit_status.h"
#include "driver/options.h"
#include "results/calendar.h"
#include "results/results_support.h"

namespace plumex {
namespace {

using namespace plumex::testing;

TEST(ResultsTimeOrigin, StartDatesReadAndRefused) {
  struct Case {
    const char* text;
    const char* kept;  // nullptr: refused
  } cases[] = {
      {"2024-03-01", "2024-03-01T00:00:00"},
      {"2024-02-29T23:59:59", "2024-02-29T23:59:59"},  // 2024 is a leap year
      {"2000-02-29", "2000-02-29T00:00:00"},           // so is 2000 (divisible by 400)
      {"0001-01-01", "0001-01-01T00:00:00"},
      {"1900-02-29", nullptr},  // 1900 is not (divisible by 100)
      {"2023-02-29", nullptr},
      {"2024-04-31", nullptr},
      {"2024-13-01", nullptr},
      {"2024-00-10", nullptr},
      {"0000-01-01", nullptr},
      {"2024-03-01T24:00:00", nullptr},
      {"2024-03-01T12:60:00", nullptr},
      {"2024-03-01T12:00:60", nullptr},
      {"2024-03-01 12:00:00", nullptr},  // a blank, not the T
      {"2024-03-01T12:00", nullptr},
      {"2024-3-1", nullptr},
      {"+024-03-01", nullptr},
      {"2024-03-01Z", nullptr},
      {"２024-03-01", nullptr},  // decimal digits only
  };
  for (const Case& c : cases) {
    if (c.kept) {
      EXPECT_EQ(parse_options({"--start-date", c.text}).start_date, c.kept) << c.text;
    } else {
      try {
        parse_options({"--start-date", c.text});
        ADD_FAILURE() << c.text << " was read";
      } catch (const UsageError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("--start-date needs a date", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(std::string("not '") + c.text + "'"), std::string::npos) << e.what();
      }
    }
  }
}

TEST(ResultsTimeOrigin, DatesAfterTimeZero) {
  const results::CivilTime march{2024, 3, 1, 6, 0, 0};
  struct Case {
    results::CivilTime origin;
    double seconds;
    const char* date;
  } cases[] = {
      {march, 0.0, "2024-03-01T06:00:00"},
      // 3155760 s = 36 d 12 h 36 min: March 1 + 36 days is April 6.
      {march, 3155760.0, "2024-04-06T18:36:00"},
      // One Julian year of 365.25 days from 2023-03-01 crosses the leap day
      // 2024-02-29: 366 days reach 2024-03-01, less 18 h.
      {{2023, 3, 1, 0, 0, 0}, 31557600.0, "2024-02-29T06:00:00"},
      {results::kDefaultTimeOrigin, 86399.5, "1970-01-01T23:59:59.500"},
      {results::kDefaultTimeOrigin, 0.0004, "1970-01-01T00:00:00"},  // rounded to the millisecond
      {results::kDefaultTimeOrigin, -1.0, "1969-12-31T23:59:59"},
      // 1e9 s after the epoch, the date every POSIX system knows.
      {results::kDefaultTimeOrigin, 1e9, "2001-09-09T01:46:40"},
      {{9999, 12, 31, 23, 59, 59}, 1.0, ""},  // beyond the year 9999
      {march, 1e300, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(results::iso_date_after(c.origin, c.seconds), c.date) << c.seconds;
  EXPECT_EQ(results::cf_seconds_since(march), "seconds since 2024-03-01 06:00:00");
  EXPECT_EQ(results::cf_seconds_since(results::kDefaultTimeOrigin), "seconds since 1970-01-01 00:00:00");
}

TEST(ResultsTimeOrigin, CsvSeriesGainADateColumnAndTheReportStaysTheSame) {
  TempDir dir("start_date");
  const std::string deck = (kSource / "examples/injection_plume.dat").string();
  const ProgramRun plain = run_plumex({"--csv", (dir.path / "plain").string(), deck, (dir.path / "plain.txt").string()});
  ASSERT_EQ(plain.status, 0) << plain.errors;
  const ProgramRun dated = run_plumex({"--csv", (dir.path / "dated").string(), "--start-date", "2024-03-01T06:00:00",
                                       deck, (dir.path / "dated.txt").string()});
  ASSERT_EQ(dated.status, 0) << dated.errors;
  EXPECT_EQ(slurp(dir.path / "dated.txt"), slurp(kSource / "tests/driver/golden/injection_plume.report"));
  EXPECT_EQ(dated.console, plain.console);
  for (const char* file : {"observations.csv", "budget.csv", "steps.csv"}) {
    const Csv without = read_csv(dir.path / "plain" / file), with = read_csv(dir.path / "dated" / file);
    ASSERT_EQ(without.header[without.column("time_s") + 1] == "date", false) << file;
    // The date stands beside the seconds; every other column is as before.
    const std::size_t at = with.column("time_s") + 1;
    ASSERT_EQ(with.header.at(at), "date") << file;
    std::vector<std::string> rest = with.header;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(at));
    EXPECT_EQ(rest, without.header) << file;
    ASSERT_EQ(with.rows.size(), without.rows.size()) << file;
    for (std::size_t r = 0; r < with.rows.size(); ++r) {
      std::vector<std::string> row = with.rows[r];
      row.erase(row.begin() + static_cast<std::ptrdiff_t>(at));
      EXPECT_EQ(row, without.rows[r]) << file << " row " << r;
    }
  }
  // The first step ends 3155760 s (36.525 days) after 06:00 on March 1.
  EXPECT_EQ(read_csv(dir.path / "dated/budget.csv").at(0, "date"), "2024-04-06T18:36:00");
  EXPECT_EQ(read_csv(dir.path / "dated/observations.csv").at(0, "date"), "2024-03-01T06:00:00");
}

}  // namespace
}  // namespace plumex

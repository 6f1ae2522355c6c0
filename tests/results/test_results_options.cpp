// The results options at the edges: origins and codes that cannot be read,
// files that cannot be created or written (the run ends non-zero with a
// message naming the file), the deck checksum, where the coordinates lie, and
// the progress line (a terminal's standard error only, never with --quiet).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "driver/exit_status.h"
#include "driver/options.h"
#include "io/digest.h"
#include "results/observer.h"
#include "results/results_support.h"

#ifdef PLUMEX_HAVE_NETCDF
#include <netcdf.h>
#endif

namespace plumex {
namespace {

using namespace plumex::testing;

const std::string kDeck = (kSource / "examples/injection_plume.dat").string();

TEST(ResultsOptions, OriginsAndCodesThatCannotBeRead) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--origin", "12"}, "--origin needs two numbers X,Y in feet"},
      {{"--origin", "1,x"}, "--origin needs two numbers X,Y in feet"},
      {{"--origin", "1, 2"}, "--origin needs two numbers X,Y in feet"},
      {{"--origin", "nan,0"}, "--origin needs two numbers X,Y in feet"},
      {{"--crs", "EPSG:"}, "--crs needs an EPSG code"},
      {{"--crs", "UTM33"}, "--crs needs an EPSG code"},
      {{"--crs", "-2227"}, "--crs needs an EPSG code"},
      // Placing the grid means nothing without a results file.
      {{"--origin", "1,2"}, "--origin places the grid in the results file: it goes with --results FILE.nc"},
      {{"--crs", "2227"}, "--crs names the coordinates of the results file: it goes with --results FILE.nc"},
#if defined(PLUMEX_HAVE_PROJ) && defined(PLUMEX_HAVE_NETCDF)
      {{"--crs", "EPSG:999999", "--results", "r.nc"}, "is not a coordinate reference system known"},
      {{"--crs", "4326", "--results", "r.nc"}, "is not a projected coordinate system"},
      // Cape / Lo15: westing and southing, not the grid's east and north.
      {{"--crs", "EPSG:22275", "--results", "r.nc"}, "the axes of EPSG:22275 do not point east and north (west, south)"},
#endif
#if defined(PLUMEX_HAVE_NETCDF)
      {{"--start-date", "2024-02-30", "--results", "r.nc"}, "--start-date needs a date YYYY-MM-DD"},
#endif
      {{"--start-date", "2024-03-01"}, "--start-date dates the results file and the CSV series: it goes with"},
      {{"--results-flows", "--csv", "out"}, "--results-flows adds the cell-by-cell flows to the results file: it goes "
                                            "with --results FILE.nc"},
      {{"--start-date", "2023-02-29", "--csv", "out"}, "not '2023-02-29'"},
      {{"--start-date", "2024-3-01", "--csv", "out"}, "--start-date needs a date YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS"},
#if defined(PLUMEX_HAVE_PROJ) && defined(PLUMEX_HAVE_NETCDF)
#endif
  };
  TempDir dir("bad_options");
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {kDeck, (dir.path / "report.txt").string()});
    const ProgramRun run = run_plumex(args);
    EXPECT_EQ(run.status, kExitBadInput) << c.args[1];
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << c.args[1] << ": " << run.errors;
    EXPECT_FALSE(fs::exists(dir.path / "report.txt")) << "nothing is opened before the options are read";
  }
}

#ifndef PLUMEX_HAVE_NETCDF
TEST(ResultsOptions, ABuildWithoutNetcdfSaysSo) {
  TempDir dir("no_netcdf");
  const ProgramRun run = run_plumex({"--results", (dir.path / "r.nc").string(), kDeck, (dir.path / "report.txt").string()});
  EXPECT_EQ(run.status, kExitBadInput);
  EXPECT_NE(run.errors.find("this build of plumex has no NetCDF support"), std::string::npos) << run.errors;
  EXPECT_FALSE(fs::exists(dir.path / "r.nc"));
}
#endif

TEST(ResultsOptions, ReadOriginAndCode) {
  const Options o = parse_options({"--origin", "1200.5,-300", "--crs=2229"});
  EXPECT_EQ(o.origin_x, 1200.5);
  EXPECT_EQ(o.origin_y, -300.0);
  EXPECT_EQ(o.epsg, 2229);
  EXPECT_EQ(parse_options({"--crs", "EPSG:2227"}).epsg, 2227);
#ifdef PLUMEX_HAVE_PROJ
  results::Settings given;
  given.epsg = 2227;  // California zone 3, US survey feet, Lambert conformal conic
  const results::Settings s = results::read_settings(given);
  EXPECT_EQ(s.epsg, 2227);
  EXPECT_NE(s.crs_wkt.find("California zone 3"), std::string::npos) << s.crs_wkt;
  EXPECT_EQ(s.grid_mapping_name, "lambert_conformal_conic");
  EXPECT_EQ(s.coordinate_units, "US_survey_foot");
  // A system in metres: UTM zone 14N. The coordinates are metres, one foot
  // of the model 0.3048 of them; the false easting stays in metres.
  given.epsg = 32614;
  const results::Settings utm = results::read_settings(given);
  EXPECT_EQ(utm.coordinate_units, "m");
  EXPECT_EQ(utm.coordinates_per_foot, 0.3048);
  EXPECT_EQ(utm.grid_mapping_name, "transverse_mercator");
  bool easting = false;
  for (const auto& [name, values] : utm.grid_mapping_parameters)
    if (name == "false_easting") easting = values == std::vector<double>{500000.0};
  EXPECT_TRUE(easting);
#endif
}

TEST(ResultsOptions, OutputsThatCannotBeCreatedAreRefusedBeforeTheReportIsOpened) {
  TempDir dir("bad_files");
  std::FILE* blocker = std::fopen((dir.path / "a_file").c_str(), "w");
  std::fclose(blocker);
  fs::create_directories(dir.path / "a_folder");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--csv", (dir.path / "a_file/sub").string()}, "cannot create the CSV folder"},
#ifdef PLUMEX_HAVE_NETCDF
      {{"--results", (dir.path / "no/such/dir/r.nc").string()},
       "cannot create the results file '" + (dir.path / "no/such/dir/r.nc").string() + "': its folder '" +
           (dir.path / "no/such/dir").string() + "' cannot be used: No such file or directory"},
      {{"--results", (dir.path / "a_file/r.nc").string()}, "' is not a folder"},
      {{"--results", (dir.path / "a_folder").string()},
       "the results file '" + (dir.path / "a_folder").string() + "' is a directory, not a file"},
#endif
  };
  const std::string old_report = "a report an earlier run left\n";
  for (const Case& c : cases) {
    std::ofstream(dir.path / "report.txt", std::ios::binary) << old_report;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {kDeck, (dir.path / "report.txt").string()});
    const ProgramRun run = run_plumex(args);
    EXPECT_EQ(run.status, kExitBadInput) << c.args[1];
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    EXPECT_EQ(run.console.find("Stop - Program terminated."), std::string::npos) << "a failure is not reported as success";
    EXPECT_EQ(slurp(dir.path / "report.txt"), old_report) << "the report is opened only after the outputs are made";
  }
}

TEST(ResultsOptions, DeckChecksumIsTheSha256OfItsBytes) {
  // The two test vectors of the SHA-256 standard, and one of two blocks.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

#ifdef PLUMEX_HAVE_NETCDF
std::string text_attribute(int id, int var, const char* name) {
  size_t n = 0;
  if (nc_inq_attlen(id, var, name, &n) != NC_NOERR) return "";
  std::string s(n, '\0');
  nc_get_att_text(id, var, name, s.data());
  return s;
}

TEST(ResultsOptions, CoordinatesFromTheOriginAndTheRunsMetadata) {
  TempDir dir("origin");
  const fs::path nc_path = dir.path / "r.nc";
  std::vector<std::string> args = {"--results", nc_path.string(), "--origin", "1000,5000"};
#ifdef PLUMEX_HAVE_PROJ
  args.insert(args.end(), {"--crs", "EPSG:2227"});
#endif
  args.insert(args.end(), {kDeck, (dir.path / "report.txt").string()});
  const ProgramRun run = run_plumex(args);
  ASSERT_EQ(run.status, 0) << run.errors;
  int id = 0, xv = 0, yv = 0;
  ASSERT_EQ(nc_open(nc_path.c_str(), NC_NOWRITE, &id), NC_NOERR);
  ASSERT_EQ(nc_inq_varid(id, "x", &xv), NC_NOERR);
  ASSERT_EQ(nc_inq_varid(id, "y", &yv), NC_NOERR);
  double x[2], y[2];
  const size_t s0[1] = {0}, c2[1] = {2};
  nc_get_vara_double(id, xv, s0, c2, x);
  nc_get_vara_double(id, yv, s0, c2, y);
  // The deck's cells are 20 ft square: node centres half a cell in from the
  // upper-left corner, x growing with the column, y falling with the row.
  // With EPSG:2227 the coordinates are US survey feet (1200/3937 m), the
  // model's lengths international feet (0.3048 m): a distance of d ft from
  // the corner is d x 0.3048 x 3937 / 1200 survey feet.
#ifdef PLUMEX_HAVE_PROJ
  const double f = 0.3048 * 3937.0 / 1200.0;
  EXPECT_EQ(text_attribute(id, xv, "units"), "US_survey_foot");
#else
  const double f = 1.0;
  EXPECT_EQ(text_attribute(id, xv, "units"), "ft");
#endif
  EXPECT_NEAR(x[0], 1000.0 + 10.0 * f, 1e-9);
  EXPECT_NEAR(x[1], 1000.0 + 30.0 * f, 1e-9);
  EXPECT_NEAR(y[0], 5000.0 - 10.0 * f, 1e-9);
  EXPECT_NEAR(y[1], 5000.0 - 30.0 * f, 1e-9);
  double per_foot = 0.0;
  EXPECT_EQ(nc_get_att_double(id, NC_GLOBAL, "coordinate_units_per_model_foot", &per_foot), NC_NOERR);
  EXPECT_NEAR(per_foot, f, 1e-15);
  EXPECT_EQ(text_attribute(id, NC_GLOBAL, "Conventions"), "CF-1.8");
  EXPECT_EQ(text_attribute(id, NC_GLOBAL, "deck_file"), kDeck);
  // The digest of the deck's bytes as read here, not through the writer's own reading of the file.
  EXPECT_EQ(text_attribute(id, NC_GLOBAL, "deck_sha256"), sha256_hex(slurp(kDeck)));
  EXPECT_EQ(text_attribute(id, NC_GLOBAL, "title").rfind("EXAMPLE: INJECTION PLUME", 0), 0u);
  float celdis = 0;
  EXPECT_EQ(nc_get_att_float(id, NC_GLOBAL, "CELDIS", &celdis), NC_NOERR);
  EXPECT_EQ(celdis, 0.5f);
#ifdef PLUMEX_HAVE_PROJ
  int crs = 0, head = 0;
  ASSERT_EQ(nc_inq_varid(id, "crs", &crs), NC_NOERR);
  ASSERT_EQ(nc_inq_varid(id, "head", &head), NC_NOERR);
  EXPECT_EQ(text_attribute(id, head, "grid_mapping"), "crs");
  EXPECT_EQ(text_attribute(id, crs, "grid_mapping_name"), "lambert_conformal_conic");
  EXPECT_NE(text_attribute(id, crs, "crs_wkt").find("PROJCS"), std::string::npos);
  // The two standard parallels of California zone 3 (38 26' N and 37 04' N), one attribute.
  double parallels[2] = {0, 0};
  size_t n = 0;
  EXPECT_EQ(nc_inq_attlen(id, crs, "standard_parallel", &n), NC_NOERR);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(nc_get_att_double(id, crs, "standard_parallel", parallels), NC_NOERR);
  EXPECT_NEAR(parallels[0], 38.0 + 26.0 / 60.0, 1e-9);
  EXPECT_NEAR(parallels[1], 37.0 + 4.0 / 60.0, 1e-9);
#endif
  nc_close(id);
}
#endif

// The progress line on a pseudo-terminal as standard error.
std::string run_on_terminal(const std::vector<std::string>& args) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  std::FILE* slave = std::fopen(ptsname(master), "w");
  EXPECT_NE(slave, nullptr);
  const ProgramRun run = run_plumex(args, slave);
  EXPECT_EQ(run.status, 0);
  std::fclose(slave);
  std::string seen;
  fcntl(master, F_SETFL, O_NONBLOCK);
  char buf[4096];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
  close(master);
  return seen;
}

TEST(ResultsOptions, ProgressLineOnlyOnATerminalAndNeverQuiet) {
  TempDir dir("progress");
  const std::string report = (dir.path / "report.txt").string();
  const std::string seen = run_on_terminal({kDeck, report});
  EXPECT_NE(seen.find("\rplumex: period 1 of 1, step 5 of 5, 30 moves"), std::string::npos) << seen;
  // The line is cleared at the end, before the run's balance warning (the
  // terminal ends its line with CR LF).
  const std::string warning = stored_errors(kSource / "tests/driver/golden", "injection_plume");
  ASSERT_FALSE(warning.empty());
  const std::string on_terminal = warning.substr(0, warning.size() - 1) + "\r\n";
  ASSERT_GT(seen.size(), on_terminal.size());
  EXPECT_EQ(seen.substr(seen.size() - on_terminal.size() - 1), "\r" + on_terminal);
  EXPECT_TRUE(slurp(report) == slurp(kSource / "tests/driver/golden/injection_plume.report"));
  EXPECT_EQ(run_on_terminal({"--quiet", kDeck, report}), on_terminal);
  // Not a terminal: no progress line (the golden runs check the same with a file).
  const ProgramRun plain = run_plumex({kDeck, report});
  EXPECT_EQ(plain.errors, warning);
}

}  // namespace
}  // namespace plumex

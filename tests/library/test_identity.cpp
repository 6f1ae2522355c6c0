// Runs through the model object that change nothing write what the program
// writes: the report and punch file of every example and verification deck
// (kept in memory, or written to the files a configuration names, with the
// results file beside them), also with two models side by side in threads and
// with every settable variable read and set back between the steps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "library/library_support.h"
#include "results/observer.h"
#include "support/testing.h"

namespace plumex {
namespace {

namespace fs = std::filesystem;
using testing::kGolden;
using testing::slurp;

std::string stored(const fs::path& deck, const char* ext) {
  const fs::path p = kGolden / (deck.stem().string() + ext);
  return fs::exists(p) ? slurp(p) : std::string();
}

class Identity : public ::testing::TestWithParam<fs::path> {};

TEST_P(Identity, ReportAndPunchInMemoryAreTheProgramsBytes) {
  const fs::path deck = GetParam();
  const testing::LibraryRun r = testing::run_through_library(deck.string());
  EXPECT_GT(r.steps, 0);
  EXPECT_TRUE(r.report == stored(deck, ".report")) << "report differs for " << deck.stem();
  EXPECT_TRUE(r.punch == stored(deck, ".punch")) << "punch file differs for " << deck.stem();
}

// Every settable variable read and set back before every step: values equal
// to the model's are taken without marking anything, so nothing changes.
TEST_P(Identity, SettingBackWhatWasReadChangesNothing) {
  const fs::path deck = GetParam();
  Model m;
  m.initialize(deck.string());
  while (m.get_current_time() < m.get_end_time()) {
    for (const std::string& name : m.get_input_var_names()) {
      std::vector<unsigned char> bytes(m.get_var_nbytes(name));
      m.get_value(name, bytes.data(), bytes.size());
      m.set_value(name, bytes.data(), bytes.size());
    }
    m.update();
  }
  m.update_until(m.get_end_time());
  EXPECT_TRUE(m.report_text() == stored(deck, ".report")) << "report differs for " << deck.stem();
  EXPECT_TRUE(m.punch_text() == stored(deck, ".punch")) << "punch file differs for " << deck.stem();
}

// A configuration naming the report and punch files and asking for a results
// file: the three files are byte for byte those of the program run with the
// same names and option.
TEST_P(Identity, FilesOfAConfigurationAreTheProgramsBytes) {
  const fs::path deck = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("plumex_library_" + deck.stem().string() + "_" +
                                                    std::to_string(::getpid()));
  fs::create_directories(dir / "lib");
  std::vector<std::string> options;
  const bool netcdf = results::have_netcdf();
  if (netcdf) options = {"--results", (dir / "run.nc").string()};
  const testing::DeckRun program = testing::run_deck(options, deck, dir, "run");
  ASSERT_EQ(program.status, 0) << program.errors;

  // The same names: the results file records the deck's and the report's.
  fs::rename(dir / "run.report", dir / "lib/program.report");
  if (program.has_punch) fs::rename(dir / "run.punch", dir / "lib/program.punch");
  if (netcdf) fs::rename(dir / "run.nc", dir / "lib/program.nc");
  {
    std::ofstream cfg(dir / "run.cfg");
    cfg << "# the same run through the library\n"
        << "deck = " << deck.string() << "\n\n"
        << "report = run.report\n"
        << "punch  = run.punch\n";
    if (netcdf) cfg << "options = --results run.nc\n";
  }
  const testing::LibraryRun r = testing::run_through_library((dir / "run.cfg").string());
  EXPECT_EQ(r.report, "");  // written to its file, not kept
  EXPECT_TRUE(slurp(dir / "run.report") == slurp(dir / "lib/program.report")) << "report differs";
  EXPECT_EQ(fs::exists(dir / "run.punch"), program.has_punch);
  if (program.has_punch) {
    EXPECT_TRUE(slurp(dir / "run.punch") == slurp(dir / "lib/program.punch"));
  }
  if (netcdf) {
    EXPECT_TRUE(slurp(dir / "run.nc") == slurp(dir / "lib/program.nc")) << "results file differs";
  }
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

// The deck given as text and the results file made in memory: the report,
// the punch file and the results file's bytes are the program's, and nothing
// is written beside the deck.
TEST_P(Identity, DeckTextAndResultsInMemoryAreTheProgramsBytes) {
  if (!results::have_netcdf()) GTEST_SKIP() << "no NetCDF in this build";
  const fs::path deck = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("plumex_memory_" + deck.stem().string() + "_" +
                                                    std::to_string(::getpid()));
  fs::create_directories(dir);
  const testing::DeckRun program = testing::run_deck({"--results", (dir / "run.nc").string()}, deck, dir, "run");
  ASSERT_EQ(program.status, 0) << program.errors;
  const auto files = [&] { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); };
  const auto before = files();
  Model m;
  // The names the program's results file records for the deck and the report.
  m.initialize_text(slurp(deck), "deck = " + deck.string() + "\nreport_name = " + (dir / "run.report").string() +
                                     "\nresults = memory\n");
  EXPECT_TRUE(m.results_bytes().empty()) << "the results are there only once the run has ended";
  while (m.get_current_time() < m.get_end_time()) m.update();
  m.update_until(m.get_end_time());
  EXPECT_TRUE(m.report_text() == program.report) << "report differs";
  EXPECT_TRUE(m.punch_text() == program.punch) << "punch file differs";
  m.finalize();  // the results' bytes outlive the model's state
  EXPECT_GT(m.results_bytes().size(), 1000u);
  EXPECT_TRUE(m.results_bytes() == slurp(dir / "run.nc")) << "results file differs";
  EXPECT_EQ(files(), before);
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Decks, Identity, ::testing::ValuesIn(testing::stored_decks()),
                         [](const ::testing::TestParamInfo<fs::path>& info) { return info.param.stem().string(); });

// Two different decks stepped side by side in two threads, several times
// over: each run writes what it writes alone. A model state shared between
// the two (a static in a routine, a global) would mix them.
TEST(TwoModels, DifferentDecksSideBySideInThreadsAreEachTheirRunAlone) {
  const fs::path a = testing::kSource / "examples/injection_plume.dat";
  const fs::path b = testing::kSource / "examples/leaky_fixed_heads.dat";
  for (int round = 0; round < 3; ++round) {
    testing::LibraryRun ra, rb;
    std::thread ta([&] { ra = testing::run_through_library(a.string()); });
    std::thread tb([&] { rb = testing::run_through_library(b.string()); });
    ta.join();
    tb.join();
    EXPECT_TRUE(ra.report == stored(a, ".report")) << "round " << round;
    EXPECT_TRUE(rb.report == stored(b, ".report")) << "round " << round;
    EXPECT_TRUE(rb.punch == stored(b, ".punch")) << "round " << round;
  }
}

// Two models in one thread, stepped in turn: each keeps its own state
// between the calls.
TEST(TwoModels, SteppedInTurnOnOneThreadEachKeepsItsOwnState) {
  const fs::path a = testing::kSource / "examples/pumping_periods.dat";
  const fs::path b = testing::kSource / "examples/transport_subgrid.dat";
  Model ma, mb;
  ma.initialize(a.string());
  mb.initialize(b.string());
  bool more_a = true, more_b = true;
  while (more_a || more_b) {
    if ((more_a = ma.get_current_time() < ma.get_end_time())) ma.update();
    if ((more_b = mb.get_current_time() < mb.get_end_time())) mb.update();
  }
  ma.update_until(ma.get_end_time());
  mb.update_until(mb.get_end_time());
  EXPECT_TRUE(ma.report_text() == stored(a, ".report"));
  EXPECT_TRUE(mb.report_text() == stored(b, ".report"));
}

}  // namespace
}  // namespace plumex

// Nothing an earlier run left is harmed by the outputs for other tools: no
// output may be the deck, the report, the punch file or another output; the
// results file and the CSV files are written under temporary names and put in
// place when the run has ended, a failed or interrupted run keeps its own
// under names that say they are incomplete; the results file says how the run
// ended; a full disk is a message, not a crash; the deck's digest is taken as
// the deck is read, so a deck from a pipe works and no deck is held in memory.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "driver/exit_status.h"
#include "io/digest.h"
#include "results/results_support.h"

#ifdef PLUMEX_HAVE_NETCDF
#include <netcdf.h>
#endif

namespace plumex {
namespace {

using namespace plumex::testing;

const std::string kDeck = (kSource / "examples/injection_plume.dat").string();
const std::string kPunchDeck = (kSource / "examples/leaky_fixed_heads.dat").string();  // asks for punched velocities

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The names in a folder that a run left behind under temporary names.
std::vector<std::string> temporary_files(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".plumex-") != std::string::npos) found.push_back(e.path().string());
  return found;
}

TEST(NothingLost, AnOutputThatIsTheDeckOrAnotherOutputIsRefusedAndEveryFileStays) {
  TempDir dir("clashes");
  const fs::path deck = dir.path / "d.dat";
  fs::copy_file(kPunchDeck, deck);
  fs::create_directories(dir.path / "c");
  fs::create_symlink(deck, dir.path / "c/steps.csv");  // a CSV file that is a link to the deck
  const std::string r = (dir.path / "r.out").string();
  write_file(r, "an earlier report\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
#ifdef PLUMEX_HAVE_NETCDF
      {"results file is the deck", {"--results", deck.string(), deck.string(), r},
       "the results file '" + deck.string() + "' and the input deck '" + deck.string() + "' are the same file"},
      {"results file is the report", {"--results", r, deck.string(), r},
       "the results file '" + r + "' and the report file '" + r + "' are the same file"},
      {"results file is the punch file", {"--results", (dir.path / "v.pun").string(), deck.string(), r,
                                          (dir.path / "./v.pun").string()},
       "and the velocity punch file '" + (dir.path / "./v.pun").string() + "' are the same file"},
      {"results file is a CSV file", {"--results", (dir.path / "c2/budget.csv").string(), "--csv",
                                      (dir.path / "c2").string(), deck.string(), r},
       "the CSV file '" + (dir.path / "c2/budget.csv").string() + "' and the results file '" +
           (dir.path / "c2/budget.csv").string() + "' are the same file"},
#endif
      {"CSV file is the report", {"--csv", (dir.path / "c").string(), deck.string(), (dir.path / "c/budget.csv").string()},
       "the CSV file '" + (dir.path / "c/budget.csv").string() + "' and the report file"},
      {"CSV file is a link to the deck", {"--csv", (dir.path / "c").string(), deck.string(), r},
       "the CSV file '" + (dir.path / "c/steps.csv").string() + "' and the input deck"},
      {"punch file is a CSV file", {"--csv", (dir.path / "c3").string(), deck.string(), r,
                                    (dir.path / "c3/observations.csv").string()},
       "the CSV file '" + (dir.path / "c3/observations.csv").string() + "' and the velocity punch file"},
  };
  const std::string deck_bytes = slurp(deck);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--batch", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = run_plumex(args);
    EXPECT_EQ(run.status, kExitBadInput);
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    EXPECT_EQ(slurp(deck), deck_bytes);
    EXPECT_EQ(slurp(r), "an earlier report\n");
    EXPECT_TRUE(fs::is_symlink(dir.path / "c/steps.csv"));
    EXPECT_TRUE(temporary_files(dir.path).empty());
  }
}

#ifdef PLUMEX_HAVE_NETCDF

// A deck whose head iteration diverges in the first step (a negative
// leakance on every node in steady flow): a model failure after start-up.
std::string diverging_deck() {
  return "DIVERGING DECK\n"
         "   1   1   5   5 100   0   3   09999   1   4   1   0   0   0   0   0   0\n"
         "   1. .001   .2   0.   0.   1.86400 100. 100.   .1   .5   1.\n"
         " 3 3   .001      0.\n"
         "0      0.01\n0       10.\n0        0.\n0        1.\n"
         " 1     -1E-5        0.        0. 0\n"
         "0      100.\n0        0.\n";
}

std::string text_attribute(const fs::path& file, const char* name) {
  int id = 0;
  if (nc_open(file.c_str(), NC_NOWRITE, &id) != NC_NOERR) return "(cannot open)";
  size_t n = 0;
  std::string s;
  if (nc_inq_attlen(id, NC_GLOBAL, name, &n) == NC_NOERR) {
    s.assign(n, '\0');
    nc_get_att_text(id, NC_GLOBAL, name, s.data());
  }
  nc_close(id);
  return s;
}

int int_attribute(const fs::path& file, const char* name) {
  int id = 0, v = -1;
  if (nc_open(file.c_str(), NC_NOWRITE, &id) != NC_NOERR) return -2;
  nc_get_att_int(id, NC_GLOBAL, name, &v);
  nc_close(id);
  return v;
}

TEST(NothingLost, ACompleteRunPutsItsFilesInPlaceAndSaysSo) {
  TempDir dir("complete");
  const ProgramRun run = run_plumex({"--batch", "--quiet", "--results", (dir.path / "r.nc").string(), "--csv",
                                     (dir.path / "csv").string(), kDeck, (dir.path / "r.out").string()});
  ASSERT_EQ(run.status, kExitOk) << run.errors;
  EXPECT_EQ(text_attribute(dir.path / "r.nc", "run_status"), "complete");
  EXPECT_EQ(int_attribute(dir.path / "r.nc", "exit_status"), 0);
  EXPECT_EQ(text_attribute(dir.path / "r.nc", "deck_sha256"), sha256_hex(slurp(kDeck)));
  for (const char* f : {"observations.csv", "budget.csv", "steps.csv"}) EXPECT_TRUE(fs::exists(dir.path / "csv" / f));
  EXPECT_TRUE(temporary_files(dir.path).empty());
  EXPECT_TRUE(temporary_files(dir.path / "csv").empty());
}

TEST(NothingLost, AFailedRunLeavesTheEarlierFilesAndKeepsItsOwnAsIncomplete) {
  TempDir dir("failed");
  write_file(dir.path / "bad.dat", diverging_deck());
  write_file(dir.path / "r.nc", "results of an earlier run");
  fs::create_directories(dir.path / "csv");
  for (const char* f : {"observations.csv", "budget.csv", "steps.csv"}) write_file(dir.path / "csv" / f, "earlier");
  const ProgramRun run =
      run_plumex({"--batch", "--quiet", "--results", (dir.path / "r.nc").string(), "--csv", (dir.path / "csv").string(),
                  (dir.path / "bad.dat").string(), (dir.path / "r.out").string()});
  ASSERT_EQ(run.status, kExitModelFailure) << run.errors;
  EXPECT_EQ(slurp(dir.path / "r.nc"), "results of an earlier run");
  for (const char* f : {"observations.csv", "budget.csv", "steps.csv"}) EXPECT_EQ(slurp(dir.path / "csv" / f), "earlier");
  // The run's own partial results, marked: the file says why it is incomplete.
  const fs::path partial = dir.path / "r.incomplete.nc";
  ASSERT_TRUE(fs::exists(partial));
  EXPECT_EQ(text_attribute(partial, "run_status").rfind("incomplete: model failure: the head iteration diverges", 0), 0u)
      << text_attribute(partial, "run_status");
  EXPECT_EQ(int_attribute(partial, "exit_status"), kExitModelFailure);
  const Csv steps = read_csv(dir.path / "csv/steps.incomplete.csv");
  EXPECT_EQ(steps.header.front(), "period");
  EXPECT_TRUE(temporary_files(dir.path).empty());
  EXPECT_TRUE(temporary_files(dir.path / "csv").empty());
}

TEST(NothingLost, AnInterruptedRunStopsBetweenStepsWithItsOwnStatus) {
  TempDir dir("interrupted");
  write_file(dir.path / "r.nc", "results of an earlier run");
  const volatile std::sig_atomic_t interrupt = SIGTERM;  // as the signal handler leaves it
  const ProgramRun run = run_plumex({"--batch", "--quiet", "--results", (dir.path / "r.nc").string(), kDeck,
                                     (dir.path / "r.out").string()},
                                    nullptr, &interrupt);
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_EQ(run.errors,
            "plumex: interrupted by SIGTERM in flow time step N = 0 of pumping period KPER = 1; the report written "
            "so far is kept\n");
  EXPECT_EQ(slurp(dir.path / "r.nc"), "results of an earlier run");
  EXPECT_EQ(text_attribute(dir.path / "r.incomplete.nc", "run_status").rfind("incomplete: interrupted by SIGTERM", 0), 0u);
  EXPECT_NE(slurp(dir.path / "r.out").find("VORNHALT"), std::string::npos) << "the report so far stays";
}

TEST(NothingLost, AFullDiskIsAMessageNotACrash) {
  TempDir dir("full");
  const fs::path small = dir.path / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a 64 KiB tmpfs here: " << std::strerror(errno);
  // In a child process: the crash this guards against came at the program's exit.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const ProgramRun run = run_plumex({"--batch", "--quiet", "--results", (small / "r.nc").string(), kDeck,
                                       (dir.path / "r.out").string()});
    const bool said = run.errors.find("the results file '" + (small / "r.nc").string() + "': NetCDF: HDF error") !=
                      std::string::npos;
    std::exit(run.status == kExitBadInput && said ? 0 : 10);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const bool leftovers = !temporary_files(small).empty();
  ::umount2(small.c_str(), MNT_DETACH);
  ASSERT_TRUE(WIFEXITED(status)) << "the run ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "exit 1 with the library's message naming the file";
  EXPECT_FALSE(leftovers);
}

#endif

// Runs the program itself with `command` through the shell; returns its exit
// status and its peak resident memory in KiB.
std::pair<int, long> run_shell(const std::string& command) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

TEST(NothingLost, TheDeckIsDigestedAsItIsReadInBoundedMemory) {
  TempDir dir("digest");
  const std::string program = PLUMEX_PROGRAM;
  const std::string results = (dir.path / "r.nc").string(), report = (dir.path / "r.out").string();
#ifdef PLUMEX_HAVE_NETCDF
  // A deck from a pipe runs with --results, and its digest is of its bytes.
  const auto piped = run_shell("cat '" + kDeck + "' | '" + program + "' --batch --quiet --results '" + results +
                               "' /dev/stdin '" + report + "'");
  EXPECT_EQ(piped.first, 0);
  EXPECT_EQ(text_attribute(results, "deck_sha256"), sha256_hex(slurp(kDeck)));
#endif
  // An endless deck is refused at its first line of more than 1 MiB, in a few
  // megabytes, with and without the results file.
  for (const std::string& options : {std::string(""), "--results '" + results + "'"}) {
    const auto endless = run_shell("'" + program + "' --batch --quiet " + options + " /dev/zero '" + report +
                                   "' 2>/dev/null");
    EXPECT_EQ(endless.first, kExitBadInput) << options;
#ifndef PLUMEX_CHECKED  // the sanitizers' own shadow memory is not the program's
    EXPECT_LT(endless.second, 32 * 1024) << "KiB at peak, " << options;
#endif
  }
}

}  // namespace
}  // namespace plumex

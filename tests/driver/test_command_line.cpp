// The program as a script runs it: the built plumex started as a process,
// with its standard input an open pipe, /dev/null or typed text, and every
// run bounded in time so that a run that waits on the console fails the test
// instead of hanging it. A script tells the ways a run ends apart by the exit
// status alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/exit_status.h"
#include "support/testing.h"

namespace plumex {
namespace {

using testing::slurp;

namespace fs = std::filesystem;

const fs::path kSource = PLUMEX_SOURCE_DIR;
const fs::path kGolden = kSource / "tests/driver/golden";
const fs::path kPumpingWell = kSource / "examples/pumping_well.dat";

// What standard input is for the run.
enum class Input {
  OpenPipe,  // a pipe whose writing end stays open, with nothing ever written
  DevNull,
  Typed,     // the text given, then the end of the input
};

// Where standard output and standard error go.
enum class Output {
  Files,       // two files the test reads back
  FullOutput,  // standard output on /dev/full, standard error to a file
  Closed,      // both closed
};

struct Outcome {
  int status = -1;     // exit status; -1 when the run was killed
  bool timed_out = false;
  double seconds = 0.0;
  std::string out, err;
};

// Runs the program with `args` in `dir`; kills it after `limit` seconds.
Outcome run_plumex(const std::vector<std::string>& args, const fs::path& dir, Input input, const std::string& typed = "",
               double limit = 60.0, Output output = Output::Files) {
  const fs::path out_file = dir / "stdout.txt", err_file = dir / "stderr.txt", in_file = dir / "stdin.txt";
  if (input == Input::Typed) std::ofstream(in_file, std::ios::binary) << typed;
  int pipe_fds[2] = {-1, -1};
  if (input == Input::OpenPipe && ::pipe(pipe_fds) != 0) return {};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    int in = -1;
    if (input == Input::OpenPipe) {
      in = pipe_fds[0];
      ::close(pipe_fds[1]);
    } else {
      in = ::open(input == Input::DevNull ? "/dev/null" : in_file.c_str(), O_RDONLY);
    }
    const int out = output == Output::FullOutput ? ::open("/dev/full", O_WRONLY)
                                                 : ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (output == Output::Closed) {
      ::close(1);
      ::close(2);
    }
    std::vector<char*> argv;
    std::string program = PLUMEX_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  Outcome r;
  int wstatus = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (done == pid) break;
    if (r.seconds > limit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The pipe's writing end is closed only now, after the run has ended.
  if (input == Input::OpenPipe) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
  }
  if (!r.timed_out && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (output != Output::FullOutput) r.out = slurp(out_file);
  r.err = slurp(err_file);
  return r;
}

class CommandLine : public testing::ScratchTest {};

// A 5 by 5 grid (3 by 3 active), one flow time step of a day, a well of
// `rate` cfs at node (3,3), every node coded 1 with leakance `leak` (1/s, two
// implied decimals), ITMAX `itmax`, storage `s`.
std::string cli_deck(int itmax, const char* leak, const char* s = ".0001", const char* ntim = "   1") {
  char card2[80];
  std::snprintf(card2, sizeof card2, "%s   1   5   5 100   0   3   0%4d   1   4   1   0   0   0   0   0   0", ntim,
                itmax);
  char code[80];
  std::snprintf(code, sizeof code, " 1%10s        0.        0. 0", leak);
  return std::string("CLI TEST DECK\n") + card2 + "\n" + "   1. .001   .2   0." + std::string(5 - std::strlen(s), ' ') +
         s + "   1.86400 100. 100.   .1   .5   1.\n" +
         " 3 3   .001      0.\n"
         "0      0.01\n0       10.\n0        0.\n0        1.\n" +
         code + "\n0      100.\n0        0.\n";
}

TEST_F(CommandLine, BatchWithAnOpenPipeThatNeverClosesReturnsPromptly) {
  // Any read of the console would wait for ever; the run bounds it at 60 s.
  const Outcome r = run_plumex({"--batch", "--quiet", kPumpingWell.string(), "report.txt"}, dir, Input::OpenPipe);
  ASSERT_FALSE(r.timed_out) << "the batch run waited on standard input";
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, testing::stored_errors(kGolden, "pumping_well"));
  // Batch use changes nothing in the report.
  EXPECT_TRUE(slurp(dir / "report.txt") == slurp(kGolden / "pumping_well.report"));
  RecordProperty("seconds", std::to_string(r.seconds));
}

TEST_F(CommandLine, BatchRefusesWhatWouldNeedTheConsole) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the whole error line
  };
  const std::string deck = kPumpingWell.string();
  const std::string punch_deck = (kSource / "examples/leaky_fixed_heads.dat").string();
  const std::vector<Case> cases = {
      {{"--batch", deck},
       "plumex: bad input: no file name for the report file (unit 6): with --batch the names come from the command "
       "line only, in the order deck, report, punch file\n"},
      {{"--batch", "--quiet", punch_deck, "r.txt"},
       "plumex: bad input: no file name for the velocity punch file (unit 7): with --batch the names come from the "
       "command line only, in the order deck, report, punch file\n"},
      {{"--batch", "CON", "r.txt"},
       "plumex: with --batch the input deck cannot be the device 'CON': the console is never read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome r = run_plumex(c.args, dir, Input::OpenPipe);
    ASSERT_FALSE(r.timed_out) << "the batch run waited on standard input";
    EXPECT_EQ(r.status, kExitBadInput);
    EXPECT_EQ(r.err, c.message);
  }
}

TEST_F(CommandLine, EachWayARunEndsHasItsOwnExitStatus) {
  const fs::path sound = write("sound.dat", cli_deck(50, "1E-6"));
  // One iteration cannot bring the well's drawdown within TOL = 0.001 ft.
  const fs::path stalls = write("stalls.dat", cli_deck(1, "1E-6"));
  // A negative leakance on every node in steady flow makes the head equations
  // indefinite: the iteration diverges.
  const fs::path diverges = write("diverges.dat", cli_deck(9999, "-1E-5", "0."));
  const fs::path letter = write("letter.dat", cli_deck(50, "1E-6", ".0001", "   X"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err_begins;  // the error stream begins with this ("" when it must be empty)
    int err_lines = 1;       // lines on the error stream when it is not empty
  };
  const std::vector<Case> cases = {
      {"normal end", {sound.string(), "r.txt"}, kExitOk, ""},
      {"letter in a field", {letter.string(), "r.txt"}, kExitBadInput,
       "plumex: bad input: character 'X' not allowed in an integer field (digits and a sign only) (deck line 2, "
       "columns 1-4); card: integer parameter card; field: NTIM; read as I4; found: '   X'\n"},
      {"missing deck", {"absent.dat", "r.txt"}, kExitBadInput, "plumex: cannot open the input deck 'absent.dat'"},
      {"unknown option", {"--frobnicate", sound.string()}, kExitBadInput,
       "plumex: unknown option '--frobnicate' (see plumex --help)\n"},
      {"iteration limit", {stalls.string(), "r.txt"}, kExitIterationLimit,
       "plumex: the head solver reached its iteration limit ITMAX = 1 without converging in flow time step N = 1 of "
       "pumping period KPER = 1; the final heads are in the report\n"},
      // The deck's warning of the negative leakance comes first, as the deck is read.
      {"model failure", {diverges.string(), "r.txt"}, kExitModelFailure,
       "plumex: warning: the leakance of the confining bed is negative at 9 active nodes, the first at node IX = 2, "
       "IY = 2; card: node-identification code card for code 1; field: leakance at node (2,2); found: '-1e-07'\n"
       "plumex: model failure: the head iteration diverges at active node IX = ",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--batch", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = run_plumex(args, dir, Input::DevNull);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err_begins.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.substr(0, c.err_begins.size()), c.err_begins);
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), r.err.empty() ? 0 : c.err_lines) << r.err;
    EXPECT_TRUE(r.err.empty() || r.err.back() == '\n') << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The model failure names the step and the period, and is not bad input.
  const Outcome m = run_plumex({"--batch", "--quiet", diverges.string(), "r.txt"}, dir, Input::DevNull);
  EXPECT_NE(m.err.find(" in flow time step N = 1 of pumping period KPER = 1\n"), std::string::npos) << m.err;
  EXPECT_EQ(m.err.find("bad input"), std::string::npos) << m.err;
  // The head report of the stop is in the report, as the run printed it.
  run_plumex({"--batch", "--quiet", stalls.string(), "r.txt"}, dir, Input::DevNull);
  EXPECT_NE(slurp(dir / "r.txt").find("***   EXECUTION TERMINATED -- MAX. NO. ITERATIONS EXCEEDED   ***"),
            std::string::npos);
}

TEST_F(CommandLine, IterationLimitKeepsTheConsoleOfANormalEnd) {
  // Without options the console of the stop is the dialogue and the closing
  // message, exactly as at a normal end (the example's console holds the same
  // dialogue); only the exit status and one line on standard error differ.
  const fs::path stalls = write("stalls.dat", cli_deck(1, "1E-6"));
  const Outcome r = run_plumex({stalls.string(), "r.txt"}, dir, Input::DevNull);
  EXPECT_EQ(r.status, kExitIterationLimit);
  EXPECT_TRUE(r.out == slurp(kGolden / "pumping_well.console")) << r.out;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(CommandLine, OptionsBeforeBetweenAndAfterTheFileNames) {
  const std::string deck = kPumpingWell.string();
  const std::string golden = slurp(kGolden / "pumping_well.report");
  const std::vector<std::vector<std::string>> placements = {
      {"--batch", "--quiet", deck, "r.txt"},
      {deck, "--batch", "r.txt", "--quiet"},
      {deck, "r.txt", "--quiet", "--batch"},
      {"--quiet", deck, "--batch", "--", "r.txt"},
  };
  for (const std::vector<std::string>& args : placements) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2] + " " + args[3]);
    fs::remove(dir / "r.txt");
    const Outcome r = run_plumex(args, dir, Input::OpenPipe);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(slurp(dir / "r.txt") == golden) << "the report differs";
  }
  // A name after "--" that looks like an option is a file name.
  const Outcome r = run_plumex({"--batch", "--quiet", deck, "--", "--report.txt"}, dir, Input::DevNull);
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_TRUE(fs::exists(dir / "--report.txt"));
}

TEST_F(CommandLine, BatchShowsTheBannerAndQuietShowsNothing) {
  const std::string banner = std::string("\r\n\f\b \r") + std::string(19, ' ') + "VORNHALT\r\n" +
                             std::string(27, ' ') + "BRELLSTON\r\n" + std::string(29, ' ') + "PLUMEX VERSION 2.5\r\n";
  const Outcome batch = run_plumex({"--batch", kPumpingWell.string(), "r.txt"}, dir, Input::OpenPipe);
  EXPECT_EQ(batch.status, kExitOk);
  EXPECT_EQ(batch.out, banner + "Stop - Program terminated.\r\n");
  // Quiet without batch still takes the typed answers, without a prompt.
  // The deck is typed by a short name in the run's folder: a typed name is
  // read as its first 40 characters, and a checkout's path may be longer.
  write("pw.dat", slurp(kPumpingWell));
  const Outcome quiet = run_plumex({"--quiet"}, dir, Input::Typed, "pw.dat\nq.txt\n");
  EXPECT_EQ(quiet.status, kExitOk) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_TRUE(slurp(dir / "q.txt") == slurp(kGolden / "pumping_well.report"));
}

TEST_F(CommandLine, CheckReadsTheWholeDeckAndStopsBeforeTheSolver) {
  // A sound deck of three pumping periods: the echo of every period is in the
  // report, and no head-solver line.
  const Outcome ok = run_plumex({"--check", "--batch", (kSource / "examples/pumping_periods.dat").string(), "r.txt"},
                            dir, Input::DevNull);
  EXPECT_EQ(ok.status, kExitOk) << ok.err;
  EXPECT_EQ(ok.err, "");
  EXPECT_NE(ok.out.find("Deck checked - no errors found.\r\n"), std::string::npos);
  const std::string report = slurp(dir / "r.txt");
  EXPECT_NE(report.find("\r\n1CONCENTRATION"), std::string::npos);  // the initial particles' print
  EXPECT_NE(report.find("START PUMPING PERIOD NO.  3"), std::string::npos);
  EXPECT_EQ(report.find("NUMBER OF ITERATIONS"), std::string::npos);

  // The same deck without its last period's flag card: a run would find out
  // only after solving two periods; the check finds it at once.
  std::string cut = slurp(kSource / "examples/pumping_periods.dat");
  cut.erase(cut.find_last_of('\n', cut.size() - 2) + 1);
  const fs::path short_deck = write("short.dat", cut);
  const Outcome bad = run_plumex({"--check", "--batch", "--quiet", short_deck.string(), "r.txt"}, dir, Input::DevNull);
  EXPECT_EQ(bad.status, kExitBadInput);
  EXPECT_EQ(bad.err.rfind("plumex: bad input: the input deck ends before this card", 0), 0u) << bad.err;
  EXPECT_NE(bad.err.find("card: redefinition flag card"), std::string::npos) << bad.err;

  // Too few particles for the swarm is found before the solver as well.
  std::string deck = cli_deck(50, "1E-6");
  deck.replace(deck.find('\n') + 1 + 16, 4, "   8");  // NPMAX, columns 17-20
  const Outcome few = run_plumex({"--check", "--batch", "--quiet", write("few.dat", deck).string(), "r.txt"}, dir,
                             Input::DevNull);
  EXPECT_EQ(few.status, kExitBadInput);
  EXPECT_NE(few.err.find("NPMAX = 8 is too small"), std::string::npos) << few.err;
}

TEST_F(CommandLine, HelpAndVersionExitZeroAndExplainNeedsNoOtherFile) {
  const Outcome help = run_plumex({"-h"}, dir, Input::OpenPipe);
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_EQ(help.out.rfind("usage: plumex", 0), 0u);
  const Outcome version = run_plumex({"--version"}, dir, Input::OpenPipe);
  EXPECT_EQ(version.status, kExitOk);
  EXPECT_EQ(version.out.rfind("plumex 2.5\n", 0), 0u);
  const Outcome both = run_plumex({"--explain", kPumpingWell.string(), "r.txt"}, dir, Input::OpenPipe);
  EXPECT_EQ(both.status, kExitBadInput);
  EXPECT_EQ(both.err,
            "plumex: --explain takes the deck as its argument and no other file name, not 'r.txt'\n");
  const Outcome json = run_plumex({"--json", kPumpingWell.string()}, dir, Input::OpenPipe);
  EXPECT_EQ(json.status, kExitBadInput);
  EXPECT_EQ(json.err, "plumex: --json goes with --explain DECK (see plumex --help)\n");
  const Outcome explain = run_plumex({"--explain", kPumpingWell.string()}, dir, Input::OpenPipe);
  ASSERT_FALSE(explain.timed_out);
  EXPECT_EQ(explain.status, kExitOk);
  EXPECT_EQ(explain.out.rfind("line 1: title card (10A8)\n", 0), 0u);
}

TEST_F(CommandLine, AStandardOutputThatCannotBeWrittenIsSaidOnTheErrorStream) {
  const struct {
    std::vector<std::string> args;
    std::string what;
  } cases[] = {{{"--help"}, "the help"},
               {{"--version"}, "the version"},
               {{"--explain", kPumpingWell.string()}, "the explanation of the deck"}};
  for (const auto& c : cases) {
    const Outcome r = run_plumex(c.args, dir, Input::DevNull, "", 60.0, Output::FullOutput);
    EXPECT_EQ(r.status, kExitBadInput) << c.what;
    EXPECT_EQ(r.err, "plumex: cannot write " + c.what + " to standard output: No space left on device\n");
  }
}

TEST_F(CommandLine, WithStandardOutputAndErrorClosedNoMessageReachesTheReport) {
  // The deck is opened first and the report next: on the lowest free
  // descriptors, they would take the places of standard output and error.
  write("bad.dat", "A DECK WITH A LETTER\n  1x\n");
  const Outcome r = run_plumex({"--batch", "--quiet", "bad.dat", "r.out"}, dir, Input::DevNull, "", 60.0, Output::Closed);
  EXPECT_EQ(r.status, kExitBadInput);
  const std::string report = slurp(dir / "r.out");
  EXPECT_NE(report.find("VORNHALT"), std::string::npos) << "the report was written";
  EXPECT_EQ(report.find("plumex"), std::string::npos) << report;
  EXPECT_EQ(report.find("bad input"), std::string::npos) << report;
}

}  // namespace
}  // namespace plumex

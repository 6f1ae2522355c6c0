#include "driver/driver.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "concentration/concup.h"
#include "io/codec.h"
#include "deck/deckin.h"
#include "io/files.h"
#include "driver/exit_status.h"
#include "driver/options.h"
#include "explain/explain.h"
#include "flow/adipsv.h"
#include "io/errors.h"
#include "parallel/workers.h"
#include "particles/particles.h"
#include "report/reports.h"
#include "velocity/veldsp.h"

namespace plumex {

namespace {

// A full-print step: NPNT > 0 and N a multiple of it.
bool is_full_print_step(const State& st) { return st.NPNT > 0 && st.N % st.NPNT == 0; }

// Flow is solved when storage makes it transient, when the period redefined
// its parameters, or in the very first step of the run.
bool flow_is_solved(const State& st) { return st.S != 0.0 || st.IREDEF != 0 || (st.N == 1 && st.KPER == 1); }

bool head_print_due(const State& st, int32_t ilast) { return is_full_print_step(st) || st.N == st.NTIM || ilast == 1; }

bool conc_print_due(const State& st, int32_t ilast) {
  return is_full_print_step(st) || st.N == st.NTIM || st.N % 50 == 0 || ilast == 1;
}

// The driver's own variables through a run, beside the model state.
struct RunLoop {
  double TSTART = 0.0;  // nominal start of the current pumping period (s)
  int32_t ILAST = 0;    // 1 when the current step ends exactly at the period's end
  RunLimits limits;     // caps on the work of the run (the fuzzing harness only)
  results::Observers* observers = nullptr;  // outputs for other tools, when asked for
};

// A loop bound or move count held at a cap of RunLimits (0: no cap).
int32_t capped(int32_t count, int32_t cap) { return cap > 0 && count > cap ? cap : count; }

// One flow time step of the current pumping period.
void run_time_step(State& st, Streams& io, RunLoop& run) {
  st.IPRFLG = 0;
  const double remain = st.PINTS - (st.TIME - run.TSTART);
  const double delt = st.TIM(st.N) < remain ? st.TIM(st.N) : remain;
  st.TIME = st.TIME + delt;
  if (remain == delt) run.ILAST = 1;
  st.TIM(st.N) = delt;

  const bool solved = flow_is_solved(st);
  if (solved) {
    ADIPSV(st, io);
    if (head_print_due(st, run.ILAST)) HEADPR(st, io);
    VELDSP(st, io);
    st.NMOV = capped(st.NMOV, run.limits.moves);
  }
  PTRACK(st, io);
  // Transient flow samples the observation wells once a step, after its moves;
  // a full buffer is printed by the step-end report of every 50th step.
  if (st.S != 0.0 && st.NUMOBS > 0) record_observations(st, st.N, static_cast<float>(st.TIME));
  if (conc_print_due(st, run.ILAST)) CONCPR(st, io);
  if (run.observers) run.observers->step(st, solved);
}

// One pumping period: its redefinition (after the first), then its steps.
void run_pumping_period(State& st, Streams& io, RunLoop& run) {
  if (st.KPER > 1) {
    run.TSTART = run.TSTART + st.PINTS;  // the length of the period just ended
    DECKIN(st, io);
  }
  run.ILAST = 0;
  const int32_t step_bound = capped(st.NTIM, run.limits.steps);
  // TIM must hold an entry for every step the loop can take.
  st.TIM.reserve_entries(step_bound);
  for (st.N = 1; st.N <= step_bound; ++st.N) {
    run_time_step(st, io, run);
    if (!(run.TSTART + st.PINTS > st.TIME)) break;
  }
  st.IPRFLG = 1;
  CONCPR(st, io);
}

}  // namespace

void run_simulation(State& st, Streams& io, const RunLimits& limits, results::Observers* observers,
                    DeckWarnings* warnings) {
  RunLoop run;
  run.limits = limits;
  run.observers = observers;
  st.KPER = 0;
  DECKIN(st, io, warnings);
  GENPT(st, io);
  if (observers) {
    observers->start(st);
    io.observation_kept = [observers](const State& s, int32_t move) { observers->observation(s, move); };
  }
  const int32_t period_bound = capped(st.NPMP, limits.periods);
  for (st.KPER = 1; st.KPER <= period_bound; ++st.KPER) run_pumping_period(st, io, run);
}

namespace {

// The first 40 characters of a typed answer, trailing blanks removed; an
// ended console input is a blank answer. A longer answer is still cut, with a
// warning on the error stream naming what will be used.
std::string read_answer(Streams& io, std::FILE* console_err) {
  std::optional<std::string_view> line = io.answers.next_record();
  if (!line) return {};
  std::string a(line->substr(0, std::min<std::size_t>(line->size(), 40)));
  while (!a.empty() && (a.back() == ' ' || a.back() == '\t')) a.pop_back();
  std::size_t b = a.find_first_not_of(" \t");
  a = b == std::string::npos ? std::string() : a.substr(b);
  if (line->size() > 40 && line->find_first_not_of(" \t", 40) != std::string_view::npos) {
    const std::string used = a.empty() ? "none (the first 40 are blank: the next name on the command line is used)"
                                       : "'" + a + "'";
    std::fprintf(console_err,
                 "plumex: warning: the name typed is longer than 40 characters; only the first 40 are read, "
                 "the name used is %s\n",
                 used.c_str());
    std::fflush(console_err);
  }
  return a;
}

std::string file_name(Streams& io, int unit, std::string answer) {
  return answer.empty() ? name_for_blank_answer(io, unit) : answer;
}

constexpr const char* kBanner = "('1',19X,'VORNHALT'/' ',27X,'BRELLSTON'/30X,'PLUMEX VERSION 2.5')";

// The report and the punch file end with their last line; a byte that cannot
// be written now fails the run like any other write.
void end_of_run(Streams& io) {
  io.report.close();
  io.punch.close();
}

// The whole deck as a run would read it, stopping before the head solver:
// the first deck with its echo and checks, the initial particles, and the
// cards of every later pumping period.
void check_deck(State& st, Streams& io, DeckWarnings& warnings) {
  st.KPER = 0;
  DECKIN(st, io, &warnings);
  GENPT(st, io);
  const int32_t periods = st.NPMP;
  for (st.KPER = 2; st.KPER <= periods; ++st.KPER) DECKIN(st, io);
}

// Names where the run stood when the model failed: the message of the error
// (node or cell, move, step) and the pumping period.
std::string model_failure_text(const ModelError& e, const State& st) {
  std::string text = e.what();
  if (e.step > 0 && st.KPER > 0) text += " of pumping period KPER = " + std::to_string(st.KPER);
  return text;
}

std::string iteration_limit_text(const State& st) {
  return "the head solver reached its iteration limit ITMAX = " + std::to_string(st.ITMAX) +
         " without converging in flow time step N = " + std::to_string(st.N) + " of pumping period KPER = " +
         std::to_string(st.KPER) + "; the final heads are in the report";
}

// Reports one line on the error stream.
void say(std::FILE* console_err, const std::string& message) {
  std::fprintf(console_err, "plumex: %s\n", message.c_str());
  std::fflush(console_err);
}

// --explain DECK: the deck card by card on standard output. The deck reader
// reads it as a run would, up to the head solver.
int run_explain(const Options& options, std::FILE* console_in, std::FILE* console_out, std::FILE* console_err) {
  try {
    // A deck named as a device is read from standard input.
    Streams io;
    io.answers = CardReader::console(console_in);
    CardReader deck = open_deck(io, options.explain);
    deck.set_free_form(options.free_form);
    explain_deck(std::move(deck), options.json ? ExplainForm::Json : ExplainForm::Text, console_out);
  } catch (const InputError& e) {
    std::fflush(console_out);
    say(console_err, "bad input: " + std::string(e.what()));
    return kExitBadInput;
  } catch (const std::exception& e) {
    std::fflush(console_out);
    say(console_err, e.what());
    return kExitBadInput;
  }
  return std::fflush(console_out) == 0 ? kExitOk : kExitBadInput;
}

// Options that make no sense together are refused before anything is opened.
void check_option_combinations(const Options& o) {
  if (o.json && o.explain.empty()) throw UsageError("--json goes with --explain DECK (see plumex --help)");
  if (!o.explain.empty() && !o.files.empty())
    throw UsageError("--explain takes the deck as its argument and no other file name, not '" + o.files.front() +
                     "'");
  if (!o.explain.empty() && o.check) throw UsageError("--explain and --check cannot be used together");
}

}  // namespace

namespace {

// The streams of a run before any file is opened: the console (disconnected
// with --quiet, so its records are dropped) and, unless --batch, one reader of
// standard input for the typed answers and a deck read from the console, so
// each takes its lines in order. --batch never attaches the console's input.
Streams connect_console(Options& options, std::FILE* console_in, std::FILE* console_out) {
  Streams io;
  if (!options.quiet)
    io.console = Printer::to_file(console_out, Printer::Kind::Device, false, "the console (standard output)");
  io.batch = options.batch;
  if (!options.batch) io.answers = CardReader::console(console_in);
  for (std::string& a : options.files) io.args.push_back(std::move(a));
  return io;
}

struct RunFiles {
  std::string deck, report;
};

// The banner, the two prompts and answers (none with --batch), and the deck
// and report opened under the names they give.
RunFiles open_run_files(Streams& io, const Options& options, std::FILE* console_out, std::FILE* console_err) {
  put(io.console, kBanner);
  std::string in_name, out_name;
  if (!options.batch) {
    put(io.console, "(' '////12X,' ENTER NAME OF INPUT FILE: ',\\)");
    in_name = read_answer(io, console_err);
    put(io.console, "(' '//12X,' ENTER NAME OF OUTPUT FILE: ',\\)");
    out_name = read_answer(io, console_err);
  }
  RunFiles files;
  files.deck = file_name(io, 5, in_name);
  if (options.batch && names_device(files.deck))
    throw FileError("with --batch the input deck cannot be the device '" + printable(files.deck) +
                        "': the console is never read",
                    files.deck);
  io.deck = open_deck(io, files.deck);
  io.deck.set_free_form(options.free_form);
  files.report = file_name(io, 6, out_name);
  io.report = open_report(io, files.report, console_out);
  put(io.report, kBanner);
  return files;
}

// The run itself, watched by the observers the options ask for, or with
// --check the deck alone. True when the head solver stopped at its iteration
// limit (its final heads are printed).
bool run_or_check(State& st, Streams& io, const Options& options, results::Settings settings, const RunFiles& files,
                  DeckWarnings& warnings, std::FILE* console_err) {
  if (options.check) {
    check_deck(st, io, warnings);
    return false;
  }
  // A report on the console keeps the terminal to itself.
  if (names_device(files.report)) settings.progress = false;
  results::Observers observers(settings, {files.deck, "", files.report}, console_err);
  bool iteration_limit = false;
  try {
    run_simulation(st, io, {}, &observers, &warnings);
  } catch (const StopRun&) {
    iteration_limit = true;
  }
  observers.finish(st);
  return iteration_limit;
}

}  // namespace

int run_program(std::vector<std::string> args, std::FILE* console_in, std::FILE* console_out,
                std::FILE* console_err) {
  Options options;
  results::Settings results_settings;
  try {
    options = parse_options(args);
    if (!options.help && !options.version) {
      check_option_combinations(options);
      results_settings = results::read_settings(options, isatty(fileno(console_err)) == 1);
    }
  } catch (const UsageError& e) {
    say(console_err, printable(e.what()));
    return kExitBadInput;
  }
  if (options.help || options.version) {
    const std::string text = options.help ? help_text() : version_text();
    std::fputs(text.c_str(), console_out);
    return std::fflush(console_out) == 0 ? kExitOk : kExitBadInput;
  }
  if (!options.explain.empty()) return run_explain(options, console_in, console_out, console_err);

  // The run's threads: --threads N, or the machine's available cores. One
  // thread runs every routine on this one, the serial program itself.
  Workers workers(options.threads);
  Streams io = connect_console(options, console_in, console_out);
  io.workers = workers.threads() > 1 ? &workers : nullptr;
  State st;
  auto fail = [&](const std::string& message, int status) {
    io.console.abandon();
    say(console_err, message);
    io.report.abandon();
    io.punch.abandon();
    return status;
  };
  // Warnings go to the error stream as they are found, never to the report.
  DeckWarnings warnings;
  warnings.strict = options.strict;
  warnings.tell = [console_err](const std::string& w) { say(console_err, "warning: " + w); };
  bool iteration_limit = false;
  try {
    const RunFiles files = open_run_files(io, options, console_out, console_err);
    iteration_limit = run_or_check(st, io, options, results_settings, files, warnings, console_err);
    end_of_run(io);
    // Success is claimed only once every byte of every file is written.
    if (options.check)
      put(io.console, "(' ','Deck checked - no errors found.')");
    else
      put(io.console, "(' ','Stop - Program terminated.')");
    io.console.close();
  } catch (const InputError& e) {
    return fail("bad input: " + std::string(e.what()), kExitBadInput);
  } catch (const FileError& e) {
    return fail(e.what(), kExitBadInput);
  } catch (const results::ResultsError& e) {
    return fail(printable(e.what()), kExitBadInput);
  } catch (const ModelError& e) {
    return fail("model failure: " + model_failure_text(e, st), kExitModelFailure);
  } catch (const std::exception& e) {
    return fail("run stopped: " + printable(e.what()), kExitBadInput);
  }
  if (iteration_limit) {
    say(console_err, iteration_limit_text(st));
    return kExitIterationLimit;
  }
  return kExitOk;
}

}  // namespace plumex

#include "driver/driver.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <optional>

#include "concentration/concup.h"
#include "io/codec.h"
#include "deck/deckin.h"
#include "io/files.h"
#include "driver/exit_status.h"
#include "driver/options.h"
#include "explain/explain.h"
#include "flow/adipsv.h"
#include "io/errors.h"
#include "io/files.h"
#include "model/schedule.h"
#include "model/version.h"
#include "parallel/workers.h"
#include "particles/particles.h"
#include "report/reports.h"
#include "velocity/veldsp.h"

namespace plumex {

namespace {

// A signal asked the run to stop (Ctrl-C, a batch system's SIGTERM): it ends
// here, between steps or moves, as a failure, so its outputs are marked.
void stop_if_interrupted(const Run& run) {
  if (run.interrupt && *run.interrupt != 0) throw Interrupted(*run.interrupt);
}

// A loop bound or move count held at a cap of RunLimits (0: no cap).
int32_t capped(int32_t count, int32_t cap) { return cap > 0 && count > cap ? cap : count; }

// The step length: the table's TIM(N), or the time left to the period's
// nominal end when that is shorter; the elapsed time advances by it.
void fix_step_length(State& st, Run& run) {
  const double remain = st.PINTS - (st.TIME - run.TSTART);
  const double delt = st.TIM(st.N) < remain ? st.TIM(st.N) : remain;
  st.TIME = st.TIME + delt;
  if (remain == delt) run.ILAST = 1;
  st.TIM(st.N) = delt;
}

// The heads of the step, their print when due, and the velocity pass that
// fixes the moves of the step.
void solve_flow(State& st, Streams& io, Run& run) {
  ADIPSV(st, io, run.workers);
  if (head_print_due(st, run.ILAST)) HEADPR(st, io);
  VELDSP(st, io);
  st.NMOV = capped(st.NMOV, run.limits.moves);
}

// One flow time step of the current pumping period.
void run_time_step(State& st, Streams& io, Run& run) {
  st.IPRFLG = 0;
  fix_step_length(st, run);
  const bool solved = flow_is_solved(st);
  if (solved) solve_flow(st, io, run);
  run_particle_moves(st, io, run);
  if (records_observations_each_step(st)) record_observations(st, st.N, static_cast<float>(st.TIME));
  if (conc_print_due(st, run.ILAST)) CONCPR(st, io);
  if (run.observers) run.observers->step(st, solved);
}

// The start of pumping period KPER: after the first, the redefinition card
// read (the period just ended added to the nominal start first); the step
// loop's bound taken from NTIM now.
void begin_pumping_period(State& st, Streams& io, Run& run) {
  if (st.KPER > 1) {
    run.TSTART = run.TSTART + st.PINTS;  // the length of the period just ended
    DECKIN(st, io);
  }
  run.ILAST = 0;
  run.step_bound = capped(st.NTIM, run.limits.steps);
  // TIM must hold an entry for every step the loop can take.
  st.TIM.reserve_entries(run.step_bound);
  st.N = 1;
  run.period_open = st.N <= run.step_bound;
}

// The end of a pumping period: the observation-well table.
void end_pumping_period(State& st, Streams& io, Run& run) {
  st.IPRFLG = 1;
  CONCPR(st, io);
  run.period_open = false;
  ++st.KPER;
}

}  // namespace

void run_particle_moves(State& st, Streams& io, Run& run, const MoveRoutines& routines) {
  StepMoves moves = begin_particle_moves(st, io);
  const int32_t nmov = st.NMOV;
  for (int32_t imov = 1; imov <= nmov; ++imov) {
    st.IMOV = imov;
    PTRACK(st, io, moves, run.workers);
    routines.concentration_update(st, io, run.workers);
    // A full buffer of move records asks the concentration report for its table.
    if (records_observations_each_move(st)) {
      if (record_observations(st, st.IMOV, st.SUMTCH)) st.IPRFLG = 1;
      if (run.observers) run.observers->observation(st, st.IMOV);
    }
    stop_if_interrupted(run);
    // The last move's prints are the step's.
    if (imov == nmov) break;
    if (move_print_due(st)) st.IPRFLG = -1;
    if (st.IPRFLG != 0) routines.concentration_report(st, io);
  }
}

void start_run(State& st, Streams& io, Run& run) {
  st.KPER = 0;
  run.TSTART = 0.0;
  DECKIN(st, io);
  GENPT(st, io);
  if (run.observers) run.observers->start(st);
  run.period_bound = capped(st.NPMP, run.limits.periods);
  run.period_open = false;
  st.KPER = 1;
}

bool run_next_step(State& st, Streams& io, Run& run) {
  stop_if_interrupted(run);
  while (!run.period_open) {
    if (st.KPER > run.period_bound) return false;
    begin_pumping_period(st, io, run);
    if (!run.period_open) end_pumping_period(st, io, run);  // a period without steps
  }
  run_time_step(st, io, run);
  // The period ends when its nominal time has been reached (N stays at the
  // step that reached it) or when its steps run out (N one past the bound).
  if (!(run.TSTART + st.PINTS > st.TIME) || ++st.N > run.step_bound) end_pumping_period(st, io, run);
  return true;
}

void run_simulation(State& st, Streams& io, Run& run) {
  start_run(st, io, run);
  while (run_next_step(st, io, run)) {
  }
}

void run_simulation(State& st, Streams& io, const RunLimits& limits, results::Observers* observers) {
  Run run;
  run.limits = limits;
  run.observers = observers;
  run_simulation(st, io, run);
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
                                       : "'" + printable(a) + "'";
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

// The banner of the console and of the report's first page.
std::string banner() {
  return std::string("('1',19X,'VORNHALT'/' ',27X,'BRELLSTON'/30X,'PLUMEX VERSION ") + kVersion + "')";
}

// The report and the punch file end with their last line; a byte that cannot
// be written now fails the run like any other write.
void end_of_run(Streams& io) {
  io.report.close();
  io.punch.close();
}

// The whole deck as a run would read it, stopping before the head solver:
// the first deck with its echo and checks, the initial particles, and the
// cards of every later pumping period.
void check_deck(State& st, Streams& io) {
  st.KPER = 0;
  DECKIN(st, io);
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

std::string interrupted_text(const Interrupted& e, const State& st) {
  std::string text = std::string("interrupted by ") + (e.signal == SIGTERM ? "SIGTERM" : e.signal == SIGINT ? "SIGINT" : "signal " + std::to_string(e.signal));
  if (st.KPER > 0) text += " in flow time step N = " + std::to_string(st.N) + " of pumping period KPER = " + std::to_string(st.KPER);
  return text + "; the report written so far is kept";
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

// The end of a command that writes to standard output (--help, --version,
// --explain): what is still buffered is written, and a failure (a closed
// pipe, a full disk) is said in one line on the error stream.
int finish_standard_output(std::FILE* console_out, std::FILE* console_err, const std::string& what) {
  errno = 0;
  if (std::fflush(console_out) == 0 && !std::ferror(console_out)) return kExitOk;
  const int error_number = errno;
  say(console_err, "cannot write " + what + " to standard output" +
                       (error_number != 0 ? ": " + std::string(std::strerror(error_number)) : std::string()));
  return kExitBadInput;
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
  return finish_standard_output(console_out, console_err, "the explanation of the deck");
}

// What the options ask of the outputs for other tools, as plain values: the
// results file and CSV folder, the grid's placement, and the progress line
// (drawn only when standard error is a terminal, and never with --quiet).
results::Settings results_settings_of(const Options& o, bool progress_terminal) {
  results::Settings s;
  s.results = o.results;
  s.csv = o.csv;
  s.origin_x = o.origin_x;
  s.origin_y = o.origin_y;
  s.epsg = o.epsg;
  s.flows = o.results_flows;
  if (!o.start_date.empty()) {
    s.dated = true;
    s.time_origin = *results::read_civil_time(o.start_date);
  }
  s.progress = progress_terminal && !o.quiet;
  return results::read_settings(s);
}

// Options that make no sense together are refused before anything is opened.
void check_option_combinations(const Options& o) {
  if (o.json && o.explain.empty() && !o.cards)
    throw UsageError("--json goes with --explain DECK (see plumex --help)");
  if (o.cards && (!o.explain.empty() || o.check || !o.files.empty()))
    throw UsageError("--cards prints the card table and reads no deck: it takes no file name, --explain or --check");
  if (!o.explain.empty() && !o.files.empty())
    throw UsageError("--explain takes the deck as its argument and no other file name, not '" + o.files.front() +
                     "'");
  if (!o.explain.empty() && o.check) throw UsageError("--explain and --check cannot be used together");
  if (o.results.empty() && o.origin_given)
    throw UsageError("--origin places the grid in the results file: it goes with --results FILE.nc");
  if (o.results.empty() && o.epsg != 0)
    throw UsageError("--crs names the coordinates of the results file: it goes with --results FILE.nc");
  if (o.files.size() > 3)
    throw UsageError("too many file names: the deck, the report and the punch file at most, not also '" +
                     o.files[3] + "'");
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

// The outputs for other tools, made before the report is opened: every name
// is checked against the deck, the report, a punch file named on the command
// line and each other first, and the files are created under temporary names,
// so a refusal leaves every file as it was.
void make_observers(Streams& io, results::Settings settings, const RunFiles& files,
                    std::optional<results::Observers>& observers, std::FILE* console_err) {
  const NamedFiles outputs = results::Observers::output_names(settings);
  NamedFiles units = {{"the report file", files.report}};
  if (!io.args.empty()) units.emplace_back("the velocity punch file", io.args.front());
  refuse_clashing_outputs(files.deck, units, outputs);
  io.other_outputs = outputs;
  if (results::Observers::want_deck_digest(settings)) io.deck.keep_digest();
  // A report on the console keeps the terminal to itself.
  if (names_device(files.report)) settings.progress = false;
  observers.emplace(settings, results::RunInfo{files.deck, files.report}, console_err);
}

// The banner, the two prompts and answers (none with --batch), the deck
// opened, the outputs for other tools made (not with --check), and the report
// opened under the names they give.
RunFiles open_run_files(Streams& io, const Options& options, const results::Settings& settings,
                        std::optional<results::Observers>& observers, std::FILE* console_out,
                        std::FILE* console_err) {
  put(io.console, banner());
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
  if (!options.check) make_observers(io, settings, files, observers, console_err);
  io.report = open_report(io, files.report, console_out);
  put(io.report, banner());
  return files;
}

// The run itself, watched by the observers, or with --check the deck alone.
// True when the head solver stopped at its iteration limit (its final heads
// are printed).
bool run_or_check(State& st, Streams& io, Run& run, const Options& options) {
  if (options.check) {
    check_deck(st, io);
    return false;
  }
  try {
    run_simulation(st, io, run);
  } catch (const StopRun&) {
    return true;
  }
  return false;
}

}  // namespace

int run_program(std::vector<std::string> args, std::FILE* console_in, std::FILE* console_out,
                std::FILE* console_err, const volatile std::sig_atomic_t* interrupt) {
  Options options;
  results::Settings results_settings;
  try {
    options = parse_options(args);
    if (!options.help && !options.version) {
      check_option_combinations(options);
      results_settings = results_settings_of(options, isatty(fileno(console_err)) == 1);
    }
  } catch (const UsageError& e) {
    say(console_err, printable(e.what()));
    return kExitBadInput;
  }
  if (options.help || options.version) {
    const std::string text = options.help ? help_text() : version_text();
    std::fputs(text.c_str(), console_out);
    return finish_standard_output(console_out, console_err, options.help ? "the help" : "the version");
  }
  if (!options.explain.empty()) return run_explain(options, console_in, console_out, console_err);
  if (options.cards) {
    write_card_table(options.json ? ExplainForm::Json : ExplainForm::Text, console_out);
    return finish_standard_output(console_out, console_err, "the card table");
  }

  // The run's threads: --threads N, or the machine's available cores. One
  // thread runs every routine on this one, the serial program itself.
  Workers workers(options.threads);
  if (workers.threads() < workers.requested())
    say(console_err, "warning: the system started only " + std::to_string(workers.threads()) + " of the " +
                         std::to_string(workers.requested()) + " threads asked for; the run goes on with them");
  Workers* threads = workers.threads() > 1 ? &workers : nullptr;
  Streams io = connect_console(options, console_in, console_out);
  State st;
  std::optional<results::Observers> observers;
  Run run;
  run.workers = threads;
  run.interrupt = interrupt;
  auto fail = [&](const std::string& message, int status) {
    io.console.abandon();
    say(console_err, message);
    io.report.abandon();
    io.punch.abandon();
    if (observers) observers->abandon({status, "incomplete: " + message, ""});
    return status;
  };
  bool iteration_limit = false;
  try {
    open_run_files(io, options, results_settings, observers, console_out, console_err);
    if (observers) run.observers = &*observers;
    iteration_limit = run_or_check(st, io, run, options);
    end_of_run(io);
    // The outputs for other tools are put in place once the report and the
    // punch file are whole.
    if (observers)
      observers->finish(st, {iteration_limit ? kExitIterationLimit : kExitOk,
                             iteration_limit ? "incomplete: " + iteration_limit_text(st) : "complete",
                             io.deck.finish_digest()});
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
  } catch (const Interrupted& e) {
    return fail(interrupted_text(e, st), kExitInterruptedBase + e.signal);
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

// The program: the command line, the console dialogue, the files of a run,
// the run itself (driver/run.cpp) and how it ends: the closing message, or
// one message on the error stream and the exit status of the failure.

#include "driver/driver.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <optional>

#include "deck/deckin.h"
#include "driver/exit_status.h"
#include "driver/options.h"
#include "explain/explain.h"
#include "io/codec.h"
#include "io/errors.h"
#include "io/files.h"
#include "model/version.h"
#include "parallel/workers.h"
#include "particles/particles.h"
#include "report/reports.h"
#include "results/calendar.h"

namespace plumex {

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
// --explain, --cards): what is still buffered is written, and a failure (a
// closed pipe, a full disk) is said in one line on the error stream, with the
// system's reason when the failed write left one (errno is cleared before
// the command writes).
int finish_standard_output(std::FILE* console_out, std::FILE* console_err, const std::string& what) {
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
    errno = 0;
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
    check_deck(st, io, *run.warnings);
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

std::string banner() {
  return std::string("('1',19X,'VORNHALT'/' ',27X,'BRELLSTON'/30X,'PLUMEX VERSION ") + kVersion + "')";
}

results::Settings results_settings_of(const Options& o, bool progress_terminal,
                                      std::shared_ptr<std::string> results_image) {
  results::Settings s;
  s.results_image = std::move(results_image);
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

RunFailure run_failure(std::exception_ptr error, const State& st) {
  try {
    std::rethrow_exception(error);
  } catch (const InputError& e) {
    return {kExitBadInput, "bad input: " + std::string(e.what())};
  } catch (const FileError& e) {
    return {kExitBadInput, e.what()};
  } catch (const results::ResultsError& e) {
    return {kExitBadInput, printable(e.what())};
  } catch (const ModelError& e) {
    return {kExitModelFailure, "model failure: " + model_failure_text(e, st)};
  } catch (const Interrupted& e) {
    return {kExitInterruptedBase + e.signal, interrupted_text(e, st)};
  } catch (const StopRun&) {
    return {kExitIterationLimit, iteration_limit_text(st)};
  } catch (const std::exception& e) {
    return {kExitBadInput, "run stopped: " + printable(e.what())};
  }
}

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
    errno = 0;
    std::fputs(text.c_str(), console_out);
    return finish_standard_output(console_out, console_err, options.help ? "the help" : "the version");
  }
  if (!options.explain.empty()) return run_explain(options, console_in, console_out, console_err);
  if (options.cards) {
    errno = 0;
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
  // The balance warning ends a run that took steps however it ends; a
  // failure's own message still comes last.
  auto warn_of_balance = [&] {
    const std::string text = balance_warning(run.worst_balance);
    if (!text.empty()) say(console_err, "warning: " + text);
  };
  auto fail = [&](const std::string& message, int status) {
    io.console.abandon();
    warn_of_balance();
    say(console_err, message);
    io.report.abandon();
    io.punch.abandon();
    if (observers) observers->abandon({status, "incomplete: " + message, "", run.worst_balance});
    return status;
  };
  // Warnings go to the error stream as they are found, never to the report.
  DeckWarnings warnings;
  warnings.strict = options.strict;
  warnings.tell = [console_err](const std::string& w) { say(console_err, "warning: " + w); };
  run.warnings = &warnings;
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
                             io.deck.finish_digest(), run.worst_balance});
    // Success is claimed only once every byte of every file is written.
    if (options.check)
      put(io.console, "(' ','Deck checked - no errors found.')");
    else
      put(io.console, "(' ','Stop - Program terminated.')");
    io.console.close();
  } catch (...) {
    const RunFailure failure = run_failure(std::current_exception(), st);
    return fail(failure.message, failure.status);
  }
  warn_of_balance();
  if (iteration_limit) {
    say(console_err, iteration_limit_text(st));
    return kExitIterationLimit;
  }
  return kExitOk;
}

}  // namespace plumex

#pragma once
// The program entry and the simulation loops.

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/run.h"
#include "io/streams.h"
#include "model/state.h"
#include "results/observer.h"

namespace plumex {

// Start-up: the first deck read with its echo, the initial particles, the
// observers' first look at the state; the run then stands before the first
// step of pumping period KPER = 1.
void start_run(State& st, Streams& io, Run& run);

// The next flow time step: a pumping period is begun first when none is open
// (its redefinition card read after the first period), and the period is
// ended after the step when its time or its steps have run out (the
// observation-well table). False, and nothing done, when every period has
// ended: the run is over.
bool run_next_step(State& st, Streams& io, Run& run);

// The particle moves of the current flow time step, and after each move
// what follows it: the concentration update, the observation record when the
// flow is not transient, the observers, and the print when one is due.
void run_particle_moves(State& st, Streams& io, Run& run, const MoveRoutines& routines = {});

// The whole run: start-up and every step of every pumping period.
void run_simulation(State& st, Streams& io, Run& run);
// The same with the given caps, observers and deck warnings, on the caller's
// thread alone.
void run_simulation(State& st, Streams& io, const RunLimits& limits = {}, results::Observers* observers = nullptr,
                    DeckWarnings* warnings = nullptr);

// The warning the end of a run gives when its chemical balance error passed
// 5 % in some flow time step: the worst step, its period, time and error, and
// where the advice on particle density and grid size stands. Empty when the
// error never passed 5 % or no step had solute to measure.
std::string balance_warning(const WorstBalanceError& worst);

// The banner of the console and of the report's first page, as a layout.
std::string banner();

// What the options ask of the outputs for other tools, as plain values: the
// results file and CSV folder, the grid's placement, and the progress line
// (drawn only when standard error is a terminal, and never with --quiet).
// With `results_image` the results file is made in memory and its bytes put
// there at the end of the run.
results::Settings results_settings_of(const Options& o, bool progress_terminal,
                                      std::shared_ptr<std::string> results_image = nullptr);

// How a run that failed ends: the exit status and the message the program
// prints for it (without the program's name in front), for every error a run
// can raise, the head solver's iteration-limit stop included.
struct RunFailure {
  int status = 0;
  std::string message;
};
RunFailure run_failure(std::exception_ptr error, const State& st);

// The whole program: banner and file dialogue on the console, the run, and
// the closing message. Returns the exit status.
// `interrupt`, when given, is set to a signal's number by the program's
// signal handler: the run then stops between steps or moves.
int run_program(std::vector<std::string> args, std::FILE* console_in, std::FILE* console_out,
                std::FILE* console_err, const volatile std::sig_atomic_t* interrupt = nullptr);

}  // namespace plumex

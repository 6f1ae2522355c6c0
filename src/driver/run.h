#pragma once
// One run of the model beside its state and its streams: the driver's own
// variables through the pumping-period and flow-time-step loops, the run's
// threads, and the observers that watch it.

#include <csignal>
#include <cstdint>

#include "concentration/concup.h"
#include "deck/deckin.h"
#include "io/streams.h"
#include "model/state.h"
#include "report/balances.h"
#include "report/reports.h"
#include "results/observer.h"

namespace plumex {

class Workers;

// Caps on the work of one run, for the fuzzing harness only: a deck can ask
// for millions of steps and moves, which says nothing about robustness.
struct RunLimits {
  int32_t periods = 0;  // 0: no cap
  int32_t steps = 0;
  int32_t moves = 0;
};

struct Run {
  RunLimits limits;
  Workers* workers = nullptr;               // the run's threads; none: every routine runs on the caller alone
  results::Observers* observers = nullptr;  // outputs for other tools; none when none was asked for
  double TSTART = 0.0;       // nominal start of the current pumping period (s)
  int32_t ILAST = 0;         // 1 when the current step ends exactly at the period's end
  int32_t period_bound = 0;  // NPMP after the first deck has been read
  int32_t step_bound = 0;    // NTIM when the period's step loop started
  bool period_open = false;  // a pumping period has begun and its steps have not run out
  DeckWarnings* warnings = nullptr;  // told of the first deck's warnings; none: not told
  // Set to a signal's number by the program's signal handler (none: never).
  const volatile std::sig_atomic_t* interrupt = nullptr;
  // A well rate, recharge or leakance was changed from outside (the library)
  // while no period was open: the next period is taken as redefined.
  bool sources_changed = false;
  // The largest chemical balance error of the steps run so far: the run's
  // end warns of it past 5 %, and the results file records it.
  WorstBalanceError worst_balance;
  // What the concentration updates of the current flow step share, formed
  // anew at the first move of every step; its storage is kept from step to step.
  ConcentrationStep concentration_step;
};

// The routines the particle moves of a step call after each move: the
// model's own, or recorders a test puts in their place.
struct MoveRoutines {
  void (*concentration_update)(State&, Streams&, Workers*, ConcentrationStep&) = CONCUP;
  void (*concentration_report)(State&, Streams&) = CONCPR;
};

}  // namespace plumex

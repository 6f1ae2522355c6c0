#pragma once
// The program entry and the simulation loops.

#include <string>
#include <vector>

#include "deck/deckin.h"
#include "io/streams.h"
#include "model/state.h"
#include "results/observer.h"

namespace plumex {

// Caps on the work of one run, for the fuzzing harness only: a deck can ask
// for millions of steps and moves, which says nothing about robustness.
struct RunLimits {
  int32_t periods = 0;  // 0: no cap
  int32_t steps = 0;
  int32_t moves = 0;
};

// The pumping-period and flow-time-step loops over an opened deck and report:
// first deck read, initial particles, every period and step, end of run. The
// observers (when given) see the state after start-up and after every step;
// the first deck's warnings go to `warnings` (when given).
void run_simulation(State& st, Streams& io, const RunLimits& limits = {}, results::Observers* observers = nullptr,
                    DeckWarnings* warnings = nullptr);

// The whole program: banner and file dialogue on the console, the run, and
// the closing message. Returns the exit status.
int run_program(std::vector<std::string> args, std::FILE* console_in, std::FILE* console_out,
                std::FILE* console_err);

}  // namespace plumex

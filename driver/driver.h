#pragma once
// The program entry and the simulation loops.

#include <string>
#include <vector>

#include "deck/streams.h"
#include "model/state.h"

namespace plumex {

// The pumping-period and flow-time-step loops over an opened deck and report:
// first deck read, initial particles, every period and step, end of run.
void run_simulation(State& st, Io& io);

// The whole program: banner and file dialogue on the console, the run, and
// the closing message. Returns the exit status.
int run_program(std::vector<std::string> args, std::FILE* console_in, std::FILE* console_out,
                std::FILE* console_err);

}  // namespace plumex

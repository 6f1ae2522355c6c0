#pragma once
// Exit statuses of the program, one meaning each, so a script can tell the
// ways a run ends apart without reading the report. --help lists them from
// the table below.

#include <array>

namespace plumex {

inline constexpr int kExitOk = 0;              // the run ended normally
inline constexpr int kExitBadInput = 1;        // bad input, a bad command line, or a file problem
inline constexpr int kExitIterationLimit = 2;  // the head solver stopped at its iteration limit
inline constexpr int kExitModelFailure = 3;    // the model's arithmetic failed (a diverging head, a value out of range)
inline constexpr int kExitInterruptedBase = 128;  // plus the signal's number: the run was interrupted

struct ExitStatus {
  int code;
  const char* meaning;
};

inline constexpr std::array<ExitStatus, 6> kExitStatuses = {{
    {kExitOk, "the run ended normally"},
    {kExitBadInput, "bad input, a bad command line or a file problem (the message names it)"},
    {kExitIterationLimit, "the head solver stopped at its iteration limit (the final heads are in the report)"},
    {kExitModelFailure, "the model's arithmetic failed (the message names the node or cell and the step)"},
    {kExitInterruptedBase + 2, "interrupted by SIGINT (Ctrl-C); the outputs for other tools are kept as incomplete"},
    {kExitInterruptedBase + 15, "stopped by SIGTERM; the outputs for other tools are kept as incomplete"},
}};

}  // namespace plumex

#pragma once
// Exit statuses of the program, one meaning each, so a script can tell the
// ways a run ends apart without reading the report.

namespace plumex {

inline constexpr int kExitOk = 0;              // the run ended normally
inline constexpr int kExitBadInput = 1;        // bad input, a bad command line, or a file problem
inline constexpr int kExitIterationLimit = 2;  // the head solver stopped at its iteration limit
inline constexpr int kExitModelFailure = 3;    // the model's arithmetic failed (a diverging head, a value out of range)

}  // namespace plumex

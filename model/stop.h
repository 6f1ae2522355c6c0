#pragma once
// The head solver's iteration-limit stop ends the run from deep inside a
// routine; it unwinds to the driver, which closes the files, shows "Stop -
// Program terminated." as at the normal end, says on the error stream that
// the iteration limit was reached and ends with its own exit status.

#include <exception>

namespace plumex {

struct StopRun : std::exception {
  const char* what() const noexcept override { return "Stop - Program terminated."; }
};

}  // namespace plumex

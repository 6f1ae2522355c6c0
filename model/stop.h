#pragma once
// The head solver's iteration-limit stop ends the run from deep inside a
// routine; it unwinds to the driver, which closes the files and stops with
// "Stop - Program terminated." and exit status 0, as at the normal end.

#include <exception>

namespace plumex {

struct StopRun : std::exception {
  const char* what() const noexcept override { return "Stop - Program terminated."; }
};

}  // namespace plumex

// plumex: two-dimensional ground-water flow and solute transport.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"

int main(int argc, char** argv) {
  // A reader of the console or the report that goes away (a closed pipe) is
  // a write error the run reports, not a signal that kills it unannounced.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return plumex::run_program(std::move(args), stdin, stdout, stderr);
}

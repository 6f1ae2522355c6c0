// plumex: two-dimensional ground-water flow and solute transport.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return plumex::run_program(std::move(args), stdin, stdout, stderr);
}

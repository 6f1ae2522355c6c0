// plumex: two-dimensional ground-water flow and solute transport.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace {

// A program started with standard input, output or error closed would open
// its deck or report on that descriptor and then print the console or its
// messages into the report. Each closed one is held by a descriptor that
// cannot be read or written, so those writes fail as on a closed stream and
// the files of the run get descriptors of their own.
void hold_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", O_PATH);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  hold_closed_standard_streams();
  // A reader of the console or the report that goes away (a closed pipe) is
  // a write error the run reports, not a signal that kills it unannounced.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return plumex::run_program(std::move(args), stdin, stdout, stderr);
}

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

// The signal that asked the run to stop, read by the run between steps and
// moves. A second one ends the program at once.
static volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop_signal(int signal) { stop_signal = signal; }

static void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int main(int argc, char** argv) {
  hold_closed_standard_streams();
  catch_stop_signals();
  // A reader of the console or the report that goes away (a closed pipe) is
  // a write error the run reports, not a signal that kills it unannounced.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return plumex::run_program(std::move(args), stdin, stdout, stderr, &stop_signal);
}

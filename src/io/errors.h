#pragma once
// The errors of a run, each carrying where it happened: bad input (deck line,
// columns, card, field), a file that cannot be used, a failure of the model's
// own arithmetic, a command line that cannot be read, a results file that
// cannot be written, and the head solver's iteration-limit stop. Each is
// thrown where the problem is found and reported once, by the driver.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace plumex {

// Where bad input was found. A refusal names what it knows, each part by
// name: InputPlace().at_line(3).columns(51, 55).on_card("real parameter card")
// .in_field("CELDIS").with_found("0"); a part left out is not printed.
struct InputPlace {
  int32_t line = 0;       // deck line (1-based), 0 when not tied to a line
  int32_t col_first = 0;  // first and last column of the field, 0 when not tied to columns
  int32_t col_last = 0;
  std::string card;       // the card being read, e.g. "integer parameter card"
  std::string field;      // the field, e.g. "NTIM"
  std::string found;      // the text found in the field
  std::string descriptor; // how the field was read, e.g. "I4", "G10.2", "free-form"; empty when not a field

  InputPlace& at_line(int32_t l) { line = l; return *this; }
  InputPlace& columns(int32_t first, int32_t last) { col_first = first; col_last = last; return *this; }
  InputPlace& on_card(std::string c) { card = std::move(c); return *this; }
  InputPlace& in_field(std::string f) { field = std::move(f); return *this; }
  InputPlace& with_found(std::string t) { found = std::move(t); return *this; }
  InputPlace& read_as(std::string d) { descriptor = std::move(d); return *this; }
};

// Bad input: a field that cannot be converted, a count the model cannot take,
// or the deck ending before a card it needs. Carries where it happened. Thrown
// where the problem is found, reported once by the driver.
class InputError : public std::runtime_error, public InputPlace {
 public:
  InputError(std::string problem, InputPlace where);
  std::string problem;  // what is wrong, e.g. "letter in an integer field"
};

// A file that cannot be opened, read, written, flushed or closed, or a name
// that must not be used (a directory, a file that is already the deck or the
// report). The message names the file and the system's reason; the run stops
// at the first one.
class FileError : public std::runtime_error {
 public:
  FileError(const std::string& message, std::string file, std::string reason = "");
  std::string file;    // the name as given
  std::string reason;  // the system's reason (strerror), empty when the refusal is the program's own
};

// Text of the user's bytes made fit for a message: every byte that is not a
// printable character is shown escaped (\t, \x00, \x1b, a backslash as \\), so
// nothing cuts the message or reaches the terminal raw; beyond `bound` bytes
// the text is cut and "..." follows.
std::string printable(std::string_view text, std::size_t bound = std::string_view::npos);

// How long the found text of a message may be before it is cut.
inline constexpr std::size_t kLongestFoundText = 80;

// A failure of the model's own arithmetic (a head iteration that diverges, a
// velocity or concentration leaving the range of its width): not bad input,
// though bad input usually causes it. Carries where it happened.
class ModelError : public std::runtime_error {
 public:
  // `problem` says what failed and where (node IX = , IY = or subgrid cell);
  // step and move are the flow time step N and particle move IMOV (0 when the
  // failure is not inside one).
  explicit ModelError(std::string problem, int32_t step = 0, int32_t move = 0);
  std::string problem;
  int32_t step = 0;
  int32_t move = 0;
};

// The head solver's iteration-limit stop ends the run from deep inside a
// routine; it unwinds to the driver, which closes the files, shows "Stop -
// Program terminated." as at the normal end, says on the error stream that
// the iteration limit was reached and ends with its own exit status.
struct StopRun : std::exception {
  const char* what() const noexcept override { return "Stop - Program terminated."; }
};

// A signal (SIGINT, SIGTERM) asked the run to stop; it ends between steps or
// moves as a failure, with the signal's number.
struct Interrupted : std::exception {
  explicit Interrupted(int s) : signal(s) {}
  const char* what() const noexcept override { return "interrupted"; }
  int signal;
};

// A command line that cannot be read (an unknown option, a missing or bad
// argument). The message names the option.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace results {

// A results file or series that cannot be written. The message names the
// file and the failing operation; the driver ends the run with it.
struct ResultsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace results

}  // namespace plumex

#pragma once
// Record streams of a run: the card reader of the input deck (and of the
// console's typed answers), the printers of the report, the console and the
// punch file, and the error that bad input raises.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/errors.h"

namespace plumex {

// The longest line the card reader takes (1 MiB): a longer one is refused
// naming its line, so no input makes the reader's memory grow without bound.
inline constexpr std::size_t kLongestLine = 1u << 20;

// One field as the codec converted it, for a FieldRecorder.
struct RecordedField {
  enum class Kind { Int, Float, Double, Text };
  std::string name;             // the field's name, e.g. "NTIM", "value for IX = 3"
  int32_t first = 0, last = 0;  // its columns on the card (1-based)
  std::string_view descriptor;  // "I4", "G10.2", "A8" or "free-form"
  std::string_view text;        // its characters as found on the card
  int32_t implied = 0;          // implied decimals of a real field read without a point
  bool past_end = false;        // the card ends before the field's last column
  Kind kind = Kind::Int;
  int32_t int_value = 0;
  float float_value = 0.0f;
  double double_value = 0.0;
  std::string_view text_value;
};

// Watches a card reader: every record it hands to an input statement, and
// every field converted from it into the model's variables.
class FieldRecorder {
 public:
  virtual ~FieldRecorder() = default;
  // A record taken by a statement: its deck line and text, the card being
  // read (its name, the model array and row it fills, or none), and the
  // layout it is read with ("free-form" for a list-directed read).
  virtual void card(int32_t line, std::string_view text, const std::string& card, const std::string& array,
                    int32_t row, std::string_view layout) = 0;
  virtual void field(const RecordedField& f) = 0;
};

// Reads records (lines) from a file or from memory. A line ends at CR, LF or
// CR LF; a Ctrl-Z (code 26) ends the data. Several readers may share one
// source (the console's typed answers and a deck read from the console): they
// take its lines in order, each counting its own.
class CardReader {
 public:
  CardReader() = default;
  static CardReader from_text(std::string text);
  // Takes ownership of f (closed when the last reader of it goes). `path` is
  // the file's name for messages and for telling files apart.
  static CardReader from_file(std::FILE* f, std::string path = "");
  // The console's input: f is not closed; lines are named as console lines.
  static CardReader console(std::FILE* f);
  // A deck read from the same source as this reader, after what it has taken.
  CardReader deck_on_same_source() const;
  CardReader(CardReader&&) noexcept = default;
  CardReader& operator=(CardReader&&) noexcept = default;
  CardReader(const CardReader&) = delete;  // a second reader of a source is made on purpose only
  CardReader& operator=(const CardReader&) = delete;

  // The next record, or nothing at the end of the data. The view stays valid
  // until the next call. A read error throws FileError; a line longer than
  // kLongestLine throws InputError.
  std::optional<std::string_view> next_record();
  // Line number of the last record returned (0 before the first).
  int32_t line() const { return line_; }
  bool attached() const { return source_ != nullptr; }
  // The file's name when the reader reads a named file, else empty.
  const std::string& path() const;

  // Keeps the SHA-256 of every byte read from a file or text from now on
  // (before the first record); not for the console.
  void keep_digest();
  // The digest of the whole source: the rest of a file is read to its end
  // first, in passing, never held. Empty when no digest is kept or the file
  // cannot be read to its end.
  std::string finish_digest();

  // How the deck's numeric cards are written: in their fixed columns (the
  // default) or free form, values separated by blanks or commas (--free-form).
  // The title card is a line of text either way.
  void set_free_form(bool on) { free_form_ = on; }
  bool free_form() const { return free_form_; }

  // What is being read, for messages: the card's name and the names of its
  // data fields in order (a field beyond the list is named by its number).
  void set_card(std::string card, std::vector<std::string> fields = {});
  const std::string& card() const { return card_; }
  std::string field_name(int32_t index) const;  // index 0-based
  // The model array the card fills and its row IY (0: not a row), for a
  // recorder; set after set_card, which clears it.
  void set_array(std::string array, int32_t row = 0);
  const std::string& array() const { return array_; }
  int32_t array_row() const { return array_row_; }

  // A recorder sees every record and field read from now on (nullptr: none).
  void set_recorder(FieldRecorder* r) { recorder_ = r; }
  FieldRecorder* recorder() const { return recorder_; }

 private:
  struct Source;
  std::shared_ptr<Source> source_;
  bool deck_lines_ = true;  // messages speak of deck lines (else console lines)
  int32_t line_ = 0;
  bool free_form_ = false;
  std::string record_;
  std::string card_;
  std::vector<std::string> fields_;
  std::string array_;
  int32_t array_row_ = 0;
  FieldRecorder* recorder_ = nullptr;
};

// Writes records. On an ordinary file each record is written unchanged and
// ends with CR LF; on a device (the console, or a file named CON, PRN, ...)
// the carriage-control character in column 1 is acted on and removed.
// Every write, flush and close is checked: the first failure throws FileError
// naming the stream (`label`, e.g. "the report file 'r.out' (unit 6)") and the
// system's reason, and the printer writes nothing more.
class Printer {
 public:
  enum class Kind { File, Device };
  Printer() = default;  // not connected: records are dropped
  // Takes ownership of f when owns is true. `path` is the file's name when it
  // is a named file (for telling files apart), else empty.
  static Printer to_file(std::FILE* f, Kind kind, bool owns, std::string label = "the output file",
                         std::string path = "");
  // Keeps everything written in memory (see text()).
  static Printer to_memory(Kind kind = Kind::File);
  Printer(Printer&&) noexcept;
  Printer& operator=(Printer&&) noexcept;
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
  ~Printer();

  // Writes one record; leave_open keeps the line open (a layout ending in \).
  void record(std::string_view rec, bool leave_open = false);
  // The same for a whole record of n characters at text, with two bytes of
  // free room after them (the line end is placed there and written with it).
  void line(char* text, std::size_t n);
  // Ends an open line and closes the file (a stream it does not own is
  // flushed); throws FileError when the last bytes cannot be written.
  void close();
  void flush();
  // Ends the stream after a failure elsewhere: what was written is flushed as
  // far as it can be and the file closed, without raising.
  void abandon() noexcept;
  bool connected() const { return file_ != nullptr || memory_; }
  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const std::string& text() const { return text_; }  // memory printers
  // A real value that was not a finite number reached a field (it printed as
  // asterisks). Every one is a fault of the computation that produced it.
  void note_nonfinite();
  int32_t nonfinite_values() const { return nonfinite_; }

 private:
  static constexpr std::size_t kFileBuffer = 1u << 16;
  void emit(std::string_view bytes);
  [[noreturn]] void fail(const char* operation, int error_number);
  std::FILE* file_ = nullptr;
  bool owns_ = false;
  bool memory_ = false;
  Kind kind_ = Kind::File;
  bool line_open_ = false;
  int32_t nonfinite_ = 0;
  std::string label_;
  std::string path_;
  std::string text_;
};

// True when a file name names a device (CON, USER, PRN, COM1, LPT1, NUL, AUX,
// ERR, LINE), compared without case. Only the bare word does: a name with an
// extension (line.out, nul.txt) or a folder in front (nul.d/report.txt,
// ./con) is an ordinary file.
bool names_device(std::string_view name);

// The streams of one run: the deck, the report, the console and the punch
// file, with what the console dialogue takes a unit's name from when it is
// connected (the punch file on its first use). The run's threads and the
// observers of the run are not streams: they travel in the driver's run record.
struct Streams {
  CardReader deck;               // unit 5: the input deck
  Printer report;                // unit 6: the report
  Printer console;               // the console (a device)
  CardReader answers;            // what is typed at the console
  std::deque<std::string> args;  // command-line arguments not yet used for a file name
  Printer punch;                 // unit 7: the velocity punch file, connected on first use
  bool batch = false;            // the console is never read: a name not on the command line is an error
  // The outputs for other tools (what, name): the results file and the CSV
  // files, which the punch file, connected later, must not be.
  std::vector<std::pair<std::string, std::string>> other_outputs;
};

// The file name for a unit whose answer was blank: the next unused command-line
// argument, else the console dialogue "File name missing or blank - please
// enter file name" / "UNIT n? ". Throws InputError when the console input ends
// with no name given, and in batch use as soon as the command line has none.
std::string name_for_blank_answer(Streams& io, int unit);

// Unit 7, connected on its first use under the name of name_for_blank_answer.
// Throws FileError when the name is the deck's or the report's, or when the
// file cannot be created.
Printer& punch_unit(Streams& io);

}  // namespace plumex

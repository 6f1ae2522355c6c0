/*
 * Supplies the program's card-image input and its report, console and punch output. CardReader
 * hands out one record at a time from an open file or from text in memory, and keeps the card,
 * field and array names that go with it. Printer writes records to a file, a device or memory, and
 * on a device turns the first character into carriage movement. The punch file is opened on first
 * use, its name coming from the command line or else from the console dialogue, which itself reads
 * through a CardReader and writes through a Printer.
 */
#include "deck/streams.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "deck/codec.h"

namespace plumex {

namespace {

std::string describe(const std::string& problem, int32_t line, int32_t c1, int32_t c2, const std::string& card,
                     const std::string& field, const std::string& found, const std::string& descriptor) {
  std::string m = problem;
  if (line > 0) {
    m += " (deck line " + std::to_string(line);
    if (c1 > 0) m += (c2 > c1) ? ", columns " + std::to_string(c1) + "-" + std::to_string(c2) : ", column " + std::to_string(c1);
    m += ")";
  }
  if (!card.empty()) m += "; card: " + card;
  if (!field.empty()) m += "; field: " + field;
  if (!descriptor.empty()) m += "; read as " + descriptor;
  if (!found.empty()) m += "; found: '" + found + "'";
  return m;
}

constexpr char kCtrlZ = 26;

}  // namespace

// The base class is initialized before the members, so describe() reads the parameters while they
// are still whole; the moves empty them afterwards.
InputError::InputError(std::string problem_, int32_t line_, int32_t col_first_, int32_t col_last_, std::string card_,
                       std::string field_, std::string found_, std::string descriptor_)
    : std::runtime_error(describe(problem_, line_, col_first_, col_last_, card_, field_, found_, descriptor_)),
      problem(std::move(problem_)),
      line(line_),
      col_first(col_first_),
      col_last(col_last_),
      card(std::move(card_)),
      field(std::move(field_)),
      found(std::move(found_)),
      descriptor(std::move(descriptor_)) {}

// ---------------------------------------------------------------------------
// CardReader

CardReader CardReader::from_text(std::string text) {
  CardReader r;
  r.text_ = std::move(text);
  r.has_text_ = true;
  return r;
}

// The reader takes ownership of the file: its destructor, or a later move assignment onto it,
// closes it.
CardReader CardReader::from_file(std::FILE* f) {
  CardReader r;
  r.file_ = f;
  return r;
}

CardReader::CardReader(CardReader&& o) noexcept { *this = std::move(o); }

// The source gives up its file pointer, so only one reader closes it. Without the self check, a
// reader assigned to itself would go on holding a closed file.
CardReader& CardReader::operator=(CardReader&& o) noexcept {
  if (this != &o) {
    if (file_) std::fclose(file_);
    file_ = std::exchange(o.file_, nullptr);
    has_text_ = std::exchange(o.has_text_, false);
    text_ = std::move(o.text_);
    pos_ = o.pos_;
    ended_ = o.ended_;
    line_ = o.line_;
    record_ = std::move(o.record_);
    card_ = std::move(o.card_);
    fields_ = std::move(o.fields_);
    array_ = std::move(o.array_);
    array_row_ = o.array_row_;
    recorder_ = std::exchange(o.recorder_, nullptr);
  }
  return *this;
}

CardReader::~CardReader() {
  if (file_) std::fclose(file_);
}

// Accepts LF, CR LF or a lone CR as line end. "A\r\nB" gives "A", then "B", then nullopt, while a
// blank line gives an empty record. The view points into record_, so the next call overwrites it.
std::optional<std::string_view> CardReader::next_record() {
  if (ended_ || !attached()) return std::nullopt;
  record_.clear();
  bool any = false;  // something (a character or a line end) was read
  if (file_) {
    for (;;) {
      int c = std::getc(file_);
      // The end mark does not set any, so a Ctrl-Z right after a line end yields no record, while
      // one after "AB" still yields "AB". Whatever follows it is never read.
      if (c == EOF || c == kCtrlZ) {
        ended_ = true;
        break;
      }
      any = true;
      if (c == '\n') break;
      if (c == '\r') {
        int d = std::getc(file_);
        // After a lone CR this character already belongs to the next record, so it goes back to
        // the stream.
        if (d != '\n' && d != EOF) std::ungetc(d, file_);
        break;
      }
      record_.push_back(static_cast<char>(c));
    }
  } else {
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == kCtrlZ) {
        ended_ = true;
        break;
      }
      any = true;
      if (c == '\n') break;
      if (c == '\r') {
        if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
        break;
      }
      record_.push_back(c);
    }
    if (pos_ >= text_.size()) ended_ = true;
  }
  // A last line without a line end is still a record; nothing after the last
  // line end is not.
  if (!any && record_.empty()) return std::nullopt;
  ++line_;
  return std::string_view(record_);
}

// Clears the array name as well, so set_array has to come after set_card.
void CardReader::set_card(std::string card, std::vector<std::string> fields) {
  card_ = std::move(card);
  fields_ = std::move(fields);
  array_.clear();
  array_row_ = 0;
}

void CardReader::set_array(std::string array, int32_t row) {
  array_ = std::move(array);
  array_row_ = row;
}

// The index counts from 0 but the fallback name from 1: index 5 on a card with three named fields
// gives "field 6".
std::string CardReader::field_name(int32_t index) const {
  if (index >= 0 && index < static_cast<int32_t>(fields_.size())) return fields_[static_cast<std::size_t>(index)];
  return "field " + std::to_string(index + 1);
}

// ---------------------------------------------------------------------------
// Printer

Printer Printer::to_file(std::FILE* f, Kind kind, bool owns) {
  Printer p;
  p.file_ = f;
  p.kind_ = kind;
  p.owns_ = owns;
  return p;
}

Printer Printer::to_memory(Kind kind) {
  Printer p;
  p.memory_ = true;
  p.kind_ = kind;
  return p;
}

Printer::Printer(Printer&& o) noexcept { *this = std::move(o); }

// Closing first ends any open line of the old target. The open-line state travels with the target,
// so the new owner finishes that line.
Printer& Printer::operator=(Printer&& o) noexcept {
  if (this != &o) {
    close();
    file_ = std::exchange(o.file_, nullptr);
    owns_ = std::exchange(o.owns_, false);
    memory_ = std::exchange(o.memory_, false);
    kind_ = o.kind_;
    line_open_ = std::exchange(o.line_open_, false);
    nonfinite_ = std::exchange(o.nonfinite_, 0);
    text_ = std::move(o.text_);
  }
  return *this;
}

Printer::~Printer() { close(); }

void Printer::emit(std::string_view bytes) {
  if (memory_) text_.append(bytes);
  if (file_) std::fwrite(bytes.data(), 1, bytes.size(), file_);
}

// On a device a record left open is ended by the next one: '0' then sends two line ends, one to
// finish the open line and one for the blank line, and '+' returns to the start of the same line.
// With Kind::File the next record simply continues the open line, control character included.
void Printer::record(std::string_view rec, bool leave_open) {
  if (!connected()) return;
  if (kind_ == Kind::File) {
    // Written unchanged: the control character stays in column 1.
    emit(rec);
  } else {
    // A device acts on the control character of the record's first part.
    const char cc = rec.empty() ? ' ' : rec.front();
    std::string_view rest = rec.empty() ? rec : rec.substr(1);
    switch (cc) {
      case '1':
        emit("\r\n\f\b \r");
        break;
      case '0':
        emit(line_open_ ? "\r\n\r\n" : "\r\n");
        break;
      case '+':
        emit("\r");
        break;
      default:
        if (line_open_) emit("\r\n");
        break;
    }
    emit(rest);
  }
  if (leave_open) {
    line_open_ = true;
  } else {
    emit("\r\n");
    line_open_ = false;
  }
  // A prompt left open must be visible before the program waits for the answer.
  if (kind_ == Kind::Device) flush();
}

void Printer::note_nonfinite() {
  ++nonfinite_;
#ifdef PLUMEX_FUZZ
  __builtin_trap();  // a non-number reached the report: a finding
#endif
}

void Printer::flush() {
  if (file_) std::fflush(file_);
}

// A second call does no harm, since the file pointer is dropped. A file that is not owned, such as
// stdout, is only flushed. Text gathered in memory is kept.
void Printer::close() {
  if (!connected()) return;
  if (line_open_) {
    emit("\r\n");
    line_open_ = false;
  }
  if (file_) {
    if (owns_) {
      std::fclose(file_);
    } else {
      std::fflush(file_);
    }
  }
  file_ = nullptr;
  owns_ = false;
}

// Case, trailing blanks and everything from the first dot on are ignored, so "con .txt" counts as
// CON; a name with a directory in front does not match.
bool names_device(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::string_view kDevices[] = {"CON", "USER", "PRN", "COM1", "LPT1", "NUL", "AUX", "ERR", "LINE"};
  return std::find(std::begin(kDevices), std::end(kDevices), base) != std::end(kDevices);
}

// ---------------------------------------------------------------------------
// File names

namespace {
std::string trimmed(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}
}  // namespace

// Each call uses up at most one argument, even a blank one, so the remaining arguments keep their
// order. An argument is returned as given, a typed name trimmed.
std::string name_for_blank_answer(Io& io, int unit) {
  if (!io.args.empty()) {
    std::string name = io.args.front();
    io.args.pop_front();
    if (!trimmed(name).empty()) return name;
  }
  if (io.batch) {
    static const char* const kWhat[] = {"the input deck", "the report file", "the velocity punch file"};
    const std::string what = unit >= 5 && unit <= 7 ? kWhat[unit - 5] : "a file";
    throw InputError("no file name for " + what + " (unit " + std::to_string(unit) +
                         "): with --batch the names come from the command line only, in the order deck, report,"
                         " punch file",
                     0, 0, 0, "", "", "");
  }
  for (;;) {
    put(io.console, "(' ','File name missing or blank - please enter file name')");
    // I1 has room for one digit, which is enough for units 5 to 7.
    put(io.console, "(' ','UNIT ',I1,'? ',\\)", static_cast<int32_t>(unit));
    std::optional<std::string_view> typed = io.answers.next_record();
    if (!typed) {
      throw InputError("no file name given for unit " + std::to_string(unit) +
                           ": the console input ended and no command-line argument is left",
                       0, 0, 0, "console dialogue", "UNIT " + std::to_string(unit), "");
    }
    // The cut to 80 columns comes before the trimming, so leading blanks count: 78 blanks and
    // "deck1" leave "de".
    std::string name = trimmed(typed->substr(0, std::min<std::size_t>(typed->size(), 80)));
    if (!name.empty()) return name;
  }
}

// Opens the unit on the first call and returns the same printer afterwards, so a run that never
// punches is never asked for a name.
Printer& punch_unit(Io& io) {
  if (!io.punch.connected()) {
    std::string name = name_for_blank_answer(io, 7);
    // Punch records carry no control character, so even on a device they are
    // written as they are.
    if (names_device(name)) {
      std::string up = name;
      for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // The extension is still in the name here, hence the prefix test: "nul.txt" is discarded
      // too. Other device names go to stdout, which the printer must not close.
      if (up.rfind("NUL", 0) == 0) {
        io.punch = Printer::to_file(std::fopen("/dev/null", "wb"), Printer::Kind::File, true);
      } else {
        io.punch = Printer::to_file(stdout, Printer::Kind::File, false);
      }
    } else {
      // Binary mode keeps the printer's CR LF line ends as written; an existing file of that name
      // is emptied.
      std::FILE* f = std::fopen(name.c_str(), "wb");
      if (!f) {
        throw std::runtime_error("cannot create the velocity punch file '" + name + "' (unit 7): " +
                                 std::strerror(errno));
      }
      io.punch = Printer::to_file(f, Printer::Kind::File, true);
    }
  }
  return io.punch;
}

}  // namespace plumex

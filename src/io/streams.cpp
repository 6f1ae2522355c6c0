#include "io/streams.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "io/codec.h"
#include "io/digest.h"
#include "io/files.h"

namespace plumex {

namespace {

constexpr char kCtrlZ = 26;

}  // namespace

// ---------------------------------------------------------------------------
// CardReader

// Where the lines come from: a file or a text in memory, with the position
// reached. Shared by the readers of one source.
struct CardReader::Source {
  std::FILE* file = nullptr;
  bool owns = false;
  std::string text;
  std::size_t pos = 0;
  bool ended = false;
  std::string path;   // the file's name, empty for the console and memory
  std::string label;  // the source for messages: "the input deck 'd.dat'"
  bool console = false;
  bool digesting = false;
  Sha256 digest;      // of every byte taken from the file, when digesting
  int next_byte() {
    const int c = std::getc(file);
    if (pending_put_back) {
      pending_put_back = false;  // digested when it was first read
    } else if (digesting && c != EOF) {
      digest.update(static_cast<unsigned char>(c));
    }
    return c;
  }
  void put_back(int c) {
    std::ungetc(c, file);
    if (digesting) pending_put_back = true;
  }
  bool pending_put_back = false;  // a byte digested, then put back to be read again
  ~Source() {
    if (file && owns) std::fclose(file);
  }
};

CardReader CardReader::from_text(std::string text) {
  CardReader r;
  r.source_ = std::make_shared<Source>();
  r.source_->text = std::move(text);
  r.source_->label = "the input deck";
  return r;
}

CardReader CardReader::from_file(std::FILE* f, std::string path) {
  CardReader r;
  r.source_ = std::make_shared<Source>();
  r.source_->file = f;
  r.source_->owns = true;
  r.source_->label = path.empty() ? "the input deck (unit 5)" : "the input deck '" + printable(path) + "' (unit 5)";
  r.source_->path = std::move(path);
  return r;
}

CardReader CardReader::console(std::FILE* f) {
  CardReader r;
  r.source_ = std::make_shared<Source>();
  r.source_->file = f;
  r.source_->label = "the console input (standard input)";
  r.deck_lines_ = false;
  r.source_->console = true;
  return r;
}

void CardReader::keep_digest() {
  if (source_ && !source_->console) source_->digesting = true;
}

std::string CardReader::finish_digest() {
  if (!source_ || !source_->digesting) return {};
  Source& src = *source_;
  if (src.file) {
    // What the run did not read (lines after the last card, or after a
    // Ctrl-Z) belongs to the file's bytes too.
    for (int c = src.next_byte(); c != EOF; c = src.next_byte()) {
    }
    if (std::ferror(src.file)) return {};
  } else {
    Sha256 whole;
    whole.update(src.text);
    return whole.hex();
  }
  return src.digest.hex();
}

CardReader CardReader::deck_on_same_source() const {
  CardReader r;
  r.source_ = source_;
  return r;
}

const std::string& CardReader::path() const {
  static const std::string none;
  return source_ ? source_->path : none;
}

std::optional<std::string_view> CardReader::next_record() {
  if (!source_ || source_->ended) return std::nullopt;
  Source& src = *source_;
  record_.clear();
  const int32_t reached = line_ + 1;
  auto refuse_long_line = [&] {
    src.ended = true;
    if (deck_lines_) {
      throw InputError("a line longer than " + std::to_string(kLongestLine) + " characters cannot be a card",
                       InputPlace().at_line(reached).on_card(card_));
    }
    throw InputError("console input line " + std::to_string(reached) + " is longer than " +
                         std::to_string(kLongestLine) + " characters",
                     InputPlace().on_card("console dialogue"));
  };
  bool any = false;  // something (a character or a line end) was read
  if (src.file) {
    for (;;) {
      int c = src.next_byte();
      if (c == EOF && std::ferror(src.file)) {
        const int e = errno;
        src.ended = true;
        throw FileError("cannot read " + src.label + " at " + (deck_lines_ ? "deck" : "console") + " line " +
                            std::to_string(reached) + ": " + std::strerror(e),
                        src.path, std::strerror(e));
      }
      if (c == EOF || c == kCtrlZ) {
        src.ended = true;
        break;
      }
      any = true;
      if (c == '\n') break;
      if (c == '\r') {
        int d = src.next_byte();
        if (d != '\n' && d != EOF) src.put_back(d);
        break;
      }
      if (record_.size() == kLongestLine) refuse_long_line();
      record_.push_back(static_cast<char>(c));
    }
  } else {
    while (src.pos < src.text.size()) {
      char c = src.text[src.pos++];
      if (c == kCtrlZ) {
        src.ended = true;
        break;
      }
      any = true;
      if (c == '\n') break;
      if (c == '\r') {
        if (src.pos < src.text.size() && src.text[src.pos] == '\n') ++src.pos;
        break;
      }
      if (record_.size() == kLongestLine) refuse_long_line();
      record_.push_back(c);
    }
    if (src.pos >= src.text.size()) src.ended = true;
  }
  // A last line without a line end is still a record; nothing after the last
  // line end is not.
  if (!any && record_.empty()) return std::nullopt;
  ++line_;
  return std::string_view(record_);
}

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

std::string CardReader::field_name(int32_t index) const {
  if (index >= 0 && index < static_cast<int32_t>(fields_.size())) return fields_[static_cast<std::size_t>(index)];
  return "field " + std::to_string(index + 1);
}

// ---------------------------------------------------------------------------
// Printer

Printer Printer::to_file(std::FILE* f, Kind kind, bool owns, std::string label, std::string path) {
  Printer p;
  // A file of the run's own (the report, the punch file) takes its records
  // through a large buffer: a report of many maps is written in few calls.
  if (f != nullptr && owns && kind == Kind::File) std::setvbuf(f, nullptr, _IOFBF, kFileBuffer);
  p.file_ = f;
  p.kind_ = kind;
  p.owns_ = owns;
  p.label_ = std::move(label);
  p.path_ = std::move(path);
  return p;
}

Printer Printer::to_memory(Kind kind) {
  Printer p;
  p.memory_ = true;
  p.kind_ = kind;
  return p;
}

Printer::Printer(Printer&& o) noexcept { *this = std::move(o); }

Printer& Printer::operator=(Printer&& o) noexcept {
  if (this != &o) {
    abandon();
    file_ = std::exchange(o.file_, nullptr);
    owns_ = std::exchange(o.owns_, false);
    memory_ = std::exchange(o.memory_, false);
    kind_ = o.kind_;
    line_open_ = std::exchange(o.line_open_, false);
    nonfinite_ = std::exchange(o.nonfinite_, 0);
    label_ = std::move(o.label_);
    path_ = std::move(o.path_);
    text_ = std::move(o.text_);
  }
  return *this;
}

Printer::~Printer() { abandon(); }

// The first failure ends the stream: the file is let go (what reached it
// stays) and nothing more is written to it.
void Printer::fail(const char* operation, int error_number) {
  const std::string reason = std::strerror(error_number);
  if (file_ && owns_) std::fclose(file_);
  file_ = nullptr;
  owns_ = false;
  line_open_ = false;
  throw FileError(std::string("cannot ") + operation + " " + label_ + ": " + reason, path_, reason);
}

void Printer::emit(std::string_view bytes) {
  if (memory_) text_.append(bytes);
#ifdef __GLIBC__
  // A printer is used by one thread at a time: the stream's own lock is not needed.
  if (file_ && fwrite_unlocked(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail("write", errno);
#else
  if (file_ && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail("write", errno);
#endif
}

void Printer::line(char* text, std::size_t n) {
  if (kind_ != Kind::File || !connected()) {
    record({text, n});
    return;
  }
  std::memcpy(text + n, "\r\n", 2);
  emit({text, n + 2});
  line_open_ = false;
}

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
  if (kind_ == Kind::Device) flush();
}

void Printer::note_nonfinite() {
  ++nonfinite_;
#ifdef PLUMEX_FUZZ
  __builtin_trap();  // a non-number reached the report: a finding
#endif
}

void Printer::flush() {
  if (file_ && std::fflush(file_) != 0) fail("write", errno);
}

void Printer::close() {
  if (!connected()) return;
  if (line_open_) {
    emit("\r\n");
    line_open_ = false;
  }
  if (file_) {
    std::FILE* f = std::exchange(file_, nullptr);
    const bool owned = std::exchange(owns_, false);
    // A stream not owned (the console) is flushed; an owned file is closed.
    // Either way the last buffered bytes are written now and may fail.
    const int failed = owned ? std::fclose(f) : std::fflush(f);
    if (failed != 0) {
      const std::string reason = std::strerror(errno);
      throw FileError("cannot write " + label_ + ": " + reason, path_, reason);
    }
  }
  owns_ = false;
}

void Printer::abandon() noexcept {
  if (file_) {
    if (line_open_) std::fwrite("\r\n", 1, 2, file_);
    if (owns_) {
      std::fclose(file_);
    } else {
      std::fflush(file_);
    }
  }
  line_open_ = false;
  file_ = nullptr;
  owns_ = false;
}

bool names_device(std::string_view name) {
  // Only the bare word: a report a user named line.out or con.txt is a file
  // to keep, not the console or nothing.
  if (name.find('/') != std::string_view::npos || name.find('.') != std::string_view::npos) return false;
  std::string base(name);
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

std::string name_for_blank_answer(Streams& io, int unit) {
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
                     InputPlace());
  }
  for (;;) {
    put(io.console, "(' ','File name missing or blank - please enter file name')");
    put(io.console, "(' ','UNIT ',I1,'? ',\\)", static_cast<int32_t>(unit));
    std::optional<std::string_view> typed = io.answers.next_record();
    if (!typed) {
      throw InputError("no file name given for unit " + std::to_string(unit) +
                           ": the console input ended and no command-line argument is left",
                       InputPlace().on_card("console dialogue").in_field("UNIT " + std::to_string(unit)));
    }
    std::string name = trimmed(typed->substr(0, std::min<std::size_t>(typed->size(), 80)));
    if (!name.empty()) return name;
  }
}

Printer& punch_unit(Streams& io) {
  if (!io.punch.connected()) {
    const std::string name = name_for_blank_answer(io, 7);
    io.punch = open_punch(io, name);
  }
  return io.punch;
}

}  // namespace plumex

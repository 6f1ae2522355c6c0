/*
 * Explains an input deck by running the real deck reader over it with a recorder attached, so the
 * explanation follows what the reader itself takes from each column. The reader announces a card
 * and then its fields, and the recorder turns these into lines of text, or into one JSON object
 * per card. Text goes out as each call arrives, while a JSON object is held back until the next
 * card or the end of reading closes it. Records left after the last card are listed in the text
 * form only.
 */
#include "explain/explain.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deck/deckin.h"
#include "explain/json_text.h"
#include "model/state.h"

namespace plumex {

namespace {

// A real in the fewest digits that read back to the same value of its own
// width (4 or 8 bytes), always with a point or an exponent so that it reads
// as a real: 0.02, 2.0, -0.0, 1e-09.
template <class T>
std::string shortest_real(T v) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  // On a conversion error the string stays empty before the suffix test.
  std::string s(buf, ec == std::errc() ? end : buf);
  // The shortest form of a whole number has no point, so 2 becomes 2.0; the "n" in the set keeps
  // "inf" and "nan" from getting a suffix.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string value_text(const RecordedField& f) {
  switch (f.kind) {
    case RecordedField::Kind::Int:
      return std::to_string(f.int_value);
    case RecordedField::Kind::Float:
      return shortest_real(f.float_value);
    case RecordedField::Kind::Double:
      return shortest_real(f.double_value);
    case RecordedField::Kind::Text:
      break;
  }
  return std::string(f.text_value);
}

// ---------------------------------------------------------------------------
// Text

std::string field_notes(const RecordedField& f) {
  std::string notes;
  auto add = [&](const std::string& n) { notes += "  (" + n + ")"; };
  const std::size_t b = f.text.find_first_not_of(" \t");
  const bool blank = b == std::string_view::npos;
  if (f.kind != RecordedField::Kind::Text) {
    if (blank) {
      add("blank: reads as zero");
    } else {
      // Outer blanks and trailing commas are trimmed first, so "1 2 ," is tested as "1 2" and
      // noted, while " 12 " is not.
      const std::string_view core = f.text.substr(b, f.text.find_last_not_of(" \t,") - b + 1);
      if (core.find_first_of(" \t") != std::string_view::npos) add("blanks inside the field are ignored");
    }
    if (f.implied == 1) add("no decimal point: last digit is a decimal");
    if (f.implied > 1) add("no decimal point: last " + std::to_string(f.implied) + " digits are decimals");
    if (!f.text.empty() && f.text.back() == ',') add("a comma ends the field");
  }
  // Stands outside the numeric branch because a text field can be cut short too.
  if (f.past_end) add("the line ends before column " + std::to_string(f.last) + ": missing columns read as blanks");
  return notes;
}

// Relies on the order of calls: a field belongs to the card announced last, whose line, map and
// row are remembered here.
class Explainer final : public FieldRecorder {
 public:
  Explainer(ExplainForm form, std::FILE* out) : form_(form), out_(out) {}

  void card(int32_t line, std::string_view text, const std::string& card, const std::string& array, int32_t row,
            std::string_view layout) override {
    // Closes the previous JSON object before its state is overwritten; in text form nothing is
    // ever open, so this does nothing.
    finish_card();
    line_ = line;
    array_ = array;
    row_ = row;
    if (form_ == ExplainForm::Json) {
      pending_ = "{\"line\": " + std::to_string(line) + ", \"card\": " + json_string(card) +
                 ", \"layout\": " + json_string(layout) + ", \"map\": " +
                 (array.empty() ? std::string("null") : json_string(array)) +
                 ", \"row\": " + (row > 0 ? std::to_string(row) : std::string("null")) +
                 ", \"text\": " + json_string(text) + ", \"fields\": [";
      fields_ = 0;
      open_ = true;
      return;
    }
    std::string head = "line " + std::to_string(line) + ": " + card + " " + std::string(layout);
    if (!array.empty()) head += " -> " + array + (row > 0 ? " row IY = " + std::to_string(row) : "");
    write(head + "\n");
  }

  void field(const RecordedField& f) override {
    const std::string value = value_text(f);
    if (form_ == ExplainForm::Json) {
      // The count decides the comma: none before the first field, one before each later one.
      pending_ += fields_++ == 0 ? "" : ", ";
      pending_ += "{\"name\": " + json_string(f.name) + ", \"first\": " + std::to_string(f.first) +
                  ", \"last\": " + std::to_string(f.last) + ", \"descriptor\": " + json_string(f.descriptor) +
                  ", \"text\": " + json_string(f.text) + ", \"value\": " +
                  (f.kind == RecordedField::Kind::Text ? json_string(value) : value) + "}";
      return;
    }
    const std::string cols = f.first == f.last ? "col " + std::to_string(f.first)
                                               : "cols " + std::to_string(f.first) + "-" + std::to_string(f.last);
    const std::string shown = f.kind == RecordedField::Kind::Text ? "\"" + value + "\"" : value;
    write("line " + std::to_string(line_) + " " + cols + " " + std::string(f.descriptor) + " \"" +
          std::string(f.text) + "\" -> " + node_name(f.name) + " = " + shown + field_notes(f) + "\n");
  }

  // Ends the card being explained (the last one, or one cut short by bad input).
  void finish_card() {
    // Makes a second call harmless, so the closing brackets are written once per card.
    if (!open_) return;
    write(pending_ + "]}\n");
    pending_.clear();
    open_ = false;
  }

  void unread_line(int32_t line, std::string_view text) {
    if (form_ == ExplainForm::Text)
      write("line " + std::to_string(line) + ": not read (after the last card) \"" + std::string(text) + "\"\n");
  }

 private:
  void write(const std::string& s) { std::fwrite(s.data(), 1, s.size(), out_); }

  // A map row's field is named by its node: "value for IX = 7" of row 3 of
  // the thickness map reads THCK(IX = 7, IY = 3).
  std::string node_name(const std::string& name) const {
    static constexpr std::string_view kValue = "value for ";
    // Searching backwards from position 0 is a prefix test; names without the prefix, and fields
    // outside a map row, pass unchanged.
    if (array_.empty() || row_ <= 0 || name.rfind(kValue, 0) != 0) return name;
    return array_ + "(" + name.substr(kValue.size()) + ", IY = " + std::to_string(row_) + ")";
  }

  ExplainForm form_;
  std::FILE* out_;
  int32_t line_ = 0;
  std::string array_;
  int32_t row_ = 0;
  // The unfinished JSON object of the current card, without its closing brackets.
  std::string pending_;
  int32_t fields_ = 0;
  bool open_ = false;
};

// Ends the last card even when the reader stops on bad input.
struct CardCloser {
  Explainer& x;
  ~CardCloser() { x.finish_card(); }
};

}  // namespace

void explain_deck(CardReader deck, ExplainForm form, std::FILE* out) {
  Explainer x(form, out);
  Streams io;  // report, console and punch file stay disconnected: nothing but the explanation is written
  io.batch = true;
  io.deck = std::move(deck);
  io.deck.set_recorder(&x);
  State st;
  {
    // Its destructor also runs when DECKIN throws, so the JSON line of the failing card is still
    // completed.
    CardCloser closer{x};
    st.KPER = 0;
    DECKIN(st, io);
    const int32_t periods = st.NPMP;
    // The first read covers period 1, so NPMP = 3 gives two more reads, with KPER 2 and 3, as in a
    // run.
    for (st.KPER = 2; st.KPER <= periods; ++st.KPER) DECKIN(st, io);
  }
  // Detached so that reading the leftover records cannot reach the recorder.
  io.deck.set_recorder(nullptr);
  while (std::optional<std::string_view> rest = io.deck.next_record()) x.unread_line(io.deck.line(), *rest);
}

}  // namespace plumex

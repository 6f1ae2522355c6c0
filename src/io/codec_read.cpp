// Reading: the fields of a card converted by their descriptors (I, F, E, G,
// A, X, /), and free-form (list-directed) input.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "io/codec.h"
#include "io/codec_layout.h"

namespace plumex {

namespace {

using namespace codec_detail;

// Where a field sits, gathered before conversion so that a failure can be reported against it. The
// descriptor is only a view: it points into the cached layout, which is kept for the life of the
// process, or at kFreeForm.
struct FieldPlace {
  int32_t line;
  // For a layout field these span the descriptor's full width, so c2 can lie beyond the end of a
  // short record or beyond a comma that ended the field early.
  int32_t c1, c2;               // 1-based columns of the field
  std::string_view descriptor;  // "I4", "G10.2", ... or "free-form"
};

constexpr std::string_view kFreeForm = "free-form";

// The single exit for fields that cannot be converted. The callers pass the field as it was read,
// blanks included, so the message shows what stands on the card and not the stripped copy.
[[noreturn]] void bad_field(const CardReader& in, const FieldPlace& at, int32_t field_index, std::string problem,
                            std::string_view found) {
  throw InputError(std::move(problem), InputPlace()
                                           .at_line(at.line)
                                           .columns(at.c1, at.c2)
                                           .on_card(in.card())
                                           .in_field(in.field_name(field_index))
                                           .with_found(std::string(found))
                                           .read_as(std::string(at.descriptor)));
}

// Blanks and tabs are dropped wherever they stand, not just at the ends: "1 2" converts as 12 and
// "- 5" as -5.
std::string without_blanks(std::string_view f) {
  std::string s;
  s.reserve(f.size());
  for (char c : f)
    if (c != ' ' && c != '\t') s.push_back(c);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Integer field: optional sign and digits; all blank is zero.
int32_t to_int(const CardReader& in, const FieldPlace& at, int32_t idx, std::string_view field) {
  std::string s = without_blanks(field);
  if (s.empty()) return 0;
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    ++i;
  }
  // An all-blank field has already returned zero, so only a lone sign gets here.
  if (i == s.size()) bad_field(in, at, idx, "a sign without digits in an integer field", field);
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) {
      bad_field(in, at, idx,
                std::string("character '") + s[i] + "' not allowed in an integer field (digits and a sign only)",
                field);
    }
    v = v * 10 + (s[i] - '0');
    // Checked after every digit, so v never grows far enough to overflow a long long. The bound is
    // one above the largest int32_t because the sign is not applied yet and -2147483648 is valid;
    // the same digits without a minus are refused by the range test below.
    if (v > 2147483648LL) bad_field(in, at, idx, "integer outside the range of 32 bits", field);
  }
  if (neg) v = -v;
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min())
    bad_field(in, at, idx, "integer outside the range of 32 bits", field);
  return static_cast<int32_t>(v);
}

// Real field: sign, digits with an optional point, optional exponent (E or D
// and a signed integer, or a bare sign and an integer). Without a point the
// rightmost `implied` digits are the fraction. Returns the decimal text for
// the correctly rounded conversion.
std::string real_text(const CardReader& in, const FieldPlace& at, int32_t idx, std::string_view field, int implied) {
  std::string s = without_blanks(field);
  std::string mant;
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  bool point = false;
  // Counts the digits after the point. The point itself is not kept; its position is carried by
  // lowering the exponent at the end.
  long frac = 0;
  std::size_t ndig = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (is_digit(c)) {
      mant.push_back(c);
      ++ndig;
      if (point) ++frac;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      // Leaves i at the first character that cannot belong to the mantissa: an exponent letter, a
      // sign, a second point or a stray character. The exponent part below accepts the first two
      // and rejects the others.
      break;
    }
  }
  // A mantissa needs a digit, so "E5" is refused at its 'E' and "-." as holding only a sign or a
  // point.
  if (ndig == 0) {
    if (i == s.size()) bad_field(in, at, idx, "a real field holding only a sign or a point", field);
    bad_field(in, at, idx, std::string("character '") + s[i] + "' not allowed in a real field", field);
  }
  long exponent = 0;
  if (i < s.size()) {
    char c = s[i];
    bool letter = c == 'E' || c == 'e' || c == 'D' || c == 'd';
    if (!letter && c != '+' && c != '-')
      bad_field(in, at, idx, std::string("character '") + c + "' not allowed in a real field", field);
    // A bare sign is not consumed here, because the sign test below reads it: "1.5-3" means
    // 1.5e-3.
    if (letter) ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      eneg = s[i] == '-';
      ++i;
    }
    if (i >= s.size()) bad_field(in, at, idx, "malformed exponent: no exponent digits", field);
    for (; i < s.size(); ++i) {
      if (!is_digit(s[i])) bad_field(in, at, idx, "malformed exponent", field);
      // Stops growing once it reaches 100000, so a long run of exponent digits cannot overflow.
      // The remaining characters are still checked to be digits.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (eneg) exponent = -exponent;
  }
  // A written point overrides the implied decimals. With implied = 2, "12345" becomes "12345e-2",
  // which is 123.45, while "1.5E3" has frac = 1 and becomes "15e2".
  if (!point) frac = implied;
  // The text is built without a decimal point, so the conversion by strtof or strtod does not
  // depend on the locale's point character.
  std::string t;
  t.reserve(mant.size() + 16);
  if (neg) t.push_back('-');
  t.append(mant);
  t.push_back('e');
  t.append(std::to_string(exponent - frac));
  return t;
}

template <class T>
T to_real(const CardReader& in, const FieldPlace& at, int32_t idx, std::string_view field, int implied) {
  std::string s = without_blanks(field);
  // A blank field is zero. This must be settled before real_text, which treats a field without
  // digits as an error.
  if (s.empty()) return T(0);
  std::string t = real_text(in, at, idx, field, implied);
  errno = 0;
  T v;
  // A float is converted straight from the text; going through double would round twice and could
  // give a different last bit.
  if constexpr (std::is_same_v<T, float>) {
    v = std::strtof(t.c_str(), nullptr);
  } else {
    v = std::strtod(t.c_str(), nullptr);
  }
  // The text holds only a sign, digits and an exponent, so an infinity can only come from
  // overflow. A value too small for the type is not reported.
  if (std::isinf(v)) {
    bad_field(in, at, idx,
              std::is_same_v<T, float> ? "real outside the range of a 4-byte real" : "real outside the range of an 8-byte real",
              field);
  }
  return v;
}

using InCursor = ListCursor<InArg>;

// Stores a numeric field into the current target.
void store_number(const CardReader& in, const FieldPlace& at, const InCursor& cur, std::string_view field,
                  int implied, bool text_ok) {
  // The target's type, not the descriptor, chooses the conversion: an integer target under an F
  // descriptor is still read by to_int, and the implied decimals are then ignored.
  const InArg& a = cur.arg();
  const std::size_t e = cur.element();
  const int32_t idx = cur.index();
  switch (a.kind) {
    case InArg::Kind::Int:
      *static_cast<int32_t*>(a.p) = to_int(in, at, idx, field);
      return;
    case InArg::Kind::IntRow:
      static_cast<int32_t*>(a.p)[e] = to_int(in, at, idx, field);
      return;
    case InArg::Kind::Float:
      *static_cast<float*>(a.p) = to_real<float>(in, at, idx, field, implied);
      return;
    case InArg::Kind::FloatRow:
      static_cast<float*>(a.p)[e] = to_real<float>(in, at, idx, field, implied);
      return;
    case InArg::Kind::Double:
      *static_cast<double*>(a.p) = to_real<double>(in, at, idx, field, implied);
      return;
    case InArg::Kind::DoubleRow:
      static_cast<double*>(a.p)[e] = to_real<double>(in, at, idx, field, implied);
      return;
    case InArg::Kind::Text:
      // Text is accepted only under an A descriptor. Any other pairing reaches the logic_error
      // below, since it is a mistake in the program's statement and not in the deck.
      if (text_ok) {
        *static_cast<std::string*>(a.p) = std::string(field);
        return;
      }
      break;
  }
  throw std::logic_error("input item does not match its descriptor");
}

std::string_view next_record_or_fail(CardReader& in, std::string_view layout) {
  std::optional<std::string_view> r = in.next_record();
  if (!r) {
    throw InputError("the input deck ends before this card", InputPlace().at_line(in.line() + 1).on_card(in.card()));
  }
  // The recorder hears of the card before any of its fields, as the fields are stored only after
  // this returns.
  if (FieldRecorder* rec = in.recorder()) rec->card(in.line(), *r, in.card(), in.array(), in.array_row(), layout);
  return *r;
}

// Tells the reader's recorder, if any, what the field just stored holds.
void record_field(const CardReader& in, const InCursor& cur, int32_t first, int32_t last,
                  std::string_view descriptor, std::string_view text, int implied, bool past_end) {
  FieldRecorder* recorder = in.recorder();
  if (!recorder) return;
  RecordedField f;
  f.name = in.field_name(cur.index());
  f.first = first;
  f.last = last;
  f.descriptor = descriptor;
  f.text = text;
  f.past_end = past_end;
  // The value is read back from the target, so the call must come after store_number and before
  // the cursor advances; otherwise it would report an old value or another element.
  const InArg& a = cur.arg();
  const std::size_t e = cur.element();
  switch (a.kind) {
    case InArg::Kind::Int:
    case InArg::Kind::IntRow:
      f.kind = RecordedField::Kind::Int;
      f.int_value = static_cast<const int32_t*>(a.p)[a.kind == InArg::Kind::Int ? 0 : e];
      break;
    case InArg::Kind::Float:
    case InArg::Kind::FloatRow:
      f.kind = RecordedField::Kind::Float;
      f.float_value = static_cast<const float*>(a.p)[a.kind == InArg::Kind::Float ? 0 : e];
      break;
    case InArg::Kind::Double:
    case InArg::Kind::DoubleRow:
      f.kind = RecordedField::Kind::Double;
      f.double_value = static_cast<const double*>(a.p)[a.kind == InArg::Kind::Double ? 0 : e];
      break;
    case InArg::Kind::Text:
      f.kind = RecordedField::Kind::Text;
      f.text_value = *static_cast<const std::string*>(a.p);
      break;
  }
  // The implied decimals matter only to a real field holding digits but no point.
  if (f.kind == RecordedField::Kind::Float || f.kind == RecordedField::Kind::Double) {
    const bool digits = text.find_first_of("0123456789") != std::string_view::npos;
    if (digits && text.find('.') == std::string_view::npos) f.implied = implied;
  }
  recorder->field(f);
}

}  // namespace

// Walks the layout's items and the targets together. The targets decide when to stop: once they
// are filled, remaining items are not processed, so a trailing slash reads no further record.
void read_layout(CardReader& in, std::string_view text, std::span<const InArg> targets) {
  const Layout& L = layout_of(text);
  InCursor cur(targets);
  // Without this check a layout lacking data descriptors would fill no target and would run
  // through the deck record by record.
  if (!cur.done() && !L.has_data) bad_layout(text, "input items for a layout without data descriptors");
  // One record is taken even when there are no targets, so such a call passes over a card.
  std::string_view rec = next_record_or_fail(in, text);
  std::size_t pos = 0;
  std::size_t i = 0;
  while (!cur.done()) {
    if (i == L.items.size()) {
      rec = next_record_or_fail(in, text);  // reversion: the layout starts again on the next record
      pos = 0;
      i = 0;
      continue;
    }
    const Desc& d = L.items[i];
    if (is_data(d.kind)) {
      for (int k = 0; k < d.r && !cur.done(); ++k) {
        // An earlier field or nX may have moved pos past the end of a short record. Clamping keeps
        // substr within range; the field is then empty and a number reads as zero.
        std::size_t start = pos < rec.size() ? pos : rec.size();
        std::size_t avail = rec.size() - start;
        std::size_t w = static_cast<std::size_t>(d.w);
        if (d.kind == DescKind::A) {
          std::string_view f = rec.substr(start, std::min(w, avail));
          std::string t(f);
          // A text target gets the full width, padded with blanks on a short card, while the
          // recorder below is given only the characters present.
          if (t.size() < w) t.append(w - t.size(), ' ');
          FieldPlace at{in.line(), static_cast<int32_t>(pos + 1), static_cast<int32_t>(pos + w), d.text};
          store_number(in, at, cur, t, 0, true);
          record_field(in, cur, at.c1, at.c2, d.text, f, 0, pos + w > rec.size());
          pos += w;
        } else {
          std::string_view window = rec.substr(start, std::min(w, avail));
          // A comma ends a numeric field early. With I5 at the start of "12,345" the window is
          // "12,34", the field is "12" and pos becomes 3, so the next field starts at the '3'. A
          // comma in the first column gives an empty field, stored as zero.
          std::size_t comma = window.find(',');
          std::string_view f = comma == std::string_view::npos ? window : window.substr(0, comma);
          FieldPlace at{in.line(), static_cast<int32_t>(pos + 1), static_cast<int32_t>(pos + w), d.text};
          store_number(in, at, cur, f, d.kind == DescKind::I ? 0 : d.d, false);
          if (comma == std::string_view::npos) {
            record_field(in, cur, at.c1, at.c2, d.text, f, d.d, pos + w > rec.size());
          } else {  // the field ends at its comma, the comma included
            record_field(in, cur, at.c1, static_cast<int32_t>(start + comma + 1), d.text,
                         window.substr(0, comma + 1), d.d, false);
          }
          pos = comma == std::string_view::npos ? pos + w : start + comma + 1;
        }
        cur.advance();
      }
    } else if (d.kind == DescKind::X) {
      pos += static_cast<std::size_t>(d.n);
    } else if (d.kind == DescKind::Slash) {
      rec = next_record_or_fail(in, text);
      pos = 0;
    }
    // Scale factors, literals and backslash marks match none of the branches above, so on input
    // they are stepped over without moving pos.
    ++i;
  }
}

// Gives the nominal columns without reading a card, so neither commas nor reversion are reflected.
// Cards count from 0 and columns from 1: (I4,2X,F6.2) gives columns 1 to 4 and 7 to 12 of card 0.
std::vector<LayoutField> layout_fields(std::string_view text) {
  const Layout& L = layout_of(text);
  std::vector<LayoutField> fields;
  int32_t card = 0, pos = 0;
  for (const Desc& d : L.items) {
    if (is_data(d.kind)) {
      for (int k = 0; k < d.r; ++k) {
        fields.push_back({card, pos + 1, pos + d.w, d.text});
        pos += d.w;
      }
    } else if (d.kind == DescKind::X) {
      pos += d.n;
    } else if (d.kind == DescKind::Slash) {
      ++card;
      pos = 0;
    }
  }
  return fields;
}

void read_free(CardReader& in, std::span<const InArg> targets) {
  InCursor cur(targets);
  std::string_view rec = next_record_or_fail(in, kFreeForm);
  std::size_t pos = 0;
  // Tells a comma that closes a value from one that stands for an empty value. In "1,,3" the first
  // comma follows a value and only sets the flag; the second finds it set and skips a target, so 3
  // goes to the third. Blanks and line ends leave the flag alone.
  bool after_comma = true;  // at the start, or the last separator was a comma with no value since
  auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; };
  while (!cur.done()) {
    if (pos >= rec.size()) {
      rec = next_record_or_fail(in, kFreeForm);  // the end of a line is a separator
      pos = 0;
      continue;
    }
    char c = rec[pos];
    if (c == ' ' || c == '\t') {
      ++pos;
      continue;
    }
    if (c == ',') {
      if (after_comma) cur.advance();  // an empty value leaves its variable unchanged
      after_comma = true;
      ++pos;
      continue;
    }
    // A slash also ends a token, so in "5/" the 5 is stored first and the slash is met on the next
    // pass.
    if (c == '/') return;  // the variables not reached keep their values
    std::size_t start = pos;
    while (pos < rec.size() && !is_sep(rec[pos])) ++pos;
    std::string_view tok = rec.substr(start, pos - start);
    FieldPlace at{in.line(), static_cast<int32_t>(start + 1), static_cast<int32_t>(pos), kFreeForm};
    // In r*value, "3*0.5" stores 0.5 in three consecutive targets, and "3*" with nothing after the
    // star passes over three targets unchanged.
    std::size_t star = tok.find('*');
    long repeat = 1;
    std::string_view value = tok;
    if (star != std::string_view::npos) {
      std::string_view r = tok.substr(0, star);
      repeat = 0;
      bool ok = !r.empty();
      for (char rc : r) {
        if (!is_digit(rc)) {
          ok = false;
          break;
        }
        // Growth stops at seven digits to avoid overflow. The exact count no longer matters for a
        // list shorter than that, because the loop below also ends with the targets.
        if (repeat < 1000000) repeat = repeat * 10 + (rc - '0');
      }
      if (!ok) bad_field(in, at, cur.index(), "malformed repeat count (r*value)", tok);
      if (repeat < 1) bad_field(in, at, cur.index(), "repeat count below 1", tok);
      value = tok.substr(star + 1);
    }
    for (long k = 0; k < repeat && !cur.done(); ++k) {
      if (!value.empty()) {
        store_number(in, at, cur, value, 0, false);
        // Each repeated element is recorded with the whole token, count included, and with the
        // same columns.
        record_field(in, cur, at.c1, at.c2, kFreeForm, tok, 0, false);
      }
      cur.advance();
    }
    after_comma = false;
  }
}

}  // namespace plumex

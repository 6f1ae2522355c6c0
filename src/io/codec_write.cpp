// Writing: each descriptor's writer (I, F, E, G, A) and the walk of a layout
// that builds the records of one output statement.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "io/codec.h"
#include "io/codec_digits.h"
#include "io/codec_layout.h"

namespace plumex {

namespace {

using namespace codec_detail;

// The value of a real output item and the number of significant digits its
// width can carry.
struct RealValue {
  double v;
  int cap;  // 7 for a 4-byte real, 16 for an 8-byte real
};

// The text of the record being built. A report line fits in the buffer on
// the stack; a longer record moves to the heap.
class RecordText {
 public:
  RecordText() = default;
  RecordText(const RecordText&) = delete;
  RecordText& operator=(const RecordText&) = delete;
  // Room kept free after the text: a field may be laid out with stores of a
  // fixed size reaching past its end, which what follows overwrites.
  static constexpr std::size_t kSlack = 32;
  void append(std::size_t n, char c) { std::memset(grow(n), c, n); }
  void append(std::string_view t) {
    if (!t.empty()) std::memcpy(grow(t.size()), t.data(), t.size());
  }
  std::size_t size() const { return size_; }
  char* data() { return buf_; }
  std::string_view view() const { return {buf_, size_}; }
  void clear() { size_ = 0; }

 // Appends n characters, to be written by the caller, and returns the first.
  [[gnu::always_inline]] char* grow(std::size_t n) {
    if (n + kSlack > cap_ - size_) move_to_heap(size_ + n + kSlack);
    char* o = buf_ + size_;
    size_ += n;
    return o;
  }

 private:
  [[gnu::noinline]] void move_to_heap(std::size_t need) {
    const std::size_t cap = std::max(need, 2 * cap_);
    if (buf_ == local_) heap_.assign(local_, size_);
    heap_.resize(cap);
    buf_ = heap_.data();
    cap_ = cap;
  }
  char local_[256];
  char* buf_ = local_;
  std::size_t size_ = 0;
  std::size_t cap_ = sizeof local_;
  std::string heap_;
};

// Reserves a field of w columns in the record for a text of len characters,
// right-justified after blanks; returns where the text goes, or nullptr when
// the text is too long and the field has been filled with asterisks.
[[gnu::always_inline]] inline char* field_for(RecordText& rec, int w, long len) {
  static constexpr auto filled = [](char c) {
    std::array<char, RecordText::kSlack> f{};
    f.fill(c);
    return f;
  };
  static constexpr auto kBlanks = filled(' '), kStars = filled('*');
  const bool fits = len <= w;
  char* o = rec.grow(static_cast<std::size_t>(w));
  if (static_cast<std::size_t>(w) <= RecordText::kSlack)
    std::memcpy(o, fits ? kBlanks.data() : kStars.data(), RecordText::kSlack);
  else
    std::memset(o, fits ? ' ' : '*', static_cast<std::size_t>(w));
  return fits ? o + (w - len) : nullptr;
}

// Decimal digits of |v| and the value's sign; a negative zero has no sign.
struct Split {
  bool neg = false;
  bool zero = true;
  bool finite = true;
  Digits x;
};

Split split(const RealValue& rv) {
  Split s;
  if (!std::isfinite(rv.v)) {
    s.finite = false;
    return s;
  }
  if (rv.v == 0.0) return s;
  s.zero = false;
  s.neg = rv.v < 0.0;
  exact_value(std::fabs(rv.v), rv.cap + 1, s.x);
  return s;
}

// 10^k as 64-bit integers.
constexpr auto kPowers = [] {
  std::array<uint64_t, 20> t{};
  t[0] = 1;
  for (std::size_t k = 1; k < t.size(); ++k) t[k] = t[k - 1] * 10;
  return t;
}();

// v / 10^k (0 <= k <= 19) by a divisor known at compile time in each case: a
// multiplication and a shift instead of a division. The k of a descriptor
// repeats field after field, so the choice is well predicted.
inline uint64_t over_power_of_ten(uint64_t v, int k) {
  switch (k) {
#define PLUMEX_OVER(n) \
  case n:              \
    return v / kPowers[n];
    PLUMEX_OVER(0) PLUMEX_OVER(1) PLUMEX_OVER(2) PLUMEX_OVER(3) PLUMEX_OVER(4)
    PLUMEX_OVER(5) PLUMEX_OVER(6) PLUMEX_OVER(7) PLUMEX_OVER(8) PLUMEX_OVER(9)
    PLUMEX_OVER(10) PLUMEX_OVER(11) PLUMEX_OVER(12) PLUMEX_OVER(13) PLUMEX_OVER(14)
    PLUMEX_OVER(15) PLUMEX_OVER(16) PLUMEX_OVER(17) PLUMEX_OVER(18) PLUMEX_OVER(19)
#undef PLUMEX_OVER
    default:
      return 0;  // not reached: every caller keeps k within 0..19
  }
}

// The characters of the n low decimal digits of x < 10^8 (1 <= n <= 8) in the
// low bytes of a word, the first one lowest, zero bytes above them.
inline uint64_t digit_word(uint32_t x, int n) { return eight_digit_word(x) >> (8 * (8 - n)); }

// The F field of a value whose exact digits were formed as an integer (or of
// a zero): rounded as an integer of units of the last fraction digit, and
// laid out from words of characters formed in registers, with the same
// result as the general path below. Returns false, having written nothing,
// for a field with more than eight integer digits, sixteen fraction digits or
// eighteen digits in all.
bool put_f_from_value(RecordText& rec, const Split& s, int cap, int d, int w) {
  if (w < 0 || d > 16) return false;
  uint64_t units = 0;  // the value rounded to d fraction digits, times 10^d
  bool sign = false;
  int p = 0;
  if (!s.zero) {
    p = s.x.p;
    const int nsig = p + d;
    if (p > 7 || nsig > 18) return false;
    if (nsig >= 0) {
      // A magnitude below 10^-(d+1) prints as zeros without a sign.
      sign = s.neg;
      const int kept_sig = nsig < cap ? nsig : cap;  // digits of the rounding
      const int drop = s.x.n - kept_sig;              // at least 1: s.x holds cap + 1 digits
      const uint64_t kept = over_power_of_ten(s.x.value, drop - 1);
      // A first dropped digit of 5 or more rounds the magnitude up; 99..9
      // simply becomes 10..0, one digit longer.
      const uint64_t q = kept / 10 + (kept % 10 >= 5 ? 1 : 0);
      // Digits past the ones a real of this width carries print as zeros.
      units = q * kPowers[static_cast<std::size_t>(nsig - kept_sig)];
    }
  }
  const uint64_t whole = over_power_of_ten(units, d);
  const uint64_t fraction = units - whole * kPowers[static_cast<std::size_t>(d)];
  // The integer digits: p of them, or one more when the rounding carried
  // into a new digit (below 1, p <= 0: none, or the single 1 of a carry).
  int int_digits = p > 0 ? p : 0;
  if (whole >= kPowers[static_cast<std::size_t>(int_digits)]) ++int_digits;
  // sign, integer digits (or the single 0 of a field that would otherwise hold
  // no digit at all), the point and d fraction digits
  const long len = (sign ? 1 : 0) + (int_digits > 0 ? int_digits : (d == 0 ? 1 : 0)) + 1L + d;
  char* o = field_for(rec, w, len);
  if (o == nullptr) return true;  // too wide: the field holds asterisks
  if (sign) *o++ = '-';
  // Each word is stored whole; the point and the next word overwrite what
  // lies past its digits.
  if (int_digits > 0) {
    const uint64_t word = digit_word(static_cast<uint32_t>(whole), int_digits);
    std::memcpy(o, &word, 8);
    o += int_digits;
  } else if (d == 0) {
    *o++ = '0';
  }
  *o++ = '.';
  if (d > 8) {
    const uint64_t high = digit_word(static_cast<uint32_t>(fraction / 100000000u), d - 8);
    const uint64_t low = eight_digit_word(static_cast<uint32_t>(fraction % 100000000u));
    std::memcpy(o, &high, 8);
    std::memcpy(o + d - 8, &low, 8);
  } else if (d > 0) {
    const uint64_t word = digit_word(static_cast<uint32_t>(fraction), d);
    std::memcpy(o, &word, 8);
  }
  return true;
}

// F form: w columns, d fraction digits.
void put_f(RecordText& rec, Split& s, int cap, int d, int w) {
  if ((s.zero || s.x.value != 0) && put_f_from_value(rec, s, cap, d, w)) return;
  Rounded r;
  bool sign = false;
  if (!s.zero) {
    digit_characters(s.x);  // the general path rounds the characters
    int nsig = s.x.p + d;
    r = round_digits(s.x, nsig < cap ? nsig : cap);
    // A magnitude below 10^-(d+1) prints as zeros without a sign.
    sign = s.neg && s.x.p >= -d;
  }
  const bool int_digits = !r.zero && r.p > 0;
  // sign, integer digits (or the single 0 of a field that would otherwise hold
  // no digit at all), the point and d fraction digits
  const long len = (sign ? 1 : 0) + (int_digits ? r.p : (d == 0 ? 1 : 0)) + 1L + d;
  char* o = field_for(rec, w, len);
  if (o == nullptr) return;
  if (sign) *o++ = '-';
  if (int_digits && r.n == r.p + d && r.p <= 8 && d <= 16) {
    // Every digit shown is one of the rounding: two runs, copied as in put_e.
    std::memcpy(o, r.r, 16);
    o += r.p;
    *o++ = '.';
    std::memcpy(o, r.r + r.p, 16);
    return;
  }
  if (int_digits) {
    for (int k = 0; k < r.p; ++k) *o++ = r.at(k);
  } else if (d == 0) {
    *o++ = '0';
  }
  *o++ = '.';
  for (int k = 1; k <= d; ++k) *o++ = r.zero ? '0' : r.at(r.p + k - 1);
}

// The usual E field of a value whose exact digits were formed as an integer,
// or of a zero: at most eight significant digits shown, each one a digit of
// the rounding, a two-digit exponent. Rounded as an integer and laid out from
// a word of characters formed in registers, with the same result as the
// general path below. Returns false, having written nothing, for any other
// field.
bool put_e_from_value(RecordText& rec, const Split& s, int cap, int d, int k, int w) {
  const int nsig = k > 0 ? d + 1 : d + k;
  if (w < 0 || nsig < 1 || nsig > 8 || nsig > cap || k > d + 1 || k > 7 || k < -8) return false;
  uint64_t q = 0;  // the digits shown; a zero shows zeros and the exponent 0
  int p = k;
  if (!s.zero) {
    const int drop = s.x.n - nsig;  // digits below the rounding place, at least 1
    if (drop < 1 || drop > 19) return false;
    const uint64_t kept = over_power_of_ten(s.x.value, drop - 1);  // nsig + 1 digits
    q = kept / 10;
    p = s.x.p;
    // A first dropped digit of 5 or more rounds the magnitude up; 99..9 becomes 10..0.
    if (kept % 10 >= 5 && ++q == kPowers[static_cast<std::size_t>(nsig)]) {
      q = kPowers[static_cast<std::size_t>(nsig - 1)];
      ++p;
    }
  }
  const int exponent = p - k;
  const int mag = exponent < 0 ? -exponent : exponent;
  if (mag > 99) return false;
  const long lead_zeros = k < 0 ? -k : 0;  // below d, as nsig >= 1
  const long mantissa = k > 0 ? nsig + 1L : 1L + lead_zeros + nsig;
  char* o = field_for(rec, w, (s.neg ? 1 : 0) + mantissa + 4);
  if (o == nullptr) return true;  // too wide: the field holds asterisks
  if (s.neg) *o++ = '-';
  // The nsig digits in the low bytes, zero bytes above them.
  const uint64_t word = eight_digit_word(static_cast<uint32_t>(q)) >> (8 * (8 - nsig));
  if (k > 0) {
    // k digits, the point, the rest: the word, then its rest one place on,
    // then the point between them.
    std::memcpy(o, &word, 8);
    const uint64_t rest = word >> (8 * k);
    std::memcpy(o + k + 1, &rest, 8);
    o[k] = '.';
    o += nsig + 1;
  } else {
    *o++ = '.';
    std::memcpy(o, "00000000", 8);
    o += lead_zeros;
    std::memcpy(o, &word, 8);
    o += nsig;
  }
  *o++ = 'E';
  *o++ = exponent < 0 ? '-' : '+';
  *o++ = static_cast<char>('0' + mag / 10);
  *o++ = static_cast<char>('0' + mag % 10);
  return true;
}

// E form: w columns, d digits, scale factor k.
void put_e(RecordText& rec, Split& s, int cap, int d, int k, int w) {
  if ((s.zero || s.x.value != 0) && put_e_from_value(rec, s, cap, d, k, w)) return;
  Rounded r;
  const int nsig = k > 0 ? d + 1 : d + k;
  int exponent = 0;
  if (!s.zero) {
    digit_characters(s.x);  // the general path rounds the characters
    r = round_digits(s.x, nsig < cap ? nsig : cap);
    if (!r.zero) exponent = r.p - k;
  }
  const int mag = exponent < 0 ? -exponent : exponent;
  if (mag > 999) {
    // Cannot be written in any field: a text of 64 asterisks.
    char* o = field_for(rec, w, 64);
    if (o != nullptr) std::memset(o, '*', 64);
    return;
  }
  const bool sign = s.neg && !r.zero;
  // k > 0: k digits, the point, d - k + 1 digits; else the point, -k zeros
  // (at most d) and d + k digits; then the exponent part of four characters
  const long lead_zeros = k < 0 ? std::min(-k, d) : 0;
  const long mantissa = k > 0 ? k + 1L + std::max(0, d + 1 - k) : 1L + lead_zeros + std::max(0, d + k);
  char* o = field_for(rec, w, (sign ? 1 : 0) + mantissa + 4);
  if (o == nullptr) return;
  if (sign) *o++ = '-';
  // The usual field: every digit it shows is one of the rounding (no more
  // than 16 before or after the point). The runs are copied 16 bytes at a
  // time into the record's free room; what lies past them is overwritten.
  // A zero shows zeros only.
  static constexpr char kZeros[24] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
                                      '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};
  const int shown = k > 0 ? d + 1 : d + k;
  const char* digits = r.zero ? kZeros : r.r;
  if ((r.zero || r.n == shown) && (k > 0 ? k <= 8 && d + 1 - k <= 16 : d + k <= 16)) {
    if (k > 0) {
      std::memcpy(o, digits, 16);
      o += k;
      *o++ = '.';
      std::memcpy(o, digits + k, 16);
      o += d + 1 - k;
    } else {
      *o++ = '.';
      if (lead_zeros > 0) std::memcpy(o, kZeros, 16);
      o += std::min(lead_zeros, 16L);
      for (long j = 16; j < lead_zeros; ++j) *o++ = '0';
      if (d + k > 0) std::memcpy(o, digits, 16);
      o += std::max(0, d + k);
    }
  } else if (k > 0) {
    for (int j = 0; j < k; ++j) *o++ = r.zero ? '0' : r.at(j);
    *o++ = '.';
    for (int j = k; j < d + 1; ++j) *o++ = r.zero ? '0' : r.at(j);
  } else {
    *o++ = '.';
    for (long j = 0; j < lead_zeros; ++j) *o++ = '0';
    for (int j = 0; j < d + k; ++j) *o++ = r.zero ? '0' : r.at(j);
  }
  // E, sign and two digits; beyond 99 a sign and three digits
  if (mag <= 99) *o++ = 'E';
  *o++ = exponent < 0 ? '-' : '+';
  if (mag > 99) *o++ = static_cast<char>('0' + mag / 100);
  *o++ = static_cast<char>('0' + mag / 10 % 10);
  *o++ = static_cast<char>('0' + mag % 10);
}

// Returns false for a value that is not a finite number.
bool format_real(RecordText& rec, const Desc& d, int scale, const RealValue& rv) {
  Split s = split(rv);
  if (!s.finite) {
    // Not a number or infinite: never printed as such.
    rec.append(static_cast<std::size_t>(d.w), '*');
    return false;
  }
  switch (d.kind) {
    case DescKind::F:
      put_f(rec, s, rv.cap, d.d, d.w);
      break;
    case DescKind::E:
      put_e(rec, s, rv.cap, d.d, scale, d.w);
      break;
    case DescKind::G: {
      // Chosen on the unrounded value: F form in w-4 columns and four blanks
      // when 0 <= p <= d, else the E form.
      int p = s.zero ? 0 : s.x.p;
      if (p >= 0 && p <= d.d) {
        int fw = d.w - 4 < 0 ? 0 : d.w - 4;
        put_f(rec, s, rv.cap, d.d - p, fw);
        rec.append(static_cast<std::size_t>(d.w - fw), ' ');
      } else {
        put_e(rec, s, rv.cap, d.d, scale, d.w);
      }
      break;
    }
    default:
      break;
  }
  return true;
}

void format_int(RecordText& rec, const Desc& d, int32_t v) {
  static constexpr auto kPairs = [] {
    std::array<char, 200> t{};
    for (int k = 0; k < 100; ++k) {
      t[static_cast<std::size_t>(2 * k)] = static_cast<char>('0' + k / 10);
      t[static_cast<std::size_t>(2 * k + 1)] = static_cast<char>('0' + k % 10);
    }
    return t;
  }();
  // The text ends at b + 12, written backwards two digits at a time; it is
  // then moved with one copy of 16 bytes, whose tail lands in the record's
  // free room after the field.
  char b[32] = {};
  char* e = b + 12;
  uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  while (u >= 100) {
    e -= 2;
    std::memcpy(e, &kPairs[2 * (u % 100)], 2);
    u /= 100;
  }
  if (u >= 10) {
    e -= 2;
    std::memcpy(e, &kPairs[2 * u], 2);
  } else {
    *--e = static_cast<char>('0' + u);
  }
  if (v < 0) *--e = '-';
  const long len = b + 12 - e;
  char* o = field_for(rec, d.w, len);
  if (o != nullptr) std::memcpy(o, e, 16);
}

void format_text(RecordText& rec, const Desc& d, std::string_view v) {
  if (d.w == 0) {
    rec.append(v);
  } else if (static_cast<int>(v.size()) >= d.w) {
    rec.append(v.substr(0, static_cast<std::size_t>(d.w)));
  } else {
    rec.append(static_cast<std::size_t>(d.w) - v.size(), ' ');
    rec.append(v);
  }
}


using OutCursor = ListCursor<OutArg>;

// Returns false when a real value was not a finite number.
bool format_item(RecordText& rec, const Desc& d, int scale, const OutCursor& cur, std::string_view layout) {
  const OutArg& a = cur.arg();
  const std::size_t e = cur.element();
  switch (d.kind) {
    case DescKind::I:
      if (a.kind == OutArg::Kind::Int) return format_int(rec, d, *static_cast<const int32_t*>(a.p)), true;
      if (a.kind == OutArg::Kind::IntRow) return format_int(rec, d, static_cast<const int32_t*>(a.p)[e]), true;
      break;
    case DescKind::F:
    case DescKind::E:
    case DescKind::G:
      if (a.kind == OutArg::Kind::Float) return format_real(rec, d, scale, {*static_cast<const float*>(a.p), 7});
      if (a.kind == OutArg::Kind::Double) return format_real(rec, d, scale, {*static_cast<const double*>(a.p), 16});
      if (a.kind == OutArg::Kind::FloatRow)
        return format_real(rec, d, scale, {static_cast<const float*>(a.p)[e], 7});
      if (a.kind == OutArg::Kind::DoubleRow)
        return format_real(rec, d, scale, {static_cast<const double*>(a.p)[e], 16});
      break;
    case DescKind::A:
      if (a.kind == OutArg::Kind::Text) return format_text(rec, d, {static_cast<const char*>(a.p), a.n}), true;
      if (a.kind == OutArg::Kind::TextRow)
        return format_text(rec, d, static_cast<const std::string_view*>(a.p)[e]), true;
      break;
    default:
      break;
  }
  bad_layout(layout, "value does not match its descriptor");
}

// The items of a layout that hold no value: literals, blanks, the scale
// factor and the record marks.
void write_control(Printer& out, RecordText& rec, const Desc& d, int& scale, bool& open) {
  switch (d.kind) {
    case DescKind::Lit:
      rec.append(d.text);
      break;
    case DescKind::X:
      rec.append(static_cast<std::size_t>(d.n), ' ');
      break;
    case DescKind::P:
      scale = d.n;
      break;
    case DescKind::Slash:
      out.line(rec.data(), rec.size());
      rec.clear();
      break;
    case DescKind::Back:
      open = true;
      break;
    default:
      break;
  }
}

}  // namespace

void write_layout(Printer& out, std::string_view text, std::span<const OutArg> values) {
  const Layout& L = layout_of(text);
  OutCursor cur(values);
  if (!cur.done() && !L.has_data) bad_layout(text, "values given to a layout without data descriptors");
  RecordText rec;
  int scale = 0;
  bool open = false;
  std::size_t i = 0;
  for (;;) {
    if (i == L.items.size()) {
      if (cur.done()) break;
      // Values remain: end the record and start the layout again.
      out.line(rec.data(), rec.size());
      rec.clear();
      open = false;
      i = 0;
      continue;
    }
    const Desc& d = L.items[i];
    if (is_data(d.kind)) {
      int k = 0;
      for (; k < d.r && !cur.done(); ++k, cur.advance())
        if (!format_item(rec, d, scale, cur, text)) out.note_nonfinite();
      if (k < d.r) break;  // the values end inside this descriptor: so does the record
    } else {
      write_control(out, rec, d, scale, open);
    }
    ++i;
  }
  if (open && i == L.items.size())
    out.record(rec.view(), true);
  else
    out.line(rec.data(), rec.size());
}

std::array<std::string_view, 10> title_words(const std::string& title) {
  std::array<std::string_view, 10> w;
  std::string_view t(title);
  for (std::size_t k = 0; k < 10; ++k) {
    std::size_t b = k * 8;
    w[k] = b < t.size() ? t.substr(b, std::min<std::size_t>(8, t.size() - b)) : std::string_view();
  }
  return w;
}

}  // namespace plumex

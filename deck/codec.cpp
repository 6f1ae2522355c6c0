#include "deck/codec.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace plumex {

// ===========================================================================
// Layout texts

namespace {

enum class DescKind { I, F, E, G, A, X, P, Lit, Slash, Back };

struct Desc {
  DescKind kind = DescKind::Lit;
  int r = 1;  // repeat count of a data descriptor
  int w = 0;  // field width (A without width: 0, the value's own length)
  int d = 0;  // fraction digits
  int n = 0;  // blanks of X, factor of P
  std::string text;  // literal
};

struct Layout {
  std::vector<Desc> items;
  bool has_data = false;
};

Desc make_desc(DescKind k) {
  Desc d;
  d.kind = k;
  return d;
}

bool is_data(DescKind k) {
  return k == DescKind::I || k == DescKind::F || k == DescKind::E || k == DescKind::G || k == DescKind::A;
}

[[noreturn]] void bad_layout(std::string_view text, const char* why) {
  throw std::logic_error("record layout " + std::string(text) + ": " + why);
}

Layout parse_layout(std::string_view text) {
  Layout L;
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && text[i] == ' ') ++i;
  };
  auto number = [&](int& out) -> bool {
    std::size_t s = i;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
      neg = text[i] == '-';
      ++i;
    }
    long v = 0;
    std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
    if (i == digits) {
      i = s;
      return false;
    }
    out = static_cast<int>(neg ? -v : v);
    return true;
  };
  skip_blanks();
  if (i >= text.size() || text[i] != '(') bad_layout(text, "must start with '('");
  ++i;
  bool closed = false;
  while (i < text.size()) {
    skip_blanks();
    if (i >= text.size()) break;
    char c = text[i];
    if (c == ')') {
      closed = true;
      ++i;
      break;
    }
    if (c == ',') {
      ++i;
      continue;
    }
    if (c == '/') {
      L.items.push_back(make_desc(DescKind::Slash));
      ++i;
      continue;
    }
    if (c == '\\') {
      L.items.push_back(make_desc(DescKind::Back));
      ++i;
      continue;
    }
    if (c == '\'') {
      std::string lit;
      ++i;
      for (;;) {
        if (i >= text.size()) bad_layout(text, "unterminated literal");
        if (text[i] == '\'') {
          if (i + 1 < text.size() && text[i + 1] == '\'') {
            lit.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        lit.push_back(text[i++]);
      }
      Desc d = make_desc(DescKind::Lit);
      d.text = std::move(lit);
      L.items.push_back(std::move(d));
      continue;
    }
    int count = 1;
    bool has_count = number(count);
    skip_blanks();
    if (i >= text.size()) bad_layout(text, "descriptor missing");
    char k = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
    Desc d = make_desc(DescKind::Lit);
    switch (k) {
      case 'X':
        d.kind = DescKind::X;
        d.n = has_count ? count : 1;
        break;
      case 'P':
        if (!has_count) bad_layout(text, "scale factor without a value");
        d.kind = DescKind::P;
        d.n = count;
        break;
      case 'I':
      case 'F':
      case 'E':
      case 'G':
      case 'A': {
        d.kind = k == 'I' ? DescKind::I : k == 'F' ? DescKind::F : k == 'E' ? DescKind::E : k == 'G' ? DescKind::G : DescKind::A;
        if (has_count && count < 1) bad_layout(text, "repeat count below 1");
        d.r = count;
        int w = 0;
        if (number(w)) {
          d.w = w;
          if (i < text.size() && text[i] == '.') {
            ++i;
            if (!number(d.d)) bad_layout(text, "digits missing after '.'");
          }
        } else if (k != 'A') {
          bad_layout(text, "field width missing");
        }
        if ((d.kind == DescKind::F || d.kind == DescKind::E || d.kind == DescKind::G) && d.d < 0)
          bad_layout(text, "negative digit count");
        L.has_data = true;
        break;
      }
      default:
        bad_layout(text, "unknown descriptor");
    }
    L.items.push_back(std::move(d));
  }
  if (!closed) bad_layout(text, "must end with ')'");
  return L;
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Layouts are parsed once and kept for the run (and for every later run in
// the same process); the cache holds only parsed texts, never model values.
const Layout& layout_of(std::string_view text) {
  static std::mutex guard;
  static std::unordered_map<std::string, Layout, TextHash, std::equal_to<>> cache;
  std::lock_guard<std::mutex> lock(guard);
  auto it = cache.find(text);
  if (it == cache.end()) it = cache.emplace(std::string(text), parse_layout(text)).first;
  return it->second;
}

// ===========================================================================
// Output of numbers

// The leading decimal digits of a positive finite value, exact (not rounded):
// value = 0.D0 D1 D2 ... x 10^p.
struct Digits {
  char d[24];
  int n = 0;  // digits held (cap + 1)
  int p = 0;
};

// Exact digits of a value of few binary digits: a = m x 2^e with m odd is the
// integer m x 5^-e scaled by 10^e, or the integer m x 2^e. Returns false when
// the integer does not fit in 128 bits.
bool short_exact_digits(double a, int count, Digits& out) {
  int exp2 = 0;
  const double fr = std::frexp(a, &exp2);
  uint64_t m = static_cast<uint64_t>(std::ldexp(fr, 53));
  int e = exp2 - 53;
  while ((m & 1u) == 0) {
    m >>= 1;
    ++e;
  }
  unsigned __int128 v = m;
  int shift = 0;  // a = v x 10^-shift
  if (e >= 0) {
    if (e > 64) return false;
    if ((v << e) >> e != v || e >= 128) return false;
    v <<= e;
  } else {
    for (int k = 0; k < -e; ++k) {
      if (v > (~static_cast<unsigned __int128>(0)) / 5) return false;
      v *= 5;
    }
    shift = -e;
  }
  char buf[48];
  int n = 0;
  while (v > 0) {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  out.n = count;
  for (int k = 0; k < count; ++k) out.d[k] = k < n ? buf[n - 1 - k] : '0';
  out.p = n - shift;
  return true;
}

// Fills `out` with the first `count` exact digits of a (count <= 20).
void exact_digits(double a, int count, Digits& out) {
  if (short_exact_digits(a, count, out)) return;
  // Ask for more digits than needed; the conversion rounds only at the last
  // one asked for, which can reach the digits we keep only through a run of
  // nines that it turns into zeros. When that may have happened (every extra
  // digit printed as 0), take the full exact expansion instead.
  char buf[840];
  const int extra = 20;
  int prec = count - 1 + extra;
  std::snprintf(buf, sizeof buf, "%.*e", prec, a);
  bool all_zero = true;
  // buf: D.DDDD...e+XX ; significant digit k (0-based) sits at buf[k == 0 ? 0 : k + 1]
  for (int k = count; k <= prec; ++k) {
    if (buf[k + 1] != '0') {
      all_zero = false;
      break;
    }
  }
  if (all_zero) {
    prec = 780;  // a double's exact expansion has at most 767 significant digits
    std::snprintf(buf, sizeof buf, "%.*e", prec, a);
  }
  out.n = count;
  out.d[0] = buf[0];
  for (int k = 1; k < count; ++k) out.d[k] = buf[k + 1];
  const char* e = std::strchr(buf, 'e');
  out.p = std::atoi(e + 1) + 1;
}

// A value rounded to a number of significant digits: value = 0.R x 10^p, or zero.
struct Rounded {
  bool zero = true;
  char r[24];
  int n = 0;
  int p = 0;
  // Digit at significant position k (0-based); positions beyond the rounding print 0.
  char at(int k) const { return (k >= 0 && k < n) ? r[k] : '0'; }
};

// Rounds exact digits to nsig significant digits; a first dropped digit of 5
// or more rounds the magnitude up.
Rounded round_digits(const Digits& x, int nsig) {
  Rounded out;
  if (nsig < 0) return out;
  if (nsig == 0) {
    if (x.d[0] >= '5') {
      out.zero = false;
      out.r[0] = '1';
      out.n = 1;
      out.p = x.p + 1;
    }
    return out;
  }
  out.zero = false;
  out.n = nsig;
  out.p = x.p;
  for (int k = 0; k < nsig; ++k) out.r[k] = x.d[k];
  if (nsig < x.n && x.d[nsig] >= '5') {
    int k = nsig - 1;
    while (k >= 0 && out.r[k] == '9') out.r[k--] = '0';
    if (k >= 0) {
      ++out.r[k];
    } else {
      out.r[0] = '1';
      for (int j = 1; j < nsig; ++j) out.r[j] = '0';
      ++out.p;
    }
  }
  return out;
}

// The value of a real output item and the number of significant digits its
// width can carry.
struct RealValue {
  double v;
  int cap;  // 7 for a 4-byte real, 16 for an 8-byte real
};

void put_field(std::string& rec, std::string_view text, int w) {
  if (static_cast<int>(text.size()) > w) {
    rec.append(static_cast<std::size_t>(w), '*');
  } else {
    rec.append(static_cast<std::size_t>(w) - text.size(), ' ');
    rec.append(text);
  }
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
  exact_digits(std::fabs(rv.v), rv.cap + 1, s.x);
  return s;
}

// F form: w columns, d fraction digits.
std::string f_text(const Split& s, int cap, int d) {
  Rounded r;
  bool sign = false;
  if (!s.zero) {
    int nsig = s.x.p + d;
    r = round_digits(s.x, nsig < cap ? nsig : cap);
    // A magnitude below 10^-(d+1) prints as zeros without a sign.
    sign = s.neg && s.x.p >= -d;
  }
  std::string t;
  if (sign) t.push_back('-');
  if (!r.zero && r.p > 0) {
    for (int k = 0; k < r.p; ++k) t.push_back(r.at(k));
  } else if (d == 0) {
    t.push_back('0');  // the field would otherwise hold no digit at all
  }
  t.push_back('.');
  for (int k = 1; k <= d; ++k) t.push_back(r.zero ? '0' : r.at(r.p + k - 1));
  return t;
}

// E form: w columns, d digits, scale factor k.
std::string e_text(const Split& s, int cap, int d, int k) {
  std::string t;
  Rounded r;
  int nsig = k > 0 ? d + 1 : d + k;
  int exponent = 0;
  if (!s.zero) {
    r = round_digits(s.x, nsig < cap ? nsig : cap);
    if (!r.zero) exponent = r.p - k;
  }
  if (s.neg && !r.zero) t.push_back('-');
  if (k > 0) {
    for (int j = 0; j < k; ++j) t.push_back(r.zero ? '0' : r.at(j));
    t.push_back('.');
    for (int j = k; j < d + 1; ++j) t.push_back(r.zero ? '0' : r.at(j));
  } else {
    t.push_back('.');
    for (int j = 0; j < -k && j < d; ++j) t.push_back('0');
    for (int j = 0; j < d + k; ++j) t.push_back(r.zero ? '0' : r.at(j));
  }
  int mag = exponent < 0 ? -exponent : exponent;
  char eb[8];
  if (mag <= 99) {
    std::snprintf(eb, sizeof eb, "E%c%02d", exponent < 0 ? '-' : '+', mag);
  } else if (mag <= 999) {
    std::snprintf(eb, sizeof eb, "%c%03d", exponent < 0 ? '-' : '+', mag);
  } else {
    return std::string(64, '*');  // cannot be written in any field
  }
  t.append(eb);
  return t;
}

// Returns false for a value that is not a finite number.
bool format_real(std::string& rec, const Desc& d, int scale, const RealValue& rv) {
  Split s = split(rv);
  if (!s.finite) {
    // Not a number or infinite: never printed as such.
    rec.append(static_cast<std::size_t>(d.w), '*');
    return false;
  }
  switch (d.kind) {
    case DescKind::F:
      put_field(rec, f_text(s, rv.cap, d.d), d.w);
      break;
    case DescKind::E:
      put_field(rec, e_text(s, rv.cap, d.d, scale), d.w);
      break;
    case DescKind::G: {
      // Chosen on the unrounded value: F form in w-4 columns and four blanks
      // when 0 <= p <= d, else the E form.
      int p = s.zero ? 0 : s.x.p;
      if (p >= 0 && p <= d.d) {
        int fw = d.w - 4 < 0 ? 0 : d.w - 4;
        put_field(rec, f_text(s, rv.cap, d.d - p), fw);
        rec.append(d.w - fw, ' ');
      } else {
        put_field(rec, e_text(s, rv.cap, d.d, scale), d.w);
      }
      break;
    }
    default:
      break;
  }
  return true;
}

void format_int(std::string& rec, const Desc& d, int32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%d", static_cast<int>(v));
  put_field(rec, b, d.w);
}

void format_text(std::string& rec, const Desc& d, std::string_view v) {
  if (d.w == 0) {
    rec.append(v);
  } else if (static_cast<int>(v.size()) >= d.w) {
    rec.append(v.substr(0, static_cast<std::size_t>(d.w)));
  } else {
    rec.append(static_cast<std::size_t>(d.w) - v.size(), ' ');
    rec.append(v);
  }
}

// Walks the output list element by element, rows included.
class OutCursor {
 public:
  explicit OutCursor(std::span<const OutArg> a) : a_(a) { settle(); }
  bool done() const { return i_ >= a_.size(); }
  const OutArg& arg() const { return a_[i_]; }
  std::size_t element() const { return e_; }
  void advance() {
    const OutArg& x = a_[i_];
    bool row = x.kind == OutArg::Kind::IntRow || x.kind == OutArg::Kind::FloatRow ||
               x.kind == OutArg::Kind::DoubleRow || x.kind == OutArg::Kind::TextRow;
    if (row && ++e_ < x.n) return;
    ++i_;
    e_ = 0;
    settle();
  }

 private:
  void settle() {
    // Skip empty rows: they contribute no value.
    while (i_ < a_.size()) {
      const OutArg& x = a_[i_];
      bool row = x.kind == OutArg::Kind::IntRow || x.kind == OutArg::Kind::FloatRow ||
                 x.kind == OutArg::Kind::DoubleRow || x.kind == OutArg::Kind::TextRow;
      if (row && x.n == 0) {
        ++i_;
        continue;
      }
      break;
    }
  }
  std::span<const OutArg> a_;
  std::size_t i_ = 0, e_ = 0;
};

// Returns false when a real value was not a finite number.
bool format_item(std::string& rec, const Desc& d, int scale, const OutCursor& cur, std::string_view layout) {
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

}  // namespace

void write_layout(Printer& out, std::string_view text, std::span<const OutArg> values) {
  const Layout& L = layout_of(text);
  OutCursor cur(values);
  if (!cur.done() && !L.has_data) bad_layout(text, "values given to a layout without data descriptors");
  std::string rec;
  rec.reserve(136);
  int scale = 0;
  bool open = false;
  std::size_t i = 0;
  for (;;) {
    if (i == L.items.size()) {
      if (cur.done()) break;
      // Values remain: end the record and start the layout again.
      out.record(rec);
      rec.clear();
      open = false;
      i = 0;
      continue;
    }
    const Desc& d = L.items[i];
    if (is_data(d.kind)) {
      bool stop = false;
      for (int k = 0; k < d.r; ++k) {
        if (cur.done()) {
          stop = true;
          break;
        }
        if (!format_item(rec, d, scale, cur, text)) out.note_nonfinite();
        cur.advance();
      }
      if (stop) break;
    } else {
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
          out.record(rec);
          rec.clear();
          break;
        case DescKind::Back:
          open = true;
          break;
        default:
          break;
      }
    }
    ++i;
  }
  out.record(rec, open && i == L.items.size());
}

// ===========================================================================
// Input of numbers

namespace {

struct FieldPlace {
  int32_t line;
  int32_t c1, c2;  // 1-based columns of the field
};

[[noreturn]] void bad_field(const CardReader& in, const FieldPlace& at, int32_t field_index, std::string problem,
                            std::string_view found) {
  throw InputError(std::move(problem), at.line, at.c1, at.c2, in.card(), in.field_name(field_index),
                   std::string(found));
}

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
  if (i == s.size()) bad_field(in, at, idx, "a sign without digits in an integer field", field);
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) {
      bad_field(in, at, idx,
                std::string("character '") + s[i] + "' not allowed in an integer field (digits and a sign only)",
                field);
    }
    v = v * 10 + (s[i] - '0');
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
      break;
    }
  }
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
    if (letter) ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      eneg = s[i] == '-';
      ++i;
    }
    if (i >= s.size()) bad_field(in, at, idx, "malformed exponent: no exponent digits", field);
    for (; i < s.size(); ++i) {
      if (!is_digit(s[i])) bad_field(in, at, idx, "malformed exponent", field);
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (eneg) exponent = -exponent;
  }
  if (!point) frac = implied;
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
  if (s.empty()) return T(0);
  std::string t = real_text(in, at, idx, field, implied);
  errno = 0;
  T v;
  if constexpr (std::is_same_v<T, float>) {
    v = std::strtof(t.c_str(), nullptr);
  } else {
    v = std::strtod(t.c_str(), nullptr);
  }
  if (std::isinf(v)) {
    bad_field(in, at, idx,
              std::is_same_v<T, float> ? "real outside the range of a 4-byte real" : "real outside the range of an 8-byte real",
              field);
  }
  return v;
}

// Walks the input list element by element, rows included.
class InCursor {
 public:
  explicit InCursor(std::span<const InArg> a) : a_(a) { settle(); }
  bool done() const { return i_ >= a_.size(); }
  const InArg& arg() const { return a_[i_]; }
  std::size_t element() const { return e_; }
  int32_t index() const { return count_; }  // 0-based ordinal of the item in the statement
  void advance() {
    ++count_;
    const InArg& x = a_[i_];
    bool row = x.kind == InArg::Kind::IntRow || x.kind == InArg::Kind::FloatRow || x.kind == InArg::Kind::DoubleRow;
    if (row && ++e_ < x.n) return;
    ++i_;
    e_ = 0;
    settle();
  }

 private:
  void settle() {
    while (i_ < a_.size()) {
      const InArg& x = a_[i_];
      bool row = x.kind == InArg::Kind::IntRow || x.kind == InArg::Kind::FloatRow || x.kind == InArg::Kind::DoubleRow;
      if (row && x.n == 0) {
        ++i_;
        continue;
      }
      break;
    }
  }
  std::span<const InArg> a_;
  std::size_t i_ = 0, e_ = 0;
  int32_t count_ = 0;
};

// Stores a numeric field into the current target.
void store_number(const CardReader& in, const FieldPlace& at, const InCursor& cur, std::string_view field,
                  int implied, bool text_ok) {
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
      if (text_ok) {
        *static_cast<std::string*>(a.p) = std::string(field);
        return;
      }
      break;
  }
  throw std::logic_error("input item does not match its descriptor");
}

std::string_view next_record_or_fail(CardReader& in) {
  std::optional<std::string_view> r = in.next_record();
  if (!r) {
    throw InputError("the input deck ends before this card", in.line() + 1, 0, 0, in.card(), "", "");
  }
  return *r;
}

}  // namespace

void read_layout(CardReader& in, std::string_view text, std::span<const InArg> targets) {
  const Layout& L = layout_of(text);
  InCursor cur(targets);
  if (!cur.done() && !L.has_data) bad_layout(text, "input items for a layout without data descriptors");
  std::string_view rec = next_record_or_fail(in);
  std::size_t pos = 0;
  std::size_t i = 0;
  while (!cur.done()) {
    if (i == L.items.size()) {
      rec = next_record_or_fail(in);  // reversion: the layout starts again on the next record
      pos = 0;
      i = 0;
      continue;
    }
    const Desc& d = L.items[i];
    if (is_data(d.kind)) {
      for (int k = 0; k < d.r && !cur.done(); ++k) {
        std::size_t start = pos < rec.size() ? pos : rec.size();
        std::size_t avail = rec.size() - start;
        std::size_t w = static_cast<std::size_t>(d.w);
        if (d.kind == DescKind::A) {
          std::string_view f = rec.substr(start, std::min(w, avail));
          std::string t(f);
          if (t.size() < w) t.append(w - t.size(), ' ');
          FieldPlace at{in.line(), static_cast<int32_t>(pos + 1), static_cast<int32_t>(pos + w)};
          store_number(in, at, cur, t, 0, true);
          pos += w;
        } else {
          std::string_view window = rec.substr(start, std::min(w, avail));
          std::size_t comma = window.find(',');
          std::string_view f = comma == std::string_view::npos ? window : window.substr(0, comma);
          FieldPlace at{in.line(), static_cast<int32_t>(pos + 1), static_cast<int32_t>(pos + w)};
          store_number(in, at, cur, f, d.kind == DescKind::I ? 0 : d.d, false);
          pos = comma == std::string_view::npos ? pos + w : start + comma + 1;
        }
        cur.advance();
      }
    } else if (d.kind == DescKind::X) {
      pos += static_cast<std::size_t>(d.n);
    } else if (d.kind == DescKind::Slash) {
      rec = next_record_or_fail(in);
      pos = 0;
    }
    ++i;
  }
}

void read_free(CardReader& in, std::span<const InArg> targets) {
  InCursor cur(targets);
  std::string_view rec = next_record_or_fail(in);
  std::size_t pos = 0;
  bool after_comma = true;  // at the start, or the last separator was a comma with no value since
  auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; };
  while (!cur.done()) {
    if (pos >= rec.size()) {
      rec = next_record_or_fail(in);  // the end of a line is a separator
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
    if (c == '/') return;  // the variables not reached keep their values
    std::size_t start = pos;
    while (pos < rec.size() && !is_sep(rec[pos])) ++pos;
    std::string_view tok = rec.substr(start, pos - start);
    FieldPlace at{in.line(), static_cast<int32_t>(start + 1), static_cast<int32_t>(pos)};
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
        if (repeat < 1000000) repeat = repeat * 10 + (rc - '0');
      }
      if (!ok) bad_field(in, at, cur.index(), "malformed repeat count (r*value)", tok);
      if (repeat < 1) bad_field(in, at, cur.index(), "repeat count below 1", tok);
      value = tok.substr(star + 1);
    }
    for (long k = 0; k < repeat && !cur.done(); ++k) {
      if (!value.empty()) store_number(in, at, cur, value, 0, false);
      cur.advance();
    }
    after_comma = false;
  }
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

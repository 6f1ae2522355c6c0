#include "deck/codec.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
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
  std::string text;  // literal; for a data descriptor its name without the repeat count, e.g. "G10.2"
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
        d.text.push_back(k);
        if (d.kind != DescKind::A || d.w > 0) d.text += std::to_string(d.w);
        if (d.kind == DescKind::F || d.kind == DescKind::E || d.kind == DescKind::G) d.text += "." + std::to_string(d.d);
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
const Layout& parsed_layout(std::string_view text, const std::string** key) {
  static std::mutex guard;
  static std::unordered_map<std::string, Layout, TextHash, std::equal_to<>> cache;
  std::lock_guard<std::mutex> lock(guard);
  auto it = cache.find(text);
  if (it == cache.end()) it = cache.emplace(std::string(text), parse_layout(text)).first;
  *key = &it->first;
  return it->second;
}

// Most layouts are literals, met again and again at the same address: each
// thread keeps a small memo of the layouts it used last, keyed on the text's
// address and confirmed on its characters, which spares the shared cache's
// lock and hashing on every statement.
const Layout& layout_of(std::string_view text) {
  struct Memo {
    const char* data = nullptr;
    const std::string* key = nullptr;
    const Layout* layout = nullptr;
  };
  thread_local std::array<Memo, 64> memo{};
  Memo& m = memo[((reinterpret_cast<std::uintptr_t>(text.data()) >> 3) ^ text.size()) & 63];
  if (m.data == text.data() && m.key != nullptr && *m.key == text) return *m.layout;
  const std::string* key = nullptr;
  const Layout& L = parsed_layout(text, &key);
  m = Memo{text.data(), key, &L};
  return L;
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

// Decimal digits of v, most significant first, into out (40 chars); returns their count.
int integer_digits(unsigned __int128 v, char* out) {
  if ((v >> 64) == 0) return static_cast<int>(std::to_chars(out, out + 40, static_cast<uint64_t>(v)).ptr - out);
  constexpr uint64_t k1e19 = 10000000000000000000ULL;
  const int n = integer_digits(v / k1e19, out);
  uint64_t lo = static_cast<uint64_t>(v % k1e19);
  for (int k = 18; k >= 0; --k) {
    out[n + k] = static_cast<char>('0' + lo % 10);
    lo /= 10;
  }
  return n + 19;
}

int bit_width_128(unsigned __int128 v) {
  const uint64_t hi = static_cast<uint64_t>(v >> 64);
  return hi ? 64 + std::bit_width(hi) : std::bit_width(static_cast<uint64_t>(v));
}

// Powers of five up to 5^55, the largest below 2^128.
constexpr auto kPow5 = [] {
  std::array<unsigned __int128, 56> p{};
  p[0] = 1;
  for (std::size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 5;
  return p;
}();

// A positive finite double as m x 2^e with m odd; exp2 is the binary exponent
// of frexp (a lies in [2^(exp2-1), 2^exp2)).
struct OddBinary {
  uint64_t m;
  int e;
  int exp2;
};

OddBinary odd_binary(double a) {
  int exp2 = 0;
  const double fr = std::frexp(a, &exp2);
  uint64_t m = static_cast<uint64_t>(std::ldexp(fr, 53));
  int e = exp2 - 53;
  const int tz = std::countr_zero(m);
  return {m >> tz, e + tz, exp2};
}

// Exact digits of a value of few binary digits: a = m x 2^e with m odd is the
// integer m x 5^-e scaled by 10^e, or the integer m x 2^e. Returns false when
// the integer does not fit in 128 bits.
bool short_exact_digits(double a, int count, Digits& out) {
  const OddBinary b = odd_binary(a);
  const uint64_t m = b.m;
  const int e = b.e;
  unsigned __int128 v = m;
  int shift = 0;  // a = v x 10^-shift
  if (e >= 0) {
    if (std::bit_width(m) + e > 128) return false;
    v <<= e;
  } else {
    if (-e >= static_cast<int>(kPow5.size())) return false;
    const unsigned __int128 f = kPow5[static_cast<std::size_t>(-e)];
    if (bit_width_128(v) + bit_width_128(f) > 128) return false;
    v *= f;
    shift = -e;
  }
  char buf[48];
  const int n = integer_digits(v, buf);
  out.n = count;
  for (int k = 0; k < count; ++k) out.d[k] = k < n ? buf[k] : '0';
  out.p = n - shift;
  return true;
}

// The exponent of a conversion D.DDDe±XX, read from its 'e'.
int exponent_after(const char* e) {
  int x = 0;
  for (const char* c = e + 2; *c >= '0' && *c <= '9'; ++c) x = x * 10 + (*c - '0');
  return e[1] == '-' ? -x : x;
}

// The first `count` exact digits of a > 0 (count <= 18) from q = floor(a x 10^s),
// an integer of count or count + 1 digits, formed exactly in 128 bits:
// a = m x 2^e gives q = m x 5^s x 2^(s+e) for s >= 0, else m x 2^e / 10^-s.
// Returns false where the integers do not fit (values below about 1e-16 for
// 17 digits, 1e-36 for 8, and very large values).
bool integer_exact_digits(double a, int count, Digits& out) {
  using u128 = unsigned __int128;
  static constexpr auto kPow10 = [] {
    std::array<u128, 39> p{};  // 10^38 < 2^128
    p[0] = 1;
    for (std::size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 10;
    return p;
  }();
  const OddBinary b = odd_binary(a);
  const uint64_t m = b.m;
  const int e = b.e, exp2 = b.exp2;
  // a lies in [2^(exp2-1), 2^exp2), so its decimal exponent p is p_low or p_low + 1.
  const int p_low = static_cast<int>(std::floor((exp2 - 1) * 0.30102999566398120)) + 1;
  const int s = count - p_low;
  u128 q;
  if (s >= 0) {
    if (s >= static_cast<int>(kPow5.size())) return false;
    const u128 f = kPow5[static_cast<std::size_t>(s)];
    if (std::bit_width(m) + bit_width_128(f) > 128) return false;
    const u128 v = f * m;
    const int shift = s + e;
    if (shift >= 0) {
      if (bit_width_128(v) + shift > 64) return false;
      q = v << shift;
    } else {
      if (-shift >= 128) return false;
      q = v >> -shift;
    }
  } else {
    if (-s >= static_cast<int>(kPow10.size())) return false;
    u128 num = m, den = kPow10[static_cast<std::size_t>(-s)];
    if (e >= 0) {
      if (std::bit_width(m) + e > 128) return false;
      num <<= e;
    } else {
      if (bit_width_128(den) - e > 128) return false;
      den <<= -e;
    }
    q = num / den;
  }
  if ((q >> 64) != 0) return false;
  char buf[24];
  const int n = static_cast<int>(std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(q)).ptr - buf);
  if (n < count) return false;
  out.n = count;
  std::memcpy(out.d, buf, static_cast<std::size_t>(count));
  out.p = n - s;
  return true;
}

// Fills `out` with the first `count` exact digits of a (count <= 20).
void exact_digits(double a, int count, Digits& out) {
  if (count <= 18 && integer_exact_digits(a, count, out)) return;
  // The correctly rounded conversion to a few more digits than needed rounds
  // only at its last digit, which can reach the digits kept only through a
  // run of nines that it turns into zeros. When every extra digit prints as 0
  // (that, or a short exact expansion) the exact digits are formed instead.
  constexpr int kGuard = 6;
  char buf[64];
  const int prec = count - 1 + kGuard;
  *std::to_chars(buf, buf + sizeof buf - 1, a, std::chars_format::scientific, prec).ptr = '\0';
  // buf: D.DDDD...e+XX ; significant digit k (0-based) sits at buf[k == 0 ? 0 : k + 1]
  bool all_zero = true;
  for (int k = count; k <= prec; ++k) {
    if (buf[k + 1] != '0') {
      all_zero = false;
      break;
    }
  }
  if (!all_zero) {
    out.n = count;
    out.d[0] = buf[0];
    std::memcpy(out.d + 1, buf + 2, static_cast<std::size_t>(count - 1));
    out.p = exponent_after(buf + prec + 2) + 1;
    return;
  }
  if (short_exact_digits(a, count, out)) return;
  // A double's exact expansion has at most 767 significant digits.
  constexpr int kFull = 780;
  char full[840];
  *std::to_chars(full, full + sizeof full - 1, a, std::chars_format::scientific, kFull).ptr = '\0';
  out.n = count;
  out.d[0] = full[0];
  for (int k = 1; k < count; ++k) out.d[k] = full[k + 1];
  out.p = exponent_after(full + kFull + 2) + 1;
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
  std::memcpy(out.r, x.d, static_cast<std::size_t>(nsig));
  if (nsig < x.n && x.d[nsig] >= '5') {
    int k = nsig - 1;
    while (k >= 0 && out.r[k] == '9') out.r[k--] = '0';
    if (k >= 0) {
      ++out.r[k];
    } else {
      out.r[0] = '1';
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
  char* grow(std::size_t n) {
    if (n + kSlack > cap_ - size_) move_to_heap(size_ + n + kSlack);
    char* o = buf_ + size_;
    size_ += n;
    return o;
  }

 private:
  void move_to_heap(std::size_t need) {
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
char* field_for(RecordText& rec, int w, long len) {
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
  exact_digits(std::fabs(rv.v), rv.cap + 1, s.x);
  return s;
}

// F form: w columns, d fraction digits.
void put_f(RecordText& rec, const Split& s, int cap, int d, int w) {
  Rounded r;
  bool sign = false;
  if (!s.zero) {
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
  if (int_digits) {
    for (int k = 0; k < r.p; ++k) *o++ = r.at(k);
  } else if (d == 0) {
    *o++ = '0';
  }
  *o++ = '.';
  for (int k = 1; k <= d; ++k) *o++ = r.zero ? '0' : r.at(r.p + k - 1);
}

// E form: w columns, d digits, scale factor k.
void put_e(RecordText& rec, const Split& s, int cap, int d, int k, int w) {
  Rounded r;
  const int nsig = k > 0 ? d + 1 : d + k;
  int exponent = 0;
  if (!s.zero) {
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
  if (k > 0) {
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

// Rows (spans) hand out one value per element; a scalar is one value.
bool is_row(OutArg::Kind k) {
  return k == OutArg::Kind::IntRow || k == OutArg::Kind::FloatRow || k == OutArg::Kind::DoubleRow ||
         k == OutArg::Kind::TextRow;
}
bool is_row(InArg::Kind k) {
  return k == InArg::Kind::IntRow || k == InArg::Kind::FloatRow || k == InArg::Kind::DoubleRow;
}

// Walks a statement's list of values or targets element by element, rows
// included; an empty row contributes nothing.
template <class Arg>
class ListCursor {
 public:
  explicit ListCursor(std::span<const Arg> a) : a_(a) { settle(); }
  bool done() const { return i_ >= a_.size(); }
  const Arg& arg() const { return a_[i_]; }
  std::size_t element() const { return e_; }
  int32_t index() const { return count_; }  // 0-based ordinal of the item in the statement
  void advance() {
    ++count_;
    if (is_row(a_[i_].kind) && ++e_ < a_[i_].n) return;
    ++i_;
    e_ = 0;
    settle();
  }
  // Moves past n elements of the current row at once (n >= 1, within the row).
  void advance_by(std::size_t n) {
    e_ += n - 1;
    count_ += static_cast<int32_t>(n - 1);
    advance();
  }

 private:
  void settle() {
    while (i_ < a_.size() && is_row(a_[i_].kind) && a_[i_].n == 0) ++i_;
  }
  std::span<const Arg> a_;
  std::size_t i_ = 0, e_ = 0;
  int32_t count_ = 0;
};

using OutCursor = ListCursor<OutArg>;

// Formats up to `most` elements of one row through one descriptor, the row
// being of the descriptor's type; returns how many (0 when it is not such a
// row). Every value that is not a finite number is counted on the printer.
std::size_t format_row_run(RecordText& rec, const Desc& d, int scale, const OutCursor& cur, std::size_t most,
                           Printer& out) {
  const OutArg& a = cur.arg();
  const std::size_t e = cur.element();
  const std::size_t n = std::min(most, a.n - e);
  switch (d.kind) {
    case DescKind::I:
      if (a.kind != OutArg::Kind::IntRow) return 0;
      for (std::size_t k = 0; k < n; ++k) format_int(rec, d, static_cast<const int32_t*>(a.p)[e + k]);
      return n;
    case DescKind::F:
    case DescKind::E:
    case DescKind::G:
      if (a.kind == OutArg::Kind::FloatRow) {
        for (std::size_t k = 0; k < n; ++k)
          if (!format_real(rec, d, scale, {static_cast<const float*>(a.p)[e + k], 7})) out.note_nonfinite();
        return n;
      }
      if (a.kind == OutArg::Kind::DoubleRow) {
        for (std::size_t k = 0; k < n; ++k)
          if (!format_real(rec, d, scale, {static_cast<const double*>(a.p)[e + k], 16})) out.note_nonfinite();
        return n;
      }
      return 0;
    default:
      return 0;
  }
}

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
      out.record(rec.view());
      rec.clear();
      open = false;
      i = 0;
      continue;
    }
    const Desc& d = L.items[i];
    if (is_data(d.kind)) {
      bool stop = false;
      for (std::size_t k = 0; k < static_cast<std::size_t>(d.r);) {
        if (cur.done()) {
          stop = true;
          break;
        }
        // A row's elements go through the repeated descriptor in one run.
        const std::size_t run = format_row_run(rec, d, scale, cur, static_cast<std::size_t>(d.r) - k, out);
        if (run > 0) {
          cur.advance_by(run);
          k += run;
          continue;
        }
        if (!format_item(rec, d, scale, cur, text)) out.note_nonfinite();
        cur.advance();
        ++k;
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
          out.record(rec.view());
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
  out.record(rec.view(), open && i == L.items.size());
}

// ===========================================================================
// Input of numbers

namespace {

struct FieldPlace {
  int32_t line;
  int32_t c1, c2;               // 1-based columns of the field
  std::string_view descriptor;  // "I4", "G10.2", ... or "free-form"
};

constexpr std::string_view kFreeForm = "free-form";

[[noreturn]] void bad_field(const CardReader& in, const FieldPlace& at, int32_t field_index, std::string problem,
                            std::string_view found) {
  throw InputError(std::move(problem), at.line, at.c1, at.c2, in.card(), in.field_name(field_index),
                   std::string(found), std::string(at.descriptor));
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

using InCursor = ListCursor<InArg>;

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
          FieldPlace at{in.line(), static_cast<int32_t>(pos + 1), static_cast<int32_t>(pos + w), d.text};
          store_number(in, at, cur, t, 0, true);
          pos += w;
        } else {
          std::string_view window = rec.substr(start, std::min(w, avail));
          std::size_t comma = window.find(',');
          std::string_view f = comma == std::string_view::npos ? window : window.substr(0, comma);
          FieldPlace at{in.line(), static_cast<int32_t>(pos + 1), static_cast<int32_t>(pos + w), d.text};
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
    FieldPlace at{in.line(), static_cast<int32_t>(start + 1), static_cast<int32_t>(pos), kFreeForm};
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

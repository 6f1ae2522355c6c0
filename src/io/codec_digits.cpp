// Exact digits: every printed real takes its leading digits, exact and not
// rounded, either from integer arithmetic on its binary form or from the
// correctly rounded conversion of the library (std::to_chars with a
// precision), and is rounded once, here, by the report's rule.
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "io/codec_digits.h"

namespace plumex::codec_detail {

namespace {

// Significant digits the conversion is asked for beyond the ones kept.
constexpr int kGuard = 2;
// A double's exact decimal expansion has at most 767 significant digits, so
// a conversion to this precision is the exact value followed by zeros.
constexpr int kFull = 780;

// The exponent of a conversion D.DDDe±XX, read from its 'e'.
int exponent_after(const char* e) {
  int x = 0;
  for (const char* c = e + 2; *c >= '0' && *c <= '9'; ++c) x = x * 10 + (*c - '0');
  return e[1] == '-' ? -x : x;
}

// a in scientific notation to `prec` digits after the point; returns where the 'e' is.
const char* scientific(double a, int prec, char* buf, std::size_t size) {
  char* end = std::to_chars(buf, buf + size - 1, a, std::chars_format::scientific, prec).ptr;
  *end = '\0';
  return buf + prec + 2;  // D . prec digits
}

using Wide = unsigned __int128;

// 10^k for k = 0..38, every power of ten below 2^128.
constexpr auto kTens = [] {
  std::array<Wide, 39> t{};
  t[0] = 1;
  for (std::size_t k = 1; k < t.size(); ++k) t[k] = t[k - 1] * 10;
  return t;
}();

// Bits of 10^k.
constexpr auto kTenBits = [] {
  std::array<int, kTens.size()> b{};
  for (std::size_t k = 0; k < b.size(); ++k) {
    Wide x = kTens[k];
    while (x != 0) ++b[k], x >>= 1;
  }
  return b;
}();

// The two digits of 0..99.
constexpr auto kPairs = [] {
  std::array<char, 200> t{};
  for (int k = 0; k < 100; ++k) {
    t[static_cast<std::size_t>(2 * k)] = static_cast<char>('0' + k / 10);
    t[static_cast<std::size_t>(2 * k + 1)] = static_cast<char>('0' + k % 10);
  }
  return t;
}();

// The first `count` digits of a > 0 by integer arithmetic: a = m 2^e exactly,
// and for p the decimal exponent (10^(p-1) <= a < 10^p) the digits are
// floor(a 10^(count-p)), an integer of count digits. Formed in 128 bits, so
// only for the values whose m 10^t fits there (every head, drawdown,
// concentration and velocity a report prints, and more); returns false for
// the others.
bool integer_digits(double a, int count, Digits& out) {
  if (count > 18) return false;  // the digits would not fit 64 bits
  const uint64_t bits = std::bit_cast<uint64_t>(a);
  const int biased = static_cast<int>(bits >> 52);  // a > 0: no sign bit
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int e = -1074;
  if (biased != 0) {
    m |= uint64_t{1} << 52;
    e = biased - 1075;
  }
  const int zeros = std::countr_zero(m);
  m >>= zeros;
  e += zeros;
  // 2^(b-1) <= a < 2^b; floor((b-1) log10 2) + 1 is p or p - 1 (the product
  // by 315653 / 2^20 is that floor for every exponent a double has).
  const int b = e + static_cast<int>(std::bit_width(m));
  const int p_low = ((b - 1) * 315653 >> 20) + 1;
  const int t = count - p_low;  // a 10^t has count or count + 1 digits
  // The product m 10^t and the shift by e stay below 2^128: checked by bit
  // widths (a product of numbers of b1 and b2 bits has at most b1 + b2).
  Wide n = m;
  const int m_bits = static_cast<int>(std::bit_width(m));
  if (t >= 0) {
    if (t >= static_cast<int>(kTens.size()) || m_bits + kTenBits[static_cast<std::size_t>(t)] > 128) return false;
    n *= kTens[static_cast<std::size_t>(t)];
  }
  if (e >= 0) {
    if (e >= 128 || (n >> (127 - e)) != 0) return false;
    n <<= e;
  } else {
    n = -e >= 128 ? 0 : n >> -e;
  }
  if (t < 0) {
    if (-t >= static_cast<int>(kTens.size())) return false;
    n /= kTens[static_cast<std::size_t>(-t)];
  }
  // n has count or count + 1 digits, fewer than 20: it fits 64 bits.
  if ((n >> 64) != 0) return false;
  uint64_t v = static_cast<uint64_t>(n);
  int p = p_low;
  if (v >= static_cast<uint64_t>(kTens[static_cast<std::size_t>(count)])) {
    v /= 10;
    ++p;
  }
  // The estimate of p cannot miss by more than one; should it, the library's
  // conversion decides.
  if (v < static_cast<uint64_t>(kTens[static_cast<std::size_t>(count - 1)]) ||
      v >= static_cast<uint64_t>(kTens[static_cast<std::size_t>(count)]))
    return false;
  out.n = count;
  out.p = p;
  out.value = v;
  out.characters = false;
  return true;
}

// The characters of digits held as an integer go out as whole words formed in
// registers (see eight_digit_word), each stored once: the last count of 18
// digits, a group of two (for counts above 16) and two groups of eight.
void characters_of_value(Digits& out) {
  static_assert(sizeof out.d >= 24);
  const int count = out.n;
  const uint64_t v = out.value;
  out.characters = true;
  if (count <= 8) {
    const uint64_t w = eight_digit_word(static_cast<uint32_t>(v)) >> (8 * (8 - count));
    std::memcpy(out.d, &w, 8);
    return;
  }
  const uint64_t rest = v % 10000000000000000u;
  const uint64_t high = eight_digit_word(static_cast<uint32_t>(rest / 100000000u));
  const uint64_t low = eight_digit_word(static_cast<uint32_t>(rest % 100000000u));
  if (count <= 16) {
    const uint64_t first = high >> (8 * (16 - count));
    std::memcpy(out.d, &first, 8);
    std::memcpy(out.d + count - 8, &low, 8);
    return;
  }
  const std::size_t lead = static_cast<std::size_t>(count - 16);  // 1 or 2 digits before the groups
  std::memcpy(out.d, &kPairs[static_cast<std::size_t>(2 * (v / 10000000000000000u)) + 2 - lead], lead);
  std::memcpy(out.d + lead, &high, 8);
  std::memcpy(out.d + lead + 8, &low, 8);
}

}  // namespace

void exact_value(double a, int count, Digits& out) {
  if (integer_digits(a, count, out)) return;
  // The conversion to kGuard more digits rounds only at its last digit. That
  // rounding reaches the digits kept only through a run of nines, which it
  // turns into zeros; so unless every guard digit came out 0, the digits kept
  // are the exact ones. Otherwise the exact expansion is formed in full.
  char buf[kFull + 16];
  // buf: D.DDDD...e+XX ; significant digit k (0-based) sits at buf[k == 0 ? 0 : k + 1]
  const char* e = scientific(a, count - 1 + kGuard, buf, sizeof buf);
  bool guard_zero = true;
  for (int k = count; k < count + kGuard; ++k) guard_zero = guard_zero && buf[k + 1] == '0';
  if (guard_zero) e = scientific(a, kFull, buf, sizeof buf);
  out.value = 0;
  out.characters = true;
  out.n = count;
  out.d[0] = buf[0];
  std::memcpy(out.d + 1, buf + 2, static_cast<std::size_t>(count - 1));
  out.p = exponent_after(e) + 1;
}

void digit_characters(Digits& x) {
  if (!x.characters) characters_of_value(x);
}

void exact_digits(double a, int count, Digits& out) {
  exact_value(a, count, out);
  digit_characters(out);
}

}  // namespace plumex::codec_detail

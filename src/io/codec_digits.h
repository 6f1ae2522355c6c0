#pragma once
// Exact decimal digits of a printed value and their one rounding. Not for
// use outside io/codec_*.cpp.

#include <cstdint>
#include <cstring>

namespace plumex::codec_detail {

// The leading decimal digits of a positive finite value, exact (not rounded):
// value = 0.D0 D1 D2 ... x 10^p.
struct Digits {
  char d[24];
  int n = 0;  // digits held
  int p = 0;
  // The same digits as an integer of n digits, when they were formed as one
  // (n <= 18); else 0.
  uint64_t value = 0;
  // Whether d holds the digits' characters (exact_value may leave them to
  // digit_characters).
  bool characters = false;
};

// The eight decimal digits of x < 10^8 (leading zeros included) as the
// characters of a word, the first digit in its lowest byte: stored as it is,
// it reads left to right. Formed in registers, two digits of each half at a
// time.
inline uint64_t eight_digit_word(uint32_t x) {
  uint64_t v = (x / 10000) | (uint64_t{x % 10000} << 32);
  const uint64_t hundreds = ((v * 10486) >> 20) & 0x0000007F0000007Full;  // v / 100 in each half
  v = hundreds | ((v - hundreds * 100) << 16);
  const uint64_t tens = ((v * 103) >> 10) & 0x000F000F000F000Full;  // v / 10 in each quarter
  v = tens | ((v - tens * 10) << 8);
  return v + 0x3030303030303030ull;
}

// Fills `out` with the first `count` exact digits of a > 0 (count <= 20).
void exact_digits(double a, int count, Digits& out);

// The same digits, their characters left unformed when they were formed as
// an integer (the fields laid out from the integer need no characters).
void exact_value(double a, int count, Digits& out);

// Forms the characters of digits that exact_value held as an integer only.
void digit_characters(Digits& x);

// A value rounded to a number of significant digits: value = 0.R x 10^p, or zero.
struct Rounded {
  bool zero = true;
  char r[24];
  int n = 0;
  int p = 0;
  // Digit at significant position k (0-based); positions beyond the rounding print 0.
  char at(int k) const { return (k >= 0 && k < n) ? r[k] : '0'; }
};

// Rounds exact digits to nsig significant digits (nsig <= x.n); a first
// dropped digit of 5 or more rounds the magnitude up, so a tie rounds away
// from zero. Below one significant digit the value is zero.
// (Inline: it runs for every printed real.)
inline Rounded round_digits(const Digits& x, int nsig) {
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
  std::memcpy(out.r, x.d, sizeof out.r);  // the digits past nsig are not used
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

}  // namespace plumex::codec_detail

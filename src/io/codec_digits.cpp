// Exact digits: every printed real takes its digits from the correctly
// rounded conversion of the library (std::to_chars with a precision), and is
// rounded once, here, by the report's rule.
#include <charconv>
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

}  // namespace

void exact_digits(double a, int count, Digits& out) {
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
  out.n = count;
  out.d[0] = buf[0];
  std::memcpy(out.d + 1, buf + 2, static_cast<std::size_t>(count - 1));
  out.p = exponent_after(e) + 1;
}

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

}  // namespace plumex::codec_detail

// The field codec against an independent implementation of the same edit
// descriptors: the Fortran run-time library of gfortran, driven by the small
// program tests/io/oracle/codec_oracle.f90 (built with the tests when a
// Fortran compiler is found). Random values are written through I, F, E,
// 1P E and G fields and random cards are read through I, F, E and G fields;
// every text written and every value read must agree with gfortran's.
//
// Where the two differ by design the test normalises, and only there (each
// use is counted and printed):
//  1. gfortran writes an optional 0 before the point of a value below one (F,
//     E without scale factor, and both forms of G); our F and E forms never
//     do. The 0 is removed from gfortran's text, unless it is the only digit
//     of the field (0.3 in F5.0 prints 0. in both).
//  2. A negative zero prints with no sign here, and so does an F value whose
//     magnitude is below 10^-(d+1); gfortran signs both. gfortran is given the
//     magnitude of such a value instead.
//  3. G chooses its form on the unrounded value here (p = 0 for zero, so zero
//     is written with d fraction digits); gfortran chooses on the value
//     rounded to d digits and writes zero with d-1 fraction digits. Every G
//     field is also compared with gfortran's text for the form our rule picks,
//     F(w-4).(d-p) and 4X, or Ew.d; the comparison with gfortran's own G is
//     left out for zero and for the values whose rounding to d digits reaches
//     the next power of ten.
//  4. When G's F form does not fit its w-4 columns gfortran fills all w columns
//     with asterisks; here the w-4 columns hold asterisks and four blanks
//     follow.
//  5. Input: a field with no digit before its exponent (a bare sign, a bare
//     point, or an exponent alone: "-", ".", "E5") and a real outside the range
//     of its variable cannot be converted here; gfortran reads the first as
//     zero and the second as an infinity.
//  6. Input: blanks are ignored, so an exponent letter or sign followed only
//     by blanks ("1.5E  ", "1.5-  ") has no digits and cannot be converted
//     here; gfortran counts the blanks as the exponent's digits and reads an
//     exponent of zero.
// Not normalised, because they agree: ties round away from zero in both
// (gfortran is asked for ROUND='COMPATIBLE'; its default would round a tie to
// even), G's F form takes w-4 columns in both, and exponents beyond 99 are a
// sign and three digits in both. The digit cap (7 significant digits of a
// 4-byte real, 16 of an 8-byte real) is kept out of the comparison by asking
// for no more digits than the cap; the hand-written cases of test_codec.cpp
// cover the digits beyond it. G fields are given d >= 1, as gfortran writes
// every Gw.0 in E form. gfortran reads a comma-ended field only from a file,
// so the oracle reads the cards from one.
#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "io/codec.h"

namespace plumex {
namespace {

#ifndef PLUMEX_CODEC_ORACLE

TEST(CodecOracle, NeedsGfortran) {
  GTEST_SKIP() << "no Fortran compiler was found when the tests were configured: the comparison of the field codec "
                  "with gfortran's edit descriptors is skipped (install gfortran and configure again)";
}

#else

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Running the oracle

// One request to the oracle. `oracle_layout` is the format gfortran gets,
// `layout` the one the codec gets (they differ only for the explicit form of
// a G field).
struct Request {
  char op;    // 'W' write one value, 'R' read one record
  char type;  // 'I', '4' or '8'
  int n = 1;  // values read
  uint64_t bits = 0;
  std::string oracle_layout;
  std::string record;  // R: the card
};

std::string request_line(const Request& r) {
  char hex[24];
  if (r.type == '8')
    std::snprintf(hex, sizeof hex, "%016" PRIX64, r.bits);
  else
    std::snprintf(hex, sizeof hex, "%08" PRIX32 "        ", static_cast<uint32_t>(r.bits));
  std::string line = std::string(1, r.op) + ' ' + r.type + ' ' + static_cast<char>('0' + r.n) + ' ' + hex + ' ';
  std::string f = r.oracle_layout;
  f.resize(40, ' ');
  return line + f;
}

// Removes the scratch folder of one run.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    static int serial = 0;
    path = fs::temp_directory_path() /
           ("plumex_codec_oracle_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    fs::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Runs the oracle on the requests; returns one result line per request.
std::vector<std::string> run_oracle(const std::vector<Request>& requests) {
  ScratchDir dir;
  const fs::path cases = dir.path / "cases.txt", records = dir.path / "records.txt",
                 results = dir.path / "results.txt";
  {
    std::ofstream c(cases, std::ios::binary), r(records, std::ios::binary);
    for (const Request& q : requests) {
      c << request_line(q) << '\n';
      if (q.op == 'R') r << q.record << '\n';
    }
  }
  const std::string cmd = std::string("\"") + PLUMEX_CODEC_ORACLE + "\" \"" + cases.string() + "\" \"" +
                          records.string() + "\" \"" + results.string() + "\"";
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << cmd;
  std::vector<std::string> out;
  std::ifstream in(results, std::ios::binary);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  EXPECT_EQ(out.size(), requests.size()) << "the oracle answered a different number of requests";
  return out;
}

// ---------------------------------------------------------------------------
// Decimal facts about a value, from the C library's correctly rounded
// conversion (independent of the codec).

struct Decimal {
  std::string digits;  // 41 significant digits, the last one rounded
  int p = 0;           // |v| = 0.D1 D2 ... x 10^p; 0 for zero
};

Decimal decimal_of(double v) {
  Decimal d;
  if (v == 0.0) return d;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.40e", std::fabs(v));
  d.digits.push_back(buf[0]);
  d.digits.append(buf + 2, 40);
  d.p = std::atoi(std::strchr(buf, 'e') + 1) + 1;
  return d;
}

// True when rounding |v| to d significant digits (a dropped 5 rounds up)
// reaches the next power of ten: 9.99996 to five digits is 10.000.
bool rounding_reaches_next_power(const Decimal& x, int d) {
  if (x.digits.empty() || d < 1) return false;
  for (int k = 0; k < d; ++k)
    if (x.digits[k] != '9') return false;
  return x.digits[d] >= '5';
}

// Significant digits of the exact expansion (trailing zeros dropped).
int significant_digits(const Decimal& x) {
  int n = static_cast<int>(x.digits.size());
  while (n > 1 && x.digits[n - 1] == '0') --n;
  return n;
}

// ---------------------------------------------------------------------------
// Output cases

enum class Form { I, F, E, G, GExplicit };

struct WriteCase {
  Form form;
  char type;  // 'I', '4', '8'
  double value = 0;
  int32_t ivalue = 0;
  int w = 0, d = 0, scale = 0;
  std::string layout;         // the codec's layout
  std::string oracle_layout;  // gfortran's format
  bool oracle_gets_magnitude = false;  // normalisation 2
  bool explicit_f = false;             // GExplicit: our rule picks the F form
};

struct Counts {
  long lead_zero = 0, unsigned_zero = 0, g_choice = 0, g_asterisks = 0;
  long no_digit = 0, out_of_range = 0, blank_exponent = 0;
};

class WriteCases {
 public:
  explicit WriteCases(uint64_t seed) : rng_(seed) {}
  std::vector<WriteCase> cases;

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
  bool coin() { return uniform(0, 1) == 1; }

  // A value of magnitude 1e-12 to 1e12, spread evenly over the decades.
  double log_uniform() {
    double v = std::pow(10.0, -12.0 + 24.0 * unit());
    return coin() ? -v : v;
  }
  // Any finite value of the width, subnormals included: random bits.
  double any_double() {
    for (;;) {
      uint64_t b = std::uniform_int_distribution<uint64_t>()(rng_);
      double v = std::bit_cast<double>(b);
      if (std::isfinite(v)) return v;
    }
  }
  float any_float() {
    for (;;) {
      uint32_t b = std::uniform_int_distribution<uint32_t>()(rng_);
      float v = std::bit_cast<float>(b);
      if (std::isfinite(v)) return v;
    }
  }
  // n / 2^j: an exact decimal expansion ending in 5 when n is odd, a tie for
  // the digit before that 5.
  double tie(int max_digits) {
    const int k = uniform(1, max_digits);
    const int n = uniform(1, static_cast<int>(std::pow(10, k)) - 1) | 1;
    const double v = std::ldexp(static_cast<double>(n), -uniform(1, 10));
    return coin() ? -v : v;
  }
  // Just below or above a power of ten, where rounding carries into a new digit.
  double near_power_of_ten() {
    const double base = std::pow(10.0L, uniform(-12, 12));
    const double eps = (0.1 + 9.8 * unit()) * std::pow(10.0, -uniform(1, 15));
    const double v = base * (coin() ? 1.0 - eps : 1.0 + eps);
    return coin() ? -v : v;
  }

  // A real value through F, E, 1P E and G fields of random widths and digits;
  // `aim_at_ties` puts the rounding digit on the last digit of the expansion.
  void reals(double v, char type, bool with_f, bool aim_at_ties) {
    const int cap = type == '4' ? 7 : 16;
    const Decimal x = decimal_of(v);
    const int neg = std::signbit(v) ? 1 : 0;
    const int sig = significant_digits(x);
    // F: the digits asked for, p + d, stay within the cap.
    if (with_f && x.p <= cap) {
      int dmax = std::min(9, cap - x.p);
      int d = uniform(0, dmax);
      if (aim_at_ties) {
        // The expansion's last digit sits sig - p places after the point.
        int last = sig - x.p;
        if (last >= 1 && last - 1 <= dmax) d = last - 1;
      }
      int need = std::max(x.p, 0) + 1 + d + neg + ((x.p <= 0 && d == 0) ? 1 : 0);
      add_real(Form::F, type, v, std::max(1, need + uniform(-1, 3)), d, 0);
    }
    // E without scale factor: d significant digits.
    {
      int d = uniform(1, std::min(cap, 12));
      if (aim_at_ties && sig - 1 >= 1 && sig - 1 <= cap) d = sig - 1;
      add_real(Form::E, type, v, d + 5 + neg + uniform(-1, 3), d, 0);
    }
    // 1P E: d + 1 significant digits.
    {
      int d = uniform(1, std::min(cap - 1, 12));
      if (aim_at_ties && sig - 2 >= 1 && sig - 2 <= cap - 1) d = sig - 2;
      add_real(Form::E, type, v, d + 6 + neg + uniform(-1, 3), d, 1);
    }
    // G, now and then after 1P (which only its E form feels).
    {
      const int scale = uniform(0, 3) == 0 ? 1 : 0;
      int d = uniform(1, std::min(cap - scale, 12));
      if (aim_at_ties && sig - 1 >= 1 && sig - 1 <= cap - scale) d = sig - 1;
      add_real(Form::G, type, v, d + 6 + neg + uniform(-2, 3), d, scale);
    }
  }

  void integer(int32_t v) {
    int digits = static_cast<int>(std::to_string(v).size());
    int w = std::max(1, digits + uniform(-1, 3));
    WriteCase c;
    c.form = Form::I;
    c.type = 'I';
    c.ivalue = v;
    c.w = w;
    c.layout = c.oracle_layout = "(I" + std::to_string(w) + ")";
    cases.push_back(c);
  }

  int32_t random_int() {
    const int digits = uniform(1, 10);
    const int64_t top = digits == 10 ? 2147483647LL : static_cast<int64_t>(std::pow(10, digits)) - 1;
    int64_t v = std::uniform_int_distribution<int64_t>(0, top)(rng_);
    if (coin()) v = -v;
    return static_cast<int32_t>(v);
  }

 private:
  void add_real(Form form, char type, double v, int w, int d, int scale) {
    w = std::max(w, 1);
    const std::string p = scale ? "1P," : "";
    const std::string desc = std::to_string(w) + "." + std::to_string(d);
    WriteCase c;
    c.form = form;
    c.type = type;
    c.value = v;
    c.w = w;
    c.d = d;
    c.scale = scale;
    const Decimal x = decimal_of(v);
    const char letter = form == Form::F ? 'F' : form == Form::E ? 'E' : 'G';
    c.layout = c.oracle_layout = "(" + p + letter + desc + ")";
    // Normalisation 2: a negative zero, and an F value below 10^-(d+1).
    c.oracle_gets_magnitude = std::signbit(v) && (v == 0.0 || (form == Form::F && x.p < -d));
    cases.push_back(c);
    if (form == Form::G) {
      // The same field in the form our rule picks, written by gfortran.
      WriteCase e = c;
      e.form = Form::GExplicit;
      const int pp = v == 0.0 ? 0 : x.p;
      if (pp >= 0 && pp <= d) {
        e.explicit_f = true;
        e.oracle_layout = "(F" + std::to_string(std::max(w - 4, 1)) + "." + std::to_string(d - pp) + ",4X)";
      } else {
        e.oracle_layout = "(" + p + "E" + desc + ")";
      }
      e.oracle_gets_magnitude = std::signbit(v) && v == 0.0;
      cases.push_back(e);
    }
  }

  std::mt19937_64 rng_;
};

// Normalisation 1: removes gfortran's optional 0 before the point of a value
// below one, shifting the text right by a blank.
std::string without_optional_zero(std::string t, Counts& counts) {
  std::size_t i = t.find_first_not_of(' ');
  if (i == std::string::npos) return t;
  if (t[i] == '-') ++i;
  if (i + 2 < t.size() && t[i] == '0' && t[i + 1] == '.' && t[i + 2] >= '0' && t[i + 2] <= '9') {
    t.erase(i, 1);
    t.insert(t.begin(), ' ');
    ++counts.lead_zero;
  }
  return t;
}

bool all_asterisks(const std::string& t) { return !t.empty() && t.find_first_not_of('*') == std::string::npos; }

// gfortran's text for a case, with the differences listed at the top normalised.
std::string expected_text(const WriteCase& c, const std::string& oracle_text, Counts& counts) {
  std::string t = oracle_text;
  if (c.oracle_gets_magnitude) ++counts.unsigned_zero;
  switch (c.form) {
    case Form::I:
      return t;
    case Form::F:
      return without_optional_zero(t, counts);
    case Form::E:
      return c.scale == 0 ? without_optional_zero(t, counts) : t;
    case Form::GExplicit:
      return (c.explicit_f || c.scale == 0) ? without_optional_zero(t, counts) : t;
    case Form::G: {
      const bool f_form = !t.empty() && t.back() == ' ';
      if (all_asterisks(t)) {
        const Decimal x = decimal_of(c.value);
        if (x.p >= 0 && x.p <= c.d && c.w > 4) {
          ++counts.g_asterisks;  // normalisation 4
          return std::string(static_cast<std::size_t>(c.w - 4), '*') + "    ";
        }
        return t;
      }
      return (f_form || c.scale == 0) ? without_optional_zero(t, counts) : t;
    }
  }
  return t;
}

// True when the exact value lies halfway between the two candidates of its
// field's last digit, so that the tie rule decides.
bool is_exact_tie(const WriteCase& c) {
  if (c.type == 'I' || c.value == 0.0) return false;
  const Decimal x = decimal_of(c.value);
  int kept;  // significant digits the field keeps
  const bool f_form = c.form == Form::F || ((c.form == Form::G || c.form == Form::GExplicit) && x.p >= 0 && x.p <= c.d);
  if (c.form == Form::F)
    kept = x.p + c.d;
  else if (f_form)
    kept = c.d;
  else
    kept = c.scale > 0 ? c.d + 1 : c.d;
  return kept >= 0 && significant_digits(x) == kept + 1 && x.digits[static_cast<std::size_t>(kept)] == '5';
}

std::string our_text(const WriteCase& c) {
  Printer p = Printer::to_memory();
  if (c.type == 'I')
    put(p, c.layout, c.ivalue);
  else if (c.type == '4')
    put(p, c.layout, static_cast<float>(c.value));
  else
    put(p, c.layout, c.value);
  std::string t = p.text();
  if (t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0) t.resize(t.size() - 2);
  return t;
}

Request write_request(const WriteCase& c) {
  Request r{'W', c.type, 1, 0, "", ""};
  r.oracle_layout = c.oracle_layout;
  if (c.type == 'I') {
    r.bits = static_cast<uint32_t>(c.ivalue);
  } else {
    double v = c.oracle_gets_magnitude ? std::fabs(c.value) : c.value;
    r.bits = c.type == '4' ? std::bit_cast<uint32_t>(static_cast<float>(v)) : std::bit_cast<uint64_t>(v);
  }
  return r;
}

TEST(CodecOracle, WritesEveryFieldAsGfortranDoes) {
  WriteCases gen(0x5eed'c0de'2024ULL);
  for (int i = 0; i < 12000; ++i) gen.reals(gen.log_uniform(), '8', true, false);
  for (int i = 0; i < 12000; ++i) gen.reals(static_cast<float>(gen.log_uniform()), '4', true, false);
  for (int i = 0; i < 4000; ++i) gen.reals(gen.tie(6), '8', true, true);
  for (int i = 0; i < 3000; ++i) gen.reals(gen.tie(4), '4', true, true);
  for (int i = 0; i < 3000; ++i) gen.reals(gen.near_power_of_ten(), '8', true, false);
  for (int i = 0; i < 2000; ++i) gen.reals(static_cast<float>(gen.near_power_of_ten()), '4', true, false);
  // The whole range of each width, three-digit exponents and subnormals included.
  for (int i = 0; i < 3000; ++i) gen.reals(gen.any_double(), '8', false, false);
  for (int i = 0; i < 2000; ++i) gen.reals(gen.any_float(), '4', false, false);
  for (int i = 0; i < 100; ++i) {
    for (double z : {0.0, -0.0}) {
      gen.reals(z, '8', true, false);
      gen.reals(z, '4', true, false);
    }
  }
  for (int i = 0; i < 20000; ++i) gen.integer(gen.random_int());
  for (int32_t v : {0, 1, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()})
    for (int k = 0; k < 4; ++k) gen.integer(v);

  std::vector<Request> requests;
  requests.reserve(gen.cases.size());
  for (const WriteCase& c : gen.cases) requests.push_back(write_request(c));
  const std::vector<std::string> results = run_oracle(requests);
  ASSERT_EQ(results.size(), gen.cases.size());

  Counts counts;
  long compared = 0, mismatches = 0, g_explicit = 0, ties = 0;
  for (std::size_t i = 0; i < gen.cases.size(); ++i) {
    const WriteCase& c = gen.cases[i];
    const std::string& res = results[i];
    ASSERT_FALSE(res.empty());
    ASSERT_EQ(res[0], '+') << "gfortran refused " << c.oracle_layout << ": " << res;
    std::string oracle = res.substr(1, static_cast<std::size_t>(c.w));
    oracle.resize(static_cast<std::size_t>(c.w), ' ');
    if (c.form == Form::G) {
      // Normalisation 3: our choice of form differs by design for these.
      const Decimal x = decimal_of(c.value);
      if (c.value == 0.0 || rounding_reaches_next_power(x, c.d)) {
        ++counts.g_choice;
        continue;
      }
    }
    const std::string expected = expected_text(c, oracle, counts);
    const std::string ours = our_text(c);
    ++(c.form == Form::GExplicit ? g_explicit : compared);
    if (c.form != Form::GExplicit && is_exact_tie(c)) ++ties;
    if (ours != expected) {
      if (++mismatches <= 25) {
        char v[64];
        std::snprintf(v, sizeof v, "%.17g", c.type == 'I' ? static_cast<double>(c.ivalue) : c.value);
        ADD_FAILURE() << c.layout << " of " << v << " (" << (c.type == '4' ? "4-byte" : c.type == '8' ? "8-byte" : "integer")
                      << "): codec '" << ours << "', gfortran " << c.oracle_layout << " '" << oracle
                      << "' normalised to '" << expected << "'";
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GE(compared, 100000);
  EXPECT_GE(ties, 5000);  // the tie rule is exercised
  std::printf(
      "[ oracle   ] %ld fields written and compared with gfortran's I, F, E, G texts (%ld of them exact ties); %ld G "
      "fields also with the explicit form; %ld mismatches\n"
      "[ oracle   ] normalised: %ld optional leading zeros, %ld unsigned zeros, %ld G choices on the unrounded value, "
      "%ld G asterisk fills\n",
      compared, ties, g_explicit, mismatches, counts.lead_zero, counts.unsigned_zero, counts.g_choice, counts.g_asterisks);
}

// ---------------------------------------------------------------------------
// Input cases

struct ReadCase {
  char kind;  // 'I', 'F', 'E', 'G'
  char type;  // 'I', '4', '8'
  int n, w, d;
  std::string layout;
  std::string record;
};

class ReadCases {
 public:
  explicit ReadCases(uint64_t seed) : rng_(seed) {}
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return uniform(1, 100) <= percent; }

  std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + uniform(0, 9)));
    return s;
  }

  std::string integer_token() {
    std::string t;
    if (chance(40)) t.push_back(chance(50) ? '-' : '+');
    t += digits(uniform(chance(3) ? 0 : 1, 11));
    return t;
  }

  std::string real_token() {
    std::string t;
    if (chance(40)) t.push_back(chance(50) ? '-' : '+');
    if (chance(3)) {
      // A significand without a digit: a bare sign or point.
      if (chance(50) || t.empty()) t.push_back('.');
      return t;
    }
    // Digits with a point, or without one (the implied point applies).
    int before = uniform(0, 7), after = uniform(0, 7);
    if (before + after == 0) before = 1;
    t += digits(before);
    if (chance(65)) t.push_back('.');
    t += digits(after);
    switch (uniform(0, 5)) {
      case 0:
      case 1:
        break;  // no exponent
      case 2:
      case 3: {
        const char letters[] = {'E', 'e', 'D', 'd'};
        t.push_back(letters[uniform(0, 3)]);
        if (chance(60)) t.push_back(chance(50) ? '-' : '+');
        t += digits(uniform(1, chance(10) ? 3 : 2));
        break;
      }
      default:
        t.push_back(chance(50) ? '-' : '+');  // 1.5-3 is 1.5E-3
        t += digits(uniform(1, chance(10) ? 3 : 2));
        break;
    }
    return t;
  }

  // Places a token in a field of w columns: blanks scattered inside, right or
  // left justified, or ended early by a comma.
  std::string field(std::string tok, int w) {
    const int blanks = chance(30) ? uniform(1, 3) : 0;
    for (int b = 0; b < blanks; ++b) tok.insert(static_cast<std::size_t>(uniform(0, static_cast<int>(tok.size()))), 1, ' ');
    if (chance(12)) return tok + ",";  // the comma ends the field
    if (static_cast<int>(tok.size()) >= w) return tok.substr(0, static_cast<std::size_t>(w));
    const std::size_t pad = static_cast<std::size_t>(w) - tok.size();
    if (chance(70)) return std::string(pad, ' ') + tok;
    return tok + std::string(pad, ' ');
  }

  ReadCase make() {
    ReadCase c;
    const int k = uniform(0, 3);
    c.kind = "IFEG"[k];
    c.type = c.kind == 'I' ? 'I' : (chance(50) ? '4' : '8');
    c.n = uniform(1, 4);
    c.w = c.kind == 'I' ? uniform(1, 12) : uniform(1, 14);
    c.d = c.kind == 'I' ? 0 : uniform(0, 6);
    c.layout = "(" + std::to_string(c.n) + c.kind + std::to_string(c.w) +
               (c.kind == 'I' ? "" : "." + std::to_string(c.d)) + ")";
    for (int i = 0; i < c.n; ++i) {
      if (chance(5)) {
        c.record += std::string(static_cast<std::size_t>(c.w), ' ');  // a blank field is zero
        continue;
      }
      c.record += field(c.kind == 'I' ? integer_token() : real_token(), c.w);
    }
    // A card whose end was trimmed: the missing columns are blanks.
    if (chance(15) && !c.record.empty()) c.record.resize(static_cast<std::size_t>(uniform(0, static_cast<int>(c.record.size()))));
    while (!c.record.empty() && c.record.back() == ' ' && chance(50)) c.record.pop_back();
    return c;
  }

 private:
  std::mt19937_64 rng_;
};

// The codec's reading of a card: the bits of each value stored, and the
// ordinal of the field that could not be converted (-1 when none).
struct OurRead {
  std::vector<uint64_t> bits;
  int failed = -1;
  std::string found;
  std::string problem;
  std::string descriptor;
};

OurRead our_read(const ReadCase& c) {
  CardReader in = CardReader::from_text(c.record + "\n");
  in.set_card("oracle card", {"1", "2", "3", "4", "5", "6", "7", "8", "9"});
  OurRead r;
  std::vector<int32_t> iv(static_cast<std::size_t>(c.n), 0x5a5a5a5a);
  std::vector<float> fv(static_cast<std::size_t>(c.n), 12345.0f);
  std::vector<double> dv(static_cast<std::size_t>(c.n), 12345.0);
  try {
    if (c.type == 'I')
      get(in, c.layout, std::span<int32_t>(iv));
    else if (c.type == '4')
      get(in, c.layout, std::span<float>(fv));
    else
      get(in, c.layout, std::span<double>(dv));
  } catch (const InputError& e) {
    r.failed = std::atoi(e.field.c_str()) - 1;
    r.found = e.found;
    r.problem = e.problem;
    r.descriptor = e.descriptor;
  }
  for (int i = 0; i < c.n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    r.bits.push_back(c.type == 'I'   ? static_cast<uint32_t>(iv[k])
                     : c.type == '4' ? std::bit_cast<uint32_t>(fv[k])
                                     : std::bit_cast<uint64_t>(dv[k]));
  }
  return r;
}

// True when a field has no digit before its exponent (blanks ignored): a bare
// sign or point, or an exponent alone. An integer field: a bare sign.
bool no_digit_before_exponent(const std::string& field, bool real) {
  bool lead = true;  // a sign here is the significand's own
  for (char ch : field) {
    if (ch == ' ') continue;
    if (ch >= '0' && ch <= '9') return false;
    if ((ch == '+' || ch == '-') && lead) {
      lead = false;
      continue;
    }
    lead = false;
    if (ch != '.' || !real) return real;  // the exponent begins, or a stray character
  }
  return true;
}

// True when the field ends in an exponent letter or sign followed by blanks only.
bool exponent_of_blanks(const std::string& field) {
  const std::size_t last = field.find_last_not_of(' ');
  if (last == std::string::npos || last + 1 == field.size()) return false;
  return std::strchr("EeDd+-", field[last]) != nullptr;
}

TEST(CodecOracle, ReadsEveryFieldAsGfortranDoes) {
  ReadCases gen(0x0dd'ba11'2024ULL);
  std::vector<ReadCase> cases;
  for (int i = 0; i < 60000; ++i) cases.push_back(gen.make());
  std::vector<Request> requests;
  for (const ReadCase& c : cases) {
    Request r{'R', c.type, 1, 0, "", ""};
    r.n = c.n;
    r.oracle_layout = c.layout;
    r.record = c.record;
    requests.push_back(r);
  }
  const std::vector<std::string> results = run_oracle(requests);
  ASSERT_EQ(results.size(), cases.size());

  Counts counts;
  long fields = 0, refused = 0, mismatches = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ReadCase& c = cases[i];
    const std::string& res = results[i];
    const OurRead ours = our_read(c);
    fields += c.n;
    std::string why;
    if (res.empty()) {
      why = "no answer";
    } else if (res[0] == '!') {
      if (ours.failed < 0) why = "gfortran refuses the card (status " + res.substr(1) + "), the codec reads it";
      ++refused;
    } else {
      std::vector<uint64_t> theirs;
      for (std::size_t pos = 1; pos < res.size();) {
        std::size_t end = res.find(' ', pos + 1);
        if (end == std::string::npos) end = res.size();
        theirs.push_back(std::strtoull(res.substr(pos + 1, end - pos - 1).c_str(), nullptr, 16));
        pos = end;
      }
      if (static_cast<int>(theirs.size()) != c.n) {
        why = "malformed answer " + res;
      } else {
        const int upto = ours.failed < 0 ? c.n : ours.failed;
        for (int k = 0; k < upto && why.empty(); ++k)
          if (ours.bits[static_cast<std::size_t>(k)] != theirs[static_cast<std::size_t>(k)])
            why = "value " + std::to_string(k + 1) + " differs";
        if (why.empty() && ours.failed >= 0) {
          // Normalisation 5: refusals by rule that gfortran reads.
          const uint64_t t = theirs[static_cast<std::size_t>(ours.failed)];
          const double tv = c.type == '4' ? static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(t)))
                                          : std::bit_cast<double>(t);
          if (c.type != 'I' && std::isinf(tv)) {
            ++counts.out_of_range;
          } else if (tv == 0.0 && no_digit_before_exponent(ours.found, c.type != 'I')) {
            ++counts.no_digit;
          } else if (c.type != 'I' && std::isfinite(tv) && ours.problem.find("no exponent digits") != std::string::npos &&
                     exponent_of_blanks(ours.found)) {
            ++counts.blank_exponent;  // normalisation 6
          } else {
            why = "the codec refuses field " + std::to_string(ours.failed + 1) + " '" + ours.found + "', gfortran reads it";
          }
        }
      }
    }
    // A refused field names its descriptor.
    const std::string desc = std::string(1, c.kind) + std::to_string(c.w) + (c.kind == 'I' ? "" : "." + std::to_string(c.d));
    if (why.empty() && ours.failed >= 0 && ours.descriptor != desc)
      why = "the error names descriptor '" + ours.descriptor + "', not " + desc;
    if (!why.empty() && ++mismatches <= 25)
      ADD_FAILURE() << c.layout << " (" << (c.type == '4' ? "4-byte" : c.type == '8' ? "8-byte" : "integer") << ") card '"
                    << c.record << "': " << why << "; gfortran: " << res;
  }
  EXPECT_EQ(mismatches, 0);
  std::printf(
      "[ oracle   ] %zu cards (%ld fields) read and compared with gfortran; %ld refused by both; %ld mismatches\n"
      "[ oracle   ] normalised: %ld fields without a digit before the exponent, %ld reals out of range, %ld exponents of "
      "blanks\n",
      cases.size(), fields, refused, mismatches, counts.no_digit, counts.out_of_range, counts.blank_exponent);
}

#endif

}  // namespace
}  // namespace plumex

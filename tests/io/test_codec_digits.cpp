// The exact leading digits of printed reals, against the full decimal
// expansion of the value (a double has at most 767 significant digits, so a
// conversion to 780 digits is the exact value followed by zeros). The digits
// come from integer arithmetic where the value allows it and from the
// library's conversion elsewhere; both must give the exact truncated digits,
// also where a conversion to a few more digits would round up through a run
// of nines or end in zeros.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "io/codec_digits.h"

namespace plumex::codec_detail {
namespace {

struct Expected {
  std::string digits;
  int p = 0;
};

// The first count digits of a > 0, cut from its exact expansion.
Expected exact_expansion(double a, int count) {
  std::vector<char> buf(800);
  char* end = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::scientific, 780).ptr;
  const std::string text(buf.data(), end);
  Expected x;
  x.digits = text.substr(0, 1) + text.substr(2, static_cast<std::size_t>(count - 1));
  x.p = std::stoi(text.substr(text.find('e') + 1)) + 1;
  return x;
}

void expect_exact(double a, int count) {
  Digits got;
  exact_digits(a, count, got);
  const Expected want = exact_expansion(a, count);
  ASSERT_EQ(got.n, count);
  EXPECT_EQ(std::string(got.d, static_cast<std::size_t>(got.n)), want.digits)
      << "value " << std::hexfloat << a << " count " << count;
  EXPECT_EQ(got.p, want.p) << "value " << std::hexfloat << a << " count " << count;
  // The same digits held as an integer, their characters formed only on demand.
  Digits lazy;
  exact_value(a, count, lazy);
  ASSERT_EQ(lazy.n, count);
  EXPECT_EQ(lazy.p, want.p) << "value " << std::hexfloat << a << " count " << count;
  if (lazy.value != 0) {
    EXPECT_EQ(std::to_string(lazy.value), want.digits) << "value " << std::hexfloat << a;
  }
  EXPECT_TRUE(lazy.value != 0 || lazy.characters) << "value " << std::hexfloat << a << ": neither integer nor characters";
  digit_characters(lazy);
  EXPECT_TRUE(lazy.characters);
  EXPECT_EQ(std::string(lazy.d, static_cast<std::size_t>(lazy.n)), want.digits)
      << "value " << std::hexfloat << a << " count " << count;
}

TEST(ExactDigits, ValuesWhoseShortConversionEndsInZerosOrRoundsUp) {
  // Exact short decimals (the uniform maps of a deck), powers of ten and two,
  // values just below a power of ten (a run of nines), the largest integers a
  // double holds, and the ends of the range.
  const double cases[] = {1.0,
                          100.0,
                          40.0,
                          0.5,
                          0.25,
                          1e-4,
                          1e22,
                          1e23,
                          123456789.0,
                          9007199254740992.0,
                          9007199254740993.0 * 2,
                          std::nextafter(1.0, 0.0),
                          std::nextafter(10.0, 0.0),
                          std::nextafter(1000.0, 0.0),
                          std::nextafter(100.0, 200.0),
                          0.1,
                          0.3,
                          2.0 / 3.0,
                          static_cast<double>(0.02f),
                          static_cast<double>(std::nextafter(1.0f, 0.0f)),
                          static_cast<double>(std::nextafter(1e7f, 0.0f)),
                          99999999.5,
                          999999999999999.9,
                          std::ldexp(1.0, 126),
                          std::ldexp(1.0, 127),
                          std::ldexp(1.0, -60),
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::denorm_min(),
                          static_cast<double>(std::numeric_limits<float>::max()),
                          static_cast<double>(std::numeric_limits<float>::denorm_min())};
  for (double a : cases)
    for (int count : {1, 2, 8, 17, 18, 20}) expect_exact(a, count);
}

TEST(ExactDigits, RandomValuesOfBothWidths) {
  std::mt19937_64 rng(20261231);
  // Every bit pattern of a positive finite double or float, and values spread
  // over the decades a report prints.
  for (int i = 0; i < 20000; ++i) {
    const double d = std::bit_cast<double>(rng() & 0x7fefffffffffffffull);
    if (d > 0.0) expect_exact(d, 17);
    const float f = std::bit_cast<float>(static_cast<uint32_t>(rng()) & 0x7f7fffffu);
    if (f > 0.0f) expect_exact(static_cast<double>(f), 8);
    const double spread = std::pow(10.0, std::uniform_real_distribution<double>(-12.0, 12.0)(rng));
    expect_exact(spread, 17);
    expect_exact(static_cast<double>(static_cast<float>(spread)), 8);
    // Short decimals, which end in zeros.
    const double grid = static_cast<double>(rng() % 100000) / 100.0 + 0.01;
    expect_exact(grid, 17);
    expect_exact(static_cast<double>(static_cast<float>(grid)), 8);
  }
}

}  // namespace
}  // namespace plumex::codec_detail

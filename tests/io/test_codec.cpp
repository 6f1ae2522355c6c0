// The field codec: output fields, layout control, carriage control, input
// fields and free-form input. Expected texts are written out by hand from the
// field rules.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "io/codec.h"
#include "support/testing.h"

namespace plumex {
namespace {

using testing::crlf;

// One output statement into a memory report; returns the text written.
template <class... A>
std::string out(std::string_view layout, const A&... v) {
  Printer p = Printer::to_memory();
  put(p, layout, v...);
  return p.text();
}

// The text of a single one-line record, without its CR LF.
template <class... A>
std::string line(std::string_view layout, const A&... v) {
  std::string t = out(layout, v...);
  EXPECT_GE(t.size(), 2u);
  EXPECT_EQ(t.substr(t.size() - 2), "\r\n");
  return t.substr(0, t.size() - 2);
}

struct RealCase {
  const char* layout;
  double value;
  bool four_byte;  // printed as a 4-byte real
  const char* expected;
};

// ctest names a case by its layout and value, not by its bytes.
void PrintTo(const RealCase& c, std::ostream* os) {
  *os << c.layout << " of " << c.value << (c.four_byte ? " (4-byte)" : " (8-byte)");
}

class RealOutput : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealOutput, PrintsTheField) {
  const RealCase& c = GetParam();
  if (c.four_byte) {
    EXPECT_EQ(line(c.layout, static_cast<float>(c.value)), c.expected) << c.layout << " " << c.value;
  } else {
    EXPECT_EQ(line(c.layout, c.value), c.expected) << c.layout << " " << c.value;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RealOutput,
    ::testing::Values(
        // F: no 0 before the point unless the field would hold no digit.
        RealCase{"(F10.3)", 0.5, false, "      .500"},
        RealCase{"(F5.0)", 0.3, false, "   0."},
        RealCase{"(F10.3)", -0.0004, false, "     -.000"},
        RealCase{"(F10.3)", -0.00004, false, "      .000"},
        RealCase{"(F10.3)", 0.0006, false, "      .001"},
        RealCase{"(F10.3)", -0.0, false, "      .000"},
        RealCase{"(F7.1)", 100.0, false, "  100.0"},
        RealCase{"(F9.4)", -0.5, false, "   -.5000"},
        RealCase{"(F8.2)", 10.0, false, "   10.00"},
        RealCase{"(F3.1)", 12.5, false, "***"},
        RealCase{"(F12.7)", 100.0, false, " 100.0000000"},
        // A tie on the exact binary value rounds away from zero.
        RealCase{"(F5.1)", 0.25, false, "   .3"},
        RealCase{"(F5.1)", -0.25, false, "  -.3"},
        RealCase{"(F4.0)", 2.5, false, "  3."},
        // 0.15 is held as 0.1499999999999999944...: the first dropped digit is 4.
        RealCase{"(F5.1)", 0.15, false, "   .1"},
        // 6.9115669560952675 is held as 6.91156695609526749990...: the 17th digit
        // is 4, so 16 digits round down; a conversion to 19 digits rounds the
        // nines up to 6.911566956095267500 and must not be taken for the exact value.
        RealCase{"(F18.15)", 6.9115669560952675, false, " 6.911566956095267"},
        // At most 7 significant digits of a 4-byte real, 16 of an 8-byte real.
        RealCase{"(F12.7)", 3.14159274101257324, true, "   3.1415930"},
        RealCase{"(F20.17)", 0.1, false, "  .10000000000000000"},
        RealCase{"(F12.7)", 123456.789, true, "************"},
        RealCase{"(F14.7)", 123456.789, true, "123456.8000000"},
        // The rounding carries across the point into a new integer digit, from
        // below one into the 1 before the point, and from the first dropped
        // digit alone into the last fraction digit (also of a negative value).
        RealCase{"(F5.1)", 9.96, false, " 10.0"},
        RealCase{"(F4.2)", 0.998046875, false, "1.00"},
        RealCase{"(F4.2)", 9.998046875, false, "****"},
        RealCase{"(F3.0)", 0.625, false, " 1."},
        RealCase{"(F10.3)", -0.0006103515625, false, "     -.001"},
        RealCase{"(F3.0)", -0.0, false, " 0."},
        RealCase{"(F6.2)", 2.125, false, "  2.13"},
        RealCase{"(F6.2)", -2.125, false, " -2.13"},
        RealCase{"(F8.0)", 1234567.5, false, "1234568."},
        RealCase{"(F11.1)", 9999999.96, false, " 10000000.0"},
        RealCase{"(F12.2)", 12345678.5, false, " 12345678.50"},
        // More fraction digits than one word of eight holds.
        RealCase{"(F11.9)", 1.5, false, "1.500000000"},
        RealCase{"(F13.9)", -3.25, false, " -3.250000000"},
        RealCase{"(F14.12)", 2.0 / 3.0, false, " .666666666667"},
        RealCase{"(F18.16)", 0.5, false, " .5000000000000000"},
        // Past the digits a real carries: rounded there, zeros after.
        RealCase{"(F19.16)", 1.1, false, " 1.1000000000000000"},
        RealCase{"(F12.8)", 1.0 / 3.0, true, "   .33333330"},
        RealCase{"(F10.7)", 0.999999940395355224609375, true, "  .9999999"},
        RealCase{"(F10.6)", 0.999999940395355224609375, true, "  1.000000"},
        // E with scale factor 0 and 1.
        RealCase{"(E10.3)", 0.0123, false, "  .123E-01"},
        RealCase{"(1P,E10.2)", 0.0123, false, "  1.23E-02"},
        RealCase{"(E9.3)", 0.0, false, " .000E+00"},
        RealCase{"(1P,E9.2)", 0.0, false, " 0.00E+00"},
        RealCase{"(E9.3)", -0.0, true, " .000E+00"},
        RealCase{"(2P,E12.4)", 0.0, false, "  00.000E+00"},
        RealCase{"(-1P,E12.4)", 0.0, false, "   .0000E+00"},
        RealCase{"(1P,E10.2)", 1.0e-100, false, "  1.00-100"},
        RealCase{"(E12.5)", 1.0e200, false, "  .10000+201"},
        RealCase{"(1P,E9.2)", 9.996, false, " 1.00E+01"},
        RealCase{"(E12.5)", -31557600.0, false, " -.31558E+08"},
        RealCase{"(1P,E10.2)", 1.0e-2, true, "  1.00E-02"},
        RealCase{"(E9.2)", -1.0e-10, true, " -.10E-09"},
        RealCase{"(E7.2)", -1.0e-10, true, "*******"},
        // Other scale factors: k digits before the point (k > 0), or -k zeros
        // after it (k < 0); the rounding carries into the exponent.
        RealCase{"(2P,E12.4)", 123.456, false, "  12.346E+01"},
        RealCase{"(3P,E12.4)", 0.000987654, false, "  987.65E-06"},
        RealCase{"(-1P,E12.4)", 123.456, false, "   .0123E+04"},
        RealCase{"(-2P,E12.5)", -9.99996, false, " -.00100E+04"},
        RealCase{"(1P,E9.2)", -99.95, false, "-1.00E+02"},
        // Eight significant digits of an 8-byte real, and more digits than a
        // 4-byte real holds (zeros after its seventh).
        RealCase{"(E16.8)", 2.0 / 3.0, false, "   .66666667E+00"},
        RealCase{"(1P,E16.8)", 1.0 / 3.0, true, "  3.33333300E-01"},
        RealCase{"(E16.10)", 1.0 / 3.0, true, " .3333333000E+00"},
        // G: the F form in w-4 columns and four blanks when 0 <= p <= d.
        RealCase{"(G12.5)", 123.456, false, "  123.46    "},
        RealCase{"(G12.5)", 0.5, false, "  .50000    "},
        RealCase{"(G12.5)", 0.0, false, "  .00000    "},
        RealCase{"(G12.5)", 1.0e6, false, "  .10000E+07"},
        RealCase{"(G12.5)", 99.99, false, "  99.990    "},
        RealCase{"(G12.5)", 0.099, false, "  .99000E-01"},
        RealCase{"(G12.5)", 86400.0, false, "  86400.    "},
        RealCase{"(G12.5)", 6311520.0, false, "  .63115E+07"},
        // The choice is made on the unrounded value: 99999.7 has p = 5.
        RealCase{"(G12.5)", 99999.7, false, " 100000.    "},
        RealCase{"(G12.4)", 10000.0, false, "   .1000E+05"},
        RealCase{"(G20.6)", 0.017134731, false, "         .171347E-01"},
        RealCase{"(G20.6)", 1.0, false, "         1.00000    "},
        RealCase{"(G5.1)", 5.0, false, "*    "},
        // The edges of the F form: p = d (no fraction digit), p = 0, and just
        // outside on either side.
        RealCase{"(G12.5)", 99999.0, false, "  99999.    "},
        RealCase{"(G12.5)", 1.0e5, false, "  .10000E+06"},
        RealCase{"(G12.5)", 0.1, false, "  .10000    "},
        RealCase{"(G12.5)", 0.0999996, false, "  .10000E+00"},
        RealCase{"(G12.5)", -1.5, false, " -1.5000    "},
        RealCase{"(G10.2)", 0.5, true, "   .50    "},
        RealCase{"(G12.5)", 12345.678, true, "  12346.    "}));

TEST(IntegerOutput, DigitsSignAndAsterisks) {
  struct Case {
    const char* layout;
    int32_t value;
    const char* expected;
  };
  // Up to eight characters and beyond (nine digits, the sign of an eight-digit
  // value, the ends of the range), and fields one too narrow.
  const Case cases[] = {
      {"(I4)", 12345, "****"},          {"(I4)", 0, "   0"},
      {"(I4)", -12, " -12"},            {"(I1)", 0, "0"},
      {"(I1)", -1, "*"},                {"(I2)", -1, "-1"},
      {"(I3)", 7, "  7"},               {"(I3)", 10, " 10"},
      {"(I3)", 100, "100"},             {"(I5)", 99999, "99999"},
      {"(I5)", 100000, "*****"},        {"(I5)", -9999, "-9999"},
      {"(I5)", -10000, "*****"},        {"(I9)", 12345678, " 12345678"},
      {"(I9)", 123456789, "123456789"}, {"(I9)", -1234567, " -1234567"},
      {"(I9)", -12345678, "-12345678"}, {"(I8)", -12345678, "********"},
      {"(I11)", std::numeric_limits<int32_t>::min(), "-2147483648"},
      {"(I11)", std::numeric_limits<int32_t>::max(), " 2147483647"},
  };
  for (const Case& c : cases) EXPECT_EQ(line(c.layout, c.value), c.expected) << c.layout << " " << c.value;
  EXPECT_EQ(line("(2I4)", int32_t{3}, int32_t{10}), "   3  10");
}

// The F field of v (cap significant digits at most) by the field rule, worked
// on the characters of the value's exact decimal expansion: rounded once at
// the last digit shown or carried, a tie away from zero, zeros past the cap.
std::string f_by_rule(double v, int cap, int w, int d) {
  std::string units;  // the digits of |v| rounded, in units of 10^-d
  bool sign = false;
  if (v != 0.0) {
    std::vector<char> buf(800);
    char* end = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v), std::chars_format::scientific, 780).ptr;
    const std::string text(buf.data(), end);
    const std::string digits = text.substr(0, 1) + text.substr(2, text.find('e') - 2);
    const int p = std::stoi(text.substr(text.find('e') + 1)) + 1;  // |v| = 0.digits x 10^p
    const int nsig = p + d;
    if (nsig >= 0) {
      sign = v < 0.0;
      const int keep = std::min(nsig, cap);
      units = digits.substr(0, static_cast<std::size_t>(keep));
      if (digits[static_cast<std::size_t>(keep)] >= '5') {
        int k = keep - 1;
        while (k >= 0 && units[static_cast<std::size_t>(k)] == '9') units[static_cast<std::size_t>(k--)] = '0';
        if (k >= 0)
          ++units[static_cast<std::size_t>(k)];
        else
          units.insert(units.begin(), '1');
      }
      units.append(static_cast<std::size_t>(nsig - keep), '0');
    }
  }
  units.erase(0, units.find_first_not_of('0') == std::string::npos ? units.size() : units.find_first_not_of('0'));
  if (units.size() < static_cast<std::size_t>(d)) units.insert(0, static_cast<std::size_t>(d) - units.size(), '0');
  const std::string whole = units.substr(0, units.size() - static_cast<std::size_t>(d));
  const std::string text = std::string(sign ? "-" : "") + (whole.empty() && d == 0 ? "0" : whole) + "." +
                           units.substr(whole.size());
  if (static_cast<int>(text.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
}

TEST(RealOutput, FFieldsOfRandomValuesFollowTheRule) {
  // Values over the decades an F field shows, ties and runs of nines of
  // short binary fractions, both widths, every count of fraction digits up
  // to twenty (past a word of eight and past the digits either width
  // carries), widths that fit and widths one or two too narrow.
  std::mt19937_64 rng(20261231);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  for (int i = 0; i < 20000; ++i) {
    double v;
    switch (i % 4) {
      case 0: v = std::pow(10.0, uniform(-12, 10)); break;
      case 1: v = std::ldexp(static_cast<double>(rng() % 4096), -static_cast<int>(rng() % 16)); break;
      case 2: v = std::nextafter(std::pow(10.0, static_cast<double>(rng() % 12) - 4), 0.0); break;
      default: v = static_cast<double>(rng() % 1000000) / 1000.0; break;
    }
    if (rng() % 3 == 0) v = -v;
    const int d = static_cast<int>(rng() % 21);
    const bool four_byte = rng() % 2 == 0;
    const double shown = four_byte ? static_cast<double>(static_cast<float>(v)) : v;
    const int need = static_cast<int>(f_by_rule(shown, four_byte ? 7 : 16, 60, d).find_first_not_of(' '));
    const int w = std::max(1, 60 - need - static_cast<int>(rng() % 3) + static_cast<int>(rng() % 3));
    const std::string layout = "(F" + std::to_string(w) + "." + std::to_string(d) + ")";
    const std::string want = f_by_rule(shown, four_byte ? 7 : 16, w, d);
    const std::string got = four_byte ? line(layout, static_cast<float>(v)) : line(layout, v);
    ASSERT_EQ(got, want) << layout << " of " << std::hexfloat << shown << (four_byte ? " (4-byte)" : " (8-byte)");
  }
}

TEST(RealOutput, NonNumbersNeverPrintAndAreCounted) {
  EXPECT_EQ(line("(F8.2)", std::numeric_limits<double>::quiet_NaN()), "********");
  EXPECT_EQ(line("(1P,E10.2)", std::numeric_limits<float>::infinity()), "**********");
  Printer p = Printer::to_memory();
  put(p, "(2F8.2)", 1.0, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(p.nonfinite_values(), 1);
}

TEST(Layout, RevertsWhenValuesRemain) {
  const std::vector<double> v{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(out("(' ',1P,10E10.2)", v),
            crlf({" " "  1.00E+00  2.00E+00  3.00E+00  4.00E+00  5.00E+00"
                  "  6.00E+00  7.00E+00  8.00E+00  9.00E+00  1.00E+01",
                  "   1.10E+01  1.20E+01"}));
}

TEST(Layout, StopsAtTheNextDataDescriptorWhenValuesRunOut) {
  // An empty row still writes its leading literal.
  EXPECT_EQ(out("(' ',1P,10E10.2)", std::vector<double>{}), crlf({" "}));
  // Literals before the next data descriptor are still written.
  EXPECT_EQ(out("('0',' TMV = ',G12.5/'  TIMV = ',G12.5)", 1.5), crlf({"0 TMV =   1.5000    ", "  TIMV = "}));
}

TEST(Layout, SlashesQuotesBlanksAndScaleFactor) {
  EXPECT_EQ(out("('0',23X,'GRID'//13X,'NX = ',I4)", int32_t{12}),
            crlf({"0                       GRID", "", "             NX =   12"}));
  EXPECT_EQ(out("(' ','IT''S')"), crlf({" IT'S"}));
  // The scale factor holds for the rest of the layout, through reversion.
  EXPECT_EQ(out("(1P,E9.2,E9.2)", 0.5, 0.5, 0.5),
            crlf({" 5.00E-01 5.00E-01", " 5.00E-01"}));
  EXPECT_EQ(out("(1X,'A',A8,'B')", std::string("XY")), crlf({" A      XYB"}));
}

TEST(Layout, TitleWordsPrintTheEightyColumns) {
  std::string title = "PLUME TEST" + std::string(70, ' ');
  EXPECT_EQ(out("('0',10A8)", title_words(title)), crlf({"0" + title}));
}

TEST(CarriageControl, FileKeepsColumnOneDeviceActsOnIt) {
  Printer dev = Printer::to_memory(Printer::Kind::Device);
  put(dev, "('1',2X,'TOP')");
  put(dev, "('0','GAP')");
  put(dev, "(' ','ASK: ',\\)");
  put(dev, "('0','AFTER OPEN')");
  put(dev, "(' ','NEXT ',\\)");
  put(dev, "(' ','PLAIN')");
  put(dev, "(' ','LAST ',\\)");
  dev.close();
  EXPECT_EQ(dev.text(), std::string("\r\n\f\b \r  TOP\r\n") + "\r\nGAP\r\n" + "ASK: " + "\r\n\r\nAFTER OPEN\r\n" +
                            "NEXT " + "\r\nPLAIN\r\n" + "LAST \r\n");

  Printer file = Printer::to_memory(Printer::Kind::File);
  put(file, "('1',2X,'TOP')");
  put(file, "('0','GAP')");
  EXPECT_EQ(file.text(), crlf({"1  TOP", "0GAP"}));
}

// ---------------------------------------------------------------------------
// Input

TEST(FixedInput, ImpliedPointBlanksCommasAndShortLines) {
  CardReader in = CardReader::from_text(
      "  25 25.\n"         // G4.1: 2.5 and 25.0
      "    -150  -1.5\n"   // G8.2: -1.5 twice
      "1 2 \n"             // I4: 12, then a missing field
      "1,2\n"              // (18I4): the comma ends the first field
      "1.5-3 2.5D2 1e1\n"  // exponent forms
      "       150\n");     // G10.0: 150.0
  float a = 0, b = 0;
  get(in, "(20G4.1)", a, b);
  EXPECT_EQ(a, 2.5f);
  EXPECT_EQ(b, 25.0f);
  double c = 0, d = 0;
  get(in, "(2G8.2)", c, d);
  EXPECT_EQ(c, -1.5);
  EXPECT_EQ(d, -1.5);
  int32_t i = 7, j = 7;
  get(in, "(18I4)", i, j);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(j, 0);
  get(in, "(18I4)", i, j);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(j, 2);
  double e1 = 0, e2 = 0, e3 = 0;
  get(in, "(3G6.0)", e1, e2, e3);
  EXPECT_EQ(e1, 1.5e-3);
  EXPECT_EQ(e2, 250.0);
  EXPECT_EQ(e3, 10.0);
  double g = 0;
  get(in, "(I1,G10.0)", i, g);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(g, 150.0);
}

TEST(FixedInput, TabsAreIgnoredAndNegativeZeroKeepsItsSign) {
  CardReader in = CardReader::from_text("\t1\t2-0  \n");
  int32_t i = 0;
  float z = 1.0f;
  get(in, "(I4,G4.0)", i, z);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(z, 0.0f);
  EXPECT_TRUE(std::signbit(z));
}

TEST(FixedInput, RowsContinueOnTheNextCard) {
  // 25 values of (20G3.0) take two cards; each statement starts a new card.
  CardReader in = CardReader::from_text(std::string(60, ' ') + "\n  1  2  3  4  5 99\n  7\n");
  std::vector<float> row(25, -1.0f);
  get(in, "(20G3.0)", std::span<float>(row));
  EXPECT_EQ(row[0], 0.0f);
  EXPECT_EQ(row[19], 0.0f);
  EXPECT_EQ(row[20], 1.0f);
  EXPECT_EQ(row[24], 5.0f);  // the sixth field of the second card is not read
  float next = 0;
  get(in, "(G3.0)", next);
  EXPECT_EQ(next, 7.0f);
}

TEST(FixedInput, TextFieldsArePadded) {
  CardReader in = CardReader::from_text("TITLE\n");
  std::string a, b;
  get(in, "(2A8)", a, b);
  EXPECT_EQ(a, "TITLE   ");
  EXPECT_EQ(b, "        ");
}

TEST(FixedInput, LineEndsAndCtrlZ) {
  CardReader in = CardReader::from_text("1\r2\r\n3\n4\x1a" "5\n");
  int32_t v[4] = {0, 0, 0, 0};
  for (int32_t& x : v) get(in, "(I4)", x);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(v[3], 4);
  EXPECT_EQ(in.line(), 4);
  EXPECT_THROW(get(in, "(I4)", v[0]), InputError);
}

struct BadField {
  const char* layout;
  const char* card;
  bool four_byte;
  const char* problem;     // a part of the message
  const char* descriptor;  // the field's descriptor, named in the message
};

void PrintTo(const BadField& c, std::ostream* os) { *os << c.layout << " '" << c.card << "'"; }

class BadInput : public ::testing::TestWithParam<BadField> {};

TEST_P(BadInput, NamesTheProblemAndThePlace) {
  const BadField& c = GetParam();
  CardReader in = CardReader::from_text(std::string("    \n") + c.card + "\n");
  int32_t skip = 0;
  get(in, "(I4)", skip);
  in.set_card("real parameter card", {"PINT", "TOL"});
  try {
    if (std::string(c.layout).find('I') != std::string::npos) {
      int32_t a = 0, b = 0;
      get(in, c.layout, a, b);
    } else if (c.four_byte) {
      float a = 0, b = 0;
      get(in, c.layout, a, b);
    } else {
      double a = 0, b = 0;
      get(in, c.layout, a, b);
    }
    FAIL() << "no error for '" << c.card << "'";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
    EXPECT_EQ(e.line, 2);
    EXPECT_EQ(e.col_first, 6);
    EXPECT_EQ(e.col_last, 10);
    EXPECT_EQ(e.field, "TOL");
    EXPECT_EQ(e.card, "real parameter card");
    EXPECT_EQ(e.descriptor, c.descriptor);
    // One line naming the line, the columns, the descriptor and what was found.
    const std::string m = e.what();
    EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    for (const std::string& part : {std::string("deck line 2"), std::string("columns 6-10"),
                                   std::string("read as ") + c.descriptor, "found: '" + std::string(c.card).substr(5) + "'"})
      EXPECT_NE(m.find(part), std::string::npos) << "'" << part << "' missing from: " << m;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, BadInput,
    ::testing::Values(BadField{"(2I5)", "    1   1X", false, "not allowed in an integer field", "I5"},
                      BadField{"(2I5)", "    1    -", false, "sign without digits", "I5"},
                      BadField{"(2G5.0)", "    1  1.E", false, "malformed exponent", "G5.0"},
                      BadField{"(2G5.0)", "    1 1.5+", false, "malformed exponent", "G5.0"},
                      BadField{"(2G5.0)", "    1    .", false, "only a sign or a point", "G5.0"},
                      BadField{"(2G5.0)", "    1    -", false, "only a sign or a point", "G5.0"},
                      BadField{"(2F5.2)", "    1 1.2.", false, "not allowed in a real field", "F5.2"},
                      BadField{"(2E5.1)", "    1 1E50", true, "4-byte real", "E5.1"},
                      BadField{"(2G5.0)", "    11E999", false, "8-byte real", "G5.0"}));

TEST(FixedInput, IntegersBeyond32BitsCannotBeConverted) {
  CardReader in = CardReader::from_text(" 2147483647-2147483648 2147483648\n");
  int32_t a = 0, b = 0, c = 0;
  EXPECT_THROW(get(in, "(3I11)", a, b, c), InputError);
  EXPECT_EQ(a, 2147483647);
  EXPECT_EQ(b, -2147483647 - 1);
}

TEST(FixedInput, EndOfDeckNamesTheCard) {
  CardReader in = CardReader::from_text("1\n");
  in.set_card("thickness map row 2");
  float a = 0, b = 0;
  get(in, "(G3.0)", a);
  try {
    get(in, "(G3.0)", b);
    FAIL();
  } catch (const InputError& e) {
    EXPECT_EQ(e.line, 2);
    EXPECT_NE(std::string(e.what()).find("ends before"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("thickness map row 2"), std::string::npos);
  }
}

TEST(FreeInput, RepeatsEmptyValuesSlashAndLineEnds) {
  CardReader in = CardReader::from_text("2*5 7 /\n3 , ,4\n  \n 9\n1 2 3 4 5\n6\n");
  int32_t a[4] = {1, 1, 1, 1};
  get_free(in, a[0], a[1], a[2], a[3]);
  EXPECT_EQ(a[0], 5);
  EXPECT_EQ(a[1], 5);
  EXPECT_EQ(a[2], 7);
  EXPECT_EQ(a[3], 1);  // not reached before the slash

  int32_t b[4] = {-1, -1, -1, -1};
  get_free(in, b[0], b[1], b[2], b[3]);  // empty value between the commas; the blank line is a separator
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[1], -1);
  EXPECT_EQ(b[2], 4);
  EXPECT_EQ(b[3], 9);

  int32_t c[2] = {0, 0};
  get_free(in, c[0], c[1]);  // the rest of the line is skipped
  EXPECT_EQ(c[1], 2);
  int32_t d = 0;
  get_free(in, d);
  EXPECT_EQ(d, 6);
}

TEST(FreeInput, RealsAndEmptyRepeats) {
  CardReader in = CardReader::from_text("0.1, 2* , 86400.\n");
  float dk = 9, rhob = 9, thalf = 9, extra = 9;
  get_free(in, dk, rhob, thalf, extra);
  EXPECT_EQ(dk, 0.1f);
  EXPECT_EQ(rhob, 9.0f);
  EXPECT_EQ(thalf, 9.0f);
  EXPECT_EQ(extra, 86400.0f);
}

TEST(FreeInput, Errors) {
  {
    CardReader in = CardReader::from_text("0*5\n");
    int32_t a = 0;
    EXPECT_THROW(get_free(in, a), InputError);
  }
  {
    CardReader in = CardReader::from_text("3 4\n");
    int32_t a = 0, b = 0, c = 0;
    EXPECT_THROW(get_free(in, a, b, c), InputError);  // the deck ends first
  }
  {
    CardReader in = CardReader::from_text("1 2\n7  3.5\n");
    int32_t a = 0, b = 0;
    get_free(in, a);
    try {
      get_free(in, a, b);
      ADD_FAILURE() << "no error for 3.5 read into an integer";
    } catch (const InputError& e) {
      EXPECT_EQ(e.descriptor, "free-form");
      EXPECT_EQ(e.line, 2);
      EXPECT_EQ(e.col_first, 4);
      EXPECT_EQ(e.col_last, 6);
      EXPECT_EQ(e.found, "3.5");
      EXPECT_NE(std::string(e.what()).find("read as free-form"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace plumex

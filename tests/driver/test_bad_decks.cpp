// Every class of bad deck ends with one clear message that names the problem
// and where it is (deck line, columns, card, field or node), keeps the report
// written so far, and never lets a non-number into the report.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/small_deck.h"
#include "io/errors.h"
#include "support/testing.h"

namespace plumex {
namespace {

using testing::SmallDeck;

// Replaces line `n` (1-based) of the deck text.
std::string with_line(const std::string& deck, int n, const std::string& text) {
  std::string out;
  int k = 1;
  std::size_t pos = 0;
  while (pos < deck.size()) {
    std::size_t e = deck.find('\n', pos);
    std::string line = deck.substr(pos, e - pos);
    out += (k == n ? text : line) + "\n";
    ++k;
    pos = e + 1;
  }
  return out;
}

// Replaces columns [c1, c2] (1-based) of line n.
std::string with_columns(const std::string& deck, int n, int c1, const std::string& text) {
  std::size_t pos = 0;
  for (int k = 1; k < n; ++k) pos = deck.find('\n', pos) + 1;
  std::string d = deck;
  d.replace(pos + static_cast<std::size_t>(c1 - 1), text.size(), text);
  return d;
}

struct BadDeck {
  const char* name;
  std::function<std::string()> deck;
  const char* problem;  // part of the message
  int line;             // deck line named (0: none)
  int col_first;        // first column named (0: none)
  const char* card;     // part of the card named
  const char* field;    // the field named
};

std::string base() { return SmallDeck().text(); }

// The small deck, line by line:
//  1 title                 5 transmissivity header   9 code card
//  2 integer card (18I4)   6 thickness header       10 water-table header
//  3 real card (12G5.0)    7 recharge header        11 concentration header
//  4 pumping-well card     8 node-identification header
const std::vector<BadDeck> kCases = {
    {"LetterInAnIntegerField", [] { return with_columns(base(), 2, 9, "  5X"); }, "not allowed in an integer field", 2,
     9, "integer parameter card", "NX"},
    {"MalformedExponent", [] { return with_columns(base(), 3, 6, " 1.E+"); }, "malformed exponent", 3, 6,
     "real parameter card", "TOL"},
    {"RealBeyondFourBytes", [] { return with_columns(base(), 3, 11, " 1E99"); }, "4-byte real", 3, 11,
     "real parameter card", "POROS"},
    {"DeckEndsInsideAMap", [] { return with_line(base(), 11, "1     1000.\n   1   1   1   1   1"); }, "ends before",
     13, 0, "concentration map row 2", ""},
    {"DeckEndsBeforeALaterPeriod",
     [] {
       SmallDeck d;
       d.npmp = 2;
       return d.text();
     },
     "ends before", 12, 0, "redefinition", ""},
    {"WellOutsideTheGrid", [] { return with_line(base(), 4, " 9 3   0.001      0."); }, "must lie on the grid", 4, 1,
     "pumping-well card 1", "IX"},
    {"ObservationWellOutsideTheGrid",
     [] {
       SmallDeck d;
       d.numobs = 1;
       return with_line(d.text(), 4, " 3 0");
     },
     "must lie on the grid", 4, 3, "observation-well card 1", "IY"},
    {"ZeroPorosity", [] { return with_columns(base(), 3, 11, "   0."); }, "POROS", 3, 11, "real parameter card",
     "POROS"},
    {"ZeroSpacing", [] { return with_columns(base(), 3, 36, "   0."); }, "XDEL", 3, 36, "real parameter card",
     "XDEL"},
    {"SubgridOutsideTheGrid",
     [] {
       std::string d = with_columns(base(), 2, 9, "  -5");
       std::size_t b = d.find('\n') + 1, e = d.find('\n', b);
       return with_line(d, 2, d.substr(b, e - b) + "\n1 1 9 9");
     },
     "", 3, 0, "subgrid card", ""},
    {"SwarmLargerThanNpmax", [] { return with_columns(base(), 2, 17, "  10"); }, "NPMAX = 10 is too small", 0, 0,
     "integer parameter card", "NPMAX"},
    // Refused on the card that asks for it, naming the columns of NX and NY.
    {"GridTooLarge", [] { return with_columns(base(), 2, 9, "99999999"); },
     "a grid of 9999 by 9999 nodes is too large (at most 1000000 nodes) (deck line 2, columns 9-16)", 2, 9,
     "integer parameter card", "NX, NY"},
    {"RepeatCountBelowOne",
     [] {
       std::string d = with_columns(base(), 2, 9, "  -5");
       std::size_t b = d.find('\n') + 1, e = d.find('\n', b);
       return with_line(d, 2, d.substr(b, e - b) + "\n0*2 4 4");
     },
     "repeat count below 1", 3, 1, "subgrid card", ""},
    {"IsolatedActiveNode",
     [] {
       // Steady flow, no leakance, and thickness on the border nodes, whose
       // transmissivity is always zero: node (1,1) has no equation to solve.
       SmallDeck d;
       d.s = 0.0;
       std::string t = with_line(d.text(), 6, "1       10.\n  1  1  1  1  1\n  1  1  1  1  1\n  1  1  1  1  1\n"
                                                "  1  1  1  1  1\n  1  1  1  1  1");
       return with_line(t, 13, " 1        0.        0.        0. 0");
     },
     "node IX = 1, IY = 1", 0, 0, "", "node (1,1)"},
    {"NoColumns", [] { return with_columns(base(), 2, 9, "   0"); }, "NX", 2, 9, "integer parameter card", "NX"},
    // TINIT = 1E-300 s (1-300 in its five columns): TIM(1) x 100000 falls below
    // the 4-byte range; the deck has no source, and none is named.
    {"StepTooShortForTheInjectionLimit", [] { return with_columns(base(), 3, 31, "1-300"); },
     "flow time step N = 1 of 1e-300 s is too short for the maximum-injection criterion", 0, 0, "",
     "TIM(1)"},
};

void PrintTo(const BadDeck& c, std::ostream* os) { *os << c.name; }

class BadDecks : public ::testing::TestWithParam<BadDeck> {};

TEST_P(BadDecks, EndWithOneMessageNamingThePlace) {
  const BadDeck& c = GetParam();
  State st;
  Streams io = testing::memory_io(c.deck());
  try {
    run_simulation(st, io);
    FAIL() << "the run did not stop";
  } catch (const InputError& e) {
    std::string what = e.what();
    SCOPED_TRACE(what);
    EXPECT_NE(what.find(c.problem), std::string::npos);
    if (c.line > 0) {
      EXPECT_EQ(e.line, c.line);
    }
    if (c.col_first > 0) {
      EXPECT_EQ(e.col_first, c.col_first);
    }
    EXPECT_NE(e.card.find(c.card), std::string::npos) << e.card;
    if (*c.field) {
      EXPECT_EQ(e.field, c.field);
    }
  }
  // What was printed before the problem stays, the run's opening line first.
  EXPECT_EQ(io.report.text().rfind("1ORVELD METHOD-OF-CHARACTERISTICS MODEL", 0), 0u);
  testing::expect_no_nan(io.report);
}

INSTANTIATE_TEST_SUITE_P(Classes, BadDecks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadDeck>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace plumex

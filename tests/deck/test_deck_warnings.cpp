// The deck reader's warnings of values that defeat the deck's own purpose:
// an injection well whose water a later code card makes clean, and values no
// aquifer can have at an active node. They go to DeckWarnings, never to the
// report; with strict set the first is refused as bad input naming the card,
// the field and the node.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "deck/deckin.h"
#include "io/errors.h"
#include "support/testing.h"

namespace plumex {
namespace {

// A 5 by 5 grid, 3 by 3 active nodes (2..4), uniform maps, one code (1) on
// every active node, one pumping-well card at node (3,3). Each field is written
// as it stands in its fixed columns.
struct WarningDeck {
  std::string poros = "0.2", beta = "10.", s = "1E-4", dltrat = "0.3", anfctr = "1.";
  std::string well_rate = "-0.001", well_conc = "100.";  // pumping-well card, 2 implied decimals: points written
  std::string trans = "0.01", thick = "10.";             // uniform map values (header factors)
  std::string code_leak = "1.E-6", code_conc = "0.";     // the code card of code 1

  std::string text() const {
    char card2[120], card4[120], well[60], code[60];
    std::snprintf(card2, sizeof card2, "%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d", 2, 1, 5, 5, 100, 0, 3, 0, 50, 1, 4,
                  1);
    std::snprintf(card4, sizeof card4, "%5s%5s%5s%5s%5s%5s%5s%5s%5s%5s%5s%5s", "1.", "0.001", poros.c_str(),
                  beta.c_str(), s.c_str(), "1.", "86400", "100.", "100.", dltrat.c_str(), "0.5", anfctr.c_str());
    std::snprintf(well, sizeof well, " 3 3%8s%8s", well_rate.c_str(), well_conc.c_str());
    std::snprintf(code, sizeof code, " 1%10s%10s%10s 0", code_leak.c_str(), code_conc.c_str(), "0.");
    auto header = [](const std::string& v) {
      char h[20];
      std::snprintf(h, sizeof h, "0%10s", v.c_str());
      return std::string(h);
    };
    return "WARNING TEST\n" + std::string(card2) + "\n" + card4 + "\n" + well + "\n" + header(trans) + "\n" +
           header(thick) + "\n" + header("0.") + "\n" + header("1.") + "\n" + code + "\n" + header("100.") + "\n" +
           header("0.") + "\n";
  }
};

struct Read {
  std::vector<std::string> warnings;
  std::string report;
};

Read read_deck(const WarningDeck& d) {
  State st;
  Streams io = testing::memory_io(d.text());
  DeckWarnings w;
  Read r;
  w.tell = [&r](const std::string& m) { r.warnings.push_back(m); };
  DECKIN(st, io, &w);
  EXPECT_EQ(w.count, static_cast<int32_t>(r.warnings.size()));
  r.report = io.report.text();
  return r;
}

TEST(DeckWarnings, ASoundDeckHasNone) {
  WarningDeck d;
  d.code_conc = "100.";  // the code gives the well's node the well's own concentration
  EXPECT_EQ(read_deck(d).warnings, std::vector<std::string>{});
  d.code_conc = "0.";
  d.well_rate = "0.001";  // a withdrawal well takes the aquifer's water: a code's concentration does not matter
  EXPECT_EQ(read_deck(d).warnings, std::vector<std::string>{});
}

// The code card comes after the pumping-well card and writes its source
// concentration 0 over the well's 100 at node (3,3): the well injects clean
// water. The report is the same whether the warning is told or not.
TEST(DeckWarnings, ACodeCardOverwritingAnInjectionWellIsNamed) {
  WarningDeck d;
  const Read r = read_deck(d);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0],
            "the injection well at node IX = 3, IY = 3 injects water of concentration 0, not the 100 of its "
            "pumping-well card: the code card for the node's code 1 comes later and sets the source concentration "
            "of every node with that code; card: node-identification code card for code 1; field: source "
            "concentration at node (3,3); found: '0'");
  State st;
  Streams io = testing::memory_io(d.text());
  DECKIN(st, io);
  EXPECT_EQ(io.report.text(), r.report);
  EXPECT_EQ(r.report.find("INJECTS"), std::string::npos);
}

struct ValueCase {
  const char* name;
  void (*change)(WarningDeck&);
  std::string message_end;  // the card, field and value the warning names
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class MeaninglessValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(MeaninglessValue, IsWarnedAboutAndRefusedWhenStrict) {
  const ValueCase& c = GetParam();
  WarningDeck d;
  d.code_conc = "100.";  // no well warning
  c.change(d);
  const Read r = read_deck(d);
  ASSERT_EQ(r.warnings.size(), 1u);
  const std::string& w = r.warnings[0];
  ASSERT_GE(w.size(), c.message_end.size());
  EXPECT_EQ(w.substr(w.size() - c.message_end.size()), c.message_end) << w;

  State st;
  Streams io = testing::memory_io(d.text());
  DeckWarnings strict;
  strict.strict = true;
  try {
    DECKIN(st, io, &strict);
    FAIL() << "not refused";
  } catch (const InputError& e) {
    const std::string m = e.what();
    EXPECT_EQ(m, "refused by --strict: " + w) << m;
  }
}

// Uniform maps put their value on the 9 active nodes (thickness: the nodes with
// transmissivity); the first in column order is node (2,2).
INSTANTIATE_TEST_SUITE_P(
    Values, MeaninglessValue,
    ::testing::Values(
        ValueCase{"NegativeBeta", [](WarningDeck& d) { d.beta = "-20."; },
                  "; card: real parameter card; field: BETA; found: '-20'"},
        ValueCase{"NegativeDltrat", [](WarningDeck& d) { d.dltrat = "-0.3"; },
                  "; card: real parameter card; field: DLTRAT; found: '-0.3'"},
        ValueCase{"PorosityAboveOne", [](WarningDeck& d) { d.poros = "1.5"; },
                  "; card: real parameter card; field: POROS; found: '1.5'"},
        ValueCase{"NegativePorosity", [](WarningDeck& d) { d.poros = "-0.2"; },
                  "; card: real parameter card; field: POROS; found: '-0.2'"},
        ValueCase{"NegativeStorage", [](WarningDeck& d) { d.s = "-1E-4"; },
                  "; card: real parameter card; field: S; found: '-0.0001'"},
        ValueCase{"NegativeAnisotropy", [](WarningDeck& d) { d.anfctr = "-1."; },
                  "; card: real parameter card; field: ANFCTR; found: '-1'"},
        ValueCase{"NegativeLeakance", [](WarningDeck& d) { d.code_leak = "-1.E-6"; },
                  "at 9 active nodes, the first at node IX = 2, IY = 2; card: node-identification code card for "
                  "code 1; field: leakance at node (2,2); found: '-1e-06'"},
        ValueCase{"NegativeTransmissivity", [](WarningDeck& d) { d.trans = "-0.01"; },
                  "at 9 active nodes, the first at node IX = 2, IY = 2; card: transmissivity map; field: TNODE at "
                  "node (2,2); found: '-0.01'"},
        ValueCase{"NegativeThickness", [](WarningDeck& d) { d.thick = "-10."; },
                  "at 9 active nodes, the first at node IX = 2, IY = 2; card: thickness map; field: THCK at node "
                  "(2,2); found: '-10'"}));

}  // namespace
}  // namespace plumex

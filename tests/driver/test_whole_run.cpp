// Whole runs of a well-doublet deck (injection and pumping in a leaky aquifer): the report's sections in their
// order, a sane chemical balance, no non-numbers, a deterministic report, and
// the same report whatever the deck's line ends and padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/testing.h"

namespace plumex {
namespace {

std::string example_deck() {
  std::ifstream f(std::string(PLUMEX_SOURCE_DIR) + "/tests/driver/decks/well_doublet.dat", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string run_deck(const std::string& deck) {
  State st;
  Streams io = testing::memory_io(deck);
  run_simulation(st, io);
  testing::expect_no_nan(io.report);
  return io.report.text();
}

// Index of the first line at or after `from` that starts with `prefix`, or -1.
long find_from(const std::vector<std::string>& lines, std::size_t from, const std::string& prefix) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
  return -1;
}

TEST(WholeRun, SectionsComeInTheirOrder) {
  const std::vector<std::string> lines = testing::report_lines(run_deck(example_deck()));
  // The deck echo, the start-up reports, then the first flow step in full
  // (its velocities and dispersion coefficients print in step 1), and the
  // observation table at the period's end.
  const std::vector<std::string> order = {
      "1ORVELD METHOD-OF-CHARACTERISTICS MODEL FOR SOLUTE TRANSPORT IN GROUND WATER",
      "0                     I N P U T     D A T A",
      "0                       GRID DESCRIPTORS",
      "0                       TIME  PARAMETERS",
      "0              HYDROLOGIC AND CHEMICAL PARAMETERS",
      "0                     EXECUTION PARAMETERS",
      "0                       PROGRAM OPTIONS",
      "0                       REACTION TERMS",
      "1TIME INTERVALS (IN SECONDS)",
      "0          LOCATION OF OBSERVATION WELLS",
      "0          LOCATION  OF  PUMPING  WELLS",
      "0          AREA OF ONE CELL = ",
      "1TRANSMISSIVITY MAP (FT*FT/SEC)",
      "1AQUIFER THICKNESS (FT)",
      "1DIFFUSE RECHARGE AND DISCHARGE (FT/SEC)",
      "1PERMEABILTY MAP (FT/SEC)",
      "          NZCRIT   (MAX. NO. OF CELLS THAT CAN BE VOID OF",
      "1NODE IDENTIFICATION MAP",
      "0     NO. OF NODE IDENT. CODES SPECIFIED =  2",
      "1VERTICAL PERMEABILITY/THICKNESS (FT/(FT*SEC))",
      "1WATER TABLE",
      "1HEAD DISTRIBUTION - ROW",
      "1ITERATION PARAMETERS",
      "1CONCENTRATION",
      "   N =    1",
      "1X VELOCITIES",
      "1Y VELOCITIES",
      "1          STABILITY CRITERIA --- M.O.C.",
      "1DISPERSION EQUATION COEFFICIENTS",
      "0          NO. OF PARTICLE MOVES REQUIRED TO COMPLETE THIS TIME STEP  = ",
      "0  NP       = ",
      "   N =    2",
      "   N =    5",
      "1HEAD DISTRIBUTION - ROW",
      "1DRAWDOWN",
      "0  CUMULATIVE MASS BALANCE -- (IN FT**3) ",
      "0  RATE MASS BALANCE -- (IN C.F.S.) ",
      "1CONCENTRATION",
      "1CHANGE IN CONCENTRATION",
      " CHEMICAL MASS BALANCE",
      "   N =   20",
      "0     TIME VERSUS HEAD AND CONCENTRATION AT SELECTED OBSERVATION POINTS",
  };
  std::size_t at = 0;
  for (const std::string& heading : order) {
    long i = find_from(lines, at, heading);
    ASSERT_GE(i, 0) << "missing after line " << at << ": " << heading;
    at = static_cast<std::size_t>(i) + 1;
  }
  // Velocities and dispersion coefficients print in step 1 only (options 1).
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l == "1X VELOCITIES"; }), 1);
}

TEST(WholeRun, ChemicalBalanceAndConcentrationsAreSane) {
  const std::vector<std::string> lines = testing::report_lines(run_deck(example_deck()));
  // The last chemical balance: the residual within 15 per cent of the inflow
  // (particle methods carry a few per cent of error on a well doublet of 4
  // particles per cell).
  double err = 1e9;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].rfind("      COMPARE RESIDUAL WITH NET FLUX", 0) == 0) err = std::stod(lines[i + 2].substr(33));
  EXPECT_LT(std::abs(err), 15.0);
  // No cell of any concentration map below zero or above the injected 100.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "1CONCENTRATION") continue;
    for (std::size_t k = i + 11; k < i + 21; ++k) {
      for (std::size_t c = 1; c + 5 <= lines[k].size(); c += 5) {
        int v = std::stoi(lines[k].substr(c, 5));
        EXPECT_GE(v, 0) << lines[k];
        EXPECT_LE(v, 100) << lines[k];
      }
    }
  }
}

TEST(WholeRun, TwoRunsGiveByteIdenticalReports) {
  const std::string deck = example_deck();
  EXPECT_EQ(run_deck(deck), run_deck(deck));
}

// Replaces every "\n" of the deck text.
std::string with_line_ends(const std::string& deck, const std::string& end) {
  std::string out;
  for (char c : deck) {
    if (c == '\n') {
      out += end;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

TEST(WholeRun, LineEndsPaddingTabsAndCtrlZReadTheSame) {
  const std::string deck = example_deck();
  const std::string expected = run_deck(deck);

  EXPECT_EQ(run_deck(with_line_ends(deck, "\r\n")), expected) << "CR LF line ends";
  EXPECT_EQ(run_deck(with_line_ends(deck, "\r")), expected) << "CR line ends";
  EXPECT_EQ(run_deck(deck + "\x1a"), expected) << "a trailing Ctrl-Z";
  EXPECT_EQ(run_deck(deck.substr(0, deck.size() - 1)), expected) << "no final line end";

  // Every card padded with blanks to 80 columns, as a card punch leaves it.
  std::string padded;
  std::istringstream in(deck);
  for (std::string l; std::getline(in, l);) padded += l + std::string(l.size() < 80 ? 80 - l.size() : 0, ' ') + "\n";
  EXPECT_EQ(run_deck(padded), expected) << "cards padded to 80 columns";

  // The integer parameter card with a tab in place of the first blank of each
  // field: a tab inside a numeric field is ignored like a blank.
  std::string tabbed = deck;
  std::size_t b = tabbed.find('\n') + 1, e = tabbed.find('\n', b);
  for (std::size_t c = b; c < e; c += 4)
    if (tabbed[c] == ' ') tabbed[c] = '\t';
  EXPECT_EQ(run_deck(tabbed), expected) << "tabs inside the integer fields";
}

}  // namespace
}  // namespace plumex

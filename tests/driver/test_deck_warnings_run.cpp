// The deck's warnings through the program's entry: one "plumex: warning:" line
// on standard error, also with --check, and nothing of them in the report;
// --strict refuses such a deck with exit status 1. The tiny-dispersivity deck
// shows the dispersion criterion's limit beyond 4 bytes printed as asterisks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "driver/exit_status.h"
#include "support/testing.h"

namespace plumex {
namespace {

namespace fs = std::filesystem;

// A 5 by 5 grid (3 by 3 active), two flow time steps, an injection well of
// `rate` cfs at node (3,3) with water of concentration 100, every active node
// coded 1. The code card gives code 1 the source concentration `code_conc`:
// "0." writes 0 over the well's 100, "100." keeps it. BETA is `beta` ft.
std::string injection_deck(const std::string& code_conc, const std::string& beta = "  10.",
                           const std::string& rate = "  -0.001") {
  return "WARNING TEST\n"
         "   2   1   5   5 100   0   3   0  50   1   4   1\n"
         "   1.0.001  0.2" + beta + " 1E-4   1.86400 100. 100.  0.3  0.5   1.\n"
         " 3 3" + rate + "    100.\n"
         "0      0.01\n0       10.\n0        0.\n0        1.\n"
         " 1     1.E-6" + std::string(10 - code_conc.size(), ' ') + code_conc + "        0. 0\n"
         "0      100.\n0        0.\n";
}

class DeckWarningsRun : public testing::ScratchTest {};

const std::string kWellWarning =
    "plumex: warning: the injection well at node IX = 3, IY = 3 injects water of concentration 0, not the 100 of "
    "its pumping-well card: the code card for the node's code 1 comes later and sets the source concentration of "
    "every node with that code; card: node-identification code card for code 1; field: source concentration at "
    "node (3,3); found: '0'\n";

TEST_F(DeckWarningsRun, AWarningGoesToStandardErrorOnlyAndTheRunGoesOn) {
  const fs::path clean = write("clean.dat", injection_deck("0."));
  for (const char* option : {"--batch", "--check"}) {
    const testing::DeckRun r = testing::run_deck({option, "--quiet"}, clean, dir, "run");
    EXPECT_EQ(r.status, kExitOk) << option << ": " << r.errors;
    EXPECT_EQ(r.errors, kWellWarning) << option;
    EXPECT_EQ(r.report.find("injects water"), std::string::npos) << option;
  }
  // The same deck whose code keeps the well's concentration: no warning.
  const testing::DeckRun kept = testing::run_deck({"--batch", "--quiet"}, write("kept.dat", injection_deck("100.")),
                                                  dir, "kept");
  EXPECT_EQ(kept.status, kExitOk);
  EXPECT_EQ(kept.errors, "");
}

TEST_F(DeckWarningsRun, StrictRefusesTheDeckNamingCardFieldAndNode) {
  const fs::path clean = write("clean.dat", injection_deck("0."));
  for (const char* option : {"--batch", "--check"}) {
    const testing::DeckRun r = testing::run_deck({option, "--quiet", "--strict"}, clean, dir, "run");
    EXPECT_EQ(r.status, kExitBadInput) << option;
    EXPECT_EQ(r.errors, "plumex: bad input: refused by --strict: " + kWellWarning.substr(17)) << option;
  }
  const testing::DeckRun neg =
      testing::run_deck({"--batch", "--quiet", "--strict"}, write("neg.dat", injection_deck("100.", "-20.")), dir,
                        "neg");
  EXPECT_EQ(neg.status, kExitBadInput);
  EXPECT_EQ(neg.errors,
            "plumex: bad input: refused by --strict: the longitudinal dispersivity is negative: dispersion would "
            "concentrate the solute instead of spreading it; card: real parameter card; field: BETA; found: '-20'\n");
}

// BETA = 5E-32 ft with a well of 0.1 cfs (largest velocity 8.93E-05 ft/s):
// the largest coefficient is about BETA x V / XDEL^2 = 5E-32 x 8.93E-05 / 1E4
// = 4.5E-40 ft/s, a subnormal 4-byte value but not zero, so 0.5 / DMAX, about
// 1E39 s, overflows 4 bytes (largest 3.4E38). The criterion line of both steps
// prints its 1E12.5 field as twelve asterisks; "NO LIMIT" would say the
// subgrid does not disperse at all. (BETA = 1E-31 gives DMAX twice as large and
// a printable .27871E+39.) The deck itself is sound: no warning, exit 0.
TEST_F(DeckWarningsRun, TinyDispersivityPrintsAsterisksNotNoLimit) {
  const testing::DeckRun r =
      testing::run_deck({"--batch", "--quiet"}, write("tiny.dat", injection_deck("100.", "5E-32", "    -0.1")), dir, "tiny");
  EXPECT_EQ(r.status, kExitOk) << r.errors;
  EXPECT_EQ(testing::without_balance_warning(r.errors), "");
  int asterisk_lines = 0;
  for (const std::string& l : testing::report_lines(r.report)) {
    if (l.rfind("   TIMEDISP =", 0) != 0) continue;
    EXPECT_EQ(l, "   TIMEDISP = ************");
    ++asterisk_lines;
  }
  EXPECT_EQ(asterisk_lines, 2);  // one for each flow time step
}

}  // namespace
}  // namespace plumex

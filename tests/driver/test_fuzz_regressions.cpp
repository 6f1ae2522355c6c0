// Decks the deck fuzzer (tests/fuzz/fuzz_deck.cpp) found to crash, hang or
// print a non-number, kept in tests/fuzz/regressions/. Every file there is
// replayed the way the fuzz target runs it: memory streams and the same caps
// on periods, steps and moves. A replay must end normally or with one of the
// run's own errors, and no value that is not a finite number may reach the
// report (the fuzz build traps on one).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "io/streams.h"
#include "driver/driver.h"
#include "io/errors.h"
#include "model/state.h"
#include "io/errors.h"
#include "support/testing.h"

namespace plumex {
namespace {

namespace fs = std::filesystem;

const fs::path kRegressions = fs::path(PLUMEX_SOURCE_DIR) / "tests" / "fuzz" / "regressions";

// The fuzz target's caps: 2 pumping periods, 3 steps, 4 moves a step.
constexpr RunLimits kFuzzCaps{2, 3, 4};

std::vector<std::string> regression_files() {
  std::vector<std::string> names;
  if (fs::is_directory(kRegressions))
    for (const fs::directory_entry& e : fs::directory_iterator(kRegressions))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// How a replay ended: "normal end", or the kind of error and its message.
struct Outcome {
  std::string end;
  std::string message;
  InputError error{"", InputPlace()};
};

// The run of the fuzz target, with its streams.
Outcome replay(const std::string& deck, Streams& io, const RunLimits& caps) {
  io.deck = CardReader::from_text(deck);
  io.report = Printer::to_memory();
  io.answers = CardReader::from_text("");
  io.punch = Printer::to_memory();
  State st;
  Outcome o;
  try {
    run_simulation(st, io, caps);
    o.end = "normal end";
  } catch (const InputError& e) {
    o.end = "InputError";
    o.message = e.what();
    o.error = e;
  } catch (const StopRun&) {
    o.end = "StopRun";
  } catch (const ModelError& e) {
    o.end = "ModelError";
    o.message = e.what();
  } catch (const std::runtime_error& e) {
    o.end = "runtime_error";
    o.message = e.what();
  }
  return o;
}

class FuzzRegression : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzRegression, ReplayEndsCleanlyWithoutNonNumbers) {
  Streams io;
  const Outcome o = replay(testing::slurp(kRegressions / GetParam()), io, kFuzzCaps);
  SCOPED_TRACE(o.end + ": " + o.message);
  testing::expect_no_nan(io.report);
}

INSTANTIATE_TEST_SUITE_P(Files, FuzzRegression, ::testing::ValuesIn(regression_files()),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                           std::string n = i.param;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// What each finding now ends in. The caps are off where the fault was a hang
// of the real program (the fuzz target's caps hide those).
struct Expected {
  const char* file;
  bool capped;
  const char* end;
  const char* problem;  // part of the message
  const char* card;
  const char* field;
};

const Expected kExpected[] = {
    // Leakance 1/s at every node with heads 5000 ft above the water table: the
    // explicit concentration update blows up and the chemical budget overflows.
    // A failure of the model's arithmetic, not of the deck's fields: no card.
    {"nonfinite_budget_strong_leakage.dat", false, "ModelError",
     "the chemical budget term CMPOUT has left the range of 4-byte reals: the rates, leakances or concentrations of "
     "the deck make the transport step unstable (particle move IMOV = 3) in flow time step N = 1",
     "", ""},
    // CELDIS = 0 asked for about 2 billion particle moves in every step.
    {"hang_celdis_zero.dat", false, "InputError", "the largest cell fraction of a particle move must be positive",
     "real parameter card", "CELDIS"},
    // CELDIS = 1E-20 passes the deck reader but asks for more moves than a step may take.
    {"hang_celdis_tiny.dat", false, "InputError", "more than the 99999 a step may take", "real parameter card",
     "CELDIS"},
};

void PrintTo(const Expected& x, std::ostream* os) { *os << x.file; }

class FuzzFinding : public ::testing::TestWithParam<Expected> {};

TEST_P(FuzzFinding, EndsAsFixed) {
  const Expected& x = GetParam();
  Streams io;
  const Outcome o = replay(testing::slurp(kRegressions / x.file), io, x.capped ? kFuzzCaps : RunLimits{});
  SCOPED_TRACE(o.message);
  EXPECT_EQ(o.end, x.end);
  EXPECT_NE(o.message.find(x.problem), std::string::npos);
  EXPECT_EQ(o.error.card, x.card);
  EXPECT_EQ(o.error.field, x.field);
  testing::expect_no_nan(io.report);
}

INSTANTIATE_TEST_SUITE_P(Findings, FuzzFinding, ::testing::ValuesIn(kExpected),
                         [](const ::testing::TestParamInfo<Expected>& i) {
                           std::string n = i.param.file;
                           return n.substr(0, n.find('.'));
                         });

// ---- extreme counts on the integer card ------------------------------------------

// An 8 by 6 grid with a well pair, transient flow over 0.1 year in steps of
// one day; lines 2 (integer card) and 12 on come from the cases below.
const char* const kWellPairDeck =
    "EXTREME COUNTS: WELL PAIR ON AN 8 BY 6 GRID\n"
    "   4   1   8   6 180   2   4   0 100   2   4   0   0   0   0   0   0   0\n"
    "   .1 .001   .3  10..0001  1.086400  20.  25.   .3   .5   1.\n"
    " 3 3     -.2     50.\n"
    " 6 4      .2      0.\n"
    "0       .01\n"
    "0       20.\n"
    "0        0.\n"
    "0         0\n"
    "0      100.\n"
    "0        0.\n";

// Field `index` (0-based, four columns each) of the integer card set to `value`.
std::string with_count(int index, int value, const std::string& tail = "") {
  std::string deck = kWellPairDeck;
  const std::size_t card = deck.find('\n') + 1;
  char field[8];
  std::snprintf(field, sizeof field, "%4d", value);
  deck.replace(card + static_cast<std::size_t>(4 * index), 4, field);
  return deck + tail;
}

struct CountCase {
  const char* name;
  std::string deck;
  const char* end;    // "InputError", or "run" for a normal end or the solver's stop
  const char* card;   // for an InputError: the card named
  const char* field;  // and the field
};

// The largest (9999) and smallest (-999) values four columns hold. A count the
// deck cannot honour (cards it does not hold, a swarm the table cannot take) is
// refused naming the card and field; every other value runs without sizing an
// array beyond what the count needs.
const std::vector<CountCase> kCounts = {
    {"NtimLargest", with_count(0, 9999), "run", "", ""},  // the period ends after 37 daily steps
    {"NtimNegative", with_count(0, -999), "run", "", ""},
    {"NpmpLargest", with_count(1, 9999), "InputError", "redefinition flag card", ""},  // the deck has no period 2
    {"NpmpNegative", with_count(1, -999), "run", "", ""},
    {"NpmaxLargest", with_count(4, 9999), "run", "", ""},
    {"NpmaxNegative", with_count(4, -999), "InputError", "integer parameter card", "NPMAX"},
    {"NitpLargest", with_count(6, 9999), "run", "", ""},
    {"NitpNegative", with_count(6, -999), "run", "", ""},
    // The third observation-well card is the transmissivity header: column 0.
    {"NumobsLargest", with_count(7, 9999), "InputError", "observation-well card 3", "IX"},
    {"NumobsNegative", with_count(7, -999), "run", "", ""},
    {"ItmaxNegative", with_count(8, -999), "run", "", ""},
    {"NrecLargest", with_count(9, 9999), "InputError", "pumping-well card 3", "IX"},
    {"NcodesLargest", with_count(11, 9999), "InputError", "node-identification code card 3", ""},
    {"NpntmvNegative", with_count(12, -999), "run", "", ""},
    // A later period raising NTIM and NITP far beyond the first period's.
    {"RedefinitionLargest",
     with_count(1, 2, "1\n9999   199991000   0   0   0   0   0   0   .1   1.86400\n"), "run", "", ""},
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class ExtremeCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(ExtremeCounts, RunOrAreRefusedNamingCardAndField) {
  const CountCase& c = GetParam();
  Streams io;
  const Outcome o = replay(c.deck, io, RunLimits{});
  SCOPED_TRACE(o.end + ": " + o.message);
  if (std::string(c.end) == "run") {
    EXPECT_TRUE(o.end == "normal end" || o.end == "StopRun");
  } else {
    EXPECT_EQ(o.end, c.end);
    EXPECT_NE(o.error.card.find(c.card), std::string::npos) << o.error.card;
    EXPECT_EQ(o.error.field, c.field);
  }
  testing::expect_no_nan(io.report);
}

INSTANTIATE_TEST_SUITE_P(IntegerCard, ExtremeCounts, ::testing::ValuesIn(kCounts),
                         [](const ::testing::TestParamInfo<CountCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace plumex

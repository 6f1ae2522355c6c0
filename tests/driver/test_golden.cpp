// Whole runs of the example and verification decks through the program's
// entry, compared byte for byte with the report, punch file and console text
// stored in tests/driver/golden/ (written once by the program before any of
// the later options existed). Nothing that is not asked for on the command
// line may change a byte of these.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/testing.h"

namespace plumex {
namespace {

using testing::slurp;

namespace fs = std::filesystem;

const fs::path kSource = PLUMEX_SOURCE_DIR;

struct GoldenDeck {
  std::string name;
  fs::path deck;
};

std::vector<GoldenDeck> golden_decks() {
  std::vector<GoldenDeck> decks;
  for (const char* dir : {"examples", "verification/decks"}) {
    for (const auto& e : fs::directory_iterator(kSource / dir)) {
      if (e.path().extension() != ".dat") continue;
      const std::string name = e.path().stem().string();
      if (fs::exists(kSource / "tests/driver/golden" / (name + ".report"))) decks.push_back({name, e.path()});
    }
  }
  return decks;
}

// ctest prints a test's parameter: the deck's name, not its bytes.
void PrintTo(const GoldenDeck& g, std::ostream* os) { *os << g.name; }

class Golden : public ::testing::TestWithParam<GoldenDeck> {};

TEST_P(Golden, ReportPunchAndConsoleAreUnchanged) {
  const GoldenDeck& g = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("plumex_golden_" + g.name + "_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  testing::expect_stored_outputs(testing::run_deck({}, g.deck, dir, "run"), kSource / "tests/driver/golden", g.name);
  fs::remove_all(dir);
}

// A deck without stored outputs would drop out of the comparison unnoticed.
TEST(GoldenDecks, EveryExampleAndVerificationDeckHasStoredOutputs) {
  std::size_t decks = 0;
  for (const char* dir : {"examples", "verification/decks"})
    for (const auto& e : fs::directory_iterator(kSource / dir))
      if (e.path().extension() == ".dat") {
        ++decks;
        EXPECT_TRUE(fs::exists(kSource / "tests/driver/golden" / (e.path().stem().string() + ".report")))
            << e.path() << " has no stored report";
      }
  EXPECT_EQ(golden_decks().size(), decks);
}

INSTANTIATE_TEST_SUITE_P(Decks, Golden, ::testing::ValuesIn(golden_decks()),
                         [](const ::testing::TestParamInfo<GoldenDeck>& info) { return info.param.name; });

}  // namespace
}  // namespace plumex

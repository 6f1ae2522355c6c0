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
  const fs::path report = dir / "report.txt", punch = dir / "punch.txt";

  std::FILE* in = std::fopen("/dev/null", "rb");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(in && out && err);
  const int status = run_program({g.deck.string(), report.string(), punch.string()}, in, out, err);
  const std::string console = slurp(out), errors = slurp(err);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);

  EXPECT_EQ(status, 0) << errors;
  EXPECT_EQ(errors, "");
  const fs::path golden = kSource / "tests/driver/golden";
  EXPECT_TRUE(console == slurp(golden / (g.name + ".console"))) << "console text differs for " << g.name;
  EXPECT_TRUE(slurp(report) == slurp(golden / (g.name + ".report"))) << "report differs for " << g.name;
  const fs::path golden_punch = golden / (g.name + ".punch");
  EXPECT_EQ(fs::exists(punch), fs::exists(golden_punch)) << "punch file present or absent unlike before";
  if (fs::exists(golden_punch)) {
    EXPECT_TRUE(slurp(punch) == slurp(golden_punch)) << "punch file differs";
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Decks, Golden, ::testing::ValuesIn(golden_decks()),
                         [](const ::testing::TestParamInfo<GoldenDeck>& info) { return info.param.name; });

}  // namespace
}  // namespace plumex

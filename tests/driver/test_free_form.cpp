// Free-form decks (--free-form): the same cards in the same order, values
// separated by blanks or commas, no column limits. Every example and
// verification deck, rewritten free form by tools/to_free_form.py, must give
// the report, punch file and console text of the fixed-column deck byte for
// byte; beyond the fixed columns' limits, wells past node 99 and particle
// tables past 9,999 run and print as the layouts print them (asterisks where a
// value is wider than its field); a particle table beyond memory is refused
// with the memory it would need.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

struct DeckCase {
  std::string name;
  fs::path deck;
};

// Every deck of the examples and of the verification suite, and the test
// decks (one of them holds implied decimal points, commas inside fields,
// short cards and a redefined second period).
std::vector<DeckCase> fixed_decks() {
  std::vector<DeckCase> decks;
  for (const char* dir : {"examples", "verification/decks", "tests/driver/decks"})
    for (const auto& e : fs::directory_iterator(kSource / dir))
      if (e.path().extension() == ".dat") decks.push_back({e.path().stem().string(), e.path()});
  return decks;
}

void PrintTo(const DeckCase& c, std::ostream* os) { *os << c.name; }

class FreeFormDeck : public ::testing::TestWithParam<DeckCase> {};

// The converter writes each card on one line; with --per-line 7 --repeats
// cards and rows run over several lines and equal values are written r*v.
TEST_P(FreeFormDeck, GivesTheReportOfTheFixedColumnDeckByteForByte) {
  const DeckCase& c = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("plumex_free_" + c.name + "_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const testing::DeckRun fixed = testing::run_deck({}, c.deck, dir, "fixed");
  ASSERT_EQ(fixed.status, 0) << fixed.errors;

  for (const std::string conversion : {"", "--per-line 7 --repeats"}) {
    SCOPED_TRACE("to_free_form.py " + conversion);
    const fs::path free_deck = dir / "free.dat";
    const std::string command = "/usr/bin/python3 " + (kSource / "tools/to_free_form.py").string() + " " + conversion +
                                " " + c.deck.string() + " " + free_deck.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_NE(slurp(free_deck), slurp(c.deck)) << "the converter wrote the fixed deck again";

    const testing::DeckRun free = testing::run_deck({"--free-form"}, free_deck, dir, "free");
    EXPECT_EQ(free.status, 0) << free.errors;
    EXPECT_EQ(free.errors, fixed.errors) << "the free-form deck warns unlike the fixed-column one";
    EXPECT_TRUE(free.report == fixed.report) << "report differs for " << c.name;
    EXPECT_TRUE(free.console == fixed.console) << "console text differs for " << c.name;
    EXPECT_EQ(free.has_punch, fixed.has_punch);
    EXPECT_TRUE(free.punch == fixed.punch) << "punch file differs for " << c.name;
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Decks, FreeFormDeck, ::testing::ValuesIn(fixed_decks()),
                         [](const ::testing::TestParamInfo<DeckCase>& info) { return info.param.name; });

// A free-form deck of an N by N grid (N = 200 by default) with a transport
// subgrid of 100 by 100 nodes from node 76, NPTPND = 5: 50,000 particles in
// a table of NPMAX = 60,000. Wells past node 99: an injection well at
// (150,150), a pumping well at (160,100) in the subgrid and one at (190,190)
// outside it; observation wells at (150,150) and (199,20).
struct LargeDeck {
  int32_t n = 200;
  int32_t npmax = 60000;
  std::string text() const {
    std::ostringstream d;
    d << "LARGE MODEL FROM A FREE-FORM DECK: WELLS PAST NODE 99, 50,000 PARTICLES\n";
    // NTIM NPMP NX NY NPMAX NPNT NITP NUMOBS ITMAX NREC NPTPND NCODES NPNTMV NPNTVL NPNTD NPDELC NPNCHV KREACT
    d << "2 1 " << -n << " " << n << " " << npmax << " 0 5 2 200 3 5 0 0 0 0 0 0 0\n";
    d << "76 76 175 175\n";
    // PINT TOL POROS BETA S TIMX TINIT XDEL YDEL DLTRAT CELDIS ANFCTR
    d << "0.02 0.001 0.3 10 0 1 1 10 10 0.3 0.5 1\n";
    d << "150 150\n199, 20\n";
    d << "150 150 -0.01 100\n160 100 0.005 0\n190 190 0.002 0\n";
    d << "0 0.01\n0 20\n0 0\n0 1\n0 100\n0 0\n";
    return d.str();
  }
};

std::string run_free_form(const std::string& deck, int& status_out, std::string& error_out) {
  State st;
  Streams io = testing::memory_io(deck);
  io.deck.set_free_form(true);
  status_out = 0;
  try {
    run_simulation(st, io);
  } catch (const InputError& e) {
    status_out = 1;
    error_out = e.what();
  }
  testing::expect_no_nan(io.report);
  return io.report.text();
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

TEST(FreeFormLargeModel, RunsWithWellsPastNode99AndFiftyThousandParticles) {
  int status = 0;
  std::string error;
  const std::vector<std::string> lines = testing::report_lines(run_free_form(LargeDeck{}.text(), status, error));
  ASSERT_EQ(status, 0) << error;
  // The echo as the layouts print it: NX and NY in I4 and I6, NPMAX = 60000
  // in I4, observation wells (' ',16X,I2,5X,I2,4X,I2) with 150 and 199 as
  // asterisks, pumping wells (' ',7X,2I4,3X,F9.4,3X,F8.2).
  EXPECT_TRUE(has_line(lines, "             NX    (NUMBER OF COLUMNS)  =   200"));
  EXPECT_TRUE(has_line(lines, "             NY    (NUMBER OF ROWS)     =   200"));
  EXPECT_TRUE(has_line(lines, "             NPMAX  (MAX. NO. OF PARTICLES)       = ****"));
  EXPECT_TRUE(has_line(lines, "                  FIRST NODE (UPPER LEFT) AT:   76  76"));
  EXPECT_TRUE(has_line(lines, "                  LAST NODE (LOWER RIGHT) AT:  175 175"));
  EXPECT_TRUE(has_line(lines, "                  1     **    **"));
  EXPECT_TRUE(has_line(lines, "                  2     **    20"));
  EXPECT_TRUE(has_line(lines, "         150 150      -.0100     100.00"));
  EXPECT_TRUE(has_line(lines, "         160 100       .0050        .00"));
  EXPECT_TRUE(has_line(lines, "         190 190       .0020        .00"));
  // The run goes through to its end and the injected solute is in the budget.
  long pumped_in = -1;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("MASS PUMPED IN") != std::string::npos) pumped_in = static_cast<long>(i);
  ASSERT_GE(pumped_in, 0) << "no chemical mass balance printed";
  EXPECT_EQ(lines[static_cast<std::size_t>(pumped_in)].find(" .00000    "), std::string::npos)
      << "the injection well at (150,150) put no solute in: " << lines[static_cast<std::size_t>(pumped_in)];
}

TEST(FreeFormLargeModel, ParticleTableBeyondMemoryIsRefusedWithTheMemoryItNeeds) {
  LargeDeck deck;
  deck.npmax = 100000000;  // 16 bytes a particle: 1525.9 MiB
  int status = 0;
  std::string error;
  const std::string report = run_free_form(deck.text(), status, error);
  EXPECT_EQ(status, 1);
  EXPECT_NE(error.find("NPMAX = 100000000 particles would need 1525.9 MiB for the particle table"), std::string::npos)
      << error;
  EXPECT_NE(error.find("at most 1024.0 MiB (67108864 particles)"), std::string::npos) << error;
  // Refused on the card that asks for it: the integer parameter card, deck line 2.
  EXPECT_NE(error.find("can be held (deck line 2); card: integer parameter card; field: NPMAX; read as free-form"),
            std::string::npos)
      << error;
  // The report holds what was written before the refusal: the title.
  EXPECT_NE(report.find("LARGE MODEL FROM A FREE-FORM DECK"), std::string::npos);
}

// --explain with --free-form shows a free-form deck's fields as the reader
// takes them: each value with its columns on its line, read as free-form.
TEST(FreeFormExplain, ShowsEachValueReadFreeForm) {
  const fs::path dir = fs::temp_directory_path() / ("plumex_free_explain_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path deck = dir / "large.dat";
  {
    std::ofstream f(deck, std::ios::binary);
    f << LargeDeck{}.text();
  }
  std::FILE* in = std::fopen("/dev/null", "rb");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = run_program({"--free-form", "--explain", deck.string()}, in, out, err);
  const std::string text = slurp(out), errors = slurp(err);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  fs::remove_all(dir);
  EXPECT_EQ(status, 0) << errors;
  EXPECT_NE(text.find("line 2: integer parameter card free-form"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("line 2 cols 14-18 free-form \"60000\" -> NPMAX = 60000"), std::string::npos);
  EXPECT_NE(text.find("line 5 cols 1-3 free-form \"150\" -> IX = 150"), std::string::npos);
}

// Bad input in a free-form deck names the deck line, the card and the field,
// and says the field was read free form: there are no fixed columns to name.
TEST(FreeFormBadInput, NamesTheLineCardAndField) {
  struct Case {
    std::string from, to;  // a card of LargeDeck's text, and what replaces it
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"150 150 -0.01 100\n", "150 150 -0.0x1 100\n",
       "character 'x' not allowed in a real field (deck line 7, columns 9-14); card: pumping-well card 1; field: rate; "
       "read as free-form; found: '-0.0x1'"},
      {"199, 20\n", "201, 20\n",
       "the well's column must lie on the grid, 1 to NX = 200 (deck line 6); card: observation-well card 2; field: IX; "
       "read as free-form; found: '201'"},
      {"0 20\n", "0 1E999\n",
       "real outside the range of an 8-byte real (deck line 11, columns 3-7); card: thickness map header; field: "
       "factor; read as free-form; found: '1E999'"},
  };
  for (const Case& c : cases) {
    std::string deck = LargeDeck{}.text();
    const std::size_t at = deck.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    deck.replace(at, c.from.size(), c.to);
    int status = 0;
    std::string error;
    run_free_form(deck, status, error);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(error, c.expected);
  }
}

}  // namespace
}  // namespace plumex

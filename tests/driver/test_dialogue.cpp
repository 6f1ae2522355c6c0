// The console dialogue and the opening of the deck and the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/driver.h"
#include "support/testing.h"

namespace plumex {
namespace {

using testing::slurp;

namespace fs = std::filesystem;

// Runs the program with `typed` as the console input; returns the exit status
// and fills what the console and the error stream received.
struct Console {
  int status = -1;
  std::string out, err;
};

Console run(std::vector<std::string> args, const std::string& typed) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fwrite(typed.data(), 1, typed.size(), in);
  std::rewind(in);
  Console c;
  c.status = run_program(std::move(args), in, out, err);
  c.out = slurp(out);
  c.err = slurp(err);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  return c;
}

class Dialogue : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("plumex_dialogue_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// The banner and the two prompts as the console shows them: the control
// characters are acted on, and the prompts leave their line open.
const std::string kBannerAndPrompts =
    std::string("\r\n\f\b \r") + std::string(19, ' ') + "VORNHALT\r\n" + std::string(27, ' ') + "BRELLSTON\r\n" +
    std::string(29, ' ') + "PLUMEX VERSION 2.5\r\n" + "\r\n\r\n\r\n\r\n" + std::string(11, ' ') +
    " ENTER NAME OF INPUT FILE: " + "\r\n\r\n\r\n" + std::string(11, ' ') + " ENTER NAME OF OUTPUT FILE: ";

TEST_F(Dialogue, EndOfInputWithoutArgumentsStopsWithAMessage) {
  Console c = run({}, "");
  EXPECT_NE(c.status, 0);
  EXPECT_EQ(c.out.substr(0, kBannerAndPrompts.size()), kBannerAndPrompts);
  // The blank answer leads to the question for unit 5, which gets no answer.
  EXPECT_NE(c.out.find("File name missing or blank - please enter file name\r\nUNIT 5? "), std::string::npos);
  EXPECT_NE(c.err.find("no file name given for unit 5"), std::string::npos) << c.err;
}

TEST_F(Dialogue, MissingDeckNamesTheOperationTheFileAndTheUnit) {
  const std::string deck = (dir / "absent.dat").string();
  Console c = run({deck, (dir / "r.out").string()}, "");
  EXPECT_NE(c.status, 0);
  EXPECT_NE(c.err.find("cannot open the input deck '" + deck + "' for reading (unit 5)"), std::string::npos) << c.err;
}

TEST_F(Dialogue, UncreatableReportNamesTheUnit) {
  const fs::path deck = dir / "d.dat";
  std::ofstream(deck) << "TITLE\n";
  const std::string report = (dir / "no_such_dir" / "r.out").string();
  Console c = run({deck.string(), report}, "");
  EXPECT_NE(c.status, 0);
  EXPECT_NE(c.err.find("cannot create the report file '" + report + "' for writing (unit 6)"), std::string::npos)
      << c.err;
}

TEST_F(Dialogue, ArgumentsAreUsedWholeAndTheReportKeepsWhatWasWritten) {
  // A blank first answer takes the first argument, used whole; the second
  // answer is blank too and takes the next argument.
  const fs::path deck = dir / "a_deck_name_that_is_longer_than_forty_characters.dat";
  ASSERT_GT(deck.string().size(), 40u);
  std::ofstream(deck) << "TITLE ONLY\n";
  const fs::path report = dir / "r.out";
  Console c = run({deck.string(), report.string()}, "\n\n");
  // The deck ends after the title: an input error, but the report holds the
  // banner and what was printed before the error.
  EXPECT_NE(c.status, 0);
  ASSERT_TRUE(fs::exists(report));
  EXPECT_EQ(slurp(report).substr(0, 30), "1" + std::string(19, ' ') + "VORNHALT\r\n");
  EXPECT_NE(c.err.find("ends before"), std::string::npos) << c.err;
}

TEST_F(Dialogue, TypedAnswersAreCutTo40ColumnsWithAWarning) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  std::ofstream("deck.dat") << "TITLE ONLY\n";
  struct Case {
    std::string typed;    // the two answers
    std::string warning;  // the whole error stream before the deck's own error
  };
  const std::string long_report = std::string(40, 'r');
  const std::vector<Case> cases = {
      // Columns 41 on are not part of the answer, and the user is told.
      {"deck.dat" + std::string(32, ' ') + "IGNORED\nreport.out\n",
       "plumex: warning: the name typed is longer than 40 characters; only the first 40 are read, the name used is "
       "'deck.dat'\n"},
      {"deck.dat\n" + long_report + "_cut.out\n",
       "plumex: warning: the name typed is longer than 40 characters; only the first 40 are read, the name used is '" +
           long_report + "'\n"},
      // Blanks after column 40 lose nothing: no warning.
      {"deck.dat" + std::string(40, ' ') + "\n" + long_report + "\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Console run_result = run({}, c.typed);
    EXPECT_EQ(run_result.err.substr(0, c.warning.size()), c.warning);
    // What follows is the deck's own error (it ends after the title).
    EXPECT_EQ(run_result.err.substr(c.warning.size()).rfind("plumex: bad input: the input deck ends", 0), 0u)
        << run_result.err;
  }
  EXPECT_TRUE(fs::exists(dir / "report.out"));
  EXPECT_TRUE(fs::exists(dir / long_report));
  EXPECT_FALSE(fs::exists(dir / (long_report + "_cut.out")));
  fs::current_path(cwd);
}

}  // namespace
}  // namespace plumex

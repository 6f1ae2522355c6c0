// The command line: options are never file names, "--" ends them, arguments
// are taken in either form, and --help lists every option of the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/exit_status.h"
#include "driver/options.h"
#include "support/testing.h"

namespace plumex {
namespace {

// File names may stand anywhere among the options. Both ways of giving a value appear: --threads
// takes the next argument, --results takes the text after its equals sign.
TEST(Options, OptionsBeforeBetweenAndAfterTheFileNames) {
  const Options o = parse_options({"--quiet", "deck.dat", "--batch", "report.txt", "--threads", "3", "punch.txt",
                                   "--results=r.nc"});
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.batch);
  EXPECT_EQ(o.threads, 3);
  EXPECT_EQ(o.results, "r.nc");
  // The names keep their command-line order, and "3" is absent because --threads consumed it as
  // its value.
  EXPECT_EQ(o.files, (std::vector<std::string>{"deck.dat", "report.txt", "punch.txt"}));
}

// The "--" itself is dropped rather than kept as a name. What came before it still counts, so
// batch is set, while --help and -h after it become plain file names.
TEST(Options, DoubleDashEndsTheOptions) {
  const Options o = parse_options({"--batch", "--", "--help", "-h"});
  EXPECT_TRUE(o.batch);
  EXPECT_FALSE(o.help);
  EXPECT_EQ(o.files, (std::vector<std::string>{"--help", "-h"}));
}

// A leading single dash does not make an option: "-" and "-x.dat" land in files in order, and only
// the exact "-h" sets help.
TEST(Options, ASingleDashNameIsAFileButDashHIsHelp) {
  const Options o = parse_options({"-", "-x.dat", "-h"});
  EXPECT_TRUE(o.help);
  EXPECT_EQ(o.files, (std::vector<std::string>{"-", "-x.dat"}));
}

// Each message is compared whole, so rewording one in the parser means changing it here as well.
TEST(Options, BadCommandLinesNameTheOption) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown option '--bogus' (see plumex --help)"},
      {{"--results"}, "--results needs an argument FILE.nc"},
      {{"--csv="}, "--csv needs a non-empty argument DIR"},
      {{"--threads", "0"}, "--threads needs a whole number from 1 to 1024, not '0'"},
      {{"--threads", "4x"}, "--threads needs a whole number from 1 to 1024, not '4x'"},
      {{"--threads", "99999"}, "--threads needs a whole number from 1 to 1024, not '99999'"},
      {{"--batch=yes"}, "--batch takes no argument"},
      // An option is never the value of another.
      {{"--results", "--quiet", "d.dat"}, "--results needs an argument FILE.nc, not the option '--quiet'"},
      {{"--csv", "-h"}, "--csv needs an argument DIR, not the option '-h'"},
      {{"--results", "--"}, "--results needs an argument FILE.nc, not the option '--'"},
      {{"--explain", "--json"}, "--explain needs an argument DECK"},
      // Numbers in option values are decimal.
      {{"--origin", "0x10,1"}, "--origin needs two numbers X,Y in feet (for example 1200.5,-300), not '0x10,1'"},
      {{"--origin", "inf,1"}, "--origin needs two numbers X,Y in feet (for example 1200.5,-300), not 'inf,1'"},
      {{"--origin", "1, 2"}, "--origin needs two numbers X,Y in feet (for example 1200.5,-300), not '1, 2'"},
  };
  for (const Case& c : cases) {
    try {
      parse_options(c.args);
      // Reached only when the parser returned without throwing. ADD_FAILURE does not leave the
      // test, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.args[0];
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The deck may follow --json, so --explain does not take "--json" as its value and waits for the
// next plain name. That is why "--explain --json" with no name is reported above simply as lacking
// DECK, without blaming --json.
TEST(Options, ExplainTakesItsDeckBeforeOrAfterJson) {
  // The vector type is spelled out because a range-for cannot deduce one from nested braces.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--explain", "d.dat", "--json"}, {"--explain", "--json", "d.dat"}, {"--json", "--explain=d.dat"}}) {
    const Options o = parse_options(args);
    EXPECT_EQ(o.explain, "d.dat");
    EXPECT_TRUE(o.json);
    // The deck goes to explain alone; it must not be counted as a file name too.
    EXPECT_TRUE(o.files.empty());
  }
}

TEST(Options, HelpListsEveryOptionAndTheExitStatuses) {
  const std::string help = help_text();
  // These spellings are written out by hand, so a new option is covered here only once it is added
  // to the list.
  for (const char* name : {"-h, --help", "--version", "--batch", "--quiet", "--check", "--explain DECK", "--cards",
                           "--json", "--results FILE.nc", "--csv DIR", "--origin X,Y", "--crs CODE", "--free-form",
                           "--threads N"})
    EXPECT_NE(help.find(name), std::string::npos) << name;
  // The leading line break and two blanks tie each status number to the start of its own line, so
  // the same digit elsewhere in the text cannot match.
  for (const char* status : {"\n  0  the run ended normally", "\n  1  bad input", "\n  2  the head solver",
                             "\n  3  the model's arithmetic"})
    EXPECT_NE(help.find(status), std::string::npos) << status;
  // Lines fit a terminal of 100 columns; a long help text is wrapped under its
  // own column.
  std::istringstream lines(help);
  // getline strips the line break, so the limit is 99 visible characters.
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 100u) << line;
  // The run of blanks is part of the match and fixes the column where descriptions begin.
  EXPECT_NE(help.find("  --check               read and check the whole deck"), std::string::npos);
}

// --cards prints the card table without a deck, as text or with --json as one
// JSON object per card; with a deck, --explain or --check it is refused
// before anything is read. --json alone is still refused.
TEST(Options, CardsPrintsTheCardTableAndTakesNoDeck) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // out_starts is only the beginning of the expected output, while err is the complete error
    // text.
    std::string out_starts, err;
  };
  const std::string refused =
      "plumex: --cards prints the card table and reads no deck: it takes no file name, --explain or --check\n";
  const std::vector<Case> cases = {
      {{"--cards"}, kExitOk, "title card (10A8), first deck: always: the first line\n  cols 1-8 A8 TITLE\n", ""},
      {{"--json", "--cards"}, kExitOk, "{\"card\": \"title card\", \"layout\": \"(10A8)\", \"map\": null, ", ""},
      {{"--cards", "deck.dat"}, kExitBadInput, "", refused},
      {{"--cards", "--explain", "deck.dat"}, kExitBadInput, "", refused},
      {{"--cards", "--check"}, kExitBadInput, "", refused},
      {{"--json"}, kExitBadInput, "", "plumex: --json goes with --explain DECK (see plumex --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // The input stream is empty, and the temporary files vanish when closed, so cases leave
    // nothing behind for each other.
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(run_program(c.args, in, out, err), c.status);
    const std::string printed = testing::slurp(out), errors = testing::slurp(err);
    // substr cuts at the end of a shorter output, so too little text shows up as a mismatch
    // instead of an exception.
    EXPECT_EQ(printed.substr(0, c.out_starts.size()), c.out_starts);
    // An empty prefix matches any output, so a refused command line needs this separate check that
    // nothing was printed.
    if (c.out_starts.empty()) {
      EXPECT_EQ(printed, "");
    }
    EXPECT_EQ(errors, c.err);
    for (std::FILE* f : {in, out, err}) std::fclose(f);
  }
}

}  // namespace
}  // namespace plumex

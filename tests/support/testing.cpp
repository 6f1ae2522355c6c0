/*
 * Drives whole runs of the program inside the test process and checks what they wrote, byte for
 * byte, against stored files. A run's report and punch go to real files and its console and errors
 * to temporary streams; all are read back into one DeckRun, which is then compared with the golden
 * folder. Smaller tests can use memory streams instead and inspect the printer's text directly.
 * Mismatches are raised as non-fatal test expectations, so the checks after a failed one still
 * run.
 */
#include "support/testing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/driver.h"

namespace plumex::testing {

// The process number in the name keeps test programs running at the same time out of each other's
// folders.
void ScratchTest::SetUp() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  dir = std::filesystem::temp_directory_path() / ("plumex_" + std::string(info->test_suite_name()) + "_" +
                                                  info->name() + "_" + std::to_string(::getpid()));
  // A run that died before its teardown may have left files under the same name.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
}

void ScratchTest::TearDown() {
  std::error_code ec;
  // The error code overload does not throw, so a folder that cannot be removed does not fail the
  // test.
  std::filesystem::remove_all(dir, ec);
}

std::filesystem::path ScratchTest::write(const std::string& name, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // path is returned.
  std::ofstream(dir / name, std::ios::binary) << text;
  return dir / name;
}

Streams memory_io(std::string deck_text) {
  Streams io;
  io.deck = CardReader::from_text(std::move(deck_text));
  io.report = Printer::to_memory(Printer::Kind::File);
  io.console = Printer::to_memory(Printer::Kind::Device);
  io.answers = CardReader::from_text("");
  return io;
}

// A file that cannot be opened reads as an empty string, just like an empty file; callers that
// must tell them apart test for existence first.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string slurp(std::FILE* f) {
  std::string text;
  // Going back to the start also flushes what was written, which C requires between writing and
  // reading one stream. The caller still owns the stream and closes it.
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

DeckRun run_deck(const std::vector<std::string>& options, const std::filesystem::path& deck,
                 const std::filesystem::path& dir, const std::string& tag) {
  const std::filesystem::path report = dir / (tag + ".report"), punch = dir / (tag + ".punch");
  std::vector<std::string> args = options;
  args.insert(args.end(), {deck.string(), report.string(), punch.string()});
  std::FILE* in = std::fopen("/dev/null", "rb");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  DeckRun r;
  EXPECT_TRUE(in && out && err) << "cannot make the run's streams";
  // The status is still -1 here, so the result cannot pass for a normal end.
  if (!(in && out && err)) return r;
  r.status = run_program(args, in, out, err);
  // Read before closing: a tmpfile is deleted when it is closed.
  r.console = slurp(out);
  r.errors = slurp(err);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  r.report = slurp(report);
  // Kept apart from the text, since an empty punch file is not the same as none.
  r.has_punch = std::filesystem::exists(punch);
  if (r.has_punch) r.punch = slurp(punch);
  return r;
}

void expect_stored_outputs(const DeckRun& run, const std::filesystem::path& golden, const std::string& name) {
  EXPECT_EQ(run.status, 0) << run.errors;
  // Standard error holds what the stored .errors file holds (the warnings of
  // the run), and nothing when there is none.
  EXPECT_EQ(run.errors, stored_errors(golden, name)) << "standard error differs for " << name;
  // Compared inside EXPECT_TRUE so that a mismatch prints the short message, not both long texts.
  EXPECT_TRUE(run.console == slurp(golden / (name + ".console"))) << "console text differs for " << name;
  EXPECT_TRUE(run.report == slurp(golden / (name + ".report"))) << "report differs for " << name;
  const std::filesystem::path stored_punch = golden / (name + ".punch");
  EXPECT_EQ(run.has_punch, std::filesystem::exists(stored_punch)) << "punch file present or absent unlike before";
  if (run.has_punch && std::filesystem::exists(stored_punch)) {
    EXPECT_TRUE(run.punch == slurp(stored_punch)) << "punch file differs for " << name;
  }
}

std::string stored_errors(const std::filesystem::path& golden, const std::string& name) {
  const std::filesystem::path stored = golden / (name + ".errors");
  return std::filesystem::exists(stored) ? slurp(stored) : std::string();
}

std::string without_balance_warning(const std::string& errors) {
  static const std::string kBalanceWarning = "plumex: warning: the chemical mass balance error reached ";
  std::string kept;
  std::size_t pos = 0;
  while (pos < errors.size()) {
    std::size_t end = errors.find('\n', pos);
    // One past the newline, or the end of the text for an unfinished last line: "a\nb" gives the
    // pieces 0 to 2 and 2 to 3.
    end = end == std::string::npos ? errors.size() : end + 1;
    // Only a line that begins with the warning is dropped; the same words further along a line are
    // kept.
    if (errors.compare(pos, kBalanceWarning.size(), kBalanceWarning) != 0) kept.append(errors, pos, end - pos);
    pos = end;
  }
  return kept;
}

std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view l : lines) {
    out.append(l);
    out.append("\r\n");
  }
  return out;
}

// A closing CR LF adds no empty last line, but blank lines inside count: "A\r\n\r\nB\r\n" gives
// "A", "" and "B". A lone LF stays within its line.
std::vector<std::string> report_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t e = text.find("\r\n", pos);
    if (e == std::string::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, e - pos));
    pos = e + 2;
  }
  return out;
}

void expect_no_nan(const Printer& printer) {
  EXPECT_EQ(printer.nonfinite_values(), 0) << "a value that is not a finite number reached the report";
  const std::string& text = printer.text();
  // Whole words only: the report legitimately says "INFLOW MINUS OUTFLOW".
  std::size_t i = 0;
  while (i < text.size()) {
    // The cast matters: a negative char passed to isalpha is undefined behaviour.
    if (!std::isalpha(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    std::string word;
    while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j])))
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(text[j++])));
    // The word is a whole run of letters in lower case, so "-NaN" yields "nan" and fails, while
    // "INFLOW" yields "inflow" and passes.
    EXPECT_FALSE(word == "nan" || word == "inf" || word == "infinity") << "report holds a non-number: '" << word << "'";
    i = j;
  }
}

}  // namespace plumex::testing

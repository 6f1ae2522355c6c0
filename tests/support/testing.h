#pragma once
// Helpers shared by the tests: in-memory streams, and report text written the
// way the report file holds it (every line ending in CR LF).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "io/streams.h"
#include "model/state.h"

namespace plumex::testing {

// A test with a scratch folder of its own (named after the test and the
// process), made before the test and removed after it.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes a file of the folder and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& text);
  std::filesystem::path dir;
};

// Streams of a run held in memory: the deck is `deck_text` (lines separated by
// '\n'), the report, console and punch file are memory printers.
Streams memory_io(std::string deck_text = "");

// The whole content of a file, as bytes.
std::string slurp(const std::filesystem::path& p);

// Everything written to a stream, read from its start (a tmpfile that stood
// in for the console or standard error).
std::string slurp(std::FILE* f);

// One whole run through the program's entry with standard input at its end:
// `options`, then the deck, report and punch file named on the command line
// (the report and punch file as TAG.report and TAG.punch in `dir`).
struct DeckRun {
  int status = -1;
  std::string report, punch, console, errors;
  bool has_punch = false;
};
DeckRun run_deck(const std::vector<std::string>& options, const std::filesystem::path& deck,
                 const std::filesystem::path& dir, const std::string& tag);

// Fails the current test unless the run ended normally, its standard error
// holds what is stored as NAME.errors (nothing when there is no such file),
// and its console text, report and punch file (or its absence) are byte for
// byte those stored in `golden` as NAME.console, NAME.report and NAME.punch.
void expect_stored_outputs(const DeckRun& run, const std::filesystem::path& golden, const std::string& name);

// What a run of deck NAME says on standard error, as stored in `golden`
// (NAME.errors; empty when there is none): the balance warning of its end.
std::string stored_errors(const std::filesystem::path& golden, const std::string& name);

// The error stream without the warning of a run's end that its chemical
// balance error passed 5 %, for tests of a deck's other warnings.
std::string without_balance_warning(const std::string& errors);

// Joins lines into report text: each line followed by CR LF.
std::string crlf(std::initializer_list<std::string_view> lines);

// The report lines (CR LF removed), for searching in a long report.
std::vector<std::string> report_lines(const std::string& text);

// Fails the current test when a value that is not a finite number reached the
// printer (the codec prints such a value as asterisks and counts it), or when
// the text holds NaN or Inf spelled out.
void expect_no_nan(const Printer& printer);

}  // namespace plumex::testing

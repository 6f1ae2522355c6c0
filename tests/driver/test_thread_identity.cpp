// Whole runs at several thread counts compared byte for byte with outputs
// stored before the program had threads: the example and verification decks
// against tests/driver/golden/, and small versions of the decks that stress
// the particle moves, the head solver and the report (tools/perf/make_perf_decks.py)
// against tests/perf_golden/. The particle-heavy deck moves enough particles
// for its moves to be split among threads, and it regenerates the swarm twice
// in mid-move, so the serial commit after a parallel phase is exercised where
// it matters: the abandoned rest of a move. The solver-lines deck is just large
// enough for the head solver's lines to be shared among threads; its outputs
// are kept as checksums.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "support/testing.h"

namespace plumex {
namespace {

using testing::slurp;

namespace fs = std::filesystem;

const fs::path kSource = PLUMEX_SOURCE_DIR;

struct Case {
  std::string name;
  fs::path deck;
  fs::path golden;  // folder of NAME.report, NAME.console and NAME.punch, or of NAME.fnv1a64
  int threads;
};

// FNV-1a, 64 bits: the checksum kept for outputs too large to store.
std::string fnv1a64(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// "report HEX SIZE" and "console HEX SIZE" lines of NAME.fnv1a64.
std::map<std::string, std::string> stored_checksums(const fs::path& file) {
  std::map<std::string, std::string> sums;
  std::ifstream f(file);
  std::string what, hex, size;
  for (std::string line; std::getline(f, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream(line) >> what >> hex >> size;
    sums[what] = hex + " " + size;
  }
  return sums;
}

int max_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n < 2 ? 2 : static_cast<int>(n);
}

std::vector<Case> cases() {
  std::vector<Case> out;
  const std::vector<std::pair<fs::path, fs::path>> sources = {
      {kSource / "examples", kSource / "tests/driver/golden"},
      {kSource / "verification/decks", kSource / "tests/driver/golden"},
      {kSource / "tests/perf_golden/decks", kSource / "tests/perf_golden"},
  };
  for (int threads : {1, 2, max_threads()}) {
    for (const auto& [decks, golden] : sources) {
      std::vector<fs::path> found;
      for (const auto& e : fs::directory_iterator(decks)) {
        const std::string stem = e.path().stem().string();
        if (e.path().extension() == ".dat" &&
            (fs::exists(golden / (stem + ".report")) || fs::exists(golden / (stem + ".fnv1a64"))))
          found.push_back(e.path());
      }
      std::sort(found.begin(), found.end());
      for (const fs::path& d : found) out.push_back({d.stem().string(), d, golden, threads});
    }
  }
  return out;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " on " << c.threads << " threads"; }

class ThreadIdentity : public ::testing::TestWithParam<Case> {};

TEST_P(ThreadIdentity, ReportPunchAndConsoleAreThoseOfTheSerialProgram) {
  const Case& c = GetParam();
  const fs::path dir = fs::temp_directory_path() /
                       ("plumex_threads_" + c.name + "_" + std::to_string(c.threads) + "_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const testing::DeckRun run = testing::run_deck({"--threads", std::to_string(c.threads)}, c.deck, dir, "run");
  const fs::path checksums = c.golden / (c.name + ".fnv1a64");
  if (fs::exists(checksums)) {
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    const auto sums = stored_checksums(checksums);
    EXPECT_EQ(fnv1a64(run.report) + " " + std::to_string(run.report.size()), sums.at("report")) << "report differs";
    EXPECT_EQ(fnv1a64(run.console) + " " + std::to_string(run.console.size()), sums.at("console"))
        << "console differs";
    EXPECT_FALSE(run.has_punch) << "a punch file was written";
  } else {
    testing::expect_stored_outputs(run, c.golden, c.name);
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Decks, ThreadIdentity, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name + "_" + std::to_string(info.param.threads) + "_threads";
                         });

}  // namespace
}  // namespace plumex

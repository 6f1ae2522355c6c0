#pragma once
// What the library's tests share: the example and verification decks with
// stored outputs, and a whole run of one deck through the model object.

#include <plumex/bmi.h>

#include <filesystem>
#include <string>
#include <vector>

namespace plumex::testing {

inline const std::filesystem::path kSource = PLUMEX_SOURCE_DIR;
inline const std::filesystem::path kGolden = kSource / "tests/driver/golden";

// Every example and verification deck that has a stored report.
inline std::vector<std::filesystem::path> stored_decks() {
  std::vector<std::filesystem::path> decks;
  for (const char* dir : {"examples", "verification/decks"})
    for (const auto& e : std::filesystem::directory_iterator(kSource / dir))
      if (e.path().extension() == ".dat" && std::filesystem::exists(kGolden / (e.path().stem().string() + ".report")))
        decks.push_back(e.path());
  return decks;
}

// The report and punch text of a whole run of `config` through the model,
// stepped to its end.
struct LibraryRun {
  std::string report, punch;
  int steps = 0;
};

inline LibraryRun run_through_library(const std::string& config) {
  Model m;
  m.initialize(config);
  LibraryRun r;
  while (m.get_current_time() < m.get_end_time()) {
    m.update();
    ++r.steps;
  }
  m.update_until(m.get_end_time());  // the periods without steps that may follow
  r.report = m.report_text();
  r.punch = m.punch_text();
  m.finalize();
  return r;
}

}  // namespace plumex::testing

#pragma once
// Observers of a run: outputs for other tools (a NetCDF results file, CSV
// series, a progress line) that watch the model state at the driver's points
// (after start-up, after every flow time step, at the end) and never change
// the model, the report or the punch file.

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "io/errors.h"
#include "model/state.h"
#include "report/balances.h"
#include "results/calendar.h"

namespace plumex::results {

// How the run ended, for the outputs that record it.
struct RunEnd {
  int exit_status = 0;      // the program's exit status
  std::string outcome;      // "complete", or "incomplete: " and what stopped the run
  std::string deck_sha256;  // of the deck's bytes, empty when the deck is the console
  WorstBalanceError worst_balance;  // the largest chemical balance error of the steps run
};

class Observer {
 public:
  virtual ~Observer() = default;
  // After the first deck has been read and the initial particles placed.
  virtual void start(const State& st) = 0;
  // After every flow time step (its moves, its records and its prints);
  // flow_solved tells whether heads and velocities were computed in it.
  virtual void step(const State& st, bool flow_solved) = 0;
  // In steady-state flow, after every particle move whose observation record
  // was just kept (in record slot of `move`): the slot may be written again
  // within the same step, so the record is taken now.
  virtual void observation(const State& st, int32_t move) {
    (void)st;
    (void)move;
  }
  // At the end of the run, also after the head solver's iteration-limit stop.
  // Everything still buffered is written, with how the run ended, and the
  // files are closed and put in place under their own names.
  virtual void finish(const State& st, const RunEnd& end) = 0;
  // When the run has failed (bad input, a model failure, a write that
  // failed, an interruption): what can still be closed is kept under a name
  // that says it is incomplete, the rest removed; the files an earlier run
  // left under the outputs' names are never touched.
  virtual void abandon(const RunEnd& end) noexcept = 0;
};

// The results options checked and read: what to write and where.
struct Settings {
  std::string results;  // NetCDF file, empty: none
  std::string csv;      // CSV folder, empty: none
  // The grid's upper-left corner, in the coordinates' units (feet without --crs).
  double origin_x = 0.0, origin_y = 0.0;
  int32_t epsg = 0;     // EPSG code of the coordinates, 0: none given
  std::string crs_wkt;  // the code's coordinate reference system as WKT
  // The coordinates' unit as UDUNITS writes it ("ft", "m", "US_survey_foot",
  // or a multiple of the metre) and the length of one foot of the model in it.
  std::string coordinate_units = "ft";
  double coordinates_per_foot = 1.0;
  // The date of time zero (--start-date; the POSIX epoch when none was given).
  bool dated = false;  // a date was given: the CSV series write a date column
  CivilTime time_origin = kDefaultTimeOrigin;
  // The CF name of the code's map projection and its parameters, where the
  // projection is one CF names (else empty; GIS tools read crs_wkt).
  std::string grid_mapping_name;
  std::vector<std::pair<std::string, std::vector<double>>> grid_mapping_parameters;
  bool flows = false;     // cell-by-cell flows in the results file (--results-flows)
  bool progress = false;  // a progress line on standard error
  // The results file made in memory instead of under a name: its bytes are
  // put here when the run ends (a model driven from outside asks for this).
  std::shared_ptr<std::string> results_image;
  bool wants_results() const { return !results.empty() || results_image != nullptr; }
};

// The settings of the command line completed: the coordinate system of the
// EPSG code described (its WKT, grid mapping and unit of length). Throws
// UsageError for a code that is not a projected system with east and north
// axes, for --results or --crs in a build without the library they need, and
// for a start date without an output that counts time.
Settings read_settings(Settings given);

// What the results files say about the run besides the model state.
struct RunInfo {
  std::string deck_name;  // as opened
  std::string report_name;
};

// The observers of one run, called in the order they were made.
class Observers {
 public:
  Observers() = default;
  // Opens the results files under their temporary names (throws ResultsError
  // or FileError when one cannot be created).
  Observers(const Settings& settings, const RunInfo& run, std::FILE* progress_stream);
  Observers(Observers&&) noexcept;
  Observers& operator=(Observers&&) noexcept;
  ~Observers();

  // Adds an observer after those the settings made.
  void add(std::unique_ptr<Observer> observer) { list_.push_back(std::move(observer)); }

  void start(const State& st);
  void step(const State& st, bool flow_solved);
  void observation(const State& st, int32_t move);
  void finish(const State& st, const RunEnd& end);
  void abandon(const RunEnd& end) noexcept;
  // The (what, name) of every file the observers will write, for the checks
  // that no output is the deck or another output.
  static std::vector<std::pair<std::string, std::string>> output_names(const Settings& settings);
  // True when the observers keep a digest of the deck (the results file records it).
  static bool want_deck_digest(const Settings& settings) { return settings.wants_results(); }
  bool empty() const { return list_.empty(); }

 private:
  std::vector<std::unique_ptr<Observer>> list_;
};

// The files of the CSV folder.
inline constexpr const char* kCsvFiles[] = {"observations.csv", "budget.csv", "steps.csv"};

// The observers themselves (results/netcdf.cpp, csv.cpp, progress.cpp).
std::unique_ptr<Observer> make_netcdf_writer(const Settings& settings, const RunInfo& run);
std::unique_ptr<Observer> make_csv_writer(const Settings& settings);
std::unique_ptr<Observer> make_progress_line(std::FILE* terminal);

// True when this build writes NetCDF files.
bool have_netcdf();

}  // namespace plumex::results

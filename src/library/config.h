#pragma once
// What a model driven from outside is initialised from: a deck alone, or a
// small configuration file (a name ending in ".cfg") naming the deck, the
// report and punch files and the options as the command line takes them:
//
//     # the injection plume, results beside the report
//     deck    = injection_plume.dat
//     report  = out/injection_plume.report
//     punch   = out/injection_plume.punch
//     options = --results out/injection_plume.nc --threads 2
//
// One "key = value" a line; blank lines and lines whose first non-blank
// character is '#' are skipped. A relative path (also that of --results or
// --csv among the options) is taken from the folder of the configuration
// file. Only `deck` is required; a report or punch file not
// named is kept in memory. `results = memory` makes the results file in
// memory (its bytes handed to the caller) instead of under a name;
// `records = memory` keeps the run's records (times, maps of head and
// concentration, observation series) in memory, without a file;
// `report_name = NAME` is the report's name the results file records when the
// report is kept in memory (none by default).
//
// The same lines may also be given as text, beside a deck given as text: the
// deck's name is then only the name the results file records (none is read),
// and relative names are taken from the current folder, or from the folder
// `folder = PATH` names.

#include <string>
#include <vector>

#include "driver/options.h"

namespace plumex::library {

struct Config {
  std::string deck;
  std::string report;  // empty: kept in memory
  std::string punch;   // empty: kept in memory
  std::vector<std::string> options;  // as on the command line, one word each
  std::string folder;  // of the configuration file: relative names of --results and --csv start there
  bool results_in_memory = false;  // results = memory
  bool records_in_memory = false;  // records = memory
  std::string report_name;  // the name the results file records for a report kept in memory
};

// True when `path` names a configuration file rather than a deck.
bool is_config_file(const std::string& path);

// The configuration `path` names: read from the file, or the deck alone.
// Throws FileError when the file cannot be read, UsageError naming the line
// of a line it cannot take.
Config read_config(const std::string& path);

// The configuration given as text (its lines as in a file), for a deck given
// as text: `deck` is not required. Throws UsageError naming the line of a
// line it cannot take.
Config read_config_text(const std::string& text);

// The options of the configuration read as the command line reads them, and
// refused (UsageError) when they name files or ask for something a model
// driven step by step does not do (--help, --version, --check, --explain,
// --json).
Options config_options(const Config& config);

}  // namespace plumex::library

#pragma once
// The command line, read in one place into one plain record of what was
// asked, before any file is opened. The table of options that parses it also
// writes --help, so the two cannot drift.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/errors.h"

namespace plumex {

struct Options {
  bool help = false;      // --help, -h
  bool version = false;   // --version
  bool batch = false;     // --batch: never read the console
  bool quiet = false;     // --quiet: no banner and no prompts
  bool check = false;     // --check: read and check the deck, then stop
  bool strict = false;    // --strict: a deck warning refuses the deck
  std::string explain;    // --explain DECK: the deck card by card
  bool cards = false;     // --cards: every card layout of the deck reader, no deck read
  bool json = false;      // --json: --explain or --cards in a machine-readable form
  std::string results;    // --results FILE.nc
  std::string csv;        // --csv DIR
  bool origin_given = false;  // --origin X,Y: the grid's corner (ft) in the results file
  double origin_x = 0.0, origin_y = 0.0;
  int32_t epsg = 0;       // --crs CODE: the EPSG code of the coordinates, 0 when none was given
  bool results_flows = false;  // --results-flows: cell-by-cell flows in the results file
  std::string start_date; // --start-date: the date of time zero, "YYYY-MM-DDTHH:MM:SS"; empty: none given
  bool free_form = false; // --free-form: every numeric card read free form
  int32_t threads = 0;    // --threads N; 0: the machine's available cores
  std::vector<std::string> files;  // positional: deck, report, punch file
};

// Reads the arguments (without the program name). Arguments beginning with
// "--", and "-h", are options; "--" ends the options, everything after it is a
// file name. Throws UsageError.
Options parse_options(const std::vector<std::string>& args);

// The text of --help: the dialogue, the positional names, every option of the
// table and the exit statuses.
std::string help_text();

// The text of --version: the program's version and the optional features of
// this build.
std::string version_text();

}  // namespace plumex

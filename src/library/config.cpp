/*
 * Turns what a caller starts a model with into a Config, and that into Options. A path is either
 * the deck itself or a file of key = value lines; one parser reads such lines from a file or from
 * text, and its as_text flag decides whether a folder line is accepted and whether the deck's name
 * is resolved as a path. Problems leave as exceptions. The --results and --csv names stay
 * unresolved until config_options joins them to the folder kept in the Config.
 */
#include "library/config.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "io/errors.h"

namespace plumex::library {

namespace {

std::string trimmed(const std::string& s) {
  // The carriage return is in the set because a file with CRLF line ends leaves one at the end of
  // each line getline gives.
  const std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string beside(const std::filesystem::path& folder, const std::string& name) {
  // An empty name means "kept in memory" or "not asked for"; joined to the folder it would become
  // the folder's own path and lose that meaning.
  if (name.empty()) return name;
  const std::filesystem::path p(name);
  return p.is_absolute() ? name : (folder / p).lexically_normal().string();
}

}  // namespace

bool is_config_file(const std::string& path) {
  // The size must exceed 4, so a bare ".cfg" is a deck; case counts, so "run.CFG" is one too.
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".cfg") == 0;
}

namespace {

// The lines of a configuration, from `in`; `what` names it in messages
// ("configuration file 'run.cfg'"), `folder` is where relative names start.
Config parse_config(std::istream& in, const std::string& what, std::filesystem::path folder, bool as_text) {
  Config c;
  std::string line;
  int32_t number = 0;
  auto refuse = [&](const std::string& problem) {
    throw UsageError(what + ", line " + std::to_string(number) + ": " + problem);
  };
  while (std::getline(in, line)) {
    ++number;
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    // Only the first '=' divides the line, so "punch = a=b.out" gives the value "a=b.out".
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) refuse("expected 'key = value', found '" + printable(text, kLongestFoundText) + "'");
    const std::string key = trimmed(text.substr(0, eq)), value = trimmed(text.substr(eq + 1));
    if (key == "deck") {
      c.deck = value;
    } else if (key == "report") {
      c.report = value;
    } else if (key == "punch") {
      c.punch = value;
    } else if (key == "folder" && as_text) {
      // Takes effect after the loop, so the line may stand before or after the names it applies
      // to. In a configuration file the key falls through to the unknown ones.
      folder = value;
    } else if (key == "options") {
      // Words are split at white space with no quoting, so a name containing a blank becomes two.
      // Repeated options lines add up, whereas a repeated deck or report line replaces the earlier
      // one.
      std::istringstream words(value);
      for (std::string w; words >> w;) c.options.push_back(w);
    } else if (key == "report_name") {
      c.report_name = value;
    } else if (key == "results") {
      if (value != "memory")
        refuse("results = '" + printable(value, kLongestFoundText) +
               "': the key takes 'memory' (a results file is named with --results FILE among the options)");
      c.results_in_memory = true;
    } else if (key == "records") {
      if (value != "memory")
        refuse("records = '" + printable(value, kLongestFoundText) + "': the key takes 'memory'");
      c.records_in_memory = true;
    } else {
      refuse("unknown key '" + printable(key, kLongestFoundText) + "' (deck, report, punch, options, results, records, " +
             (as_text ? "report_name, folder)" : "report_name)"));
    }
  }
  // Relative names start at the configuration's folder (the deck given as
  // text keeps its name as given: it is only recorded).
  c.folder = folder.string();
  if (!as_text) c.deck = beside(folder, c.deck);
  c.report = beside(folder, c.report);
  c.punch = beside(folder, c.punch);
  return c;
}

}  // namespace

Config read_config(const std::string& path) {
  if (!is_config_file(path)) {
    Config c;
    c.deck = path;
    return c;
  }
  std::ifstream f(path);
  if (!f) throw FileError("cannot open the configuration file '" + printable(path) + "'", path);
  Config c = parse_config(f, "configuration file '" + printable(path) + "'",
                          std::filesystem::path(path).parent_path(), false);
  // getline stops alike at the end of the file and on a read error; without this test a file cut
  // short would pass as complete or be blamed for naming no deck.
  if (f.bad()) throw FileError("cannot read the configuration file '" + printable(path) + "'", path);
  if (c.deck.empty()) throw UsageError("configuration file '" + printable(path) + "' names no deck (deck = FILE)");
  return c;
}

Config read_config_text(const std::string& text) {
  std::istringstream in(text);
  return parse_config(in, "the configuration given as text", {}, true);
}

Options config_options(const Config& config) {
  Options o = parse_options(config.options);
  auto refuse = [](const std::string& what) {
    throw UsageError(what + " has no meaning for a model driven step by step; the configuration's options are "
                            "those of a run (--results, --csv, --origin, --crs, --free-form, --strict, --threads)");
  };
  if (o.help) refuse("--help");
  if (o.version) refuse("--version");
  if (o.check) refuse("--check");
  if (!o.explain.empty()) refuse("--explain");
  if (o.json) refuse("--json");
  if (!o.files.empty())
    throw UsageError("the configuration's options name the file '" + printable(o.files.front()) +
                     "'; the deck, report and punch file have their own keys (deck =, report =, punch =)");
  if (!config.report.empty() && !config.report_name.empty())
    throw UsageError("report_name names a report kept in memory; this configuration writes the report to '" +
                     printable(config.report) + "'");
  if (config.results_in_memory && !o.results.empty())
    throw UsageError("results = memory and --results " + printable(o.results) +
                     " both place the results file: give one of them");
  // Resolved only after the checks above, so their messages show the name as it was written.
  o.results = beside(config.folder, o.results);
  o.csv = beside(config.folder, o.csv);
  return o;
}

}  // namespace plumex::library

#include "library/config.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "io/errors.h"

namespace plumex::library {

namespace {

std::string trimmed(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string beside(const std::filesystem::path& folder, const std::string& name) {
  if (name.empty()) return name;
  const std::filesystem::path p(name);
  return p.is_absolute() ? name : (folder / p).lexically_normal().string();
}

}  // namespace

bool is_config_file(const std::string& path) {
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".cfg") == 0;
}

Config read_config(const std::string& path) {
  Config c;
  if (!is_config_file(path)) {
    c.deck = path;
    return c;
  }
  std::ifstream f(path);
  if (!f) throw FileError("cannot open the configuration file '" + printable(path) + "'", path);
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  c.folder = folder.string();
  std::string line;
  int32_t number = 0;
  auto refuse = [&](const std::string& problem) {
    throw UsageError("configuration file '" + printable(path) + "', line " + std::to_string(number) + ": " +
                     problem);
  };
  while (std::getline(f, line)) {
    ++number;
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) refuse("expected 'key = value', found '" + printable(text, kLongestFoundText) + "'");
    const std::string key = trimmed(text.substr(0, eq)), value = trimmed(text.substr(eq + 1));
    if (key == "deck") {
      c.deck = beside(folder, value);
    } else if (key == "report") {
      c.report = beside(folder, value);
    } else if (key == "punch") {
      c.punch = beside(folder, value);
    } else if (key == "options") {
      std::istringstream words(value);
      for (std::string w; words >> w;) c.options.push_back(w);
    } else {
      refuse("unknown key '" + printable(key, kLongestFoundText) + "' (deck, report, punch, options)");
    }
  }
  if (f.bad()) throw FileError("cannot read the configuration file '" + printable(path) + "'", path);
  if (c.deck.empty()) throw UsageError("configuration file '" + printable(path) + "' names no deck (deck = FILE)");
  return c;
}

Options config_options(const Config& config) {
  Options o = parse_options(config.options);
  auto refuse = [](const std::string& what) {
    throw UsageError(what + " has no meaning for a model driven step by step; the configuration's options are "
                            "those of a run (--results, --csv, --origin, --crs, --free-form, --threads)");
  };
  if (o.help) refuse("--help");
  if (o.version) refuse("--version");
  if (o.check) refuse("--check");
  if (!o.explain.empty()) refuse("--explain");
  if (o.json) refuse("--json");
  if (!o.files.empty())
    throw UsageError("the configuration's options name the file '" + printable(o.files.front()) +
                     "'; the deck, report and punch file have their own keys (deck =, report =, punch =)");
  o.results = beside(config.folder, o.results);
  o.csv = beside(config.folder, o.csv);
  return o;
}

}  // namespace plumex::library

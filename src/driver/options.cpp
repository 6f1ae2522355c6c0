/*
 * Turns the command line into an Options record and writes the texts of --help and --version. One
 * table drives both directions: parse_options looks each option word up in it and runs the row's
 * setter, and help_text prints the same rows in the same order. Setters whose value has a format
 * check it through small readers that throw UsageError, so a bad value ends the parse before the
 * caller gets a record. Rules that span several options are not applied here; run_program checks
 * them on the finished record.
 */
#include "driver/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "driver/exit_status.h"
#include "model/version.h"
#include "results/calendar.h"

namespace plumex {

namespace {

// The strings are literals and are never freed. A row is complete in itself: adding one makes the
// option both parsed and listed in the help.
struct OptionRow {
  const char* name;      // "--batch"
  const char* alias;     // "-h", or nullptr
  // Doubles as a switch: non-null makes parse_options demand a value, null makes it refuse one,
  // and the text appears in the help and in the messages.
  const char* argument;  // "FILE" when the option takes one, else nullptr
  const char* help;
  // Called once per occurrence on the command line, with an empty string when the option takes no
  // value. A repeated option overwrites what the earlier one set. It may throw UsageError.
  std::function<void(Options&, const std::string&)> set;
};

// More threads than any machine this runs on has cores only cost memory.
constexpr int32_t kMostThreads = 1024;

// from_chars skips no blanks and takes no plus sign, and the test of p against end refuses
// trailing characters, so " 8", "+8" and "8x" all fail. A number too large for int32_t fails
// through ec. Zero is refused because Options uses 0 for the default count.
int32_t thread_count(const std::string& text) {
  int32_t n = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, n);
  if (ec != std::errc() || p != end || n < 1 || n > kMostThreads)
    throw UsageError("--threads needs a whole number from 1 to " + std::to_string(kMostThreads) + ", not '" + text +
                     "'");
  return n;
}

// "X,Y" in feet: two finite decimal numbers.
void read_origin(const std::string& text, Options& o) {
  const std::size_t comma = text.find(',');
  // strtod alone would also take leading blanks, hexadecimal, "inf" and "nan"; the character list
  // shuts those out. The end test refuses leftovers such as "1e" or "1-2", and isfinite refuses an
  // overflow such as 1e999.
  auto number = [&](const std::string& part, double& out) {
    const char* b = part.c_str();
    char* e = nullptr;
    out = std::strtod(b, &e);
    return !part.empty() && part.find_first_not_of("0123456789+-.eE") == std::string::npos &&
           e == b + part.size() && std::isfinite(out);
  };
  // The split is at the first comma, so in "1,2,3" the second part is "2,3" and fails on its
  // comma. origin_x may already be written when the second part fails; the exception discards the
  // whole record.
  if (comma == std::string::npos || !number(text.substr(0, comma), o.origin_x) ||
      !number(text.substr(comma + 1), o.origin_y))
    throw UsageError("--origin needs two numbers X,Y in feet (for example 1200.5,-300), not '" + text + "'");
  o.origin_given = true;
}

// "EPSG:2227" or "2227".
int32_t read_epsg(const std::string& text) {
  std::string digits = text;
  // The size test leaves a bare "EPSG:" whole, so its letters fail the digit test below. The
  // prefix counts in all capitals or all small letters, not mixed.
  if (digits.size() > 5 && (digits.rfind("EPSG:", 0) == 0 || digits.rfind("epsg:", 0) == 0)) digits = digits.substr(5);
  // Nine digits give at most 999999999, which fits int32_t, so the cast at the end loses nothing.
  const bool ok = !digits.empty() && digits.size() <= 9 && digits.find_first_not_of("0123456789") == std::string::npos;
  const long code = ok ? std::strtol(digits.c_str(), nullptr, 10) : 0;
  // Zero stands here both for text that failed and for a typed "0"; neither may pass, since an
  // epsg of 0 in Options means that no code was given.
  if (code <= 0) throw UsageError("--crs needs an EPSG code (for example EPSG:2227 or 2227), not '" + text + "'");
  return static_cast<int32_t>(code);
}

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS", a day the calendar has; kept in the long form.
std::string read_start_date(const std::string& text) {
  // results_settings_of reads the returned text again and dereferences the result without a test,
  // so what iso_text writes must stay readable by read_civil_time.
  const std::optional<results::CivilTime> t = results::read_civil_time(text);
  if (!t)
    throw UsageError("--start-date needs a date YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS in decimal digits, a day of the "
                     "calendar from year 0001 to 9999 (for example 2024-03-01T06:00:00), not '" + text + "'");
  return results::iso_text(*t);
}

// Built at the first call and kept until the program ends, which lets find_option hand out
// pointers into it. The order of the rows is the order of the help.
const std::vector<OptionRow>& option_table() {
  static const std::vector<OptionRow> rows = {
      {"--help", "-h", nullptr, "print this help and exit", [](Options& o, const std::string&) { o.help = true; }},
      {"--version", nullptr, nullptr, "print the version and the optional features of this build, and exit",
       [](Options& o, const std::string&) { o.version = true; }},
      {"--batch", nullptr, nullptr,
       "never read the console: the deck, report and punch names come from the command line in order; a name that "
       "is needed but missing is an error",
       [](Options& o, const std::string&) { o.batch = true; }},
      {"--quiet", nullptr, nullptr,
       "no banner, prompts or closing message on standard output (errors and warnings still go to standard "
       "error)",
       [](Options& o, const std::string&) { o.quiet = true; }},
      {"--check", nullptr, nullptr,
       "read and check the whole deck (every card, the consistency checks, the initial particles) and print its "
       "echo to the report, then stop before the head solver: exit status 0 when the deck is sound",
       [](Options& o, const std::string&) { o.check = true; }},
      {"--strict", nullptr, nullptr,
       "refuse a deck that a warning names (an injection well whose concentration a code card overwrites, a "
       "value no aquifer can have at an active node): exit status 1, the message naming card, field and node",
       [](Options& o, const std::string&) { o.strict = true; }},
      {"--explain", nullptr, "DECK",
       "print DECK card by card on standard output: each field's name, columns, descriptor, the characters found "
       "and the value read (implied decimals shown); no run, no other file",
       [](Options& o, const std::string& v) { o.explain = v; }},
      {"--cards", nullptr, nullptr,
       "print every card the deck reader reads, in deck order, with its layout and each field's name, columns and "
       "descriptor; no deck is read",
       [](Options& o, const std::string&) { o.cards = true; }},
      {"--json", nullptr, nullptr, "with --explain or --cards: one JSON object per card (JSON Lines), for programs",
       [](Options& o, const std::string&) { o.json = true; }},
      {"--results", nullptr, "FILE.nc", "write the results of every time step to a CF NetCDF file",
       [](Options& o, const std::string& v) { o.results = v; }},
      {"--results-flows", nullptr, nullptr,
       "with --results: also write every node's flows in each step with a flow solution (across its right and "
       "lower faces, well, recharge, leakage and storage, ft3/s, signed as the hydraulic budget), for zone budgets",
       [](Options& o, const std::string&) { o.results_flows = true; }},
      {"--csv", nullptr, "DIR", "write observations.csv, budget.csv and steps.csv into DIR",
       [](Options& o, const std::string& v) { o.csv = v; }},
      {"--origin", nullptr, "X,Y", "coordinates of the grid's upper-left corner in the results file, in feet or in the units of --crs "
       "(default 0,0)",
       [](Options& o, const std::string& v) { read_origin(v, o); }},
      {"--crs", nullptr, "CODE",
       "EPSG code of the projected coordinate system (in metres or feet) of the coordinates in the results file; "
       "--origin and the node coordinates are then in its units",
       [](Options& o, const std::string& v) { o.epsg = read_epsg(v); }},
      {"--start-date", nullptr, "DATE",
       "the date and time (UTC) of the run's time zero, YYYY-MM-DD[THH:MM:SS], from which the results file counts "
       "its seconds and the CSV series write a date column (default 1970-01-01T00:00:00, the POSIX epoch, and no "
       "date column)",
       [](Options& o, const std::string& v) { o.start_date = read_start_date(v); }},
      {"--free-form", nullptr, nullptr,
       "read every numeric card free form (values separated by blanks or commas, no column limits)",
       [](Options& o, const std::string&) { o.free_form = true; }},
      {"--threads", nullptr, "N", "run on N threads, 1 to 1024 (default: the cores this process may run on); the results do not depend on N",
       [](Options& o, const std::string& v) { o.threads = thread_count(v); }},
  };
  return rows;
}

// A word the command line reads as an option (before "--").
bool is_option_word(const std::string& a) { return a.rfind("--", 0) == 0 || a == "-h"; }

// Names must match exactly, with no abbreviations; nullptr means unknown. The caller strips any
// "=value" first.
const OptionRow* find_option(const std::string& arg) {
  for (const OptionRow& row : option_table())
    if (arg == row.name || (row.alias && arg == row.alias)) return &row;
  return nullptr;
}

}  // namespace

// One pass from left to right, where options and file names may be mixed; the file names keep
// their order, which gives them their meaning as deck, report and punch file.
Options parse_options(const std::vector<std::string>& args) {
  Options o;
  bool options_ended = false;
  bool explain_deck_follows = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Words with a single dash other than -h, "-" included, count as file names.
    if (options_ended || !(a.rfind("--", 0) == 0 || a == "-h")) {
      o.files.push_back(a);
      continue;
    }
    // Tested before the split at "=". A second "--" is a file name, because options_ended already
    // holds by then.
    if (a == "--") {
      options_ended = true;
      continue;
    }
    // --name=value gives an option's argument in the same word.
    std::string name = a, value;
    bool inline_value = false;
    // Only the first "=" splits, so --csv=a=b gives the value "a=b".
    if (const std::size_t eq = a.find('='); eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inline_value = true;
    }
    const OptionRow* row = find_option(name);
    if (!row) throw UsageError("unknown option '" + name + "' (see plumex --help)");
    if (row->argument) {
      if (!inline_value) {
        if (i + 1 >= args.size()) throw UsageError(name + " needs an argument " + row->argument);
        // An option is never a value. --explain's deck may come after the
        // other options (--explain --json DECK): it is then the first name.
        if (is_option_word(args[i + 1]) && name == "--explain") {
          // The setter is skipped and the loop goes on, so the next word is parsed as an option in
          // its own right. This also covers --explain -- --odd, where the deck's name begins with
          // dashes.
          explain_deck_follows = true;
          continue;
        }
        // "--" itself counts as an option word here. A value that begins with dashes has to be
        // given in the form --csv=--dir.
        if (is_option_word(args[i + 1]))
          throw UsageError(name + " needs an argument " + row->argument + ", not the option '" + args[i + 1] + "'");
        // Advancing i consumes the value, so the loop does not take it for a file name as well.
        value = args[++i];
      }
      // Catches both --csv= and an empty word after --csv. An empty string in Options means that
      // the option was not given, so it would otherwise be dropped silently.
      if (value.empty()) throw UsageError(name + " needs a non-empty argument " + row->argument);
    } else if (inline_value) {
      throw UsageError(name + " takes no argument");
    }
    row->set(o, value);
  }
  // For --explain --json my.deck, files holds my.deck, which moves to explain and leaves files
  // empty. Names after the first stay behind, and check_option_combinations refuses them.
  if (explain_deck_follows) {
    if (o.files.empty()) throw UsageError("--explain needs an argument DECK");
    o.explain = o.files.front();
    o.files.erase(o.files.begin());
  }
  return o;
}

namespace {

// Appends `text` in lines of at most kHelpWidth columns, every line but the
// first indented to `indent` (the first continues a line already holding
// `column` characters).
constexpr std::size_t kHelpWidth = 99;

// Adds no newline after the last line; the caller does. Both column and indent must be below
// kHelpWidth, because the room left is an unsigned difference.
void append_wrapped(std::string& out, const std::string& text, std::size_t column, std::size_t indent) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t room = kHelpWidth - column;
    std::size_t end = text.size();
    if (end - pos > room) {
      // The search may land on the blank just past the room, so a line can fill its width exactly:
      // from column 24 that is 75 characters. With no blank after pos the word is cut at the
      // width, which also guarantees that the loop advances.
      end = text.rfind(' ', pos + room);
      if (end == std::string::npos || end <= pos) end = std::min(text.size(), pos + room);
    }
    out.append(text, pos, end - pos);
    // The blanks at the break are skipped, so the next line starts with a word right at the
    // indent.
    pos = end;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos < text.size()) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    }
  }
}

}  // namespace

std::string help_text() {
  std::string t =
      "usage: plumex [OPTION]... [DECK [REPORT [PUNCH]]]\n"
      "\n"
      "Two-dimensional transient ground-water flow and solute transport in one aquifer layer.\n"
      "\n"
      "Without --batch the program shows its banner and asks at the console for the name of the input\n"
      "deck and of the report file. A blank answer (or the end of standard input) takes the next name\n"
      "from the command line: DECK, REPORT, then PUNCH (the velocity punch file, needed only when the\n"
      "deck asks for punched velocities). A name typed at a prompt is read as its first 40 characters.\n"
      "\n"
      "From a script: plumex --batch --quiet DECK REPORT [PUNCH] never reads standard input, and the exit\n"
      "status alone tells how the run ended.\n"
      "\n"
      "Options (an argument beginning with -- is an option, never a file name; -- ends the options):\n";
  for (const OptionRow& row : option_table()) {
    std::string head = "  ";
    if (row.alias) head += std::string(row.alias) + ", ";
    head += row.name;
    if (row.argument) head += std::string(" ") + row.argument;
    t += head;
    // A head of up to 23 characters is padded to column 24, so at least one blank follows it; "
    // --batch" has 9 and gets 15. A longer head puts its help on the next line at the same column.
    t += head.size() < 24 ? std::string(24 - head.size(), ' ') : "\n" + std::string(24, ' ');
    append_wrapped(t, row.help, 24, 24);
    t += "\n";
  }
  t += "\nExit status:\n";
  // The signal rows come out as 130 and 143, the base of 128 plus 2 and 15.
  for (const ExitStatus& s : kExitStatuses) t += "  " + std::to_string(s.code) + "  " + s.meaning + "\n";
  return t;
}

// The features are fixed when the program is compiled. A missing one is named too, so a build with
// the first alone prints "optional features: netcdf (no proj)".
std::string version_text() {
  std::string t = std::string("plumex ") + kVersion + "\n";
  t += "optional features:";
#ifdef PLUMEX_HAVE_NETCDF
  t += " netcdf";
#else
  t += " (no netcdf)";
#endif
#ifdef PLUMEX_HAVE_PROJ
  t += " proj";
#else
  t += " (no proj)";
#endif
  t += "\n";
  return t;
}

}  // namespace plumex

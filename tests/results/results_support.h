#pragma once
// Helpers of the results tests: whole runs through the program's entry with
// the results options, the report's lines, CSV files read back at the
// model's widths, and values formatted with the report's own layouts.

#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "io/codec.h"
#include "io/streams.h"
#include "support/testing.h"

namespace plumex::testing {

namespace fs = std::filesystem;

inline const fs::path kSource = PLUMEX_SOURCE_DIR;


struct ProgramRun {
  int status = -1;
  std::string console, errors;
};

// run_program with these arguments, standard input at its end, the console
// and standard error caught; `interrupt` as the program's signal flag.
ProgramRun run_plumex(const std::vector<std::string>& args, std::FILE* err = nullptr,
                      const volatile std::sig_atomic_t* interrupt = nullptr);

// A fresh folder under the temporary directory, removed by the destructor.
struct TempDir {
  explicit TempDir(const std::string& name);
  ~TempDir();
  fs::path path;
};

// One record printed with a layout, without its line end.
template <class... A>
std::string formatted(std::string_view layout, const A&... values) {
  Printer p = Printer::to_memory(Printer::Kind::File);
  put(p, layout, values...);
  std::string t = p.text();
  if (t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0) t.resize(t.size() - 2);
  return t;
}

// A CSV file: its header and its rows as text fields.
struct Csv {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::size_t column(const std::string& name) const;
  const std::string& at(std::size_t row, const std::string& name) const { return rows.at(row).at(column(name)); }
};
Csv read_csv(const fs::path& p);

// A field read back at a width; fails the test when the whole field does not read.
template <class T>
T number(const std::string& field) {
  T v{};
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc() || end != field.data() + field.size()) throw std::runtime_error("not a number: '" + field + "'");
  return v;
}

}  // namespace plumex::testing

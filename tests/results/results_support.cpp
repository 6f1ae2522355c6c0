/*
 * Calls the program's entry inside the test process and reads its output back as text. Temporary
 * files catch the two output streams, a folder object bounds the life of the files a run writes,
 * and CSV text becomes fields looked up by column name.
 */
#include "results/results_support.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "driver/driver.h"

namespace plumex::testing {

namespace {
}  // namespace

ProgramRun run_plumex(const std::vector<std::string>& args, std::FILE* err, const volatile std::sig_atomic_t* interrupt) {
  ProgramRun r;
  std::FILE* in = std::fopen("/dev/null", "rb");
  std::FILE* out = std::tmpfile();
  std::FILE* own_err = err ? nullptr : std::tmpfile();
  r.status = run_program(args, in, out, err ? err : own_err, interrupt);
  r.console = slurp(out);
  // Stays empty when the caller passes its own err, which is also left open for the caller to
  // close.
  if (own_err) r.errors = slurp(own_err);
  std::fclose(in);
  std::fclose(out);
  if (own_err) std::fclose(own_err);
  return r;
}

TempDir::TempDir(const std::string& name)
    : path(fs::temp_directory_path() / ("plumex_results_" + name + "_" + std::to_string(::getpid()))) {
  fs::remove_all(path);
  fs::create_directories(path);
}
TempDir::~TempDir() {
  // With an error code a failed removal is ignored; a filesystem exception leaving a destructor
  // would end the process.
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::size_t Csv::column(const std::string& name) const {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  throw std::runtime_error("no column " + name);
}

Csv read_csv(const fs::path& p) {
  Csv csv;
  std::ifstream f(p, std::ios::binary);
  std::string line;
  bool first = true;
  while (std::getline(f, line)) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t c = line.find(',', pos);
      // Empty fields are kept: "a,,b" gives three, and a trailing comma gives an empty last one.
      fields.push_back(line.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
      if (c == std::string::npos) break;
      pos = c + 1;
    }
    if (first)
      csv.header = std::move(fields);
    else
      csv.rows.push_back(std::move(fields));
    first = false;
  }
  return csv;
}

}  // namespace plumex::testing

/*
 * Turns the names given for a run's files into open readers and printers, and stops with a
 * FileError where opening one would overwrite another. The deck is opened first, then the report,
 * then the punch file, because each opener compares its name with the paths held by the streams
 * connected before it. Those checks come before fopen, since mode "wb" empties an existing file at
 * once. StagedFile protects outputs for other tools differently: they are written under a
 * temporary name and renamed at the end.
 */
#include "io/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace plumex {

namespace {

// The device a bare name names, in upper case ("NUL" for nul), or empty.
std::string device_of(const std::string& name) {
  // Ends with the same trimming and upper-casing that names_device applies, so "nul " passes the
  // test and comes back as "NUL", which the callers compare exactly.
  if (!names_device(name)) return {};
  std::string up = name;
  while (!up.empty() && up.back() == ' ') up.pop_back();
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return up;
}

std::string quoted(const std::string& name) { return "'" + printable(name) + "'"; }

bool is_directory(const std::string& name) {
  struct stat s;
  // stat follows links, so a link to a folder counts as one. A name that does not exist gives
  // false, and the caller goes on to create it.
  return ::stat(name.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

[[noreturn]] void refuse_directory(const std::string& what, const std::string& name, int unit) {
  throw FileError(what + " " + quoted(name) + " (unit " + std::to_string(unit) + ") is a directory, not a file",
                  name);
}

// A name to be opened for writing must not be a file the run reads or writes
// already: writing it would destroy that file.
void refuse_same_file(const std::string& what, const std::string& name, int unit, const std::string& other_what,
                      const std::string& other, int other_unit) {
  // An empty path means the other stream has no named file (a device, the console or not
  // connected), so there is nothing to destroy.
  if (other.empty() || !same_file(name, other)) return;
  throw FileError(what + " " + quoted(name) + " (unit " + std::to_string(unit) + ") and " + other_what + " " +
                      quoted(other) + " (unit " + std::to_string(other_unit) + ") are the same file: writing " +
                      what + " would destroy " + other_what + "; give it a name of its own",
                  name);
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  const bool a_exists = ::stat(a.c_str(), &sa) == 0;
  const bool b_exists = ::stat(b.c_str(), &sb) == 0;
  // One type check is enough, as equal device and inode mean one file. Two names for /dev/null do
  // not clash, because it is not a regular file.
  if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && S_ISREG(sa.st_mode);
  if (a_exists || b_exists) return false;
  // Neither exists yet: the same file when the paths, with links of the
  // folders resolved and ".", ".." removed, are the same.
  std::error_code ea, eb;
  // The part of the path that exists is resolved and the rest normalised as text: with a folder
  // out, "out/r.nc" and "out/./r.nc" become equal.
  const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ea);
  const std::filesystem::path pb = std::filesystem::weakly_canonical(b, eb);
  // A path that cannot be resolved leaves just the spelling to compare.
  if (ea || eb) return a == b;
  return pa == pb;
}

CardReader open_deck(Streams& io, const std::string& name) {
  const std::string device = device_of(name);
  if (device == "NUL") return CardReader::from_file(std::fopen("/dev/null", "rb"));
  // Shares the source of the typed answers, so deck lines already buffered behind an answer are
  // not lost to a second reader.
  if (!device.empty()) return io.answers.deck_on_same_source();
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) {
    // The reason is copied straight after the failure, before another library call can change
    // errno.
    const std::string reason = std::strerror(errno);
    throw FileError("cannot open the input deck " + quoted(name) + " for reading (unit 5): " + reason, name, reason);
  }
  struct stat s;
  // Opening a folder for reading can succeed on Linux, with the error coming at the first read.
  // The check uses the open descriptor, and f is closed here because no reader owns it yet.
  if (::fstat(fileno(f), &s) == 0 && S_ISDIR(s.st_mode)) {
    std::fclose(f);
    refuse_directory("the input deck", name, 5);
  }
  return CardReader::from_file(f, name);
}

Printer open_report(const Streams& io, const std::string& name, std::FILE* console_out) {
  const std::string device = device_of(name);
  if (device == "NUL") {
    return Printer::to_file(std::fopen("/dev/null", "wb"), Printer::Kind::Device, true, "the report (device NUL)");
  }
  if (device == "ERR") {
    // Not owned: closing the printer flushes standard error but leaves it open for other messages.
    return Printer::to_file(stderr, Printer::Kind::Device, false, "the report (device ERR, standard error)");
  }
  if (!device.empty()) {
    return Printer::to_file(console_out, Printer::Kind::Device, false,
                            "the report (device " + device + ", standard output)");
  }
  if (is_directory(name)) refuse_directory("the report file", name, 6);
  refuse_same_file("the report file", name, 6, "the input deck", io.deck.path(), 5);
  // Written from the beginning, and cut at once: a report that ends early
  // (bad input) must not be followed by the tail of an older report.
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) {
    const std::string reason = std::strerror(errno);
    throw FileError("cannot create the report file " + quoted(name) + " for writing (unit 6): " + reason, name,
                    reason);
  }
  // The path stored here is what open_punch later compares its own name with.
  return Printer::to_file(f, Printer::Kind::File, true, "the report file " + quoted(name) + " (unit 6)", name);
}

Printer open_punch(const Streams& io, const std::string& name) {
  // Punch records carry no control character, so even on a device they are
  // written as they are.
  const std::string device = device_of(name);
  if (device == "NUL") {
    return Printer::to_file(std::fopen("/dev/null", "wb"), Printer::Kind::File, true,
                            "the velocity punch file (device NUL)");
  }
  if (!device.empty()) {
    return Printer::to_file(stdout, Printer::Kind::File, false,
                            "the velocity punch file (device " + device + ", standard output)");
  }
  if (is_directory(name)) refuse_directory("the velocity punch file", name, 7);
  refuse_same_file("the velocity punch file", name, 7, "the input deck", io.deck.path(), 5);
  refuse_same_file("the velocity punch file", name, 7, "the report file", io.report.path(), 6);
  // These outputs have no printer in Streams, so their names are listed separately for this check.
  for (const auto& [what, other] : io.other_outputs)
    if (same_file(name, other))
      throw FileError("the velocity punch file " + quoted(name) + " (unit 7) and " + what + " " + quoted(other) +
                          " are the same file: give each a name of its own",
                      name);
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) {
    const std::string reason = std::strerror(errno);
    throw FileError("cannot create the velocity punch file " + quoted(name) + " (unit 7): " + reason, name, reason);
  }
  return Printer::to_file(f, Printer::Kind::File, true, "the velocity punch file " + quoted(name) + " (unit 7)",
                          name);
}

void refuse_clashing_outputs(const std::string& deck, const NamedFiles& units, const NamedFiles& outputs) {
  // Device names must be left out, or "CON" would be looked up as a file in the current folder.
  auto is_file = [](const std::string& n) { return !n.empty() && !names_device(n); };
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto& [what, name] = outputs[i];
    if (!is_file(name)) continue;
    if (is_file(deck) && same_file(name, deck))
      throw FileError(what + " " + quoted(name) + " and the input deck " + quoted(deck) +
                          " are the same file: writing it would destroy the deck; give it a name of its own",
                      name);
    auto refuse_if_same = [&](const std::pair<std::string, std::string>& other) {
      if (is_file(other.second) && same_file(name, other.second))
        throw FileError(what + " " + quoted(name) + " and " + other.first + " " + quoted(other.second) +
                            " are the same file: give each a name of its own",
                        name);
    };
    for (const auto& unit : units) refuse_if_same(unit);
    // Looking back at earlier outputs compares each pair once: for three outputs, 1 with 0, then 2
    // with 0 and 1.
    for (std::size_t j = 0; j < i; ++j) refuse_if_same(outputs[j]);
  }
}

void check_output_name(const std::string& what, const std::string& name) {
  namespace fs = std::filesystem;
  if (is_directory(name)) throw FileError(what + " " + quoted(name) + " is a directory, not a file", name);
  const fs::path folder = fs::path(name).parent_path();
  // A bare name goes in the current folder, so there is no folder to check.
  if (folder.empty()) return;
  struct stat s;
  if (::stat(folder.c_str(), &s) != 0) {
    const std::string reason = std::strerror(errno);
    throw FileError("cannot create " + what + " " + quoted(name) + ": its folder " + quoted(folder.string()) +
                        " cannot be used: " + reason,
                    name, reason);
  }
  if (!S_ISDIR(s.st_mode))
    throw FileError("cannot create " + what + " " + quoted(name) + ": " + quoted(folder.string()) +
                        " is not a folder",
                    name);
}

StagedFile::StagedFile(std::string final_name) : final_(std::move(final_name)) {
  namespace fs = std::filesystem;
  const fs::path p(final_);
  // For "out/r.nc" and process 4711 this gives "out/.r.nc.plumex-4711". Staying in the same folder
  // keeps the rename within one file system, and the process number keeps simultaneous runs apart.
  temporary_ = (p.parent_path() / ("." + p.filename().string() + ".plumex-" + std::to_string(::getpid()))).string();
}

StagedFile::~StagedFile() {
  // Still pending when neither committed, kept nor discarded, for example when an exception
  // unwinds the run or commit failed.
  if (pending_) discard();
}

std::string StagedFile::incomplete_name() const {
  namespace fs = std::filesystem;
  const fs::path p(final_);
  // The mark goes before the last extension: "r.tar.gz" becomes "r.tar.incomplete.gz", and
  // "results" becomes "results.incomplete".
  return (p.parent_path() / (p.stem().string() + ".incomplete" + p.extension().string())).string();
}

void StagedFile::commit() {
  // Rename replaces an older file in one step. This class holds no handle, so the writer must have
  // closed the file first, or buffered bytes may be missing from it.
  if (std::rename(temporary_.c_str(), final_.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    throw FileError("cannot put " + quoted(static_cast<const std::string&>(final_)) + " in place (from " + quoted(static_cast<const std::string&>(temporary_)) + "): " + reason, final_,
                    reason);
  }
  pending_ = false;
}

void StagedFile::keep_incomplete() noexcept {
  const std::string name = incomplete_name();
  // An incomplete file left by an earlier run under this name is replaced.
  if (std::rename(temporary_.c_str(), name.c_str()) != 0) std::remove(temporary_.c_str());
  pending_ = false;
}

void StagedFile::discard() noexcept {
  // The result is ignored, as the temporary file may not have been created.
  std::remove(temporary_.c_str());
  pending_ = false;
}

}  // namespace plumex

#pragma once
// Opening the files of a run under the names the user gave: the device names,
// the deck read from the console, and the refusals that keep a run from
// destroying its own input or output (a name that is a directory, a report or
// punch file that is the deck, or each other, under any name or link).

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "io/streams.h"

namespace plumex {

// True when the two names denote one ordinary file: by device and inode when
// both exist (so another path or a link to the file counts), by the
// normalised path when one does not exist yet.
bool same_file(const std::string& a, const std::string& b);

// Unit 5 under `name`. A device name reads the console through the reader of
// the typed answers (NUL reads nothing). Throws FileError when the file cannot
// be opened or is a directory.
CardReader open_deck(Streams& io, const std::string& name);

// Unit 6 under `name`, refused before it is opened when it is the deck. A
// device name writes to the console (ERR to standard error, NUL nowhere).
// Throws FileError.
Printer open_report(const Streams& io, const std::string& name, std::FILE* console_out);

// Unit 7 under `name`, refused before it is opened when it is the deck, the
// report or one of the outputs for other tools. A device name writes the
// records unchanged to standard output (NUL nowhere). Throws FileError.
Printer open_punch(const Streams& io, const std::string& name);

// Refuses, before anything is opened for writing, an output for other tools
// whose name is the deck's, a unit's (the report, the punch file) or another
// output's, by the same name, another path or a link: a FileError naming
// both. Names are (what, name) pairs, e.g. ("the results file", "r.nc"); an
// empty name or a device name is no file and is skipped.
using NamedFiles = std::vector<std::pair<std::string, std::string>>;
void refuse_clashing_outputs(const std::string& deck, const NamedFiles& units, const NamedFiles& outputs);

// Refuses an output name that cannot be created: its folder missing or not a
// folder, or the name itself a folder (FileError naming `what` and the name).
void check_output_name(const std::string& what, const std::string& name);

// An output for other tools written under a temporary name in the folder of
// its own name, and put in place when the run has ended: a run that fails
// never harms the file an earlier run left under that name. What a failed
// run could close is kept under its incomplete name (r.nc as r.incomplete.nc).
class StagedFile {
 public:
  explicit StagedFile(std::string final_name);
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();  // a temporary file still there is removed

  const std::string& path() const { return temporary_; }  // where the file is written
  const std::string& final_name() const { return final_; }
  std::string incomplete_name() const;
  // The file put in place under its own name. Throws FileError.
  void commit();
  // The file kept under its incomplete name, or removed when it cannot be.
  void keep_incomplete() noexcept;
  void discard() noexcept;

 private:
  std::string final_, temporary_;
  bool pending_ = true;
};

}  // namespace plumex

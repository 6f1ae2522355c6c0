#pragma once
// Opening the files of a run under the names the user gave: the device names,
// the deck read from the console, and the refusals that keep a run from
// destroying its own input or output (a name that is a directory, a report or
// punch file that is the deck, or each other, under any name or link).

#include <cstdio>
#include <string>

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

// Unit 7 under `name`, refused before it is opened when it is the deck or the
// report. A device name writes the records unchanged to standard output (NUL
// nowhere). Throws FileError.
Printer open_punch(const Streams& io, const std::string& name);

}  // namespace plumex

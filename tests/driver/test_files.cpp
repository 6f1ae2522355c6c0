// The files of a run through the program's entry: every write checked (a full
// device, a full file system, the console), device names only on a bare file
// name, a report or punch file that is the deck or each other refused before
// it is opened, a deck read from the console in one stream with the answers,
// read errors named as such, and messages that stay whole and printable.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/exit_status.h"
#include "driver/small_deck.h"
#include "support/testing.h"

namespace plumex {
namespace {

using testing::slurp;

namespace fs = std::filesystem;

const fs::path kSource = PLUMEX_SOURCE_DIR;
const fs::path kGolden = kSource / "tests/driver/golden";
const std::string kStop = "Stop - Program terminated.";

void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

struct Ended {
  int status = -1;
  std::string console, errors;
};

// Runs the program with `in` as its standard input (taken over and closed)
// and `out` as its standard output (a temporary file when null, read back).
Ended run_entry(std::vector<std::string> args, std::FILE* in, std::FILE* out = nullptr) {
  const bool own_out = out == nullptr;
  if (own_out) out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Ended e;
  e.status = run_program(std::move(args), in, out, err);
  if (own_out) e.console = slurp(out);
  e.errors = slurp(err);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  return e;
}

std::FILE* no_input() { return std::fopen("/dev/null", "rb"); }

std::FILE* input_from(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

// A failed run: status 1, one message line on standard error holding
// `message`, and no claim of success on the console.
void expect_one_message(const Ended& e, const std::string& message) {
  EXPECT_EQ(e.status, kExitBadInput);
  EXPECT_NE(e.errors.find(message), std::string::npos) << e.errors;
  EXPECT_EQ(e.errors.rfind("plumex: ", 0), 0u) << e.errors;
  EXPECT_EQ(std::count(e.errors.begin(), e.errors.end(), '\n'), 1) << e.errors;
  EXPECT_EQ(e.console.find(kStop), std::string::npos);
}

bool is_prefix(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// Every test works in a folder of its own, which is also the working folder
// (the device rule is about bare names).
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir = fs::temp_directory_path() / ("plumex_files_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    cwd = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(cwd);
    if (!mounted.empty()) ::umount2(mounted.c_str(), MNT_DETACH);
    fs::remove_all(dir);
  }
  // A tmpfs of `size` (e.g. "16k") at `where`; false when it cannot be mounted.
  bool mount_small_fs(const fs::path& where, const char* size) {
    fs::create_directories(where);
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      mount_error = std::strerror(errno);
      return false;
    }
    mounted = where.string();
    return true;
  }
  fs::path dir, cwd;
  std::string mounted, mount_error;
};

// ---- write failures --------------------------------------------------------------

// The deck with a punch file: report 54641 bytes, punch 6230 bytes.
const fs::path kPunchDeck = kSource / "examples/leaky_fixed_heads.dat";

TEST_F(Files, ReportOnAFullDeviceEndsTheRunWithTheReason) {
  const Ended e = run_entry({(kSource / "examples/pumping_well.dat").string(), "/dev/full"}, no_input());
  expect_one_message(e, "cannot write the report file '/dev/full' (unit 6): No space left on device");
}

TEST_F(Files, PunchOnAFullDeviceEndsTheRunAndTheReportKeepsWhatWasWritten) {
  const Ended e = run_entry({kPunchDeck.string(), "r.out", "/dev/full"}, no_input());
  expect_one_message(e, "cannot write the velocity punch file '/dev/full' (unit 7): No space left on device");
  const std::string report = slurp("r.out"), golden = slurp(kGolden / "leaky_fixed_heads.report");
  // The punch file's buffer is first written after 4 KiB, inside the run:
  // the report holds the start of the full report, and not all of it.
  EXPECT_GT(report.size(), 1000u);
  EXPECT_LT(report.size(), golden.size());
  EXPECT_TRUE(is_prefix(report, golden));
}

TEST_F(Files, ConsoleOnAFullDeviceEndsTheRun) {
  Ended e = run_entry({(kSource / "examples/pumping_well.dat").string(), "r.out"}, no_input(),
                      std::fopen("/dev/full", "wb"));
  EXPECT_EQ(e.status, kExitBadInput);
  EXPECT_EQ(e.errors, "plumex: cannot write the console (standard output): No space left on device\n");
}

// A full small file system: the report stops where the space ends, the run
// says so, and the bytes written stay.
TEST_F(Files, ReportOnAFullFileSystemKeepsWhatFitted) {
  if (!mount_small_fs(dir / "small", "16k")) GTEST_SKIP() << "cannot mount a 16 KiB tmpfs here: " << mount_error;
  const Ended e = run_entry({(kSource / "examples/pumping_well.dat").string(), "small/r.out"}, no_input());
  expect_one_message(e, "cannot write the report file 'small/r.out' (unit 6): No space left on device");
  const std::string report = slurp("small/r.out"), golden = slurp(kGolden / "pumping_well.report");
  EXPECT_GE(report.size(), 8192u);
  EXPECT_LT(report.size(), golden.size());
  EXPECT_TRUE(is_prefix(report, golden));
}

// The punch file (6230 bytes) on a 4 KiB file system: its first 4096 bytes
// fit, the rest fails when the file is closed at the end of the run, after
// the report has been completed.
TEST_F(Files, PunchOnAFullFileSystemFailsAtItsClose) {
  if (!mount_small_fs(dir / "small", "4k")) GTEST_SKIP() << "cannot mount a 4 KiB tmpfs here: " << mount_error;
  const Ended e = run_entry({kPunchDeck.string(), "r.out", "small/v.pun"}, no_input());
  expect_one_message(e, "cannot write the velocity punch file 'small/v.pun' (unit 7): No space left on device");
  const std::string punch = slurp("small/v.pun"), golden_punch = slurp(kGolden / "leaky_fixed_heads.punch");
  EXPECT_GT(punch.size(), 0u);
  EXPECT_LT(punch.size(), golden_punch.size());
  EXPECT_TRUE(is_prefix(punch, golden_punch));
  EXPECT_EQ(slurp("r.out"), slurp(kGolden / "leaky_fixed_heads.report"));
}

// ---- device names -----------------------------------------------------------------

struct DeviceCase {
  const char* name;
  const char* deck;    // in the working folder; a copy of the example deck
  const char* report;  // as given
  bool report_is_file; // an ordinary file is created under that name
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class DeviceNames : public Files, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceNames, OnlyABareNameNamesADevice) {
  const DeviceCase& c = GetParam();
  const fs::path deck = c.deck;
  if (deck.has_parent_path()) fs::create_directories(deck.parent_path());
  fs::copy_file(kSource / "examples/pumping_well.dat", deck);
  const fs::path report = c.report;
  if (report.has_parent_path()) fs::create_directories(report.parent_path());
  const Ended e = run_entry({c.deck, c.report}, no_input());
  EXPECT_EQ(e.status, kExitOk) << e.errors;
  EXPECT_EQ(e.errors, testing::stored_errors(kGolden, "pumping_well"));
  if (c.report_is_file) {
    EXPECT_EQ(slurp(report), slurp(kGolden / "pumping_well.report"));
  } else {
    // NUL: the report goes nowhere, and no file of that name appears.
    EXPECT_FALSE(fs::exists(report));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, DeviceNames,
    ::testing::Values(DeviceCase{"NulFolder", "d.dat", "nul.d/report.txt", true},
                      DeviceCase{"ErrFolder", "d.dat", "err.d/report.txt", true},
                      DeviceCase{"ConFolderDeck", "con.d/deck.dat", "report.txt", true},
                      DeviceCase{"DotSlashNul", "d.dat", "./nul", true},
                      DeviceCase{"BareNul", "d.dat", "NUL", false},
                      DeviceCase{"BareLowerCaseNul", "d.dat", "nul", false},
                      // A device word with an extension is the file the user named.
                      DeviceCase{"NulWithExtension", "d.dat", "nul.txt", true},
                      DeviceCase{"LineWithExtension", "d.dat", "line.out", true},
                      DeviceCase{"ConWithExtension", "d.dat", "CON.txt", true},
                      DeviceCase{"ErrWithExtension", "d.dat", "err.txt", true}),
    [](const ::testing::TestParamInfo<DeviceCase>& i) { return std::string(i.param.name); });

// ---- same file, directories -----------------------------------------------------------

struct SameFileCase {
  const char* name;
  std::function<void()> setup;  // links made before the run
  std::vector<std::string> args;
  const char* message;
};

void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class SameFile : public Files, public ::testing::WithParamInterface<SameFileCase> {};

// d.dat is the deck with a punch file; the refused name is never opened for
// writing, so the deck keeps every byte.
TEST_P(SameFile, IsRefusedBeforeItIsWrittenAndTheDeckIsUnchanged) {
  const SameFileCase& c = GetParam();
  fs::copy_file(kPunchDeck, "d.dat");
  fs::create_directories("sub");
  c.setup();
  const Ended e = run_entry(c.args, no_input());
  expect_one_message(e, c.message);
  EXPECT_EQ(slurp("d.dat"), slurp(kPunchDeck));
  // A refused punch file is found only when the velocity pass first needs
  // it: the report written until then stays, a start of the good report.
  const bool punch_refused = c.args.size() == 3;
  ASSERT_EQ(fs::exists("r.out"), punch_refused);
  if (punch_refused) {
    const std::string written = slurp("r.out");
    EXPECT_FALSE(written.empty());
    EXPECT_TRUE(is_prefix(written, slurp(kGolden / "leaky_fixed_heads.report")));
  }
}

const char* const kReportIsDeck = "are the same file: writing the report file would destroy the input deck";

INSTANTIATE_TEST_SUITE_P(
    Names, SameFile,
    ::testing::Values(
        SameFileCase{"ReportByTheDecksName", [] {}, {"d.dat", "d.dat"},
                     "the report file 'd.dat' (unit 6) and the input deck 'd.dat' (unit 5) are the same file"},
        SameFileCase{"ReportByAnotherPath", [] {}, {"d.dat", "sub/../d.dat"}, kReportIsDeck},
        SameFileCase{"ReportByASymbolicLink", [] { fs::create_symlink("../d.dat", "sub/link"); }, {"d.dat", "sub/link"},
                     kReportIsDeck},
        SameFileCase{"ReportByAHardLink", [] { fs::create_hard_link("d.dat", "hard"); }, {"d.dat", "hard"},
                     kReportIsDeck},
        SameFileCase{"PunchIsTheDeck", [] {}, {"d.dat", "r.out", "./d.dat"},
                     "the velocity punch file './d.dat' (unit 7) and the input deck 'd.dat' (unit 5) are the same file"},
        SameFileCase{"PunchByTheReportsName", [] {}, {"d.dat", "r.out", "r.out"},
                     "the velocity punch file 'r.out' (unit 7) and the report file 'r.out' (unit 6) are the same file: "
                     "writing the velocity punch file would destroy the report file"},
        // The link points at a report that does not exist yet when the run starts.
        SameFileCase{"PunchByALinkToTheReport", [] { fs::create_symlink("../r.out", "sub/to_report"); },
                     {"d.dat", "r.out", "sub/to_report"}, "and the report file 'r.out' (unit 6) are the same file"},
        SameFileCase{"DeckIsADirectory", [] {}, {"sub", "r.out"},
                     "the input deck 'sub' (unit 5) is a directory, not a file"},
        SameFileCase{"ReportIsADirectory", [] {}, {"d.dat", "sub"},
                     "the report file 'sub' (unit 6) is a directory, not a file"},
        SameFileCase{"PunchIsADirectory", [] {}, {"d.dat", "r.out", "sub"},
                     "the velocity punch file 'sub' (unit 7) is a directory, not a file"}),
    [](const ::testing::TestParamInfo<SameFileCase>& i) { return std::string(i.param.name); });

// Two names for one device are not one file to protect.
TEST_F(Files, ReportAndPunchMayShareTheNullDevice) {
  const Ended e = run_entry({kPunchDeck.string(), "/dev/null", "/dev/null"}, no_input());
  EXPECT_EQ(e.status, kExitOk) << e.errors;
}

// ---- the deck from the console ---------------------------------------------------------

// The answers and a deck of 7014 bytes (more than a read-ahead buffer) in one
// stream: the deck is read whole after the two answers.
const fs::path kLongDeck = kSource / "examples/transport_subgrid.dat";

TEST_F(Files, ConsoleDeckFromAFileInOnePiece) {
  const std::string deck = slurp(kLongDeck);
  ASSERT_GT(deck.size(), 4096u);
  const Ended e = run_entry({}, input_from("CON\nr.out\n" + deck));
  EXPECT_EQ(e.status, kExitOk) << e.errors;
  EXPECT_EQ(slurp("r.out"), slurp(kGolden / "transport_subgrid.report"));
}

TEST_F(Files, ConsoleDeckFromAPipeInOnePiece) {
  // The whole stream goes into the pipe and its writing end is closed before
  // the run starts, so the run reads to the end and never waits.
  const std::string typed = "con\nr.out\n" + slurp(kLongDeck);
  ASSERT_LT(typed.size(), 65536u);  // fits the pipe's buffer
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ::close(fds[1]);
  const Ended e = run_entry({}, ::fdopen(fds[0], "rb"));
  EXPECT_EQ(e.status, kExitOk) << e.errors;
  EXPECT_EQ(slurp("r.out"), slurp(kGolden / "transport_subgrid.report"));
}

// A stream that gives `bytes` and then fails with EIO, as a failing disk does.
std::FILE* failing_after(const std::string& bytes) {
  struct Cookie {
    std::string bytes;
    std::size_t pos = 0;
  };
  cookie_io_functions_t io{};
  io.read = [](void* c, char* buf, std::size_t size) -> ssize_t {
    Cookie& k = *static_cast<Cookie*>(c);
    if (k.pos == k.bytes.size()) {
      errno = EIO;
      return -1;
    }
    const std::size_t n = std::min(size, k.bytes.size() - k.pos);
    std::memcpy(buf, k.bytes.data() + k.pos, n);
    k.pos += n;
    return static_cast<ssize_t>(n);
  };
  io.close = [](void* c) {
    delete static_cast<Cookie*>(c);
    return 0;
  };
  return ::fopencookie(new Cookie{bytes}, "rb", io);
}

TEST_F(Files, ReadErrorInTheDeckIsNotTheEndOfTheDeck) {
  // Title, integer and real cards, then the stream fails.
  const std::string deck = testing::SmallDeck().text();
  std::size_t three_lines = 0;
  for (int k = 0; k < 3; ++k) three_lines = deck.find('\n', three_lines) + 1;
  const Ended e = run_entry({}, failing_after("CON\nr.out\n" + deck.substr(0, three_lines)));
  expect_one_message(e, "cannot read the console input (standard input) at deck line 4: Input/output error");
  EXPECT_EQ(e.errors.find("ends before"), std::string::npos);
  EXPECT_EQ(slurp("r.out").substr(0, 30), "1" + std::string(19, ' ') + "VORNHALT\r\n");
}

TEST_F(Files, ConsoleInputThatIsADirectoryIsAReadError) {
  const Ended e = run_entry({}, std::fopen(dir.c_str(), "rb"));
  expect_one_message(e, "cannot read the console input (standard input) at console line 1: Is a directory");
}

// ---- bytes of the deck in messages -------------------------------------------------------

struct MessageCase {
  const char* name;
  std::function<std::string()> deck;
  std::vector<std::string> pieces;  // each must be in the message
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class Messages : public Files, public ::testing::WithParamInterface<MessageCase> {};

std::string utf16le(const std::string& text) {
  std::string out = "\xff\xfe";
  for (char c : text) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Replaces columns starting at c1 (1-based) of line n (1-based).
std::string with_columns(std::string deck, int n, int c1, const std::string& text) {
  std::size_t pos = 0;
  for (int k = 1; k < n; ++k) pos = deck.find('\n', pos) + 1;
  deck.replace(pos + static_cast<std::size_t>(c1 - 1), text.size(), text);
  return deck;
}

// The message is one line of printable characters, whatever the deck held.
TEST_P(Messages, AreWholeAndPrintable) {
  const MessageCase& c = GetParam();
  spit("d.dat", c.deck());
  const Ended e = run_entry({"d.dat", "r.out"}, no_input());
  EXPECT_EQ(e.status, kExitBadInput);
  ASSERT_FALSE(e.errors.empty());
  EXPECT_EQ(e.errors.back(), '\n');
  for (std::size_t i = 0; i + 1 < e.errors.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(e.errors[i]);
    ASSERT_TRUE(b >= 0x20 && b < 0x7f) << "byte " << int(b) << " at " << i << " of the message";
  }
  EXPECT_LT(e.errors.size(), 400u) << "the message is not bounded";
  for (const std::string& piece : c.pieces) EXPECT_NE(e.errors.find(piece), std::string::npos) << e.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Decks, Messages,
    ::testing::Values(
        // Saved as UTF-16 by an editor: every second byte is a NUL; the first
        // field of the integer card holds a NUL, a blank, a NUL, a blank.
        MessageCase{"Utf16Deck", [] { return utf16le(testing::SmallDeck().text()); },
                    {"character '\\x00' not allowed in an integer field", "(deck line 2, columns 1-4)",
                     "card: integer parameter card; field: NTIM", "found: '\\x00 \\x00 '"}},
        MessageCase{"EscapeSequenceInAField",
                    [] { return with_columns(testing::SmallDeck().text(), 2, 9, "\x1b[2J"); },
                    {"character '\\x1b' not allowed", "field: NX", "found: '\\x1b[2J'"}},
        MessageCase{"TabInAField", [] { return with_columns(testing::SmallDeck().text(), 2, 9, "\t5\tX"); },
                    {"character 'X'", "found: '\\t5\\tX'"}},
        // A free-form token of 200000 characters: its first 80 are shown.
        MessageCase{"HugeToken",
                    [] {
                      std::string d = with_columns(testing::SmallDeck().text(), 2, 9, "  -5");
                      const std::size_t b = d.find('\n') + 1, e = d.find('\n', b);
                      return d.substr(0, e + 1) + std::string(200000, '7') + "X 1 5 5\n" + d.substr(e + 1);
                    },
                    {"(deck line 3", "card: subgrid card", "found: '" + std::string(80, '7') + "...'"}},
        MessageCase{"LineOfTwoMebibytes",
                    [] { return "TITLE\n" + std::string(2 << 20, ' ') + "\n"; },
                    {"a line longer than 1048576 characters cannot be a card (deck line 2); card: integer parameter "
                     "card"}}),
    [](const ::testing::TestParamInfo<MessageCase>& i) { return std::string(i.param.name); });

// The command line's bytes are the user's too.
TEST_F(Files, UnknownOptionIsShownEscaped) {
  const Ended e = run_entry({"--\x1b[2J"}, no_input());
  EXPECT_EQ(e.status, kExitBadInput);
  EXPECT_EQ(e.errors, "plumex: unknown option '--\\x1b[2J' (see plumex --help)\n");
}

// A deck that never ends a line is refused after 1 MiB, not read into memory.
TEST_F(Files, EndlessLineIsRefusedAtTheBound) {
  const Ended e = run_entry({"/dev/zero", "r.out"}, no_input());
  expect_one_message(e, "a line longer than 1048576 characters cannot be a card (deck line 1); card: title card");
}

}  // namespace
}  // namespace plumex

// The record streams on their own: bytes made printable for messages, the
// device-name rule, readers sharing one source, the line bound, and printers
// whose writes fail.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io/files.h"
#include "io/streams.h"

namespace plumex {
namespace {

namespace fs = std::filesystem;

struct PrintableCase {
  std::string text;
  std::size_t bound;
  std::string shown;
};

TEST(Printable, EscapesEveryByteThatIsNotAPrintableCharacter) {
  const std::vector<PrintableCase> cases = {
      {"  5X", std::string::npos, "  5X"},
      {std::string("\0 1", 3), std::string::npos, "\\x00 1"},
      {"\t5\t", std::string::npos, "\\t5\\t"},
      {"\x1b[2J", std::string::npos, "\\x1b[2J"},
      {"a\\b", std::string::npos, "a\\\\b"},       // a backslash cannot pass for an escape
      {"\xc3\xa9\x7f\r\n", std::string::npos, "\\xc3\\xa9\\x7f\\x0d\\x0a"},
      {std::string(80, '7'), 80, std::string(80, '7')},  // exactly the bound: whole
      {std::string(81, '7'), 80, std::string(80, '7') + "..."},
      {std::string(3, '\0') + "xyz", 2, "\\x00\\x00..."},
  };
  for (const PrintableCase& c : cases) EXPECT_EQ(printable(c.text, c.bound), c.shown) << c.shown;
}

TEST(InputErrorText, ShowsTheFoundTextEscapedAndBounded) {
  const InputError e("character '" + std::string(1, '\0') + "' not allowed in an integer field",
                     InputPlace()
                         .at_line(2)
                         .columns(1, 4)
                         .on_card("integer parameter card")
                         .in_field("NTIM")
                         .with_found(std::string(1, '\0') + std::string(200, '1'))
                         .read_as("I4"));
  EXPECT_EQ(std::string(e.what()), "character '\\x00' not allowed in an integer field (deck line 2, columns 1-4); "
                                   "card: integer parameter card; field: NTIM; read as I4; found: '\\x00" +
                                       std::string(79, '1') + "...'");
  // The members keep the bytes as found.
  EXPECT_EQ(e.found.size(), 201u);
}

TEST(DeviceNames, OnlyTheBareWord) {
  for (const char* name : {"CON", "con", "NUL", "LPT1", "lpt1", "COM1", "AUX  ", "ERR", "LINE", "USER", "PRN"})
    EXPECT_TRUE(names_device(name)) << name;
  // An extension or a folder makes it a file the user named.
  for (const char* name : {"nul.txt", "line.out", "CON.txt", "PRN.", "err.d", "user.rpt", "nul.d/report.txt",
                           "err.d/x", "./con", "/dev/con", "dir/NUL", "console", "CONSOLE", "NULL", "nulx.txt",
                           "report.out", "deck.con", ""})
    EXPECT_FALSE(names_device(name)) << name;
}

// The console's answers and a deck read from the console share one source:
// each takes the next lines in order and counts its own.
TEST(SharedSource, AnswersAndConsoleDeckTakeTheirLinesInOrder) {
  std::FILE* in = std::tmpfile();
  const std::string typed = "CON\nr.out\nTITLE\n   5\n";
  std::fwrite(typed.data(), 1, typed.size(), in);
  std::rewind(in);
  {
    CardReader answers = CardReader::console(in);
    EXPECT_EQ(answers.next_record().value(), "CON");
    EXPECT_EQ(answers.next_record().value(), "r.out");
    CardReader deck = answers.deck_on_same_source();
    EXPECT_EQ(deck.next_record().value(), "TITLE");
    EXPECT_EQ(deck.line(), 1);
    EXPECT_EQ(deck.next_record().value(), "   5");
    EXPECT_FALSE(deck.next_record().has_value());
    EXPECT_FALSE(answers.next_record().has_value());
    EXPECT_EQ(answers.line(), 2);
  }
  // The console's stream is not the readers' to close.
  EXPECT_EQ(std::fclose(in), 0);
}

TEST(LineBound, ALineBeyondOneMebibyteIsRefusedNamingItsLine) {
  const std::string text = "TITLE\n" + std::string(kLongestLine, 'x') + "\n" + std::string(kLongestLine + 1, 'y');
  const fs::path file = fs::temp_directory_path() / ("plumex_line_bound_" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << text;
  std::vector<CardReader> readers;
  readers.push_back(CardReader::from_text(text));
  readers.push_back(CardReader::from_file(std::fopen(file.c_str(), "rb"), file.string()));
  for (CardReader& r : readers) {
    r.set_card("some card");
    EXPECT_EQ(r.next_record()->size(), 5u);
    EXPECT_EQ(r.next_record()->size(), kLongestLine);  // at the bound: taken
    try {
      r.next_record();
      FAIL() << "a line of 1 MiB + 1 was taken";
    } catch (const InputError& e) {
      EXPECT_EQ(e.line, 3);
      EXPECT_EQ(e.card, "some card");
      EXPECT_NE(std::string(e.what()).find("longer than 1048576 characters"), std::string::npos);
    }
  }
  fs::remove(file);
}

// The first failed write raises FileError naming the stream and the reason;
// the printer then writes nothing more and closes quietly.
TEST(CheckedPrinter, FirstFailureRaisesAndEndsTheStream) {
  Printer p = Printer::to_file(std::fopen("/dev/full", "wb"), Printer::Kind::File, true,
                               "the report file '/dev/full' (unit 6)", "/dev/full");
  const std::string line(200, 'x');
  int written = 0;
  try {
    // The stdio buffer takes the first records; the write of a full buffer fails.
    for (; written < 1000; ++written) p.record(line);
    p.close();
    FAIL() << "no write failed";
  } catch (const FileError& e) {
    EXPECT_STREQ(e.what(), "cannot write the report file '/dev/full' (unit 6): No space left on device");
    EXPECT_EQ(e.file, "/dev/full");
    EXPECT_EQ(e.reason, "No space left on device");
  }
  EXPECT_LT(written, 1000);
  EXPECT_FALSE(p.connected());
  EXPECT_NO_THROW(p.record(line));
  EXPECT_NO_THROW(p.close());
}

TEST(CheckedPrinter, CloseReportsTheLastBufferedBytes) {
  Printer p = Printer::to_file(std::fopen("/dev/full", "wb"), Printer::Kind::File, true, "the punch file");
  p.record("short");  // buffered: no failure yet
  EXPECT_THROW(p.close(), FileError);
}

TEST(SameFile, ByInodeWhenBothExistByPathWhenNot) {
  const fs::path dir = fs::temp_directory_path() / ("plumex_same_file_" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "a") << "deck";
  std::ofstream(dir / "b") << "deck";
  fs::create_symlink(dir / "a", dir / "sub" / "link");
  const std::string a = (dir / "a").string();
  EXPECT_TRUE(same_file(a, a));
  EXPECT_TRUE(same_file(a, (dir / "sub" / ".." / "a").string()));
  EXPECT_TRUE(same_file(a, (dir / "sub" / "link").string()));
  EXPECT_FALSE(same_file(a, (dir / "b").string()));  // equal bytes, another file
  EXPECT_FALSE(same_file(a, (dir / "new").string()));
  EXPECT_TRUE(same_file((dir / "new").string(), (dir / "sub" / ".." / "new").string()));
  EXPECT_FALSE(same_file((dir / "new").string(), (dir / "other").string()));
  EXPECT_FALSE(same_file("/dev/null", "/dev/null"));  // a device is no file to protect
  fs::remove_all(dir);
}

}  // namespace
}  // namespace plumex

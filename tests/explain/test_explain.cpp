// --explain: every card as the deck reader reads it, each field with its
// columns, descriptor, the characters found and the value the model receives.
// Expected lines are written by hand from the decks' columns.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/small_deck.h"
#include "explain/explain.h"
#include "support/testing.h"

namespace plumex {
namespace {

using testing::slurp;

namespace fs = std::filesystem;

// PLUMEX_SOURCE_DIR must be defined by the build as something a path can be made from. The tests
// that read examples/transport_subgrid.dat append to it, so moving or renaming that deck breaks
// them.
const fs::path kSource = PLUMEX_SOURCE_DIR;

// The explanation of `deck`, line by line, and whether the reader refused it
// (with its message).
struct Explained {
  // Line ends are stripped. The text form gives one entry per card header or field, the JSON form
  // one entry per card.
  std::vector<std::string> lines;
  // Stays empty unless an InputError was caught, so comparing it with "" is the test for an
  // accepted deck.
  std::string error;
};

// Runs explain_deck into a temporary file and reads the file back, so the tests see what was
// really printed. An InputError becomes data in the result rather than ending the test, and
// whatever was printed before it is kept. Exceptions of other types pass through to the test.
Explained explain(const std::string& deck, ExplainForm form) {
  std::FILE* out = std::tmpfile();
  Explained x;
  try {
    // Building the reader and explaining the deck both sit inside the try, so an InputError from
    // either one ends up in x.error.
    explain_deck(CardReader::from_text(deck), form, out);
  } catch (const InputError& e) {
    // The message is copied into a string because the exception object is gone once the handler
    // ends.
    x.error = e.what();
  }
  // The text must be read before fclose, since a file from tmpfile is deleted when it is closed.
  const std::string text = slurp(out);
  std::fclose(out);
  std::istringstream in(text);
  // getline drops the newline and yields no empty entry after a final one, so lines.back() is the
  // last line printed.
  for (std::string l; std::getline(in, l);) x.lines.push_back(l);
  return x;
}

// The lines of the explanation from the one equal to `first`, `count` of them.
std::vector<std::string> from(const Explained& x, const std::string& first, std::size_t count) {
  // The first whole-line match wins, and the end is clamped to the output: a match at index 10 of
  // 12 lines with count 5 returns 2 lines. A short result then fails the comparison instead of
  // reading past the end.
  for (std::size_t i = 0; i < x.lines.size(); ++i)
    if (x.lines[i] == first) return {x.lines.begin() + static_cast<long>(i),
                                     x.lines.begin() + static_cast<long>(std::min(i + count, x.lines.size()))};
  // No match gives an empty vector, so a wrong first line shows up as a failed comparison with the
  // expected list.
  return {};
}

// Checks runs of consecutive lines rather than the whole output. Because a run is compared as a
// block, an extra, missing or reordered line inside it fails too.
TEST(ExplainText, ExampleDeckCardByCard) {
  const Explained x = explain(slurp(kSource / "examples/transport_subgrid.dat"), ExplainForm::Text);
  EXPECT_EQ(x.error, "");
  // The integer card: NY and NPMAX run together as "  303000"; the columns
  // show which digits belong to which.
  const std::vector<std::string> integer_card = {
      "line 2: integer parameter card (18I4)",
      "line 2 cols 1-4 I4 \"   6\" -> NTIM = 6",
      "line 2 cols 5-8 I4 \"   1\" -> NPMP = 1",
      "line 2 cols 9-12 I4 \" -36\" -> NX = -36",
      "line 2 cols 13-16 I4 \"  30\" -> NY = 30",
      "line 2 cols 17-20 I4 \"3000\" -> NPMAX = 3000",
      "line 2 cols 21-24 I4 \"   1\" -> NPNT = 1",
  };
  // The first expected line also serves as the search key, so a header that differs by one
  // character returns nothing at all. NX appears with its sign as punched, -36, although the map
  // rows further down hold 36 values.
  EXPECT_EQ(from(x, integer_card[0], integer_card.size()), integer_card);
  const std::vector<std::string> subgrid_and_reals = {
      "line 3: subgrid card free-form",
      "line 3 cols 1-2 free-form \"14\" -> IXF = 14",
      "line 3 col 4 free-form \"8\" -> IYF = 8",
      "line 3 cols 6-7 free-form \"31\" -> IXL = 31",
      "line 3 cols 9-10 free-form \"22\" -> IYL = 22",
      "line 4: real parameter card (12G5.0)",
      "line 4 cols 1-5 G5.0 \"    2\" -> PINT = 2.0",
      "line 4 cols 6-10 G5.0 \" 1E-5\" -> TOL = 1e-05",
      "line 4 cols 11-15 G5.0 \"  .25\" -> POROS = 0.25",
      "line 4 cols 16-20 G5.0 \"   30\" -> BETA = 30.0",
      "line 4 cols 21-25 G5.0 \"   0.\" -> S = 0.0",
      "line 4 cols 26-30 G5.0 \"    1\" -> TIMX = 1.0",
      "line 4 cols 31-35 G5.0 \"    1\" -> TINIT = 1.0",
      "line 4 cols 36-40 G5.0 \"  100\" -> XDEL = 100.0",
      "line 4 cols 41-45 G5.0 \"  100\" -> YDEL = 100.0",
      "line 4 cols 46-50 G5.0 \"   .2\" -> DLTRAT = 0.2",
      "line 4 cols 51-55 G5.0 \"   .5\" -> CELDIS = 0.5",
      "line 4 cols 56-60 G5.0 \"    1\" -> ANFCTR = 1.0",
      "line 5: observation-well card 1 (2I2)",
      "line 5 cols 1-2 I2 \"24\" -> IX = 24",
      "line 5 cols 3-4 I2 \"15\" -> IY = 15",
  };
  EXPECT_EQ(from(x, subgrid_and_reals[0], subgrid_and_reals.size()), subgrid_and_reals);
  const std::vector<std::string> well_and_header = {
      "line 7: pumping-well card 1 (2I2,2G8.2)",
      "line 7 cols 1-2 I2 \"27\" -> IX = 27",
      "line 7 cols 3-4 I2 \"15\" -> IY = 15",
      "line 7 cols 5-12 G8.2 \"      .1\" -> rate = 0.1",
      "line 7 cols 13-20 G8.2 \"      0.\" -> concentration = 0.0",
      "line 8: transmissivity map header (I1,G10.0) -> TNODE",
      "line 8 col 1 I1 \"0\" -> flag = 0",
      "line 8 cols 2-11 G10.0 \"       .05\" -> factor = 0.05",
  };
  // The rate field ".1" is read as 0.1 under G8.2, with no remark, because a written decimal point
  // overrides the two implied decimals.
  EXPECT_EQ(from(x, well_and_header[0], well_and_header.size()), well_and_header);
  // A row of 36 node codes takes two cards: 20 values, then 16.
  const std::vector<std::string> row_start = {
      "line 12: node identification map row 1 (20I1) -> NODEID row IY = 1",
      "line 12 col 1 I1 \"0\" -> NODEID(IX = 1, IY = 1) = 0",
  };
  // A count of 2 takes just the header and the first value. The other columns of the card are not
  // compared here.
  EXPECT_EQ(from(x, row_start[0], 2), row_start);
  const std::vector<std::string> continuation = {
      "line 12 col 20 I1 \"0\" -> NODEID(IX = 20, IY = 1) = 0",
      "line 13: node identification map row 1 (20I1) -> NODEID row IY = 1",
      "line 13 col 1 I1 \"0\" -> NODEID(IX = 21, IY = 1) = 0",
  };
  // At the card boundary the header is repeated with the same row number. Columns restart at 1
  // while IX carries on: column 1 of the second card is IX = 20 + 1 = 21.
  EXPECT_EQ(from(x, continuation[0], 3), continuation);
  // Row 1 must end at column 16 of its second card (20 + 16 = 36), with the header of row 2
  // directly after it.
  EXPECT_EQ(from(x, "line 13 col 16 I1 \"0\" -> NODEID(IX = 36, IY = 1) = 0", 2),
            (std::vector<std::string>{"line 13 col 16 I1 \"0\" -> NODEID(IX = 36, IY = 1) = 0",
                                      "line 14: node identification map row 2 (20I1) -> NODEID row IY = 2"}));
}

// The traps a user meets: implied decimals, a comma, blanks inside a field,
// a short card. The small deck's well card is replaced.
TEST(ExplainText, ImpliedDecimalsAndOtherTrapsAreSpelledOut) {
  std::string deck = testing::SmallDeck().text();
  const std::string well = " 3 3   0.001      0.\n";
  // If the small deck no longer holds this exact well card, find returns npos and replace throws,
  // so the test cannot pass on an unchanged deck. The new card keeps its newline, so later line
  // numbers hold. Its fields are 2 + 2 + 8 columns and then 7 characters up to the comma, which is
  // why the last field is reported as columns 13-19.
  deck.replace(deck.find(well), well.size(), " 3 3       2  1 2.,\n");
  const Explained x = explain(deck, ExplainForm::Text);
  // These traps are legal input: they earn remarks in the explanation but are not refused.
  EXPECT_EQ(x.error, "");
  const std::vector<std::string> expected = {
      "line 4: pumping-well card 1 (2I2,2G8.2)",
      "line 4 cols 1-2 I2 \" 3\" -> IX = 3",
      "line 4 cols 3-4 I2 \" 3\" -> IY = 3",
      "line 4 cols 5-12 G8.2 \"       2\" -> rate = 0.02  (no decimal point: last 2 digits are decimals)",
      "line 4 cols 13-19 G8.2 \"  1 2.,\" -> concentration = 12.0  (blanks inside the field are ignored)  (a comma "
      "ends the field)",
  };
  // The rate "2" becomes 2 / 100 = 0.02. In "  1 2.," the blanks drop out, leaving "12.", and the
  // written point means no implied decimals are applied.
  EXPECT_EQ(from(x, expected[0], expected.size()), expected);
  // An exponent does not stop the implied decimals: 1E-6 in a G10.2 field is
  // 0.01 x 10^-6.
  const std::vector<std::string> code = {
      "line 9 cols 3-12 G10.2 \"      1E-6\" -> leakance = 1e-08  (no decimal point: last 2 digits are decimals)",
      "line 9 cols 13-22 G10.2 \"        0.\" -> source concentration = 0.0",
  };
  // The second field has its own decimal point, so it must carry no remark.
  EXPECT_EQ(from(x, code[0], code.size()), code);
  // The short title card: the missing columns are blanks.
  EXPECT_EQ(from(x, "line 1 cols 9-16 A8 \"T\" -> TITLE = \"T       \"  (the line ends before column 16: missing "
                    "columns read as blanks)",
                 1)
                .size(),
            1u);
}

// Covers the two ways a deck can disagree with the reader: a bad field, which is an error, and
// surplus lines, which are only reported.
TEST(ExplainText, BadInputStopsAfterTheCardsReadAndLinesNotReadAreListed) {
  // A letter in NPMP: the integer card is shown up to the field before it.
  std::string deck = testing::SmallDeck().text();
  deck[deck.find('\n') + 8] = 'X';
  const Explained bad = explain(deck, ExplainForm::Text);
  EXPECT_NE(bad.error.find("(deck line 2, columns 5-8); card: integer parameter card; field: NPMP"), std::string::npos)
      << bad.error;
  // Must be an ASSERT: with fewer than two lines the unsigned size() - 2 below would wrap to a
  // huge index.
  ASSERT_GE(bad.lines.size(), 2u);
  EXPECT_EQ(bad.lines[bad.lines.size() - 2], "line 2: integer parameter card (18I4)");
  // NTIM is the last line printed. The field that failed appears only in the error message, not in
  // the explanation.
  EXPECT_EQ(bad.lines.back(), "line 2 cols 1-4 I4 \"   5\" -> NTIM = 5");
  // Lines after the last card are not part of the deck the program reads.
  const Explained extra = explain(testing::SmallDeck().text() + "0        0.\n", ExplainForm::Text);
  EXPECT_EQ(extra.error, "");
  // The added line has the shape of a map header (I1,G10.0), yet it is listed as raw text with no
  // fields, because the reader had already finished.
  EXPECT_EQ(extra.lines.back(), "line 12: not read (after the last card) \"0        0.\"");
}

// Compares whole JSON lines, so key order, spacing and number format are all part of what is
// tested.
TEST(ExplainJson, OneObjectPerCardWithTheValuesAsRead) {
  std::string deck = testing::SmallDeck().text();
  // A tab, a quote, a Latin-1 byte and a UTF-8 letter in the title.
  deck.replace(0, deck.find('\n'), "A\t\"B\xe9\xc3\xa9");
  const Explained x = explain(deck, ExplainForm::Json);
  EXPECT_EQ(x.error, "");
  ASSERT_GE(x.lines.size(), 5u);
  EXPECT_EQ(x.lines[0],
            "{\"line\": 1, \"card\": \"title card\", \"layout\": \"(10A8)\", \"map\": null, \"row\": null, "
            "\"text\": \"A\\t\\\"B\\u00e9\xc3\xa9\", \"fields\": ["
            "{\"name\": \"TITLE\", \"first\": 1, \"last\": 8, \"descriptor\": \"A8\", \"text\": "
            "\"A\\t\\\"B\\u00e9\xc3\xa9\", \"value\": \"A\\t\\\"B\\u00e9\xc3\xa9 \"}, "
            "{\"name\": \"TITLE\", \"first\": 9, \"last\": 16, \"descriptor\": \"A8\", \"text\": \"\", \"value\": "
            "\"        \"}, "
            "{\"name\": \"TITLE\", \"first\": 17, \"last\": 24, \"descriptor\": \"A8\", \"text\": \"\", \"value\": "
            "\"        \"}, "
            "{\"name\": \"TITLE\", \"first\": 25, \"last\": 32, \"descriptor\": \"A8\", \"text\": \"\", \"value\": "
            "\"        \"}, "
            "{\"name\": \"TITLE\", \"first\": 33, \"last\": 40, \"descriptor\": \"A8\", \"text\": \"\", \"value\": "
            "\"        \"}, "
            "{\"name\": \"TITLE\", \"first\": 41, \"last\": 48, \"descriptor\": \"A8\", \"text\": \"\", \"value\": "
            "\"        \"}, "
            "{\"name\": \"TITLE\", \"first\": 49, \"last\": 56, \"descriptor\": \"A8\", \"text\": \"\", \"value\": "
            "\"        \"}, "
            "{\"name\": \"TITLE\", \"first\": 57, \"last\": 64, \"descriptor\": \"A8\", \"text\": \"\", \"value\": "
            "\"        \"}, "
            "{\"name\": \"TITLE\", \"first\": 65, \"last\": 72, \"descriptor\": \"A8\", \"text\": \"\", \"value\": "
            "\"        \"}, "
            "{\"name\": \"TITLE\", \"first\": 73, \"last\": 80, \"descriptor\": \"A8\", \"text\": \"\", \"value\": "
            "\"        \"}]}");
  // The real card: 8-byte PINT and TOL, 4-byte POROS, each in the fewest
  // digits that read back to the same value of its own width.
  const std::string real_card =
            "{\"line\": 3, \"card\": \"real parameter card\", \"layout\": \"(12G5.0)\", \"map\": null, \"row\": "
            "null, \"text\": \"    10.001  0.2   0. 1E-4    186400 100. 100.  0.1  0.5   1.\", \"fields\": ["
            "{\"name\": \"PINT\", \"first\": 1, \"last\": 5, \"descriptor\": \"G5.0\", \"text\": \"    1\", "
            "\"value\": 1.0}, "
            "{\"name\": \"TOL\", \"first\": 6, \"last\": 10, \"descriptor\": \"G5.0\", \"text\": \"0.001\", "
            "\"value\": 0.001}, "
            "{\"name\": \"POROS\", \"first\": 11, \"last\": 15, \"descriptor\": \"G5.0\", \"text\": \"  0.2\", "
            "\"value\": 0.2}, ";
  // Only the start of the line is compared, covering the first three fields. The raw text "
  // 10.001" looks like one number, but the columns split it into 1 and 0.001. POROS must print as
  // 0.2; widened to 8 bytes first, it would show the extra digits of the 4-byte value.
  EXPECT_EQ(x.lines[2].substr(0, real_card.size()), real_card);
  // The well card: integers as integers, the rate as an 8-byte real.
  EXPECT_EQ(x.lines[3],
            "{\"line\": 4, \"card\": \"pumping-well card 1\", \"layout\": \"(2I2,2G8.2)\", \"map\": null, \"row\": "
            "null, \"text\": \" 3 3   0.001      0.\", \"fields\": ["
            "{\"name\": \"IX\", \"first\": 1, \"last\": 2, \"descriptor\": \"I2\", \"text\": \" 3\", \"value\": 3}, "
            "{\"name\": \"IY\", \"first\": 3, \"last\": 4, \"descriptor\": \"I2\", \"text\": \" 3\", \"value\": 3}, "
            "{\"name\": \"rate\", \"first\": 5, \"last\": 12, \"descriptor\": \"G8.2\", \"text\": \"   0.001\", "
            "\"value\": 0.001}, "
            "{\"name\": \"concentration\", \"first\": 13, \"last\": 20, \"descriptor\": \"G8.2\", \"text\": "
            "\"      0.\", \"value\": 0.0}]}");
  // A map header names its map but has a null row, since it applies to no single row.
  EXPECT_EQ(x.lines[4],
            "{\"line\": 5, \"card\": \"transmissivity map header\", \"layout\": \"(I1,G10.0)\", \"map\": \"TNODE\", "
            "\"row\": null, \"text\": \"0      0.01\", \"fields\": ["
            "{\"name\": \"flag\", \"first\": 1, \"last\": 1, \"descriptor\": \"I1\", \"text\": \"0\", \"value\": 0}, "
            "{\"name\": \"factor\", \"first\": 2, \"last\": 11, \"descriptor\": \"G10.0\", \"text\": "
            "\"      0.01\", \"value\": 0.01}]}");
}

// Uses the same deck and the same row break as the text test, so both forms are held to the same
// split.
TEST(ExplainJson, ARowOnTwoCardsIsTwoObjectsOfTheSameMapRow) {
  const Explained x = explain(slurp(kSource / "examples/transport_subgrid.dat"), ExplainForm::Json);
  EXPECT_EQ(x.error, "");
  ASSERT_GE(x.lines.size(), 13u);
  const std::string first = x.lines[11], second = x.lines[12];  // deck lines 12 and 13
  // rfind with position 0 can match only at the start, so a result of 0 means the line begins with
  // this text.
  EXPECT_EQ(first.rfind("{\"line\": 12, \"card\": \"node identification map row 1\", \"layout\": \"(20I1)\", "
                        "\"map\": \"NODEID\", \"row\": 1, \"text\": \"00000000000000000000\", \"fields\": ["
                        "{\"name\": \"value for IX = 1\", \"first\": 1, \"last\": 1, \"descriptor\": \"I1\", "
                        "\"text\": \"0\", \"value\": 0}, ",
                        0),
            0u)
      << first;
  // The map and row are the same as in the first object. Only the line number, the card text and
  // the IX in the field names move on.
  EXPECT_EQ(second.rfind("{\"line\": 13, \"card\": \"node identification map row 1\", \"layout\": \"(20I1)\", "
                         "\"map\": \"NODEID\", \"row\": 1, \"text\": \"0000000000000000\", \"fields\": ["
                         "{\"name\": \"value for IX = 21\", \"first\": 1, \"last\": 1, \"descriptor\": \"I1\", "
                         "\"text\": \"0\", \"value\": 0}, ",
                         0),
            0u)
      << second;
  // 20 fields on the first card, 16 on the second.
  auto count = [](const std::string& s) {
    std::size_t n = 0;
    // Counts fields by their quoted "name" key, which the card's own keys do not use. Searching on
    // from p + 1 keeps the same hit from being found twice.
    for (std::size_t p = s.find("\"name\""); p != std::string::npos; p = s.find("\"name\"", p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(first), 20u);
  EXPECT_EQ(count(second), 16u);
  // The last value sits in column 16, which is IX 36 less the 20 values on the first card.
  EXPECT_NE(second.find("{\"name\": \"value for IX = 36\", \"first\": 16, \"last\": 16, "), std::string::npos);
}

}  // namespace
}  // namespace plumex

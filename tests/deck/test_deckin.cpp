// The deck reader: parameter echo and warnings, the time-interval table, the
// maps and the arrays derived from them, wells and node codes, grid totals,
// iteration parameters, node-by-node warnings, later pumping periods, and the
// decks it refuses. Expected report lines are written out by hand from the
// record layouts; sp(n) stands for n blanks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "deck/deckin.h"
#include "support/testing.h"

namespace plumex {
namespace {

using Lines = std::vector<std::string>;

// A negative n would turn into a huge unsigned count and make the string constructor throw
// std::length_error. So n must be 0 or more, which in turn binds right(): its text may not be
// longer than w.
std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
// A count of 0 or less gives an empty string. The map rows are mostly built from this, for example
// a blank zero field, four equal interior fields and another zero field.
std::string rep(const std::string& s, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += s;
  return out;
}
// A card field: the text right-justified in w columns.
std::string right(const std::string& text, int w) { return sp(w - static_cast<int>(text.size())) + text; }
// The fields stand next to each other with no separator, as fixed columns need: i4({5, 1}) is "
// 5   1", and value k ends in column 4k. A value of more than four characters, sign included,
// breaks the width rule of right() and throws.
std::string i4(std::initializer_list<int32_t> values) {
  std::string card;
  for (int32_t v : values) card += right(std::to_string(v), 4);
  return card;
}
// Report lines end in CR LF, while the deck cards built by Deck::text end in a plain newline. A
// raw comparison against the report text must therefore go through this function.
std::string joined_crlf(const Lines& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// Map cards: a header with flag 0 (uniform factor), or flag 1 and the rows.
Lines uniform(const std::string& factor) { return {"0" + right(factor, 10)}; }
// rows is taken by value because the header is inserted in front of it. The number of rows has to
// match what the reader will ask for, since the next map's header follows directly: one card per
// grid row up to 20 thickness values, two for 25 columns, and for the concentration map one row
// per subgrid row.
Lines from_cards(const std::string& factor, Lines rows) {
  rows.insert(rows.begin(), "1" + right(factor, 10));
  return rows;
}

// A whole first-period deck, card by card. The defaults: a 6 by 5 grid with
// uniform maps (transmissivity 0.01 and thickness 10 on the 4 by 3 interior),
// transient flow, five time steps, no wells or codes.
struct Deck {
  // The title is 16 characters long; the reader pads it to the 80 columns of the title card, which
  // is why tests expect 64 blanks after it.
  std::string title = "DECK READER TEST";
  // These are numbers because text() writes them as I4 fields, so each must fit in four
  // characters. A negative NX announces a subgrid card and its absolute value is the number of
  // columns: -12 is read as 12 columns with ISUBG = 1.
  int32_t NTIM = 5, NPMP = 1, NX = 6, NY = 5, NPMAX = 500, NPNT = 1, NITP = 5, NUMOBS = 0, ITMAX = 100, NREC = 0,
          NPTPND = 4, NCODES = 0, NPNTMV = 0, NPNTVL = 0, NPNTD = 0, NPDELC = 0, NPNCHV = 0, KREACT = 0;
  std::string subgrid;  // written when NX <= 0
  // The real parameters are kept as text, so a test decides the exact characters in the columns,
  // such as "86400" without a point or ".0001". Each may have at most 5 characters, the width of
  // its field on the card.
  std::string PINT = "1.0", TOL = "0.01", POROS = "0.2", BETA = "10.", S = ".0001", TIMX = "1.2", TINIT = "86400",
              XDEL = "100.", YDEL = "100.", DLTRAT = "0.3", CELDIS = "0.5", ANFCTR = "1.0";
  std::string reaction;  // written when KREACT = 1
  // The lists do not set the counts. A test that adds well cards must also set NREC, one that adds
  // observation wells NUMOBS, and one that adds codes NCODES; otherwise the reader takes the cards
  // for the next part of the deck.
  Lines obs, wells;
  // Uniform transmissivity is put on interior nodes, and the uniform thickness, node code and
  // water table follow the nodes that have it. A test that needs a value on the boundary has to
  // write that map with from_cards.
  Lines tmap = uniform("0.01"), thck = uniform("10."), rech = uniform("0."), nodeid = uniform("0"), codes,
        wt = uniform("100."), conc = uniform("0.");
  Lines later;  // the cards of later pumping periods

  // Builds the deck in the order in which the reader consumes it. The reader has no card labels to
  // go by, so a card in the wrong place would be read as a different card.
  std::string text() const {
    Lines c{title, i4({NTIM, NPMP, NX, NY, NPMAX, NPNT, NITP, NUMOBS, ITMAX, NREC, NPTPND, NCODES, NPNTMV, NPNTVL,
                       NPNTD, NPDELC, NPNCHV, KREACT})};
    // NX = 0 also takes this branch and writes an empty card, but the reader refuses that deck at
    // card 2 before it gets there.
    if (NX <= 0) c.push_back(subgrid);
    std::string reals;
    // The order of the pointers is the column order of the card, five columns per field: POROS is
    // third and so lands in columns 11-15, CELDIS is eleventh and lands in 51-55.
    for (const std::string* f :
         {&PINT, &TOL, &POROS, &BETA, &S, &TIMX, &TINIT, &XDEL, &YDEL, &DLTRAT, &CELDIS, &ANFCTR})
      reals += right(*f, 5);
    c.push_back(reals);
    if (KREACT == 1) c.push_back(reaction);
    // An empty list adds no card, which is how optional parts drop out. The code cards come after
    // the node identification map and before the water table, and the cards of later periods close
    // the deck, where the first call leaves them unread.
    for (const Lines* part : {&obs, &wells, &tmap, &thck, &rech, &nodeid, &codes, &wt, &conc, &later})
      c.insert(c.end(), part->begin(), part->end());
    std::string t;
    for (const std::string& card : c) t += card + "\n";
    return t;
  }
};

// The state and the streams stay together because a later pumping period continues both: the next
// call reads on from the card where the previous one stopped, changes the same arrays and appends
// to the same report.
struct DeckRun {
  State st;
  Streams io;
  Lines lines() const { return testing::report_lines(io.report.text()); }
};

// Starts from a default State and reads the cards of the first period. No DeckWarnings is passed,
// so these tests see the report alone. An InputError passes through to the caller, which is why
// the refusal test calls DECKIN itself.
DeckRun first_call(const Deck& d) {
  DeckRun r{State{}, testing::memory_io(d.text())};
  DECKIN(r.st, r.io);
  return r;
}

// The report text the next call of the reader adds (a later pumping period).
std::string later_call(DeckRun& r, int32_t kper) {
  // The report only grows, so its length before the call marks where the new period's text begins.
  const std::size_t before = r.io.report.text().size();
  // KPER is how the reader is told to take up a later period; without it the call would begin a
  // new deck in the middle of the cards.
  r.st.KPER = kper;
  DECKIN(r.st, r.io);
  return r.io.report.text().substr(before);
}

// Compares whole lines, carriage-control character and trailing blanks included, and takes the
// first match. A missing anchor is a non-fatal failure that returns report.size(), so the helpers
// built on it form a valid range instead of reading past the end.
std::size_t index_of(const Lines& report, const std::string& anchor) {
  for (std::size_t i = 0; i < report.size(); ++i)
    if (report[i] == anchor) return i;
  ADD_FAILURE() << "no report line '" << anchor << "'";
  return report.size();
}
// n report lines from the first line equal to anchor (fewer at the end).
Lines lines_from(const Lines& report, const std::string& anchor, std::size_t n) {
  // The end is clipped to the report, so a short report gives fewer lines and the comparison in
  // the test fails, rather than the iterator running out of range.
  const std::size_t i = index_of(report, anchor), end = std::min(report.size(), i + n);
  return Lines(report.begin() + static_cast<long>(i), report.begin() + static_cast<long>(end));
}
// The n report lines just before the first line equal to anchor.
Lines lines_before(const Lines& report, const std::string& anchor, std::size_t n) {
  const std::size_t i = index_of(report, anchor);
  return Lines(report.begin() + static_cast<long>(i >= n ? i - n : 0), report.begin() + static_cast<long>(i));
}
// Asking for more lines than the report has returns the whole report.
Lines last_lines(const Lines& report, std::size_t n) {
  return Lines(report.end() - static_cast<long>(std::min(n, report.size())), report.end());
}
// The active-cell counts the grid totals print (I4), in report order: the
// whole grid, then the transport subgrid when there is one.
std::vector<int> printed_cell_counts(const Lines& report) {
  // The four characters after the label are the I4 count; std::stoi skips the leading blanks, so "
  // 12" gives 12. A subgrid prints the label a second time, which gives a second entry.
  static const std::string kCells = "NO. OF FINITE-DIFFERENCE CELLS IN AQUIFER = ";
  std::vector<int> counts;
  for (const std::string& line : report) {
    const std::size_t at = line.find(kCells);
    if (at != std::string::npos) counts.push_back(std::stoi(line.substr(at + kCells.size(), 4)));
  }
  return counts;
}

// Printed fields used over and over.
const std::string kZeroE = "  0.00E+00";  // (1P,E10.2) of 0
// The leading 1 belongs to the text: the report keeps the Fortran carriage-control character in
// column 1, where 1 starts a page and 0 skips a line. Anchors without it would not match.
const std::string kHeadingTransmissivity = "1TRANSMISSIVITY MAP (FT*FT/SEC)";
const std::string kHeadingThickness = "1AQUIFER THICKNESS (FT)";
const std::string kHeadingNodeId = "1NODE IDENTIFICATION MAP";
const std::string kHeadingItpar = "1ITERATION PARAMETERS";
const std::string kTimeHeading = "1TIME INTERVALS (IN SECONDS)";
// The five transient steps 86400 x 1.2**(N-1) in G12.5: 86400, 103680, 124416,
// 149299.2, 179159.04 -> F form with no decimals, then E form rounded to 5 digits.
const std::string kFiveSteps = "   " + std::string("  86400.    ") + "  .10368E+06" + "  .12442E+06" +
                               "  .14930E+06" + "  .17916E+06";

// ---------------------------------------------------------------------------
// Control cards and parameter echo

TEST(DeckinEcho, OpeningOfTheBaseDeckThroughTheCellSpacing) {
  // Compares raw text from the very first character, so this covers the line ends and shows that
  // nothing is printed ahead of the banner. The list stops at the transmissivity heading; the maps
  // after it have their own tests.
  DeckRun r = first_call(Deck{});
  const Lines want = {
      "1ORVELD METHOD-OF-CHARACTERISTICS MODEL FOR SOLUTE TRANSPORT IN GROUND WATER",
      "0DECK READER TEST" + sp(64),  // (10A8): all 80 title columns
      " ",
      "0" + sp(21) + "I N P U T     D A T A",
      "0" + sp(23) + "GRID DESCRIPTORS",
      "",
      sp(13) + "NX    (NUMBER OF COLUMNS)  =  " + "   6",
      sp(13) + "NY    (NUMBER OF ROWS)     =" + "     5",
      sp(13) + "XDEL  (X-DISTANCE IN FEET) = " + "  100.0",
      sp(13) + "YDEL  (Y-DISTANCE IN FEET) = " + "  100.0",
      "0" + sp(23) + "TIME  PARAMETERS",
      "",
      sp(13) + "NTIM   (MAX. NO. OF TIME STEPS)       = " + "     5",
      sp(13) + "NPMP   (NO. OF PUMPING PERIODS)       = " + "     1",
      sp(13) + "PINT   (PUMPING PERIOD IN YEARS)      =" + "      1.000",
      sp(13) + "TIMX   (TIME INCREMENT MULTIPLIER)    =" + "      1.20",
      sp(13) + "TINIT  (INITIAL TIME STEP IN SEC.)    =" + "  86400.",
      "0" + sp(14) + "HYDROLOGIC AND CHEMICAL PARAMETERS",
      "",
      sp(13) + "S" + sp(7) + "(STORAGE COEFFICIENT)       =" + sp(5) + "  .000100",
      sp(13) + "POROS   (EFFECTIVE POROSITY)" + sp(8) + "=  " + "     .200",
      sp(13) + "BETA    (LONGITUDINAL DISPERSIVITY) =  " + "   10.0",
      sp(13) + "DLTRAT  (RATIO OF TRANSVERSE TO",
      sp(21) + "LONGITUDINAL DISPERSIVITY)  = " + "      .30",
      sp(13) + "ANFCTR  (RATIO OF T-YY TO T-XX)     =  " + "    1.000000",
      "0" + sp(21) + "EXECUTION PARAMETERS",
      "",
      sp(13) + "NITP   (NO. OF ITERATION PARAMETERS) = " + "   5",
      sp(13) + "TOL    (CONVERGENCE CRITERIA - ADIP) = " + "  .10E-01",
      sp(13) + "ITMAX  (MAX.NO.OF ITERATIONS - ADIP) = " + " 100",
      sp(13) + "CELDIS (MAX.CELL DISTANCE PER MOVE",
      sp(24) + "OF PARTICLES - M.O.C.)    = " + "    .500",
      sp(13) + "NPMAX  (MAX. NO. OF PARTICLES)" + sp(7) + "= " + " 500",
      sp(12) + " NPTPND (NO. PARTICLES PER NODE)" + sp(6) + "=  " + "   4",
      "1",
      "0" + sp(23) + "PROGRAM OPTIONS",
      "",
      sp(13) + "NPNT   (TIME STEP INTERVAL FOR",
      sp(21) + "COMPLETE PRINTOUT)" + sp(7) + "=  " + "   1",
      sp(13) + "NPNTMV (MOVE INTERVAL FOR CHEM.",
      sp(21) + "CONCENTRATION PRINTOUT)  =  " + "   0",  // as read, before 0 becomes 999
      sp(13) + "NPNTVL (PRINT OPTION-VELOCITY",
      sp(21) + "0=NO; 1=FIRST TIME STEP;",
      sp(21) + "2=ALL TIME STEPS)" + sp(8) + "=  " + "   0",
      sp(13) + "NPNTD  (PRINT OPTION-DISP.COEF.",
      sp(21) + "0=NO; 1=FIRST TIME STEP;",
      sp(21) + "2=ALL TIME STEPS)" + sp(8) + "=  " + "   0",
      sp(13) + "NUMOBS (NO. OF OBSERVATION WELLS",
      sp(21) + "FOR HYDROGRAPH PRINTOUT) =  " + "   0",
      sp(13) + "NREC   (NO. OF PUMPING WELLS)    = " + "    0",
      sp(13) + "NCODES (FOR NODE IDENT.)" + sp(9) + "= " + "    0",
      sp(13) + "NPNCHV (PUNCH VELOCITIES)" + sp(8) + "= " + "    0",
      sp(13) + "NPDELC (PRINT OPT.-CONC. CHANGE) =  " + "   0",
      "0" + sp(23) + "REACTION TERMS",
      "",
      sp(13) + "DK      (DISTRIBUTION COEFFICIENT) = " + "  .00000E+00",
      sp(13) + "RHOB    (BULK DENSITY OF SOLIDS)   = " + "  .00000E+00",
      sp(13) + "RF      (RETARDATION FACTOR)       = " + "  .10000E+01",
      sp(13) + "THALF   (HALF LIFE OF DECAY,IN SEC)= " + "  .00000E+00",
      sp(13) + "DECAY   (DECAY CONSTANT=LN 2/THALF)= " + "  .00000E+00",
      kTimeHeading,
      kFiveSteps,
      " ",
      "0" + sp(10) + "AREA OF ONE CELL = " + "   .1000E+05",  // 10000 in G12.4: E form
      "0" + sp(10) + "X-Y SPACING:",
      " " + sp(12) + "  100.00    ",  // 100 in G12.5: F form, 2 decimals, 4 blanks
      " " + sp(12) + "  100.00    ",
      kHeadingTransmissivity,
  };
  // Only a prefix as long as the expected text is compared. A report that is shorter, or has one
  // line too many, shifts the text and fails.
  const std::string text = r.io.report.text();
  const std::string expected = joined_crlf(want);
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  // The echo above shows the 0 from the card, while the state holds the replacement, so the reader
  // has to print the option before it changes it.
  EXPECT_EQ(r.st.NPNTMV, 999);
  EXPECT_EQ(r.st.TITLE, "DECK READER TEST" + sp(64));
  testing::expect_no_nan(r.io.report);
}

TEST(DeckinEcho, SubgridCardGivesCornersAndItsBlock) {
  Deck d;
  d.NX = -12;
  d.NY = 10;
  d.subgrid = "3 3 8 10";
  DeckRun r = first_call(d);
  EXPECT_EQ(r.st.NX, 12);
  EXPECT_EQ(r.st.ISUBG, 1);
  // The size follows from the inclusive corners on the card "3 3 8 10": 8 - 3 + 1 = 6 columns and
  // 10 - 3 + 1 = 8 rows.
  EXPECT_EQ(r.st.NMX, 6);
  EXPECT_EQ(r.st.NMY, 8);
  const Lines want = {
      "0" + sp(23) + "GRID DESCRIPTORS",
      "",
      sp(13) + "NX    (NUMBER OF COLUMNS)  =  " + "  12",
      sp(13) + "NY    (NUMBER OF ROWS)     =" + "    10",
      sp(13) + "XDEL  (X-DISTANCE IN FEET) = " + "  100.0",
      sp(13) + "YDEL  (Y-DISTANCE IN FEET) = " + "  100.0",
      "0" + sp(18) + "SECONDARY SUBGRID FOR TRANSPORT",
      "",
      sp(16) + "NMX   (NUMBER OF COLUMNS)  =  " + "   6",
      sp(16) + "NMY   (NUMBER OF ROWS)     =  " + "   8",
      "",
      sp(16) + "CROSS-REF. TO PRIMARY GRID      IX  IY",
      sp(46) + " --- ---",
      sp(18) + "FIRST NODE (UPPER LEFT) AT: " + "   3   3",
      sp(18) + "LAST NODE (LOWER RIGHT) AT: " + "   8  10",
      "0" + sp(23) + "TIME  PARAMETERS",
  };
  EXPECT_EQ(lines_from(r.lines(), want.front(), want.size()), want);
}

TEST(DeckinEcho, WithoutSubgridCardTransportCoversTheGrid) {
  Deck d;
  d.NX = 12;
  d.NY = 10;
  DeckRun r = first_call(d);
  EXPECT_EQ(r.st.ISUBG, 0);
  EXPECT_EQ(r.st.NMX, 12);
  EXPECT_EQ(r.st.NMY, 10);
  EXPECT_EQ(r.st.IXF, 1);
  EXPECT_EQ(r.st.IYF, 1);
  // Without a subgrid card the last node is one short of the grid, 11 of 12 and 9 of 10, while NMX
  // and NMY have the full size. The rule NMX = IXL - IXF + 1, which holds with a subgrid card,
  // does not hold here.
  EXPECT_EQ(r.st.IXL, 11);
  EXPECT_EQ(r.st.IYL, 9);
  for (const std::string& l : r.lines()) EXPECT_EQ(l.find("SECONDARY SUBGRID"), std::string::npos);
}

struct WarningCase {
  int32_t nx, ny, nptpnd, nitp;
  Lines lines;  // printed between the NPTPND line and the page break
};

// Printed when the grid has three columns or three rows, which leaves a single interior line of
// nodes between the boundaries.
const Lines kOneDimensional = {
    "0" + sp(5) + "*** ONE-DIMENSIONAL *** WILL USE ONLY 1 ROW OF PARTICLES",
    sp(13) + "USE 2 PARTICLES FOR NPTPND = 4 OR 5",
    sp(13) + "USE 3 PARTICLES FOR NPTPND = 8 OR 9",
    sp(13) + "USE 4 PARTICLES FOR NPTPND = 16",
};
const std::string kNptpndWarning = "0" + sp(5) + "*** WARNING *** NPTPND MUST =  1,4,5,8,9, OR 16";
const std::string kNitpWarning = "0" + sp(5) + "*** WARNING ***  NITP MUST BE POSITIVE";

// a is a copy that is extended and returned, so the shared constants given to it stay as they are.
Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DeckinEcho, ParameterWarnings) {
  // NPTPND = 1 on a three-column grid gives only the caution, not the one-dimensional advice. The
  // last case triggers three messages at once and so fixes their order: NPTPND, one-dimensional,
  // NITP. It also shows that a negative NITP is treated like 0.
  const WarningCase cases[] = {
      {6, 5, 4, 5, {}},
      {3, 5, 1, 5, {"0" + sp(5) + "*** CAUTION *** USE OF NPTPND=1 MAY CAUSE LOSS OF ACCURACY"}},
      {3, 5, 4, 5, kOneDimensional},
      {6, 3, 16, 5, kOneDimensional},
      {6, 5, 2, 5, {kNptpndWarning}},
      {6, 5, 4, 0, {kNitpWarning}},
      {3, 5, 7, -1, concat(concat({kNptpndWarning}, kOneDimensional), {kNitpWarning})},
  };
  for (const WarningCase& c : cases) {
    Deck d;
    d.NX = c.nx;
    d.NY = c.ny;
    d.NPTPND = c.nptpnd;
    d.NITP = c.nitp;
    DeckRun r = first_call(d);
    const Lines report = r.lines();
    const std::string nptpnd_line =
        sp(12) + " NPTPND (NO. PARTICLES PER NODE)" + sp(6) + "=  " + right(std::to_string(c.nptpnd), 4);
    // If the echo line is missing, index_of returns the report size and from becomes one more than
    // that. The ASSERT_LE below then ends the test before an iterator past the end is formed.
    const std::size_t from = index_of(report, nptpnd_line) + 1;
    // The first line that is just "1" is the page break in front of the program options, so the
    // range holds exactly what was printed between the two.
    const std::size_t to = index_of(report, "1");
    ASSERT_LE(from, to);
    EXPECT_EQ(Lines(report.begin() + static_cast<long>(from), report.begin() + static_cast<long>(to)), c.lines)
        << "NX " << c.nx << " NY " << c.ny << " NPTPND " << c.nptpnd << " NITP " << c.nitp;
  }
}

TEST(DeckinEcho, ReactionCardSetsRetardationAndDecay) {
  Deck d;
  // The flag and the card go together: text() writes the reaction card only for KREACT = 1. The
  // porosity 0.2 in the retardation factor comes from the real parameter card.
  d.KREACT = 1;
  d.reaction = "0.1 2.0 86400.";
  DeckRun r = first_call(d);
  // RF = 1 + 0.1 x 2.0 / 0.2 = 2 (0.1f x 2 is 0.2f exactly, so the quotient is 1).
  EXPECT_EQ(r.st.RF, 2.0f);
  // DECAY = ln 2 / 86400 = 0.69314718 / 86400 = 8.0225368E-06.
  EXPECT_NEAR(r.st.DECAY, 8.0225368e-6, 1e-12);
  const Lines want = {
      "0" + sp(23) + "REACTION TERMS",
      "",
      sp(13) + "DK      (DISTRIBUTION COEFFICIENT) = " + "  .10000E+00",
      sp(13) + "RHOB    (BULK DENSITY OF SOLIDS)   = " + "  .20000E+01",
      sp(13) + "RF      (RETARDATION FACTOR)       = " + "  .20000E+01",
      sp(13) + "THALF   (HALF LIFE OF DECAY,IN SEC)= " + "  .86400E+05",
      sp(13) + "DECAY   (DECAY CONSTANT=LN 2/THALF)= " + "  .80225E-05",
  };
  EXPECT_EQ(lines_from(r.lines(), want.front(), want.size()), want);
}

TEST(DeckinEcho, ReaderResetsTheRunState) {
  // first_call is no use here, because the state has to hold leftovers before the reader sees it.
  // The values set below are arbitrary; they differ from what the reader should leave, so a member
  // it forgets to reset shows up.
  DeckRun r{State{}, testing::memory_io(Deck{}.text())};
  State& st = r.st;
  st.CUMRCH = -5.0;
  st.CUMPMP = st.CUMLKI = 5.0;
  st.CUMLKO = -5.0;
  st.TIME = 9.0;
  st.SUMTCH = 4.0f;
  st.N = 7;
  st.NMOV = 3;
  st.IMOV = 2;
  st.IREDEF = 1;
  st.IPRFLG = -1;
  st.REGEN = 99.0;
  st.CMDIS0 = st.CMADS0 = st.CMDEC = 1.0f;
  st.RF = 5.0f;
  st.DECAY = 1.0f;
  DECKIN(st, r.io);
  EXPECT_EQ(st.CUMRCH, 0.0);
  EXPECT_EQ(st.CUMPMP, 0.0);
  EXPECT_EQ(st.CUMLKI, 0.0);
  EXPECT_EQ(st.CUMLKO, 0.0);
  EXPECT_EQ(st.TIME, 0.0);
  EXPECT_EQ(st.SUMTCH, 0.0f);
  EXPECT_EQ(st.KPER, 0);
  EXPECT_EQ(st.N, 0);
  EXPECT_EQ(st.NMOV, 0);
  EXPECT_EQ(st.IMOV, 0);
  EXPECT_EQ(st.IREDEF, 0);
  EXPECT_EQ(st.IPRFLG, 0);
  EXPECT_EQ(st.REGEN, 0.0);
  EXPECT_EQ(st.CMDIS0, 0.0f);  // the concentration map is all 0
  EXPECT_EQ(st.CMADS0, 0.0f);
  EXPECT_EQ(st.CMDEC, 0.0f);
  EXPECT_EQ(st.RF, 1.0f);
  EXPECT_EQ(st.DECAY, 0.0f);
  EXPECT_EQ(printed_cell_counts(r.lines()), std::vector<int>{12});  // the 4 by 3 interior
  // 500 is the deck's NPMAX.
  EXPECT_EQ(st.NP, 500);
}

// ---------------------------------------------------------------------------
// Time-interval table

struct TimeCase {
  std::string S, PINT;
  int32_t NTIM;
  Lines lines;  // from the table's heading to the cell-area print
};

TEST(DeckinTimeTable, PrintedTables) {
  // A storage coefficient of 0 selects steady flow, which replaces the table of steps by one equal
  // interval, PINT in seconds divided by NTIM.
  const std::string steady = "1" + sp(15) + "STEADY-STATE FLOW";
  const std::string interval = sp(5) + "TIME INTERVAL (IN SEC) FOR SOLUTE-TRANSPORT SIMULATION = ";
  // A table line holds ten values, so 12 steps take one line of ten and one of two. The warning
  // about TINIT compares the first step with the period: 86400 s is more than the 31557.6 s of
  // 0.001 years. It does not stop the table from being printed first.
  const TimeCase cases[] = {
      {".0001", "1.0", 5, {kTimeHeading, kFiveSteps}},
      // 31557600 / 5 = 6311520 -> .63115E+07
      {"0.", "1.0", 5, {steady, "", interval + "  .63115E+07"}},
      // No steps: the table holds only TINIT.
      {"0.", "1.0", 0, {steady, "", interval + "  86400.    "}},
      // 0.001 years = 31557.6 s, shorter than the first step.
      {".0001",
       "0.001",
       5,
       {kTimeHeading, kFiveSteps,
        "0" + sp(5) + "*** WARNING ***   INITIAL TIME STEP IS LONGER THAN PUMPING PERIOD",
        sp(25) + "***ADJUST EITHER TINIT OR PINT.***", ""}},
      // Steps 6 to 12: 214990.848, 257989.0176, 309586.82112, 371504.185344,
      // 445805.0224128, 534966.02689536, 641959.232274432.
      {".0001",
       "1.0",
       12,
       {kTimeHeading,
        kFiveSteps + "  .21499E+06" + "  .25799E+06" + "  .30959E+06" + "  .37150E+06" + "  .44581E+06",
        "   " + std::string("  .53497E+06") + "  .64196E+06"}},
  };
  for (const TimeCase& c : cases) {
    Deck d;
    d.S = c.S;
    d.PINT = c.PINT;
    d.NTIM = c.NTIM;
    DeckRun r = first_call(d);
    const Lines report = r.lines();
    const std::size_t from = index_of(report, c.lines.front());
    // The table ends at the line holding a single blank, not at an empty line: the steady-state
    // form has an empty line inside it, and the TINIT warning ends with one.
    std::size_t to = from;
    while (to < report.size() && report[to] != " ") ++to;
    EXPECT_EQ(Lines(report.begin() + static_cast<long>(from), report.begin() + static_cast<long>(to)), c.lines)
        << "S " << c.S << " PINT " << c.PINT << " NTIM " << c.NTIM;
  }
}

TEST(DeckinTimeTable, StepLengths) {
  Deck transient;
  DeckRun r = first_call(transient);
  // One year is counted as 365.25 days: 365.25 x 86400 = 31557600 seconds.
  EXPECT_EQ(r.st.PINTS, 31557600.0);
  const double steps[] = {86400.0, 103680.0, 124416.0, 149299.2, 179159.04};
  for (int32_t n = 1; n <= 5; ++n) EXPECT_DOUBLE_EQ(r.st.TIM(n), steps[n - 1]) << n;
  // The entries past NTIM are 0, so the table can be read beyond the last step without finding an
  // old or undefined length.
  EXPECT_EQ(r.st.TIM(6), 0.0);

  Deck steady;
  steady.S = "0.";
  DeckRun s = first_call(steady);
  for (int32_t n = 1; n <= 5; ++n) EXPECT_EQ(s.st.TIM(n), 6311520.0) << n;  // 31557600 / 5, exact
  EXPECT_EQ(s.st.TIM(6), 0.0);
}

// ---------------------------------------------------------------------------
// Array maps

TEST(DeckinMaps, UniformMapsOfTheBaseDeck) {
  DeckRun r = first_call(Deck{});
  const std::string t_row = " " + kZeroE + rep("  1.00E-02", 4) + kZeroE;
  const std::string zero_row = " " + rep(kZeroE, 6);
  const std::string thck_zero = "   " + rep("   .0", 6);
  const std::string thck_row = "   " + std::string("   .0") + rep(" 10.0", 4) + "   .0";
  const std::string perm_row = " " + kZeroE + rep("  1.00E-03", 4) + kZeroE;  // 0.01 / 10
  const std::string code_row = " " + rep("  0", 6);
  const std::string wt_zero = " " + rep("   0.", 6);
  const std::string wt_row = " " + std::string("   0.") + rep(" 100.", 4) + "   0.";
  // The order of this list is the order of the printed maps. The permeability map is derived from
  // transmissivity and thickness, so it comes after both, and the grid totals come between it and
  // the node identification map.
  const Lines want = {
      kHeadingTransmissivity, " ", zero_row, t_row, t_row, t_row, zero_row,
      kHeadingThickness, " ", thck_zero, thck_row, thck_row, thck_row, thck_zero,
      "1DIFFUSE RECHARGE AND DISCHARGE (FT/SEC)", " ", zero_row, zero_row, zero_row, zero_row, zero_row,
      "1PERMEABILTY MAP (FT/SEC)", " ", zero_row, perm_row, perm_row, perm_row, zero_row,
      // 12 cells of 10000 sq ft; NZCRIT = (12 + 25) / 50 = 0, raised to 1.
      "0" + sp(10) + "NO. OF FINITE-DIFFERENCE CELLS IN AQUIFER = " + "  12",
      "",
      sp(10) + "AREA OF AQUIFER IN MODEL  = " + "  .12000E+06" + "   SQ. FT.",
      "", "", "",
      sp(10) + "NZCRIT   (MAX. NO. OF CELLS THAT CAN BE VOID OF",
      sp(20) + "PARTICLES;  IF EXCEEDED, PARTICLES ARE REGENERATED)   = " + "   1",
      "",
      kHeadingNodeId, "", "", code_row, code_row, code_row, code_row, code_row,
      "0" + sp(5) + "NO. OF NODE IDENT. CODES SPECIFIED = " + " 0",
      "1VERTICAL PERMEABILITY/THICKNESS (FT/(FT*SEC))", " ", zero_row, zero_row, zero_row, zero_row, zero_row,
      "1WATER TABLE", " ", wt_zero, wt_row, wt_row, wt_row, wt_zero,
  };
  EXPECT_EQ(lines_from(r.lines(), want.front(), want.size()), want);
  // A consistent deck ends with the iteration parameters: no node warnings.
  const Lines tail = last_lines(r.lines(), 6);
  // Six lines are the heading and the NITP = 5 parameters. Had a node warning been printed after
  // them, the heading would no longer be the first of the six.
  EXPECT_EQ(tail.front(), kHeadingItpar);
  EXPECT_EQ(printed_cell_counts(r.lines()), std::vector<int>{12});
  EXPECT_EQ(r.st.NZCRIT, 1);
  testing::expect_no_nan(r.io.report);
}

TEST(DeckinMaps, UniformTransmissivityGivesHarmonicMeansOverTheSpacing) {
  Deck d;
  d.NX = 10;
  d.NY = 8;
  // Different spacings and an ANFCTR other than 1 keep the two directions apart: X gives 1.0E-04
  // and Y gives 4.0E-04, so swapped spacings or the factor applied to the wrong direction would be
  // noticed.
  d.YDEL = "50.";
  d.ANFCTR = "2.0";
  DeckRun r = first_call(d);
  // TMRX(ix, iy, 1) belongs to the interface between ix and ix + 1, and TMRX(ix, iy, 2) to the one
  // between iy and iy + 1. With interior nodes 2..9 by 2..7 the nonzero values therefore end at
  // column 8 and row 6, one before the last interior node.
  const State& st = r.st;
  for (int32_t iy = 2; iy <= 7; ++iy) {
    // 2 T T / (T XDEL + T XDEL) = T / XDEL = 0.01 / 100
    for (int32_t ix = 2; ix <= 8; ++ix) EXPECT_DOUBLE_EQ(st.TMRX(ix, iy, 1), 1.0e-4) << ix << "," << iy;
    EXPECT_EQ(st.TMRX(9, iy, 1), 0.0) << "interface to the boundary column, row " << iy;
    EXPECT_EQ(st.TMRX(1, iy, 1), 0.0);
    EXPECT_EQ(st.TMRX(10, iy, 1), 0.0);
  }
  for (int32_t ix = 2; ix <= 9; ++ix) {
    // ANFCTR x 2 T T / (T YDEL + T YDEL) = 2 x 0.01 / 50
    for (int32_t iy = 2; iy <= 6; ++iy) EXPECT_DOUBLE_EQ(st.TMRX(ix, iy, 2), 4.0e-4) << ix << "," << iy;
    EXPECT_EQ(st.TMRX(ix, 7, 2), 0.0) << "interface to the boundary row, column " << ix;
  }
  // The boundary carries no transmissivity, so the uniform thickness skips it.
  EXPECT_EQ(st.THCK(1, 1), 0.0f);
  EXPECT_EQ(st.THCK(10, 4), 0.0f);
  EXPECT_EQ(st.THCK(5, 8), 0.0f);
  EXPECT_EQ(st.THCK(2, 2), 10.0f);
  EXPECT_EQ(st.THCK(9, 7), 10.0f);
  const Lines rows = lines_from(r.lines(), kHeadingTransmissivity, 4);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2], " " + rep(kZeroE, 10));
  EXPECT_EQ(rows[3], " " + kZeroE + rep("  1.00E-02", 8) + kZeroE);
}

TEST(DeckinMaps, TwentyFiveColumnRowsTakeTwoCardsEach) {
  Deck d;
  d.NX = -25;
  d.NY = 4;
  d.subgrid = "2 2 20 3";
  const std::string first = rep(" 10", 20), second = rep(" 10", 5);
  // A thickness card holds 20 values of three columns, so a row of 25 takes a full card and one
  // with five values; four rows make eight cards. The printed forms differ too: transmissivity
  // breaks after 10 values, giving three lines a row, while thickness puts all 25 on one line.
  d.thck = from_cards("1.", {first, second, first, second, first, second, first, second});
  DeckRun r = first_call(d);
  const std::string t = "  1.00E-02";
  const Lines want = {
      kHeadingTransmissivity, " ",
      " " + rep(kZeroE, 10), " " + rep(kZeroE, 10), " " + rep(kZeroE, 5),
      " " + kZeroE + rep(t, 9), " " + rep(t, 10), " " + rep(t, 4) + kZeroE,
      " " + kZeroE + rep(t, 9), " " + rep(t, 10), " " + rep(t, 4) + kZeroE,
      " " + rep(kZeroE, 10), " " + rep(kZeroE, 10), " " + rep(kZeroE, 5),
      kHeadingThickness, " ",
      "   " + rep(" 10.0", 25), "   " + rep(" 10.0", 25), "   " + rep(" 10.0", 25), "   " + rep(" 10.0", 25),
      "1DIFFUSE RECHARGE AND DISCHARGE (FT/SEC)",
  };
  EXPECT_EQ(lines_from(r.lines(), kHeadingTransmissivity, want.size()), want);
  // Column 21 is the first value on the row's second card. Node (21,1) also lies on the boundary:
  // values given row by row are stored there, whereas a uniform thickness skips nodes without
  // transmissivity.
  EXPECT_EQ(r.st.THCK(21, 1), 10.0f);
  EXPECT_EQ(r.st.THCK(25, 4), 10.0f);
}

TEST(DeckinMaps, InterfacePermeabilityIsTheHarmonicMeanOfNodeValues) {
  Deck d;
  d.NX = 5;
  d.NY = 4;
  // G4.1 without a point: "  10" is 1.0 and "  40" is 4.0, times 0.001.
  d.tmap = from_cards("0.001", {"", "      10  40  40", "      10  10  10", ""});
  d.thck = uniform("10.");
  DeckRun r = first_call(d);
  const State& st = r.st;
  // Node permeabilities 0.001/10 = 1E-04 and 0.004/10 = 4E-04;
  // 2 x 1E-04 x 4E-04 / (1E-04 + 4E-04) = 8E-08 / 5E-04 = 1.6E-04.
  EXPECT_FLOAT_EQ(st.PERM(2, 2), 1.6e-4f);
  EXPECT_FLOAT_EQ(st.PERMY(2, 2), 1.0e-4f);  // both nodes 1E-04
  EXPECT_FLOAT_EQ(st.PERM(3, 2), 4.0e-4f);
  EXPECT_FLOAT_EQ(st.PERMY(3, 2), 1.6e-4f);  // 4E-04 over 1E-04
  EXPECT_EQ(st.PERM(4, 2), 0.0f);            // the east neighbour is a boundary node
  EXPECT_EQ(st.PERMY(2, 3), 0.0f);           // the south neighbour is a boundary node
  EXPECT_EQ(st.PERMY(1, 1), 0.0f);
  const Lines t_rows = lines_from(r.lines(), kHeadingTransmissivity, 4);
  ASSERT_EQ(t_rows.size(), 4u);
  EXPECT_EQ(t_rows[3], " " + kZeroE + "  1.00E-03" + "  4.00E-03" + "  4.00E-03" + kZeroE);
  // The printed map shows the node values, 1.00E-04 at (2,2), although PERM(2,2) ends up as the
  // interface value 1.6E-04. The map must therefore be printed before the node values are replaced
  // by harmonic means.
  const Lines p_rows = lines_from(r.lines(), "1PERMEABILTY MAP (FT/SEC)", 4);
  ASSERT_EQ(p_rows.size(), 4u);
  EXPECT_EQ(p_rows[3], " " + kZeroE + "  1.00E-04" + "  4.00E-04" + "  4.00E-04" + kZeroE);
}

TEST(DeckinMaps, AnfctrZeroIsReplacedByOneWithAWarning) {
  Deck d;
  d.ANFCTR = "0.";
  DeckRun r = first_call(d);
  EXPECT_EQ(r.st.ANFCTR, 1.0f);
  // Both spacings are 100, so with the factor reset to 1 the two conductances are the same number.
  // Had the 0 been used, the Y value would be 0.
  EXPECT_EQ(r.st.TMRX(3, 3, 2), r.st.TMRX(3, 3, 1));
  const Lines report = r.lines();
  // The parameter echo still shows the 0 that was read, since it is printed before the reset. A
  // missing line is reported by index_of inside lines_from.
  EXPECT_EQ(lines_from(report, sp(13) + "ANFCTR  (RATIO OF T-YY TO T-XX)     =  " + "     .000000", 1).size(), 1u);
  const Lines want = {
      " " + rep(kZeroE, 6),  // the last transmissivity row
      "0" + sp(5) + "*** WARNING ***   ANFCTR WAS SPECIFIED AS 0.0",
      sp(23) + "DEFAULT ACTION: RESET ANFCTR = 1.0",
  };
  EXPECT_EQ(lines_before(report, kHeadingThickness, 3), want);
}

TEST(DeckinMaps, InitialConcentrationFillsTheSubgridAndTheInitialMasses) {
  Deck d;
  d.NX = -6;
  d.subgrid = "2 2 4 3";
  d.KREACT = 1;
  d.reaction = "0.1 2.0 0.";
  // The concentration map covers the subgrid alone, here columns 2..4 by rows 2..3, hence two
  // cards of three values. CONC is indexed from the subgrid's corner: CONC(3,2) is grid node (4,3)
  // and holds 2 x 6 = 12.
  d.conc = from_cards("2.", {"   1   2   3", "   4   5   6"});
  DeckRun r = first_call(d);
  const State& st = r.st;
  EXPECT_EQ(st.CONC(1, 1), 2.0f);  // grid node (2,2)
  EXPECT_EQ(st.CONC(3, 2), 12.0f);
  EXPECT_EQ(st.CONCI(3, 2), 12.0f);
  EXPECT_EQ(st.DECAY, 0.0f);  // THALF = 0
  // Each cell holds C x 10000 sq ft x 10 ft; the concentrations sum to
  // 2 x (1 + ... + 6) = 42, so the cells hold 4.2E+06; porosity 0.2 and
  // KD = 0.1 x 2.0 = 0.2 both give 840000.
  EXPECT_FLOAT_EQ(st.CMDIS0, 840000.0f);
  EXPECT_FLOAT_EQ(st.CMADS0, 840000.0f);
}

// ---------------------------------------------------------------------------
// Wells and node codes

const std::string kPumpingHeading = "0" + sp(10) + "LOCATION  OF  PUMPING  WELLS";

struct WellCase {
  std::string card;
  double rate;
  float csrc;
  std::string echo;
};

TEST(DeckinWells, PumpingWellCard) {
  const std::string node = " " + sp(7) + "   5   7" + sp(3);
  // The sign of the rate decides what the concentration does. A negative rate injects and its
  // concentration is stored in CSRC; a positive rate withdraws, so CSRC stays 0 even though the
  // echo still prints the 5.00 from the card.
  const WellCase cases[] = {
      {" 5 7   -0.50   10.00", -0.5, 10.0f, node + "   -.5000" + sp(3) + "   10.00"},
      {" 5 7     -50   10.00", -0.5, 10.0f, node + "   -.5000" + sp(3) + "   10.00"},  // two implied decimals
      {" 5 7    -50.   10.00", -50.0, 10.0f, node + " -50.0000" + sp(3) + "   10.00"},
      {" 5 7    0.20    5.00", 0.2, 0.0f, node + "    .2000" + sp(3) + "    5.00"},  // withdrawal: no CSRC
  };
  for (const WellCase& c : cases) {
    Deck d;
    d.NX = 10;
    d.NY = 8;
    d.NREC = 1;
    d.wells = {c.card};
    DeckRun r = first_call(d);
    EXPECT_EQ(r.st.REC(5, 7), c.rate) << c.card;
    EXPECT_EQ(r.st.CSRC(5, 7), c.csrc) << c.card;
    const Lines report = r.lines();
    const Lines want = {kPumpingHeading, "", sp(11) + "X   Y   RATE(IN CFS)   CONC.", "", c.echo};
    EXPECT_EQ(lines_from(report, kPumpingHeading, want.size()), want) << c.card;
    EXPECT_EQ(lines_before(report, kPumpingHeading, 1), Lines{" "});
  }
}

TEST(DeckinWells, LaterCardForTheSameNodeAndWellsOutsideTheSubgrid) {
  Deck d;
  d.NX = -10;
  d.NY = 8;
  d.subgrid = "2 2 6 6";
  d.NREC = 3;
  // The reader takes the cards in order, so the two cards for node (3,3) test which parts of the
  // first survive the second: the rate is replaced, the source concentration is not.
  d.wells = {" 5 7   -0.50   10.00", " 3 3   -0.10    7.00", " 3 3    0.30    1.00"};
  DeckRun r = first_call(d);
  const State& st = r.st;
  EXPECT_EQ(st.REC(5, 7), -0.5);  // outside the subgrid: flows, but no CSRC
  EXPECT_EQ(st.REC(3, 3), 0.3);   // the second card for the node wins
  EXPECT_EQ(st.CSRC(2, 2), 7.0f);  // set by the injection card, kept by the withdrawal card
  // The well at (5,7) would be subgrid node (4,6), but the subgrid from 2 to 6 has only 5 rows.
  // This is the node next to it, which must not receive the well's concentration.
  EXPECT_EQ(st.CSRC(4, 5), 0.0f);
  // Four heading lines and three wells. The overwritten card is echoed as well, so the last line
  // is the third card.
  const Lines rows = lines_from(r.lines(), kPumpingHeading, 7);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[6], " " + sp(7) + "   3   3" + sp(3) + "    .3000" + sp(3) + "    1.00");
}

TEST(DeckinWells, ObservationWells) {
  Deck d;
  d.NX = 10;
  d.NY = 8;
  d.NUMOBS = 2;
  // Two columns for each coordinate, without a separator: "10 2" is column 10, row 2.
  d.obs = {" 3 4", "10 2"};
  DeckRun r = first_call(d);
  EXPECT_EQ(r.st.IXOBS(1), 3);
  EXPECT_EQ(r.st.IYOBS(1), 4);
  EXPECT_EQ(r.st.IXOBS(2), 10);
  EXPECT_EQ(r.st.IYOBS(2), 2);
  const std::string heading = "0" + sp(10) + "LOCATION OF OBSERVATION WELLS";
  const Lines want = {
      heading, "", sp(17) + "NO." + sp(5) + "X" + sp(5) + "Y", "",
      " " + sp(16) + " 1" + sp(5) + " 3" + sp(4) + " 4",
      " " + sp(16) + " 2" + sp(5) + "10" + sp(4) + " 2",
  };
  const Lines report = r.lines();
  EXPECT_EQ(lines_from(report, heading, want.size()), want);
  EXPECT_EQ(lines_before(report, heading, 2), (Lines{kFiveSteps, " "}));  // right after the time table
}

TEST(DeckinWells, NodeCodeCardWithAndWithoutRechargeFlag) {
  for (int32_t flag : {0, 1}) {
    Deck d;
    d.nodeid = uniform("3.");  // every active node gets code 3
    d.NCODES = 1;
    // The card is 2 columns of code, three fields of 10 and 2 columns for the flag, which stands
    // in columns 33-34. The recharge value is on the card in both runs, so the flag alone decides
    // whether it is used.
    d.codes = {" 3" + right("2.5E-9", 10) + right("12.50", 10) + right("-1.E-8", 10) + right(std::to_string(flag), 2)};
    DeckRun r = first_call(d);
    const State& st = r.st;
    // The leakance passes through a 4-byte real before it is stored in an 8-byte one. The expected
    // value must take the same route, because 2.5e-9 written as a double is a slightly different
    // number.
    EXPECT_EQ(st.LEAK(3, 3), static_cast<double>(2.5e-9f));
    EXPECT_EQ(st.CSRC(3, 3), 12.5f);
    EXPECT_EQ(st.RECH(3, 3), flag ? static_cast<double>(-1.0e-8f) : 0.0) << flag;
    EXPECT_EQ(st.LEAK(1, 1), 0.0);  // a boundary node carries code 0
    EXPECT_EQ(st.RECH(1, 1), 0.0);
    const std::string leak_row = " " + kZeroE + rep("  2.50E-09", 4) + kZeroE;
    Lines want = {
        "0" + sp(5) + "NO. OF NODE IDENT. CODES SPECIFIED = " + " 1",
        "0" + sp(10) + "THE FOLLOWING ASSIGNMENTS HAVE BEEN MADE:",
        sp(5) + "CODE NO.     LEAKANCE     SOURCE CONC.     RECHARGE",
        "0" + sp(7) + " 3" + sp(7) + "  .250E-08" + sp(5) + "    12.50",
    };
    // The recharge goes on a line of its own, and only for a code whose flag is set.
    if (flag) want.push_back(" " + sp(46) + " -.100E-07");
    want = concat(want, {"1VERTICAL PERMEABILITY/THICKNESS (FT/(FT*SEC))", " ", " " + rep(kZeroE, 6), leak_row,
                         leak_row, leak_row, " " + rep(kZeroE, 6)});
    EXPECT_EQ(lines_from(r.lines(), want.front(), want.size()), want) << "recharge flag " << flag;
  }
}

TEST(DeckinWells, CodeZeroReachesInactiveNodesAndLaterCardsOverwrite) {
  Deck d;
  d.nodeid = uniform("3.");
  d.NCODES = 3;
  // Code 0 is an ordinary code that also matches the boundary nodes, which were left at 0 by the
  // uniform map. The cards are applied in deck order, so the second card for code 3 replaces 2.E-9
  // by 4.E-9. The cards end after the leakance; the reader accepts the shorter card.
  d.codes = {" 0" + right("1.E-9", 10), " 3" + right("2.E-9", 10), " 3" + right("4.E-9", 10)};
  DeckRun r = first_call(d);
  EXPECT_EQ(r.st.LEAK(1, 1), static_cast<double>(1.0e-9f));
  EXPECT_EQ(r.st.LEAK(6, 5), static_cast<double>(1.0e-9f));
  EXPECT_EQ(r.st.LEAK(3, 3), static_cast<double>(4.0e-9f));
}

// ---------------------------------------------------------------------------
// Grid totals, iteration parameters, node warnings

TEST(DeckinChecks, NzcritIsTwoPerCentOfTheActiveCells) {
  struct Case {
    int32_t nx, ny, cells, nzcrit;
  };
  // Uniform maps make every interior node active: (NX-2) x (NY-2) cells.
  const Case cases[] = {{22, 12, 200, 4}, {8, 6, 24, 1}, {39, 4, 74, 1}, {27, 5, 75, 2}};
  for (const Case& c : cases) {
    Deck d;
    d.NX = c.nx;
    d.NY = c.ny;
    DeckRun r = first_call(d);
    EXPECT_EQ(printed_cell_counts(r.lines()), std::vector<int>{c.cells}) << c.nx << "x" << c.ny;
    // NZCRIT is (cells + 25) / 50 in integer division, but at least 1. 200 cells give 225 / 50 =
    // 4, 24 give 49 / 50 = 0, raised to 1. The 74 and 75 cells stand on either side of a step: 99
    // / 50 = 1 and 100 / 50 = 2.
    EXPECT_EQ(r.st.NZCRIT, c.nzcrit) << c.nx << "x" << c.ny;
  }
}

TEST(DeckinChecks, GridTotalsWithASubgrid) {
  Deck d;
  d.NX = -22;
  d.NY = 17;
  d.subgrid = "2 2 11 7";  // 10 x 6 of the 20 x 15 active interior nodes
  DeckRun r = first_call(d);
  EXPECT_EQ(printed_cell_counts(r.lines()), (std::vector<int>{300, 60}));
  // With a subgrid the totals are printed twice, for the flow grid and for the transport subgrid,
  // and NZCRIT follows the second: the 300 cells of the flow grid would have given 325 / 50 = 6.
  const Lines want = {
      "0", "", "", "", "  FLOW MODEL (PRIMARY GRID):", "",
      "0" + sp(10) + "NO. OF FINITE-DIFFERENCE CELLS IN AQUIFER = " + " 300",
      "",
      sp(10) + "AREA OF AQUIFER IN MODEL  = " + "  .30000E+07" + "   SQ. FT.",
      "",
      "0", "", "", "  TRANSPORT SUBGRID:", "",
      "0" + sp(10) + "NO. OF FINITE-DIFFERENCE CELLS IN AQUIFER = " + "  60",
      "",
      sp(10) + "AREA OF AQUIFER IN MODEL  = " + "  .60000E+06" + "   SQ. FT.",
      "", "", "",
      sp(10) + "NZCRIT   (MAX. NO. OF CELLS THAT CAN BE VOID OF",
      sp(20) + "PARTICLES;  IF EXCEEDED, PARTICLES ARE REGENERATED)   = " + "   1",  // (60 + 25) / 50
      "",
  };
  EXPECT_EQ(lines_before(r.lines(), kHeadingNodeId, want.size()), want);
}

TEST(DeckinChecks, IterationParametersOfATwelveByTwelveIsotropicGrid) {
  Deck d;
  d.NX = 12;
  d.NY = 12;
  DeckRun r = first_call(d);
  const State& st = r.st;
  // Every interior node has equal X and Y conductances, so R = 1 exactly and
  // PX = PY = C / ((1 + 1) x 144) = 4.9348024751914465 / 288.
  EXPECT_EQ(st.ITPAR(1), 4.9348024751914465 / 288.0);  // the first parameter is PMIN
  // Q = exp(ln(1/PMIN) / 4) = 2.7639532; the parameters rise to 1.
  // Each figure is good to half a unit of its last digit.
  const double figures[] = {0.017134731, 0.047359593, 0.13089970, 0.36180063};
  const double half_unit[] = {5e-10, 5e-10, 5e-9, 5e-9};
  // Each parameter is the one before it times Q: 0.017134731 x 2.7639532 = 0.047359593. The first
  // is compared exactly above because it is PMIN itself, while the last comes out of a chain of
  // rounded products and needs a tolerance.
  for (int32_t j = 1; j <= 4; ++j) EXPECT_NEAR(st.ITPAR(j), figures[j - 1], half_unit[j - 1]) << j;
  EXPECT_NEAR(st.ITPAR(5), 1.0, 1e-12);
  EXPECT_EQ(st.ITPAR(6), 0.0);
  EXPECT_EQ(st.NITP_TABLE, 5);
  const Lines want = {
      kHeadingItpar,
      "   " + sp(9) + ".171347E-01",         // G20.6: below 0.1, E form
      "   " + sp(9) + ".473596E-01",
      "   " + sp(9) + ".130900" + sp(4),     // F form in 16 columns, then 4 blanks
      "   " + sp(9) + ".361801" + sp(4),
  };
  EXPECT_EQ(lines_from(r.lines(), kHeadingItpar, want.size()), want);
}

TEST(DeckinChecks, NarrowGridBoundsTheSmallestParameter) {
  Deck d;
  // C / 9 is about 0.548 and C / 144 about 0.0343, so the 12 rows give the minimum, not the three
  // columns. The result is twice that of the 12 by 12 grid, where a node estimate halves the
  // bound.
  d.NX = 3;
  d.NY = 12;
  DeckRun r = first_call(d);
  // The interior column's nodes have no X conductance (both X neighbours are
  // boundary nodes), so no node estimate counts: PMIN = min(2, C/9, C/144).
  EXPECT_EQ(r.st.ITPAR(1), 4.9348024751914465 / 144.0);  // the first parameter is PMIN
}

TEST(DeckinChecks, NodeWarningsInTheirOrder) {
  Deck d;
  d.NX = 5;
  d.NY = 4;
  // Thickness on the boundary node (1,1); none at the interior node (4,2),
  // which keeps its transmissivity, a code and a well.
  d.thck = from_cards("1.", {" 10", "    10 10", "    10 10 10", ""});
  // The code map has one column per node, so the fourth character of the second row gives code 1
  // to node (4,2) and the other nodes get 0.
  d.nodeid = from_cards("1.", {"", "00010", "", ""});
  d.NREC = 1;
  d.wells = {" 4 2    0.10    0.00"};
  DeckRun r = first_call(d);
  const std::string w = " " + sp(5) + "*** WARNING ***";
  // Compared with the end of the report, so the list fixes the order of the messages and also
  // shows that no other node is warned about after the first of them. The last four have one more
  // blank after the stars than the first five.
  const Lines want = {
      w + "   THCK.NE.0.0 ON BOUNDARY AT NODE IX =   1, IY =   1",
      w + "   PERM.EQ.0.0 AND WT.NE.0.0 AT NODE IX =   1, IY =   1",  // the uniform water table reached it
      w + "   PERM.EQ.0.0 AND THCK.GT.0.0 AT NODE IX =   1, IY =   1",
      w + "   THCK.EQ.0.0 AND TMRX(Y).GT.0.0 AT NODE IX =   4, IY =   2",  // its own Y interface
      w + "   THCK.EQ.0.0 AND TMRX(X).GT.0.0 AT NODE IX =   4, IY =   2",  // the interface from the west
      w + "    THCK.EQ.0.0 AND NODEID.GT.0.0 AT NODE IX =   4, IY =   2",
      w + "    THCK.EQ.0.0 AND REC.NE.0.0 AT NODE IX =   4, IY =   2",
      w + "    PERM.EQ.0.0 AND NODEID.GT.0.0 AT NODE IX =   4, IY =   2",
      w + "    PERM.EQ.0.0 AND REC.NE.0.0 AT NODE IX =   4, IY =   2",
  };
  EXPECT_EQ(last_lines(r.lines(), want.size()), want);
}

// ---------------------------------------------------------------------------
// Later pumping periods

Deck two_period_deck() {
  // The well at (3,3) is the mark the later-period tests look for: a period that does not name the
  // node again must leave its rate at 0.1.
  Deck d;
  d.NPMP = 2;
  d.NREC = 1;
  d.wells = {" 3 3    0.10    0.00"};
  return d;
}

TEST(DeckinPeriod, FlagZeroRedefinesNothing) {
  Deck d = two_period_deck();
  d.later = {"0"};
  DeckRun r = first_call(d);
  const std::string page = later_call(r, 2);
  // The whole text of the second call is compared. Even with nothing redefined the time table is
  // printed again, because the new period starts its own steps from the same parameters.
  EXPECT_EQ(page, joined_crlf({"1" + sp(5) + "START PUMPING PERIOD NO. " + " 2", "", "  NO PARAMETERS REDEFINED", "",
                               kTimeHeading, kFiveSteps}));
  EXPECT_EQ(r.st.IREDEF, 0);
  EXPECT_EQ(r.st.REC(3, 3), 0.1);  // the well of period 1 goes on pumping
  EXPECT_EQ(r.st.NTIM, 5);
}

TEST(DeckinPeriod, RedefinitionCardAndNewWells) {
  Deck d = two_period_deck();
  // The 1 says that a redefinition card follows. Its ten integers are NTIM, NPNT, NITP, ITMAX,
  // NREC and the five print options, then come PINT, TIMX and TINIT in columns 41-55. The fifth
  // integer, NREC = 1, makes the reader take one well card after it.
  d.later = {"1",
             i4({3, 1, 5, 50, 1, 0, 0, 0, 0, 0}) + right("0.5", 5) + right("2.0", 5) + right("3600.", 5),
             " 4 4   -0.25    5.00"};
  DeckRun r = first_call(d);
  const std::string page = later_call(r, 2);
  const Lines want = {
      "1" + sp(5) + "START PUMPING PERIOD NO. " + " 2",
      "",
      "  THE FOLLOWING TIME STEP, PUMPAGE, AND PRINT PARAMETERS HAVE BEEN REDEFINED:",
      "",
      "0" + sp(14) + "NTIM   = " + "   3",
      sp(15) + "NPNT   = " + "   1",
      sp(15) + "NITP   = " + "   5",
      sp(15) + "ITMAX  = " + "  50",
      sp(15) + "NREC   = " + "   1",
      sp(15) + "NPNTMV = " + "   0",
      sp(15) + "NPNTVL = " + "   0",
      sp(15) + "NPNTD  = " + "   0",
      sp(15) + "NPDELC = " + "   0",
      sp(15) + "NPNCHV = " + "   0",
      sp(15) + "PINT   = " + "      .500",
      sp(15) + "TIMX   = " + "     2.000",
      sp(15) + "TINIT  = " + "  3600.000",
      "",
      kTimeHeading,
      "   " + std::string("  3600.0    ") + "  7200.0    " + "  14400.    ",  // 3600 x 2**(N-1)
      " ",
      kPumpingHeading,
      "",
      sp(11) + "X   Y   RATE(IN CFS)   CONC.",
      "",
      " " + sp(7) + "   4   4" + sp(3) + "   -.2500" + sp(3) + "    5.00",
  };
  EXPECT_EQ(page, joined_crlf(want));
  const State& st = r.st;
  EXPECT_EQ(st.IREDEF, 1);
  EXPECT_EQ(st.NTIM, 3);
  EXPECT_EQ(st.ITMAX, 50);
  // The replacement of 0 by 999 also applies to a redefined value; the page printed above shows
  // the 0 from the card.
  EXPECT_EQ(st.NPNTMV, 999);
  EXPECT_EQ(st.PINTS, 15778800.0);  // 0.5 x 31557600
  EXPECT_EQ(st.TIM(3), 14400.0);
  // The first period had five steps, so entry 4 held 149299.2. A shorter period has to clear the
  // old entries, not just write its own three.
  EXPECT_EQ(st.TIM(4), 0.0);
  EXPECT_EQ(st.REC(3, 3), 0.1);  // not named again: keeps its rate
  EXPECT_EQ(st.REC(4, 4), -0.25);
  EXPECT_EQ(st.CSRC(4, 4), 5.0f);
}

TEST(DeckinPeriod, RedefinitionWithoutWellsReadsNoWellCards) {
  Deck d = two_period_deck();
  // The deck ends after the redefinition card: a well card would be missing.
  d.later = {"1", i4({5, 1, 5, 100, 0, 0, 0, 0, 0, 0}) + right("1.0", 5) + right("1.2", 5) + right("86400", 5)};
  DeckRun r = first_call(d);
  std::string page;
  EXPECT_NO_THROW(page = later_call(r, 2));
  EXPECT_EQ(page.find("PUMPING  WELLS"), std::string::npos);
  EXPECT_EQ(r.st.REC(3, 3), 0.1);
  // NREC counts the well cards of this period, not the wells that pump: it is 0 here while the
  // well from period 1 keeps its rate.
  EXPECT_EQ(r.st.NREC, 0);
}

// ---------------------------------------------------------------------------
// Decks beyond the data model's limits run; impossible decks are refused

TEST(DeckinLimits, CountsBeyondTheLimitsSizeTheArrays) {
  Deck d;
  d.NTIM = 120;
  d.NITP = 25;
  d.NUMOBS = 6;
  d.obs = Lines(6, " 3 3");
  // The sixth card differs from the five before it, so the checks on IXOBS(6) and IYOBS(6) can
  // only pass if the last card was stored in its own place.
  d.obs[5] = " 5 4";
  d.NPMP = 2;
  d.later = {"1", i4({150, 1, 25, 100, 0, 0, 0, 0, 0, 0}) + right("1.0", 5) + right("1.1", 5) + right("60.", 5)};
  DeckRun r = first_call(d);
  const State& st = r.st;
  // Fatal on purpose: the next line indexes entry 120, which must exist first.
  ASSERT_GE(st.TIM.size(), 120);
  // The value comes from a different calculation than the expected power, so the tolerance is
  // relative to its size, which is far above 1E+14; a fixed one would be meaningless.
  EXPECT_NEAR(st.TIM(120), 86400.0 * std::pow(1.2, 119), 1e-12 * st.TIM(120));
  EXPECT_EQ(st.IXOBS(6), 5);
  EXPECT_EQ(st.IYOBS(6), 4);
  EXPECT_EQ(st.NITP_TABLE, 25);
  EXPECT_NEAR(st.ITPAR(25), 1.0, 1e-12);

  later_call(r, 2);
  // The second period has more steps than the first, 150 against 120, so the table must grow in
  // the later call as well.
  ASSERT_GE(r.st.TIM.size(), 150);
  EXPECT_NEAR(r.st.TIM(150), 60.0 * std::pow(1.1, 149), 1e-12 * r.st.TIM(150));
}

struct RefusalCase {
  const char* what;
  // std::function is needed rather than a plain function pointer, because the subgrid cases use a
  // lambda that captures its corner text.
  std::function<void(Deck&)> change;
  std::string card, field;
  int32_t line;  // 0: not tied to a deck line
};

TEST(DeckinRefusals, ImpossibleDecksEndWithAnInputError) {
  // Returns the change for one set of corners on a 12 by 10 grid. The inner lambda keeps only the
  // pointer; that is enough because the callers pass string literals, which live as long as the
  // program.
  auto subgrid = [](const char* corners) {
    return [corners](Deck& d) {
      d.NX = -12;
      d.NY = 10;
      d.subgrid = corners;
    };
  };
  const RefusalCase cases[] = {
      {"zero X spacing", [](Deck& d) { d.XDEL = "0."; }, "real parameter card", "XDEL", 3},
      {"negative Y spacing", [](Deck& d) { d.YDEL = "-1."; }, "real parameter card", "YDEL", 3},
      {"zero porosity", [](Deck& d) { d.POROS = "0."; }, "real parameter card", "POROS", 3},
      {"no columns", [](Deck& d) { d.NX = 0; }, "integer parameter card", "NX", 2},
      {"no rows", [](Deck& d) { d.NY = 0; }, "integer parameter card", "NY", 2},
      {"subgrid past the last column", subgrid("3 3 13 10"), "subgrid card", "IXF, IXL", 3},
      {"subgrid column 0", subgrid("0 3 8 10"), "subgrid card", "IXF, IXL", 3},
      {"subgrid rows reversed", subgrid("3 5 8 4"), "subgrid card", "IYF, IYL", 3},
      {"pumping well east of the grid",
       [](Deck& d) {
         // The base grid has 6 columns, so 7 is the first column outside it.
         d.NREC = 1;
         d.wells = {" 7 3    0.10    0.00"};
       },
       "pumping-well card 1", "IX", 4},
      {"observation well south of the grid",
       [](Deck& d) {
         // The base grid has 5 rows, so row 6 is the first outside it.
         d.NUMOBS = 1;
         d.obs = {" 3 6"};
       },
       "observation-well card 1", "IY", 4},
      {"node code beyond 32 bits", [](Deck& d) { d.nodeid = uniform("3.E9"); }, "node identification map header",
       "factor", 7},
      {"thickness beyond a 4-byte real",
       [](Deck& d) { d.thck = from_cards("1.E300", {" 10", "", "", "", ""}); }, "thickness map row 1",
       "value for IX = 1", 6},
      {"decay constant beyond a 4-byte real",
       [](Deck& d) {
         d.KREACT = 1;
         d.reaction = "0. 0. 1.E-45";
       },
       "reaction card", "THALF", 0},
  };
  for (const RefusalCase& c : cases) {
    Deck d;
    c.change(d);
    DeckRun r{State{}, testing::memory_io(d.text())};
    // Only InputError counts as a refusal. A different exception leaves the loop and fails the
    // test.
    try {
      DECKIN(r.st, r.io);
      // Non-fatal, so the remaining decks are still tried after one that was wrongly accepted.
      ADD_FAILURE() << c.what << ": no InputError";
    } catch (const InputError& e) {
      EXPECT_EQ(e.card, c.card) << c.what << ": " << e.what();
      EXPECT_EQ(e.field, c.field) << c.what << ": " << e.what();
      EXPECT_EQ(e.line, c.line) << c.what << ": " << e.what();
      // The wording of the problem is left open; card, field and line are the parts that must
      // match exactly.
      EXPECT_FALSE(e.problem.empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace plumex

// The concentration report: time header, concentration and change maps, the
// chemical mass balance, and the observation-well table.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "io/streams.h"
#include "model/state.h"
#include "report/reports.h"
#include "support/testing.h"

namespace plumex {
namespace {

using testing::crlf;
using testing::report_lines;

std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

const std::string kTitle = "PLUME TEST RUN" + sp(66);  // 80 characters

// A 6 x 5 grid with the transport subgrid from node (2,2) to node (4,3): 3 x 2
// cells. Concentrations (row 1 / row 2):
//   CONC   12.5   0.4   99.5   /  -0.7   3.0E9   NaN
//   CONCI   0     3.3    0     /   0     0       0
State make_model(int32_t numobs) {
  State st;
  st.NX = 6;
  st.NY = 5;
  st.IXF = 2;
  st.IYF = 2;
  st.IXL = 4;
  st.IYL = 3;
  st.NMX = 3;
  st.NMY = 2;
  st.ISUBG = 1;
  st.NUMOBS = numobs;
  st.NTIM = 3;
  st.NPMAX = 16;
  allocate_arrays(st);
  st.TITLE = kTitle;
  st.KPER = 1;
  st.CONC(1, 1) = 12.5f;
  st.CONC(2, 1) = 0.4f;
  st.CONC(3, 1) = 99.5f;
  st.CONC(1, 2) = -0.7f;
  st.CONC(2, 2) = 3.0e9f;
  st.CONC(3, 2) = std::numeric_limits<float>::quiet_NaN();
  st.CONCI(2, 1) = 3.3f;
  return st;
}

// Concentration map of the model: 12.5 + 0.5 prints 13, 0.4 + 0.5 prints 0,
// 99.5 + 0.5 prints 100, -0.7 + 0.5 = -0.2 truncates to 0; 3.0E9 is beyond any
// integer and NaN is no number: both print as I5 asterisks.
const std::vector<std::string> kConcMap = {"0   13    0  100", "0    0**********"};
// Change map: 12.5 truncates to 12, 0.4 - 3.3 = -2.9 to -2, 99.5 to 99.
const std::vector<std::string> kChangeMap = {"0   12   -2   99", "0    0**********"};

void append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

std::string join_crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// ---------------------------------------------------------------------------
// Maps and header

// Time step 0: the header has no DELTA T line, every time prints as zero
// (G12.5 of 0 is "  .00000    ", E12.5 is "  .00000E+00"), the map follows, and
// nothing else.
TEST(Concpr, InitialPrintIsHeaderAndMapOnly) {
  State st = make_model(0);
  st.IPRFLG = -1;  // a move-interval request prints like 0
  Streams io = testing::memory_io();
  CONCPR(st, io);
  std::vector<std::string> expected = {
      "1CONCENTRATION",
      "",
      " NUMBER OF TIME STEPS = " + std::string("    0"),
      "        TIME(SECONDS) = " + std::string("  .00000    "),
      "   CHEM.TIME(SECONDS) = " + std::string("  .00000E+00"),
      "   CHEM.TIME(DAYS)    = " + std::string("  .00000E+00"),
      "        TIME(YEARS)   = " + std::string("  .00000E+00"),
      "   CHEM.TIME(YEARS)   = " + std::string("  .00000E+00"),
      "  NO. MOVES COMPLETED = " + std::string("    0"),
      " ",
  };
  append(expected, kConcMap);
  EXPECT_EQ(io.report.text(), join_crlf(expected));
  EXPECT_EQ(st.IPRFLG, 0);
  testing::expect_no_nan(io.report);
}

// Step 3 of a transient run, 1 year in (TIME = 31557600 s), a step of 3600 s,
// transport time 43200 s (0.5 days, 43200 / 31557600 = 0.0013689254 years),
// 4 moves done. Balance:
//   CMBIN 40, CMBOUT -16, CMPIN -40 (prints 40), CMPOUT 16 (prints -16),
//   CMDEC -1, CMNET 48, CMDIS0 100, CMDIS 146, CMDELT 46, CMSTOR 46
//   RESID = (48 - 46) + (-1) = 1; DENOM = 40 + 40 = 80; ERR1 = 100 / 80 = 1.25
//   CMDIS0 + CMADS0 = 100 >= 48: ERR2 = -(100 / (100 - 48)) = -1.9230769
// Step 3 is no 50th step: no observation table.
State balance_model() {
  State st = make_model(0);
  st.S = 1.0e-4;
  st.N = 3;
  st.TIM(3) = 3600.0;
  st.TIME = 31557600.0;
  st.SUMTCH = 43200.0f;
  st.IMOV = 4;
  st.CMBIN = 40.0f;
  st.CMBOUT = -16.0f;
  st.CMPIN = -40.0f;
  st.CMPOUT = 16.0f;
  st.CMDEC = -1.0f;
  st.CMNET = 48.0f;
  st.CMDIS0 = 100.0f;
  st.CMDIS = 146.0f;
  st.CMDELT = 46.0f;
  st.CMSTOR = 46.0f;
  return st;
}

const std::vector<std::string> kStepHeader = {
    " NUMBER OF TIME STEPS = " + std::string("    3"),
    "        DELTA T       = " + std::string("  3600.0    "),
    "        TIME(SECONDS) = " + std::string("  .31558E+08"),
    "   CHEM.TIME(SECONDS) = " + std::string("  .43200E+05"),
    "   CHEM.TIME(DAYS)    = " + std::string("  .50000E+00"),
    "        TIME(YEARS)   = " + std::string("  .10000E+01"),
    "   CHEM.TIME(YEARS)   = " + std::string("  .13689E-02"),
    "  NO. MOVES COMPLETED = " + std::string("    4"),
    " ",
};

const std::vector<std::string> kBalance = {
    " ",
    " CHEMICAL MASS BALANCE",
    " ",
    "        MASS IN BOUNDARIES     = " + std::string("  .40000E+02"),
    "        MASS OUT BOUNDARIES    = " + std::string(" -.16000E+02"),
    "        MASS PUMPED IN         = " + std::string("  .40000E+02"),
    "        MASS PUMPED OUT        = " + std::string(" -.16000E+02"),
    "        MASS LOST BY DECAY     = " + std::string(" -.10000E+01"),
    "        MASS ADSORBED ON SOLIDS= " + std::string("  .00000E+00"),
    "        INITIAL MASS ADSORBED  = " + std::string("  .00000E+00"),
    "        INFLOW MINUS OUTFLOW   = " + std::string("  .48000E+02"),
    "        INITIAL MASS DISSOLVED = " + std::string("  .10000E+03"),
    "        PRESENT MASS DISSOLVED = " + std::string("  .14600E+03"),
    "        CHANGE MASS DISSOLVED  = " + std::string("  .46000E+02"),
    "        CHANGE TOTL.MASS STORED= " + std::string("  .46000E+02"),
    "      COMPARE RESIDUAL WITH NET FLUX AND MASS ACCUMULATION:",
    "        MASS BALANCE RESIDUAL  = " + std::string("  .10000E+01"),
    "        ERROR  (AS PERCENT)    = " + std::string("  .12500E+01"),
    "      COMPARE INITIAL MASS STORED WITH CHANGE IN MASS STORED:",
    "        ERROR  (AS PERCENT)    = " + std::string(" -.19231E+01"),
};

TEST(Concpr, StepPrintWithAndWithoutChangeMap) {
  for (int32_t npdelc : {0, 1}) {
    SCOPED_TRACE(npdelc);
    State st = balance_model();
    st.NPDELC = npdelc;
    Streams io = testing::memory_io();
    CONCPR(st, io);
    std::vector<std::string> expected = {"1CONCENTRATION", ""};
    append(expected, kStepHeader);
    append(expected, kConcMap);
    if (npdelc != 0) {
      expected.push_back("1CHANGE IN CONCENTRATION");
      expected.push_back("");
      append(expected, kStepHeader);
      append(expected, kChangeMap);
    }
    append(expected, kBalance);
    EXPECT_EQ(io.report.text(), join_crlf(expected));
    EXPECT_EQ(st.IPRFLG, 0);
  }
}

// The two percentages. The tail of the balance from the residual line on, for
// RESID = (CMNET - CMSTOR) + CMDEC = 1 in every case (CMSTOR = CMNET - 2,
// CMDEC = -1):
TEST(Concpr, BalancePercentages) {
  struct Case {
    const char* name;
    float cmbin, cmpin, cmnet, cmdis0, cmads0;
    std::vector<std::string> tail;
  };
  const std::string resid = "        MASS BALANCE RESIDUAL  =   .10000E+01";
  const std::string second = "      COMPARE INITIAL MASS STORED WITH CHANGE IN MASS STORED:";
  const std::string err = "        ERROR  (AS PERCENT)    = ";
  const Case cases[] = {
      // DENOM 80: ERR1 1.25; 10 + 0 < 48 and an inflow: no second comparison.
      {"net inflow beyond the initial store", 40, -40, 48, 10, 0, {resid, err + "  .12500E+01"}},
      // DENOM 0: ERR1 stays 0.0; the comparison is made although 10 < 48:
      // ERR2 = -(100 / (10 - 48)) = 2.6315789.
      {"no inflow", 0, 0, 48, 10, 0, {resid, err + "  .00000E+00", second, err + "  .26316E+01"}},
      // CMDIS0 = 0: never the second comparison.
      {"no initial mass", 0, 0, 48, 0, 0, {resid, err + "  .00000E+00"}},
      // CMDIS0 + CMADS0 = 40 + 8 = CMNET: the comparison is due but its
      // denominator (40 - 48) + 8 is 0; it prints 0.0.
      {"initial store used up exactly", 40, -40, 48, 40, 8, {resid, err + "  .12500E+01", second, err + "  .00000E+00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State st = balance_model();
    st.CMBIN = c.cmbin;
    st.CMPIN = c.cmpin;
    st.CMNET = c.cmnet;
    st.CMSTOR = c.cmnet - 2.0f;
    st.CMDEC = -1.0f;
    st.CMDIS0 = c.cmdis0;
    st.CMADS0 = c.cmads0;
    Streams io = testing::memory_io();
    CONCPR(st, io);
    const std::vector<std::string> lines = report_lines(io.report.text());
    ASSERT_GE(lines.size(), c.tail.size());
    const std::vector<std::string> got(lines.end() - static_cast<std::ptrdiff_t>(c.tail.size()), lines.end());
    EXPECT_EQ(got, c.tail);
    EXPECT_EQ(lines[lines.size() - c.tail.size() - 1],
              "      COMPARE RESIDUAL WITH NET FLUX AND MASS ACCUMULATION:");
    testing::expect_no_nan(io.report);
  }
}

// A wrecked balance: RESID = CMNET (CMSTOR = CMDEC = 0). The largest 4-byte
// value is 3.4028235E38, so RESID x 100 overflows from a residual of about
// 3.4E36 on, although the quotient itself would fit. The percentage is then
// not a finite number: its E12.5 field is twelve asterisks, and the printer
// counts it.
//   RESID = 3.0E36:  x 100 = 3.0E38 fits; / DENOM 80 = 3.75E36, printed.
//   RESID = 4.0E37:  x 100 = 4.0E39 overflows: ERR1 asterisks.
//   RESID = -4.0E37: the same below: -4.0E39, asterisks.
//   RESID = 4.0E37 with no inflow (DENOM 0, ERR1 stays 0.0) and CMDIS0 = 1.0E38:
//     ERR2 = -(4.0E39 / (1.0E38 - 4.0E37)) overflows the same way.
TEST(Concpr, OverflowedPercentagePrintsAsterisksAndIsCounted) {
  struct Case {
    const char* name;
    float cmbin, cmpin, cmnet, cmdis0;
    std::vector<std::string> tail;
    int32_t nonfinite;
  };
  const std::string second = "      COMPARE INITIAL MASS STORED WITH CHANGE IN MASS STORED:";
  const std::string err = "        ERROR  (AS PERCENT)    = ";
  const std::string resid = "        MASS BALANCE RESIDUAL  = ";
  const Case cases[] = {
      {"product within range", 40, -40, 3.0e36f, 0, {resid + "  .30000E+37", err + "  .37500E+37"}, 0},
      {"product overflows", 40, -40, 4.0e37f, 0, {resid + "  .40000E+38", err + "************"}, 1},
      {"negative product overflows", 40, -40, -4.0e37f, 0, {resid + " -.40000E+38", err + "************"}, 1},
      {"second comparison overflows", 0, 0, 4.0e37f, 1.0e38f,
       {resid + "  .40000E+38", err + "  .00000E+00", second, err + "************"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State st = balance_model();
    st.CMBIN = c.cmbin;
    st.CMPIN = c.cmpin;
    st.CMNET = c.cmnet;
    st.CMSTOR = 0.0f;
    st.CMDEC = 0.0f;
    st.CMDIS0 = c.cmdis0;
    st.CMADS0 = 0.0f;
    Streams io = testing::memory_io();
    CONCPR(st, io);
    const std::vector<std::string> lines = report_lines(io.report.text());
    ASSERT_GE(lines.size(), c.tail.size());
    const std::vector<std::string> got(lines.end() - static_cast<std::ptrdiff_t>(c.tail.size()), lines.end());
    EXPECT_EQ(got, c.tail);
    EXPECT_EQ(io.report.nonfinite_values(), c.nonfinite);
  }
}

// ---------------------------------------------------------------------------
// Observation-well table

// The title page: ('1',10A8//) is the title and two empty records.
const std::vector<std::string> kTitlePage = {"1" + kTitle, "", ""};

TEST(ConcprObservations, TitleOnlyPageWithoutObservationWells) {
  State st = balance_model();
  st.IPRFLG = 1;
  Streams io = testing::memory_io();
  CONCPR(st, io);
  EXPECT_EQ(io.report.text(), join_crlf(kTitlePage));
  EXPECT_EQ(st.IPRFLG, 0);
}

std::string well_header(const std::string& j, const std::string& x, const std::string& y) {
  return join_crlf({"0" + sp(20) + "OBS.WELL NO.    X    Y" + sp(17) + "N" + sp(6) +
                        "HEAD (FT)    CONC.(MG/L)    TIME (YEARS)",
                    "", sp(24) + j + sp(9) + x + sp(3) + y, "", ""});
}

// (' ',58X,I2,6X,F7.1,8X,F7.1,8X,F7.3) with the fields as printed.
std::string obs_row(const std::string& k, const std::string& head, const std::string& conc, const std::string& years) {
  return " " + sp(58) + k + sp(6) + head + sp(8) + conc + sp(8) + years + "\r\n";
}

// The end-of-period call of a transient period whose three steps ran out
// (N = NTIM + 1 = 4): three rows per well. Well 1 at node (3,2) is subgrid cell
// (2,1), starting at CONCI 3.3 and WT 100; well 2 at node (5,4) lies outside the
// subgrid (columns 2..4, rows 2..3): the note, starting concentration 0.0 and
// concentrations never written. Slot times 31557600, 63115200 and 15778800 s are
// 1, 2 and 0.5 years.
TEST(ConcprObservations, TransientTableWithAWellOutsideTheSubgrid) {
  State st = make_model(2);
  st.S = 1.0e-4;
  st.N = 4;
  st.NTIM = 3;
  st.IPRFLG = 1;
  st.IXOBS(1) = 3;
  st.IYOBS(1) = 2;
  st.IXOBS(2) = 5;
  st.IYOBS(2) = 4;
  st.WT(3, 2) = 100.0;
  st.WT(5, 4) = 90.0;
  const float tobs[] = {31557600.0f, 63115200.0f, 15778800.0f};
  const float h1[] = {99.0f, 98.5f, 98.0f}, c1[] = {4.0f, 5.0f, 6.0f}, h2[] = {90.0f, 89.5f, 89.0f};
  for (int32_t k = 1; k <= 3; ++k) {
    st.TOBS(k) = tobs[k - 1];
    st.HOBS(1, k) = h1[k - 1];
    st.COBS(1, k) = c1[k - 1];
    st.HOBS(2, k) = h2[k - 1];
  }
  st.TOBS(4) = 1.0e9f;  // a slot beyond the period's steps is not printed
  Streams io = testing::memory_io();
  CONCPR(st, io);

  const std::string expected =
      join_crlf(kTitlePage) +
      crlf({"0     TIME VERSUS HEAD AND CONCENTRATION AT SELECTED OBSERVATION POINTS", "",
            sp(15) + "PUMPING PERIOD NO. " + "   1", "", "", "", "", "0" + sp(16) + "TRANSIENT  SOLUTION", "", "",
            "", ""}) +
      well_header("  1", " 3", " 2") + obs_row(" 0", "  100.0", "    3.3", "   .000") +
      obs_row(" 1", "   99.0", "    4.0", "  1.000") + obs_row(" 2", "   98.5", "    5.0", "  2.000") +
      obs_row(" 3", "   98.0", "    6.0", "   .500") + well_header("  2", " 5", " 4") +
      crlf({"    ** NOTE **  THIS OBS. WELL IS LOCATED OUTSIDE", sp(16) + "OF THE TRANSPORT SUBGRID"}) +
      obs_row(" 0", "   90.0", "     .0", "   .000") + obs_row(" 1", "   90.0", "     .0", "  1.000") +
      obs_row(" 2", "   89.5", "     .0", "  2.000") + obs_row(" 3", "   89.0", "     .0", "   .500");
  EXPECT_EQ(io.report.text(), expected);
  EXPECT_EQ(st.IPRFLG, 0);
}

// Slots printed (NR) and the solution heading. One well inside the subgrid;
// the report is the title page (3 lines), the period heading (7), the solution
// heading (5, none for a negative S), the well heading (5), the time-zero row
// and NR rows, the last numbered NR.
TEST(ConcprObservations, SlotsPrintedAndSolutionHeading) {
  struct Case {
    const char* name;
    double s;
    int32_t n, ntim, nmov, imov;
    int32_t nr;
    std::string heading;
  };
  const std::string transient = "0" + sp(16) + "TRANSIENT  SOLUTION";
  const std::string steady = "0" + sp(15) + "STEADY-STATE SOLUTION";
  const Case cases[] = {
      {"transient, steps ran out after 3", 1e-4, 4, 3, 9, 9, 3, transient},
      {"transient, period ended in step 2", 1e-4, 2, 3, 9, 9, 2, transient},
      {"transient, end in step 120", 1e-4, 120, 120, 9, 9, 20, transient},
      {"transient, 120 steps ran out", 1e-4, 121, 120, 9, 9, 20, transient},
      {"transient, end in step 100", 1e-4, 100, 100, 9, 9, 50, transient},
      {"transient, 100 steps ran out", 1e-4, 101, 100, 9, 9, 50, transient},
      {"steady, 30 moves", 0.0, 1, 3, 30, 30, 30, steady},
      {"steady, 50 moves", 0.0, 1, 3, 50, 50, 50, steady},
      {"steady, move 100 of 120", 0.0, 1, 3, 120, 100, 50, steady},
      {"steady, move 120 of 120", 0.0, 1, 3, 120, 120, 20, steady},
      {"negative storage", -1.0, 1, 3, 30, 30, 30, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State st = make_model(1);
    st.S = c.s;
    st.N = c.n;
    st.NTIM = c.ntim;
    st.NMOV = c.nmov;
    st.IMOV = c.imov;
    st.IPRFLG = 1;
    st.IXOBS(1) = 2;
    st.IYOBS(1) = 2;
    Streams io = testing::memory_io();
    CONCPR(st, io);
    const std::vector<std::string> lines = report_lines(io.report.text());
    const std::size_t heading_lines = c.heading.empty() ? 0 : 5;
    ASSERT_EQ(lines.size(), 3 + 7 + heading_lines + 5 + 1 + static_cast<std::size_t>(c.nr));
    if (!c.heading.empty()) EXPECT_EQ(lines[10], c.heading);
    else EXPECT_EQ(lines[10].substr(0, 33), "0" + sp(20) + "OBS.WELL NO.");
    const std::string k = (c.nr < 10 ? " " : "") + std::to_string(c.nr);  // I2
    EXPECT_EQ(lines.back().substr(0, 61), " " + sp(58) + k);
    EXPECT_EQ(st.IPRFLG, 0);
  }
}

// After the balance the table follows when the buffer has just filled (move 50
// in steady flow, step 50 in transient flow) or in steady flow before the
// period's last step once the run is under way. Without observation wells the
// table is the title page.
TEST(ConcprObservations, TableAfterTheBalanceWhenDue) {
  struct Case {
    const char* name;
    double s;
    int32_t n, ntim, kper, imov;
    bool table;
  };
  const Case cases[] = {
      {"steady, before the last step", 0.0, 1, 2, 1, 7, true},
      {"steady, last step", 0.0, 2, 2, 1, 7, false},
      {"steady, move 50 of the last step", 0.0, 2, 2, 1, 50, true},
      {"transient, step 50", 1e-4, 50, 60, 1, 7, true},
      {"transient, step 3 at move 50", 1e-4, 3, 60, 1, 50, false},
      {"steady, before the first period", 0.0, 1, 2, 0, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State st = balance_model();
    st.S = c.s;
    st.N = c.n;
    st.NTIM = c.ntim;
    st.KPER = c.kper;
    st.IMOV = c.imov;
    st.TIM.reserve_entries(c.n);
    st.IPRFLG = -1;
    Streams io = testing::memory_io();
    CONCPR(st, io);
    const std::vector<std::string> lines = report_lines(io.report.text());
    ASSERT_GE(lines.size(), 4u);
    if (c.table) {
      EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
                (std::vector<std::string>{kBalance.back(), kTitlePage[0], "", ""}));
    } else {
      EXPECT_EQ(lines.back(), kBalance.back());
    }
    EXPECT_EQ(st.IPRFLG, 0);
  }
}

// The one writer of the record buffer, for the driver (count N, time TIME
// rounded to 4 bytes) and the particle mover (count IMOV, time SUMTCH). Well 1
// at node (3,2) is subgrid cell (2,1), CONC 0.4; well 2 at node (5,4) lies
// outside the subgrid and keeps its concentration records (preset to -1).
TEST(ConcprObservations, RecordingFillsTheSlotOfTheCountAndSaysWhenTheBufferIsFull) {
  struct Case {
    int32_t count;
    float time;
    int32_t slot;
    bool full;
  };
  const Case cases[] = {
      {1, 86400.0f, 1, false},    // the first step or move
      {49, 4.5e6f, 49, false},
      {50, 5.0e6f, 50, true},     // the 50th fills the buffer
      {51, 5.1e6f, 1, false},     // the 51st writes slot 1 again
      {100, 1.0e7f, 50, true},    // and the 100th fills it again
      {120, 1.2e7f, 20, false},
  };
  for (const Case& c : cases) {
    State st = make_model(2);
    st.IXOBS(1) = 3, st.IYOBS(1) = 2, st.IXOBS(2) = 5, st.IYOBS(2) = 4;
    st.HEAD(3, 2) = 12.345678901;  // 12.345679 in 4 bytes
    st.HEAD(5, 4) = -3.5;
    for (int32_t k = 1; k <= kObsSlots; ++k) st.COBS(2, k) = -1.0f;

    EXPECT_EQ(record_observations(st, c.count, c.time), c.full) << c.count;
    EXPECT_EQ(st.TOBS(c.slot), c.time) << c.count;
    EXPECT_EQ(st.HOBS(1, c.slot), 12.345679f) << c.count;
    EXPECT_EQ(st.COBS(1, c.slot), 0.4f) << c.count;
    EXPECT_EQ(st.HOBS(2, c.slot), -3.5f) << c.count;
    EXPECT_EQ(st.COBS(2, c.slot), -1.0f) << c.count;
    // No other slot is touched.
    for (int32_t k = 1; k <= kObsSlots; ++k) {
      if (k == c.slot) continue;
      EXPECT_EQ(st.TOBS(k), 0.0f) << c.count << " slot " << k;
      EXPECT_EQ(st.HOBS(1, k), 0.0f) << c.count << " slot " << k;
    }
  }
}

}  // namespace
}  // namespace plumex

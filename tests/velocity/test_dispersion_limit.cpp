// The dispersion criterion's line of the stability section when the
// dispersivity is so small that its time limit 0.5 / DMAX leaves the 4-byte
// range: the subgrid still disperses, so the limit is not "NO LIMIT" (that is
// for DMAX = 0 alone); a value no field can hold prints as asterisks, and the
// move count is the other criteria's.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/testing.h"
#include "velocity/veldsp.h"
#include "velocity/veldsp_fixture.h"

namespace plumex {
namespace {

// The report line that starts with `head`, or "" when there is none.
std::string line_starting(const std::string& report, const std::string& head) {
  for (const std::string& l : testing::report_lines(report))
    if (l.rfind(head, 0) == 0) return l;
  return "";
}

// The aquifer of the stability section's dispersion test (5 by 4, 1 ft head
// drop a column, RF = 2, DLTRAT = 0.5): there BETA = 1000 ft gives the largest
// (XX + YY) / RF = 750 x 2^-29 and TIMEDISP = .35791E+06 s. DMAX scales with
// BETA:
//   BETA = 1E-25: DMAX = 1.397E-34, 0.5 / DMAX = 3.5791E+33 s, a 4-byte value;
//                 it is far beyond the step of 2^23 s, so NTIMD = 0.
//   BETA = 1E-30: DMAX = 1.4E-39 (a subnormal 4-byte value, still above 0);
//                 0.5 / DMAX = 3.58E+38 overflows 4 bytes (largest 3.40E+38):
//                 asterisks, NTIMD = 0.
// (NO LIMIT, for DMAX = 0 alone, is the stability section's stagnant-water
// case.) Every case keeps the cell-distance move count NMOV = 3 and its TIMV.
struct TinyCase {
  float beta;
  std::string timedisp_line;
};

void PrintTo(const TinyCase& c, std::ostream* os) { *os << "BETA " << c.beta; }

class TinyDispersivity : public ::testing::TestWithParam<TinyCase> {};

TEST_P(TinyDispersivity, TimedispSaysNoLimitOnlyWithoutDispersion) {
  const TinyCase& c = GetParam();
  State st = testing::uniform_aquifer(5, 4, 1.0, 0.0);
  st.RF = 2.0f;
  st.BETA = c.beta;
  st.DLTRAT = 0.5f;
  Streams io = testing::memory_io();
  VELDSP(st, io);
  const std::string& r = io.report.text();
  EXPECT_EQ(line_starting(r, "   TIMEDISP ="), c.timedisp_line);
  EXPECT_EQ(line_starting(r, "0 TIMV =  2.80E+06"), "0 TIMV =  2.80E+06     NTIMD =     0     NMOV =     3");
  EXPECT_EQ(line_starting(r, "0          THE LIMITING"), "0          THE LIMITING STABILITY CRITERION IS CELDIS");
  EXPECT_EQ(st.NMOV, 3);
  EXPECT_EQ(st.TIMV, 2796202.75f);  // 2^23 / 3
}

INSTANTIATE_TEST_SUITE_P(Dispersivity, TinyDispersivity,
                         ::testing::Values(TinyCase{1.0e-25f, "   TIMEDISP =   .35791E+34"},
                                           TinyCase{1.0e-30f, "   TIMEDISP = ************"}));

}  // namespace
}  // namespace plumex

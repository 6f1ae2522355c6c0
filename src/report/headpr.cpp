#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "io/codec.h"
#include "model/units.h"
#include "report/balances.h"
#include "report/budget_terms.h"
#include "report/reports.h"

namespace plumex {

namespace {

// The integer part of v, truncated toward zero. A value beyond 32 bits (only a
// head or drawdown far outside any aquifer) is held at the nearest 32-bit
// limit, which no I4 or I5 field can show: it prints as asterisks, as a
// too-wide number does, and the conversion stays defined.
int32_t integer_part(double v) {
  if (!(v > -2147483649.0)) return std::numeric_limits<int32_t>::min();  // NaN lands here too
  if (!(v < 2147483648.0)) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// A time in days or years as the 4-byte real the header prints; a time beyond
// the 4-byte range is held at its largest value rather than becoming infinite.
float short_real_time(double t) {
  const double limit = static_cast<double>(FLT_MAX);
  return static_cast<float>(std::clamp(t, -limit, limit));
}

void print_header_block(const State& st, Streams& io) {
  put(io.report, "('1','HEAD DISTRIBUTION - ROW')");
  put(io.report, "(1X,'NUMBER OF TIME STEPS = ',1I5)", st.N);
  put(io.report, "(8X,'TIME(SECONDS) = ',1G12.5)", st.TIME);
  put(io.report, "(8X,'TIME(DAYS)    = ',1E12.5)", short_real_time(st.TIME / kSecondsPerDay));
  put(io.report, "(8X,'TIME(YEARS)   = ',1E12.5)", short_real_time(st.TIME / kSecondsPerYear));
  put(io.report, "(' ')");
}

// The drawdown map: HINIT - HEAD rounded, 0 outside the aquifer.
void print_drawdown(const State& st, Streams& io) {
  std::vector<int32_t> printed(static_cast<std::size_t>(std::max(st.NX, 0)), 0);
  for (int32_t iy = 1; iy <= st.NY; ++iy) {
    for (int32_t ix = 1; ix <= st.NX; ++ix) {
      int32_t& value = printed[static_cast<std::size_t>(ix - 1)];
      value = 0;
      if (st.THCK(ix, iy) == 0.0f) continue;
      value = integer_part(st.HINIT(ix, iy) - st.HEAD(ix, iy) + 0.5);
    }
    put(io.report, "('   ',25I5)", std::span<const int32_t>(printed));
  }
}

}  // namespace

void HEADPR(State& st, Streams& io) {
  print_header_block(st, io);
  for (int32_t iy = 1; iy <= st.NY; ++iy) put(io.report, "('0',10F12.7)", st.HEAD.row(iy, st.NX));
  if (st.N == 0) return;

  print_header_block(st, io);
  std::vector<int32_t> rounded(static_cast<std::size_t>(std::max(st.NX, 0)), 0);
  for (int32_t iy = 1; iy <= st.NY; ++iy) {
    for (int32_t ix = 1; ix <= st.NX; ++ix)
      rounded[static_cast<std::size_t>(ix - 1)] = integer_part(st.HEAD(ix, iy) + 0.5);
    put(io.report, "('0',30I4)", std::span<const int32_t>(rounded));
  }

  put(io.report, "('1','DRAWDOWN')");
  print_drawdown(st, io);
  print_budget(io.report, hydraulic_balance(st));
}

}  // namespace plumex

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "deck/codec.h"
#include "model/units.h"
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

void print_header_block(const State& st, Io& io) {
  put(io.report, "('1','HEAD DISTRIBUTION - ROW')");
  put(io.report, "(1X,'NUMBER OF TIME STEPS = ',1I5)", st.N);
  put(io.report, "(8X,'TIME(SECONDS) = ',1G12.5)", st.TIME);
  put(io.report, "(8X,'TIME(DAYS)    = ',1E12.5)", short_real_time(st.TIME / kSecondsPerDay));
  put(io.report, "(8X,'TIME(YEARS)   = ',1E12.5)", short_real_time(st.TIME / kSecondsPerYear));
  put(io.report, "(' ')");
}

// Rates at the present heads and the water released from storage since the
// start, summed over the active nodes while the drawdown map is printed.
struct HydraulicRates {
  double QRCH = 0.0;    // recharge and injection (cfs), zero or negative
  double QPMP = 0.0;    // pumpage and evapotranspiration (cfs), zero or positive
  double QLKIN = 0.0;   // leakage into the aquifer (cfs)
  double QLKOUT = 0.0;  // leakage out of the aquifer (cfs), zero or negative
  double QNET = 0.0;    // net leakage (cfs)
  double VSTOR = 0.0;   // water released from storage (ft3)
};

HydraulicRates print_drawdown_and_sum_rates(const State& st, Io& io) {
  HydraulicRates q;
  std::vector<int32_t> printed(static_cast<std::size_t>(std::max(st.NX, 0)), 0);
  for (int32_t iy = 1; iy <= st.NY; ++iy) {
    for (int32_t ix = 1; ix <= st.NX; ++ix) {
      int32_t& value = printed[static_cast<std::size_t>(ix - 1)];
      value = 0;
      if (st.THCK(ix, iy) == 0.0f) continue;  // outside the aquifer: prints 0, adds nothing
      const double rec = st.REC(ix, iy);
      if (rec > 0.0)
        q.QPMP = q.QPMP + rec;
      else
        q.QRCH = q.QRCH + rec;
      const double rech = st.RECH(ix, iy);
      if (rech > 0.0)
        q.QPMP = rech * st.ACELL + q.QPMP;
      else
        q.QRCH = rech * st.ACELL + q.QRCH;
      if (st.LEAK(ix, iy) != 0.0) {
        const double ql = (st.WT(ix, iy) - st.HEAD(ix, iy)) * st.LEAK(ix, iy) * st.ACELL;
        if (ql > 0.0)
          q.QLKIN = ql + q.QLKIN;
        else
          q.QLKOUT = ql + q.QLKOUT;
        q.QNET = ql + q.QNET;
      }
      const double dd = st.HINIT(ix, iy) - st.HEAD(ix, iy);
      value = integer_part(dd + 0.5);
      q.VSTOR = st.ACELL * st.S * dd + q.VSTOR;
    }
    put(io.report, "('   ',25I5)", std::span<const int32_t>(printed));
  }
  return q;
}

// Residual as a percentage of the mean of inflow and outflow; 0 when that mean
// is zero. A quotient beyond the 8-byte range (a mean next to zero) is held at
// the largest value.
double percent_error(double residual, double half_sum) {
  if (half_sum == 0.0) return 0.0;
  const double e = residual * 100.0 / half_sum;
  if (std::isfinite(e)) return e;
  return std::signbit(residual) != std::signbit(half_sum) ? -DBL_MAX : DBL_MAX;
}

}  // namespace

void HEADPR(State& st, Io& io) {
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
  const HydraulicRates q = print_drawdown_and_sum_rates(st, io);

  const double TPUM = q.QRCH + q.QPMP;
  const double net_pumpage = st.CUMRCH + st.CUMPMP;
  const double net_leakage = st.CUMLKO + st.CUMLKI;
  const double inflow = (q.VSTOR - st.CUMRCH) + st.CUMLKI;
  const double outflow = st.CUMPMP - st.CUMLKO;
  const double residual = inflow - outflow;
  const double error = percent_error(residual, (inflow + outflow) * 0.5);

  put(io.report, "('0',2X,'CUMULATIVE MASS BALANCE -- (IN FT**3) '//)");
  put(io.report, "(4X,'RECHARGE AND INJECTION     = ',E12.5)", st.CUMRCH);
  put(io.report, "(4X,'PUMPAGE AND E-T WITHDRAWAL = ',E12.5)", st.CUMPMP);
  put(io.report, "(4X,'CUMULATIVE  NET  PUMPAGE   = ',1E12.5)", net_pumpage);
  put(io.report, "(4X,'WATER RELEASE FROM STORAGE = ',1E12.5)", q.VSTOR);
  put(io.report, "(4X,'LEAKAGE INTO AQUIFER       = ',E12.5)", st.CUMLKI);
  put(io.report, "(4X,'LEAKAGE OUT OF AQUIFER     = ',E12.5)", st.CUMLKO);
  put(io.report, "(4X,'CUMULATIVE  NET  LEAKAGE   = ',1E12.5)", net_leakage);
  put(io.report, "('0',7X,'MASS BALANCE RESIDUAL  = ',G12.5)", residual);
  put(io.report, "(' ',7X,'ERROR  (AS PERCENT)    = ',G12.5/)", error);

  put(io.report, "('0',2X,'RATE MASS BALANCE -- (IN C.F.S.) '//)");
  put(io.report, "(4X,'LEAKAGE INTO AQUIFER       = ',E12.5)", q.QLKIN);
  put(io.report, "(4X,'LEAKAGE OUT OF AQUIFER     = ',E12.5)", q.QLKOUT);
  put(io.report, "(4X,'NET LEAKAGE    (QNET)      = ',E12.5)", q.QNET);
  put(io.report, "(4X,'RECHARGE AND INJECTION     = ',E12.5)", q.QRCH);
  put(io.report, "(4X,'PUMPAGE AND E-T WITHDRAWAL = ',E12.5)", q.QPMP);
  put(io.report, "(4X,'NET WITHDRAWAL   (TPUM)    = ',E12.5)", TPUM);
}

}  // namespace plumex

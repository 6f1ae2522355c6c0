#include "report/balances.h"

#include <cfloat>
#include <algorithm>
#include <cmath>

namespace plumex {

namespace {

// Residual as a percentage of the mean of inflow and outflow; 0 when that mean
// is zero. A quotient beyond the 8-byte range (a mean next to zero) is held at
// the largest value.
double percent_error(double residual, double half_sum) {
  if (half_sum == 0.0) return 0.0;
  const double e = residual * 100.0 / half_sum;
  if (std::isfinite(e)) return e;
  return std::signbit(residual) != std::signbit(half_sum) ? -DBL_MAX : DBL_MAX;
}

// RESID x 100 / denominator in 4-byte arithmetic; 0.0 when the denominator is
// zero. A residual so large that RESID x 100 overflows 4 bytes (a wrecked
// balance) gives a percentage that is not a finite number: it is handed on as
// it is, so that its field prints as asterisks and never as a small error.
float percent_of(float resid, float denom) {
  if (denom == 0.0f) return 0.0f;
  return resid * 100.0f / denom;
}

}  // namespace

HydraulicBalance hydraulic_balance(const State& st) {
  HydraulicBalance b;
  for (int32_t iy = 1; iy <= st.NY; ++iy) {
    for (int32_t ix = 1; ix <= st.NX; ++ix) {
      if (st.THCK(ix, iy) == 0.0f) continue;  // outside the aquifer: adds nothing
      const double rec = st.REC(ix, iy);
      if (rec > 0.0)
        b.QPMP = b.QPMP + rec;
      else
        b.QRCH = b.QRCH + rec;
      const double rech = st.RECH(ix, iy);
      if (rech > 0.0)
        b.QPMP = rech * st.ACELL + b.QPMP;
      else
        b.QRCH = rech * st.ACELL + b.QRCH;
      if (st.LEAK(ix, iy) != 0.0) {
        const double ql = (st.WT(ix, iy) - st.HEAD(ix, iy)) * st.LEAK(ix, iy) * st.ACELL;
        if (ql > 0.0)
          b.QLKIN = ql + b.QLKIN;
        else
          b.QLKOUT = ql + b.QLKOUT;
        b.QNET = ql + b.QNET;
      }
      const double dd = st.HINIT(ix, iy) - st.HEAD(ix, iy);
      b.VSTOR = st.ACELL * st.S * dd + b.VSTOR;
    }
  }
  b.TPUM = b.QRCH + b.QPMP;
  b.CUMRCH = st.CUMRCH;
  b.CUMPMP = st.CUMPMP;
  b.CUMLKI = st.CUMLKI;
  b.CUMLKO = st.CUMLKO;
  b.net_pumpage = st.CUMRCH + st.CUMPMP;
  b.net_leakage = st.CUMLKO + st.CUMLKI;
  const double inflow = (b.VSTOR - st.CUMRCH) + st.CUMLKI;
  const double outflow = st.CUMPMP - st.CUMLKO;
  b.residual = inflow - outflow;
  b.error = percent_error(b.residual, (inflow + outflow) * 0.5);
  return b;
}

ChemicalBalance chemical_balance(const State& st) {
  ChemicalBalance b;
  b.CMBIN = st.CMBIN;
  b.CMBOUT = st.CMBOUT;
  b.CMPIN = st.CMPIN;
  b.CMPOUT = st.CMPOUT;
  b.CMDEC = st.CMDEC;
  b.CMADS = st.CMADS;
  b.CMADS0 = st.CMADS0;
  b.CMNET = st.CMNET;
  b.CMDIS0 = st.CMDIS0;
  b.CMDIS = st.CMDIS;
  b.CMDELT = st.CMDELT;
  b.CMSTOR = st.CMSTOR;
  b.RESID = (st.CMNET - st.CMSTOR) + st.CMDEC;
  const float denom = st.CMBIN - st.CMPIN;
  b.ERR1 = percent_of(b.RESID, denom);
  b.compare_initial = st.CMDIS0 != 0.0f && (denom == 0.0f || st.CMDIS0 + st.CMADS0 >= st.CMNET);
  // With CMDIS0 + CMADS0 equal to CMNET the initial store is used up exactly and
  // the comparison has no denominator; it is still printed, at 0.0 as ERR1 is.
  b.ERR2 = b.compare_initial ? -percent_of(b.RESID, (st.CMDIS0 - st.CMNET) + st.CMADS0) : 0.0f;
  return b;
}

std::optional<double> balance_error_percent(const ChemicalBalance& b) {
  const double entered = std::fabs(static_cast<double>(b.CMBIN) - static_cast<double>(b.CMPIN));
  const double initial = static_cast<double>(b.CMDIS0) + static_cast<double>(b.CMADS0);
  const double mass = std::max(entered, initial);
  if (!(mass > 0.0)) return std::nullopt;
  const double resid = b.RESID;
  const double e = resid * 100.0 / mass;
  if (std::isfinite(e)) return e;
  return std::signbit(resid) ? -DBL_MAX : DBL_MAX;
}

void WorstBalanceError::note(const State& st) {
  const std::optional<double> e = balance_error_percent(chemical_balance(st));
  if (!e) return;
  if (formed && !(std::fabs(*e) > std::fabs(percent))) return;
  formed = true;
  percent = *e;
  step = st.N;
  period = st.KPER;
  time = st.TIME;
}

}  // namespace plumex

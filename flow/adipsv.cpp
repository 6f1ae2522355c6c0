#include "flow/adipsv.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "deck/codec.h"
#include "model/errors.h"
#include "model/stop.h"
#include "report/reports.h"

namespace plumex {

namespace {

// Elimination storage of one line (a row or a column) of the sweep: pivot W,
// ratio B and modified right-hand side G, entries 1..n with entry 0 held at
// zero so the first node of a line sees no predecessor.
struct LineElimination {
  std::vector<double> W, B, G;
  explicit LineElimination(int32_t n)
      : W(static_cast<std::size_t>(n) + 1, 0.0), B(W.size(), 0.0), G(W.size(), 0.0) {}
  void clear() {
    std::fill(W.begin(), W.end(), 0.0);
    std::fill(B.begin(), B.end(), 0.0);
    std::fill(G.begin(), G.end(), 0.0);
  }
};

bool is_active(const State& st, int32_t ix, int32_t iy) { return st.THCK(ix, iy) != 0.0f; }

std::string node_words(int32_t ix, int32_t iy) {
  return "IX = " + std::to_string(ix) + ", IY = " + std::to_string(iy);
}

std::string node_field(int32_t ix, int32_t iy) {
  return "node (" + std::to_string(ix) + "," + std::to_string(iy) + ")";
}

// A pivot of zero cannot be eliminated. When the node has nothing at all to
// tie its head to (no transmissivity, no storage, no leakance) the deck is at
// fault in a way worth naming; any other zero pivot comes from coefficients
// that cancel exactly (negative values in the maps), a failure of the
// elimination itself.
[[noreturn]] void throw_zero_pivot(const State& st, int32_t ix, int32_t iy, bool nothing_holds_head,
                                   const char* sweep) {
  const std::string problem = "the head equation of active node " + node_words(ix, iy) + " cannot be solved: ";
  if (nothing_holds_head)
    throw InputError(problem + "it has no transmissivity to any neighbour, no storage and no leakance", 0, 0, 0,
                     "", node_field(ix, iy), "");
  throw ModelError(problem + "its pivot in the " + sweep + " sweep of the head iteration is zero", st.N);
}

// A head that has left the range of an 8-byte real would turn into NaN on the
// next sweep and then pass the convergence test, so the run stops here.
void require_finite_head(const State& st, double h, int32_t ix, int32_t iy) {
  if (std::isfinite(h)) return;
  throw ModelError("the head iteration diverges at active node " + node_words(ix, iy) +
                       ": its head has left the range of an 8-byte real",
                   st.N);
}

// SDT = S / TIM(N). Without storage the term vanishes whatever the step
// length; with storage a step of zero length makes it infinite.
double storage_over_step(const State& st) {
  const double tim = current_step_length(st);
  if (st.S == 0.0) return tim != 0.0 ? st.S / tim : 0.0;
  const double sdt = st.S / tim;
  if (!std::isfinite(sdt)) {
    // A step of zero length comes straight from the deck's time parameters.
    if (tim == 0.0)
      throw InputError("flow time step N = " + std::to_string(st.N) +
                           " has zero length (from TINIT, TIMX and PINT), which transient flow (S not 0) cannot take",
                       0, 0, 0, "", "TIM(" + std::to_string(st.N) + ")", "0");
    throw ModelError("the storage term S / TIM(N) cannot be formed: the step is too short for it", st.N);
  }
  return sdt;
}

// Number of iteration parameters the cycle runs through: NITP, kept within
// the table the deck reader computed (a later period may not raise it, and a
// NITP below 1 leaves only the first parameter).
int32_t parameters_in_cycle(const State& st) {
  const int32_t table = std::min(std::max(1, st.NITP_TABLE), std::max(1, st.ITPAR.size()));
  return std::clamp(st.NITP, 1, table);
}

// Row sweep: each row solved implicitly along the row, the column neighbours
// taken explicitly from the last column sweep (HCOL).
void row_sweep(State& st, double P, double SDT, LineElimination& e) {
  const int32_t nx = st.NX;
  for (int32_t iy = 1; iy <= st.NY; ++iy) {
    e.clear();
    for (int32_t ix = 1; ix <= nx; ++ix) {
      if (!is_active(st, ix, iy)) continue;  // W, B, G stay 0: a new system starts after it
      const double TW = st.TMRX(ix - 1, iy, 1) * st.RXDEL;
      const double TE = st.TMRX(ix, iy, 1) * st.RXDEL;
      const double TN = st.TMRX(ix, iy - 1, 2) * st.RYDEL;
      const double TS = st.TMRX(ix, iy, 2) * st.RYDEL;
      const double TK = st.LEAK(ix, iy);
      const double PS = P * (TW + TE + TN + TS);
      const double BB = -TW - SDT - TE - TK - PS;
      const double D = TN + TS - PS;
      const double R = st.REC(ix, iy) * st.RXYDEL + st.HCOL(ix, iy) * D - st.HCOL(ix, iy - 1) * TN -
                       st.HCOL(ix, iy + 1) * TS - st.HEAD(ix, iy) * SDT + st.RECH(ix, iy) - st.WT(ix, iy) * TK;
      e.W[ix] = BB - e.B[ix - 1] * TW;
      if (e.W[ix] == 0.0)
        throw_zero_pivot(st, ix, iy, TW == 0.0 && TE == 0.0 && TN == 0.0 && TS == 0.0 && SDT == 0.0 && TK == 0.0, "row");
      e.B[ix] = TE / e.W[ix];
      e.G[ix] = (R - e.G[ix - 1] * TW) / e.W[ix];
    }
    // Column NX is never written: it is a boundary column.
    for (int32_t ix = nx - 1; ix >= 1; --ix) {
      st.HROW(ix, iy) = e.G[ix] - e.B[ix] * st.HROW(ix + 1, iy);
      if (is_active(st, ix, iy)) require_finite_head(st, st.HROW(ix, iy), ix, iy);
    }
  }
}

// Column sweep: each column solved implicitly along the column, the row
// neighbours taken explicitly from the row sweep (HROW). Returns true when
// some active node changed by more than TOL between the two sweeps.
bool column_sweep(State& st, double P, double SDT, LineElimination& e) {
  const int32_t ny = st.NY;
  bool changed = false;
  for (int32_t ix = 1; ix <= st.NX; ++ix) {
    e.clear();
    for (int32_t iy = 1; iy <= ny; ++iy) {
      if (!is_active(st, ix, iy)) continue;
      const double TW = st.TMRX(ix, iy - 1, 2) * st.RYDEL;  // lower neighbour, implicit
      const double TE = st.TMRX(ix, iy, 2) * st.RYDEL;      // upper neighbour, implicit
      const double TN = st.TMRX(ix - 1, iy, 1) * st.RXDEL;  // west neighbour, explicit
      const double TS = st.TMRX(ix, iy, 1) * st.RXDEL;      // east neighbour, explicit
      const double TK = st.LEAK(ix, iy);
      const double PS = P * (TW + TE + TN + TS);
      const double BB = -TW - SDT - TE - TK - PS;
      const double D = TN + TS - PS;
      const double R = st.REC(ix, iy) * st.RXYDEL + st.HROW(ix, iy) * D - st.HROW(ix - 1, iy) * TN -
                       st.HROW(ix + 1, iy) * TS - st.HEAD(ix, iy) * SDT + st.RECH(ix, iy) - st.WT(ix, iy) * TK;
      e.W[iy] = BB - e.B[iy - 1] * TW;
      if (e.W[iy] == 0.0)
        throw_zero_pivot(st, ix, iy, TW == 0.0 && TE == 0.0 && TN == 0.0 && TS == 0.0 && SDT == 0.0 && TK == 0.0,
                         "column");
      e.B[iy] = TE / e.W[iy];
      e.G[iy] = (R - e.G[iy - 1] * TW) / e.W[iy];
    }
    // Row NY is never written: it is a boundary row.
    for (int32_t iy = ny - 1; iy >= 1; --iy) {
      st.HCOL(ix, iy) = e.G[iy] - e.B[iy] * st.HCOL(ix, iy + 1);
      if (!is_active(st, ix, iy)) continue;
      require_finite_head(st, st.HCOL(ix, iy), ix, iy);
      if (std::fabs(st.HCOL(ix, iy) - st.HROW(ix, iy)) > st.TOL) changed = true;
    }
  }
  return changed;
}

// Iteration limit reached: the last column sweep becomes the head of every
// node, the heads and the budget so far are printed, and the run ends.
[[noreturn]] void stop_without_convergence(State& st, Io& io) {
  put(io.report,
      "('0',5X,'***   EXECUTION TERMINATED -- MAX. NO. ITERATIONS EXCEEDED   ***'/26X,'FINAL OUTPUT FOLLOWS:')");
  for (int32_t iy = 1; iy <= st.NY; ++iy)
    for (int32_t ix = 1; ix <= st.NX; ++ix) st.HEAD(ix, iy) = st.HCOL(ix, iy);
  HEADPR(st, io);
  throw StopRun{};
}

// Converged: the new heads are accepted at the active nodes and the step's
// volumes of wells, diffuse recharge and discharge, and leakage through the
// confining bed are added to the cumulative budget.
void accept_heads_and_add_budget(State& st) {
  const double tim = current_step_length(st);
  double withdraw = 0.0, supply = 0.0;
  for (int32_t iy = 1; iy <= st.NY; ++iy) {
    for (int32_t ix = 1; ix <= st.NX; ++ix) {
      if (!is_active(st, ix, iy)) continue;
      st.HEAD(ix, iy) = st.HCOL(ix, iy);
      const double rec = st.REC(ix, iy);
      if (rec > 0.0)
        withdraw = withdraw + rec;
      else
        supply = supply + rec;
      const double rech = st.RECH(ix, iy);
      if (rech > 0.0)
        withdraw = withdraw + rech * st.ACELL;
      else
        supply = supply + rech * st.ACELL;
      if (st.LEAK(ix, iy) != 0.0) {
        const double ql = (st.WT(ix, iy) - st.HEAD(ix, iy)) * st.LEAK(ix, iy) * st.ACELL;
        if (ql > 0.0)
          st.CUMLKI = tim * ql + st.CUMLKI;
        else
          st.CUMLKO = tim * ql + st.CUMLKO;
      }
    }
  }
  st.CUMRCH = tim * supply + st.CUMRCH;
  st.CUMPMP = tim * withdraw + st.CUMPMP;
}

}  // namespace

void ADIPSV(State& st, Io& io) {
  const int32_t cycle = parameters_in_cycle(st);
  const double SDT = storage_over_step(st);
  LineElimination e(std::max({st.NX, st.NY, 0}));

  int32_t iter = 0;
  int32_t ipar = 0;
  for (;;) {
    if (iter % cycle == 0) ipar = 0;
    ++ipar;
    const double P = st.ITPAR(ipar);
    row_sweep(st, P, SDT, e);
    const bool changed = column_sweep(st, P, SDT, e);
    ++iter;
    if (!changed) break;
    if (iter >= st.ITMAX) stop_without_convergence(st, io);
  }

  accept_heads_and_add_budget(st);
  st.ITER = iter;
  put(io.report, "('0'//3X,'N = ',1I4)", st.N);
  put(io.report, "(' ',2X,'NUMBER OF ITERATIONS = ',1I4)", iter);
}

}  // namespace plumex

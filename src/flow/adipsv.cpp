#include "flow/adipsv.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "io/codec.h"
#include "io/errors.h"
#include "parallel/workers.h"
#include "report/reports.h"
#include "model/text.h"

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

// A pivot of zero cannot be eliminated. When the node has nothing at all to
// tie its head to (no transmissivity, no storage, no leakance) the deck is at
// fault in a way worth naming; any other zero pivot comes from coefficients
// that cancel exactly (negative values in the maps), a failure of the
// elimination itself.
[[noreturn]] void throw_zero_pivot(const State& st, int32_t ix, int32_t iy, bool nothing_holds_head,
                                   const char* sweep) {
  const std::string problem = "the head equation of active node " + node_text(ix, iy) + " cannot be solved: ";
  if (nothing_holds_head)
    throw InputError(problem + "it has no transmissivity to any neighbour, no storage and no leakance",
                     InputPlace().in_field(node_field_text(ix, iy)));
  throw ModelError(problem + "its pivot in the " + sweep + " sweep of the head iteration is zero", st.N);
}

// A head that has left the range of an 8-byte real would turn into NaN on the
// next sweep and then pass the convergence test, so the run stops here.
void require_finite_head(const State& st, double h, int32_t ix, int32_t iy) {
  if (std::isfinite(h)) return;
  throw ModelError("the head iteration diverges at active node " + node_text(ix, iy) +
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
                       InputPlace().in_field("TIM(" + std::to_string(st.N) + ")").with_found("0"));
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

// The sweeps as the method states them, one line at a time. They are run only
// after the fast sweeps below have met a zero pivot or a head out of range, so
// that the error names the node the method meets first.

// Row sweep: each row solved implicitly along the row, the column neighbours
// taken explicitly from the last column sweep (HCOL).
void checked_row_sweep(State& st, double P, double SDT, LineElimination& e) {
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
bool checked_column_sweep(State& st, double P, double SDT, LineElimination& e) {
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


// ---- the sweeps of every iteration ---------------------------------------------
//
// The same arithmetic as the checked sweeps, node for node and in the same
// order within every line, arranged for the processor and its caches: the
// row sweep eliminates kRowsTogether rows side by side, so that their chains
// of divisions overlap; the column sweep walks the columns of a strip row by
// row, so that every grid is read along its rows. A zero pivot or a head out
// of range is only noted; the checked sweep then repeats the sweep and names
// the node.

constexpr int32_t kRowsTogether = 4;
constexpr int32_t kPrefetchAhead = 64;  // nodes

// Addresses of the grids of one shape, read with one index.
struct SweepGrids {
  std::size_t stride = 0;
  const double* TX = nullptr;  // TMRX plane 1
  const double* TY = nullptr;  // TMRX plane 2
  const float* THCK = nullptr;
  const double *LEAK = nullptr, *REC = nullptr, *RECH = nullptr, *HEAD = nullptr, *WT = nullptr;
  double* HROW = nullptr;
  double* HCOL = nullptr;
  double RXDEL = 0.0, RYDEL = 0.0, RXYDEL = 0.0, TOL = 0.0;
  int32_t nx = 0, ny = 0;
  std::size_t at(int32_t ix, int32_t iy) const { return static_cast<std::size_t>(iy) * stride + static_cast<std::size_t>(ix); }
};

SweepGrids sweep_grids(State& st) {
  SweepGrids g;
  g.stride = st.THCK.row_stride();
  g.TX = st.TMRX.halo_origin();
  g.TY = st.TMRX.halo_origin() + g.stride * (static_cast<std::size_t>(st.TMRX.ny()) + 2);
  g.THCK = st.THCK.halo_origin();
  g.LEAK = st.LEAK.halo_origin();
  g.REC = st.REC.halo_origin();
  g.RECH = st.RECH.halo_origin();
  g.HEAD = st.HEAD.halo_origin();
  g.WT = st.WT.halo_origin();
  g.HROW = st.HROW.halo_origin();
  g.HCOL = st.HCOL.halo_origin();
  g.RXDEL = st.RXDEL;
  g.RYDEL = st.RYDEL;
  g.RXYDEL = st.RXYDEL;
  g.TOL = st.TOL;
  g.nx = st.NX;
  g.ny = st.NY;
  return g;
}

// The fast sweeps need every grid of the solver in the shape of THCK, with
// TMRX's two planes; a state built otherwise takes the checked sweeps only.
bool fast_sweeps_apply(const State& st) {
  const int32_t nx = st.NX, ny = st.NY;
  auto shaped = [&](const auto& g) { return g.nx() == nx && g.ny() == ny && !g.empty(); };
  return nx >= 1 && ny >= 1 && shaped(st.THCK) && shaped(st.TMRX) && st.TMRX.planes() >= 2 && shaped(st.LEAK) &&
         shaped(st.REC) && shaped(st.RECH) && shaped(st.HEAD) && shaped(st.WT) && shaped(st.HROW) && shaped(st.HCOL);
}

// Elimination storage of the fast sweeps, kept for the whole call: ratio B
// and modified right-hand side G of kRowsTogether rows (entry 0 held at zero),
// and of every node of the columns.
struct SweepWork {
  std::vector<double> rowB, rowG;  // per task: kRowsTogether x (NX + 1)
  std::vector<double> colB, colG;  // per task: (NY + 1) x the strip's columns, row by row
  std::vector<uint8_t> row_bad, col_bad, col_changed;  // per task
};

// Rows iy0..iy0+k-1 of the row sweep. Returns true when a pivot was zero or a
// head left the range of an 8-byte real.
bool row_sweep_rows(const SweepGrids& g, double P, double SDT, int32_t iy0, int32_t k, double* B, double* G) {
  const int32_t nx = g.nx;
  const std::size_t line = static_cast<std::size_t>(nx) + 1;
  bool bad = false;
  for (int32_t r = 0; r < k; ++r) B[r * line] = G[r * line] = 0.0;
  for (int32_t ix = 1; ix <= nx; ++ix) {
    // On a large grid the rows come from memory: ask for them a little ahead,
    // one cache line of every grid at a time.
    if ((ix & 7) == 0 && ix + kPrefetchAhead <= nx)
      for (int32_t r = 0; r < k; ++r) {
        const std::size_t a = g.at(ix + kPrefetchAhead, iy0 + r);
        __builtin_prefetch(g.TX + a);
        __builtin_prefetch(g.TY + a);
        __builtin_prefetch(g.THCK + a);
        __builtin_prefetch(g.LEAK + a);
        __builtin_prefetch(g.REC + a);
        __builtin_prefetch(g.RECH + a);
        __builtin_prefetch(g.HEAD + a);
        __builtin_prefetch(g.WT + a);
        __builtin_prefetch(g.HCOL + a + g.stride);
      }
    for (int32_t r = 0; r < k; ++r) {
      const int32_t iy = iy0 + r;
      const std::size_t n = g.at(ix, iy);
      double* b = B + r * line;
      double* gg = G + r * line;
      if (g.THCK[n] == 0.0f) {  // W, B, G stay 0: a new system starts after it
        b[ix] = 0.0;
        gg[ix] = 0.0;
        continue;
      }
      const double TW = g.TX[n - 1] * g.RXDEL;
      const double TE = g.TX[n] * g.RXDEL;
      const double TN = g.TY[n - g.stride] * g.RYDEL;
      const double TS = g.TY[n] * g.RYDEL;
      const double TK = g.LEAK[n];
      const double PS = P * (TW + TE + TN + TS);
      const double BB = -TW - SDT - TE - TK - PS;
      const double D = TN + TS - PS;
      const double R = g.REC[n] * g.RXYDEL + g.HCOL[n] * D - g.HCOL[n - g.stride] * TN - g.HCOL[n + g.stride] * TS -
                       g.HEAD[n] * SDT + g.RECH[n] - g.WT[n] * TK;
      const double W = BB - b[ix - 1] * TW;
      bad |= W == 0.0;
      b[ix] = TE / W;
      gg[ix] = (R - gg[ix - 1] * TW) / W;
    }
  }
  // Column NX is never written: it is a boundary column.
  for (int32_t r = 0; r < k; ++r) {
    const double* b = B + r * line;
    const double* gg = G + r * line;
    double* h = g.HROW + g.at(0, iy0 + r);
    const float* t = g.THCK + g.at(0, iy0 + r);
    for (int32_t ix = nx - 1; ix >= 1; --ix) {
      h[ix] = gg[ix] - b[ix] * h[ix + 1];
      bad |= t[ix] != 0.0f && !std::isfinite(h[ix]);
    }
  }
  return bad;
}

// Rows iy0..iy1 of the forward pass of the column sweep over columns
// ix0..ix1-1, one row after the other. B and G hold row IY of the strip at
// IY x (ix1 - ix0), row 0 being zero. Returns true on a zero pivot.
bool column_forward_rows(const SweepGrids& g, double P, double SDT, int32_t ix0, int32_t ix1, int32_t iy0,
                         int32_t iy1, double* B, double* G) {
  const int32_t w = ix1 - ix0;
  const std::size_t line = static_cast<std::size_t>(w);
  bool bad = false;
  for (int32_t iy = iy0; iy <= iy1; ++iy) {
    double* b = B + static_cast<std::size_t>(iy) * line;
    double* gg = G + static_cast<std::size_t>(iy) * line;
    const double* bp = b - line;
    const double* gp = gg - line;
    const std::size_t row = g.at(ix0, iy);
    for (int32_t i = 0; i < w; ++i) {
      const std::size_t n = row + static_cast<std::size_t>(i);
      if (g.THCK[n] == 0.0f) {
        b[i] = 0.0;
        gg[i] = 0.0;
        continue;
      }
      const double TW = g.TY[n - g.stride] * g.RYDEL;  // lower neighbour, implicit
      const double TE = g.TY[n] * g.RYDEL;             // upper neighbour, implicit
      const double TN = g.TX[n - 1] * g.RXDEL;         // west neighbour, explicit
      const double TS = g.TX[n] * g.RXDEL;             // east neighbour, explicit
      const double TK = g.LEAK[n];
      const double PS = P * (TW + TE + TN + TS);
      const double BB = -TW - SDT - TE - TK - PS;
      const double D = TN + TS - PS;
      const double R = g.REC[n] * g.RXYDEL + g.HROW[n] * D - g.HROW[n - 1] * TN - g.HROW[n + 1] * TS -
                       g.HEAD[n] * SDT + g.RECH[n] - g.WT[n] * TK;
      const double W = BB - bp[i] * TW;
      bad |= W == 0.0;
      b[i] = TE / W;
      gg[i] = (R - gp[i] * TW) / W;
    }
  }
  return bad;
}

// The back substitution of the column sweep over columns ix0..ix1-1. Sets
// changed when an active node moved by more than TOL; returns true on a head
// out of range.
bool column_back_substitution(const SweepGrids& g, int32_t ix0, int32_t ix1, const double* B, const double* G,
                              bool& changed) {
  const int32_t w = ix1 - ix0;
  const std::size_t line = static_cast<std::size_t>(w);
  bool bad = false, moved = false;
  // Row NY is never written: it is a boundary row.
  for (int32_t iy = g.ny - 1; iy >= 1; --iy) {
    const double* b = B + static_cast<std::size_t>(iy) * line;
    const double* gg = G + static_cast<std::size_t>(iy) * line;
    const std::size_t row = g.at(ix0, iy);
    for (int32_t i = 0; i < w; ++i) {
      const std::size_t n = row + static_cast<std::size_t>(i);
      const double h = gg[i] - b[i] * g.HCOL[n + g.stride];
      g.HCOL[n] = h;
      if (g.THCK[n] == 0.0f) continue;
      bad |= !std::isfinite(h);
      moved |= std::fabs(h - g.HROW[n]) > g.TOL;
    }
  }
  changed = changed || moved;
  return bad;
}

// Columns ix0..ix1-1 of the column sweep, walked row by row.
bool column_sweep_strip(const SweepGrids& g, double P, double SDT, int32_t ix0, int32_t ix1, double* B, double* G,
                        bool& changed) {
  for (int32_t i = 0; i < ix1 - ix0; ++i) B[i] = G[i] = 0.0;  // row 0: no predecessor
  const bool bad = column_forward_rows(g, P, SDT, ix0, ix1, 1, g.ny, B, G);
  return column_back_substitution(g, ix0, ix1, B, G, changed) || bad;
}

// Nodes a task of a sweep takes at least, below which threads cost more than
// they save (about a quarter of a millisecond of work on one thread).
constexpr int64_t kLeastNodesPerTask = 10000;

// One iteration on one thread. The column sweep's forward pass follows the
// row sweep group by group of rows: it needs of the row sweep only the rows it
// reaches, and it reads the same grids while the rows are still in the cache.
// The back substitutions of all columns follow.
bool iterate_on_one_thread(State& st, const SweepGrids& g, double P, double SDT, SweepWork& w, LineElimination& e) {
  const int32_t nx = g.nx, ny = g.ny;
  const std::size_t line = static_cast<std::size_t>(nx) + 1;
  w.rowB.resize(kRowsTogether * line);
  w.rowG.resize(w.rowB.size());
  // The two stores are shifted against each other and against the grids (see
  // Grid::allocate), so that their rows do not share cache sets.
  constexpr std::size_t kShiftB = 40 * 8, kShiftG = 50 * 8;  // cache lines of eight doubles
  const std::size_t store = (static_cast<std::size_t>(ny) + 1) * static_cast<std::size_t>(nx);
  w.colB.resize(store + kShiftB);
  w.colG.resize(store + kShiftG);
  double* B = w.colB.data() + kShiftB;
  double* G = w.colG.data() + kShiftG;
  for (int32_t i = 0; i < nx; ++i) B[i] = G[i] = 0.0;  // row 0: no predecessor
  bool row_bad = false, col_bad = false;  // a zero pivot or a head out of range
  for (int32_t iy0 = 1; iy0 <= ny; iy0 += kRowsTogether) {
    const int32_t k = std::min(kRowsTogether, ny - iy0 + 1);
    row_bad |= row_sweep_rows(g, P, SDT, iy0, k, w.rowB.data(), w.rowG.data());
    col_bad |= column_forward_rows(g, P, SDT, 1, nx + 1, iy0, iy0 + k - 1, B, G);
  }
  // The checked sweeps repeat the iteration from the same column heads and
  // name the node the method meets first.
  if (row_bad) checked_row_sweep(st, P, SDT, e);
  bool changed = false;
  col_bad |= column_back_substitution(g, 1, nx + 1, B, G, changed);
  // The column sweep is checked from the row sweep's heads, which are right.
  if (col_bad) return checked_column_sweep(st, P, SDT, e);
  return changed;
}

// The tasks of a sweep on several threads: one a thread, or fewer when the
// grid has too few nodes for them. The tasks are claimed as the threads come,
// but with one each a sweep reads its band of rows or strip of columns in long
// runs: narrower strips (several a thread) measured slower, their rows read in
// short pieces.
int32_t sweep_tasks(const Workers& workers, int64_t nodes) {
  return static_cast<int32_t>(std::clamp<int64_t>(nodes / kLeastNodesPerTask, 1, workers.threads()));
}

// One iteration: the row sweep, then the column sweep. Returns true when some
// active node changed by more than TOL.
//
// The row sweep's tasks are bands of rows, the column sweep's strips of
// columns, both cut from the grid by the number of tasks. Every line is solved
// by one task with the arithmetic of the serial sweep, so where a line is cut
// from the grid changes nothing in the heads.
bool iterate(State& st, Workers* workers, const SweepGrids& g, double P, double SDT, SweepWork& w, LineElimination& e) {
  const int32_t nx = g.nx, ny = g.ny;
  const std::size_t line = static_cast<std::size_t>(nx) + 1;
  const int64_t nodes = static_cast<int64_t>(nx) * ny;
  const int32_t tasks = workers ? sweep_tasks(*workers, nodes) : 1;
  if (tasks <= 1) return iterate_on_one_thread(st, g, P, SDT, w, e);

  // Row sweep: groups of kRowsTogether rows, the groups shared among the tasks.
  const int32_t groups = (ny + kRowsTogether - 1) / kRowsTogether;
  const int32_t row_tasks = std::min(tasks, groups);
  w.rowB.resize(static_cast<std::size_t>(row_tasks) * kRowsTogether * line);
  w.rowG.resize(w.rowB.size());
  std::vector<uint8_t>& bad = w.row_bad;
  bad.assign(static_cast<std::size_t>(row_tasks), 0);
  auto rows = [&](int32_t t) {
    double* B = w.rowB.data() + static_cast<std::size_t>(t) * kRowsTogether * line;
    double* G = w.rowG.data() + static_cast<std::size_t>(t) * kRowsTogether * line;
    const int32_t q0 = static_cast<int32_t>(static_cast<int64_t>(groups) * t / row_tasks);
    const int32_t q1 = static_cast<int32_t>(static_cast<int64_t>(groups) * (t + 1) / row_tasks);
    bool b = false;
    for (int32_t q = q0; q < q1; ++q) {
      const int32_t iy0 = 1 + q * kRowsTogether;
      b |= row_sweep_rows(g, P, SDT, iy0, std::min(kRowsTogether, ny - iy0 + 1), B, G);
    }
    bad[static_cast<std::size_t>(t)] = b;
  };
  if (row_tasks > 1)
    workers->run(row_tasks, rows);
  else
    rows(0);
  if (std::any_of(bad.begin(), bad.end(), [](uint8_t b) { return b != 0; }))
    checked_row_sweep(st, P, SDT, e);  // throws, naming the node

  // Column sweep: one strip of columns a task, the strips as even as the
  // columns allow. Each task keeps the elimination store of its strip.
  const int32_t col_tasks = std::min(tasks, nx);
  auto first_column = [&](int32_t t) { return 1 + static_cast<int32_t>(static_cast<int64_t>(nx) * t / col_tasks); };
  const std::size_t widest = static_cast<std::size_t>((nx + col_tasks - 1) / col_tasks);
  const std::size_t strip_store = (static_cast<std::size_t>(ny) + 1) * widest;
  w.colB.resize(static_cast<std::size_t>(col_tasks) * strip_store);
  w.colG.resize(w.colB.size());
  std::vector<uint8_t>& col_bad = w.col_bad;
  std::vector<uint8_t>& col_changed = w.col_changed;
  col_bad.assign(static_cast<std::size_t>(col_tasks), 0);
  col_changed.assign(col_bad.size(), 0);
  auto columns = [&](int32_t t) {
    double* B = w.colB.data() + static_cast<std::size_t>(t) * strip_store;
    double* G = w.colG.data() + static_cast<std::size_t>(t) * strip_store;
    bool changed = false;
    col_bad[static_cast<std::size_t>(t)] = column_sweep_strip(g, P, SDT, first_column(t), first_column(t + 1), B, G, changed);
    col_changed[static_cast<std::size_t>(t)] = changed;
  };
  if (col_tasks > 1)
    workers->run(col_tasks, columns);
  else
    columns(0);
  bool changed = false;
  for (std::size_t t = 0; t < col_bad.size(); ++t) {
    if (col_bad[t]) return checked_column_sweep(st, P, SDT, e);  // throws, naming the node
    changed = changed || col_changed[t];
  }
  return changed;
}

// Iteration limit reached: the last column sweep becomes the head of every
// node, the heads and the budget so far are printed, and the run ends.
[[noreturn]] void stop_without_convergence(State& st, Streams& io) {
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

namespace flow {

struct HeadSweeps::Impl {
  State& st;
  Workers* workers;
  double SDT;
  LineElimination e;
  bool fast;
  SweepGrids grids;
  SweepWork work;
  Impl(State& s, Workers* w)
      : st(s), workers(w), SDT(storage_over_step(s)), e(std::max({s.NX, s.NY, 0})), fast(fast_sweeps_apply(s)),
        grids(fast ? sweep_grids(s) : SweepGrids{}) {}
};

HeadSweeps::HeadSweeps(State& st, Streams&, Workers* workers) : impl_(std::make_unique<Impl>(st, workers)) {}
HeadSweeps::~HeadSweeps() = default;

bool HeadSweeps::iterate(double P) {
  Impl& m = *impl_;
  if (m.fast) return plumex::iterate(m.st, m.workers, m.grids, P, m.SDT, m.work, m.e);
  checked_row_sweep(m.st, P, m.SDT, m.e);
  return checked_column_sweep(m.st, P, m.SDT, m.e);
}

}  // namespace flow

void ADIPSV(State& st, Streams& io, Workers* workers) {
  const int32_t cycle = parameters_in_cycle(st);
  flow::HeadSweeps sweeps(st, io, workers);

  int32_t iter = 0;
  int32_t ipar = 0;
  for (;;) {
    if (iter % cycle == 0) ipar = 0;
    ++ipar;
    const double P = st.ITPAR(ipar);
    const bool changed = sweeps.iterate(P);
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

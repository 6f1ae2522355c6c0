// The costs of a run measured one at a time, on aquifers built by the deck
// reader from decks written here:
//
//   move/N            one particle move of the whole swarm (N particles);
//                     counter particles/s and ns per particle step
//   roofline/N        the least a move can cost on the same particles: the
//                     bilinear velocity from the four nearest node values and
//                     the displacement, in the same extended arithmetic, and
//                     nothing else
//   move_vs_roofline/N  the move, the roofline and a loop of the same
//                     arithmetic as the move in the same widths for a particle
//                     that stays at a quiet node (and nothing else), in turn,
//                     so that all see the same load on the machine; counter
//                     "ratio" is the move's time over the roofline's,
//                     "ratio_same" over the same-arithmetic loop's
//   move_only/N/V     the move (V 0), the roofline (1) or the same-arithmetic
//                     loop (2) alone, twenty times, for counting instructions
//                     (valgrind --tool=callgrind, or perf stat where the
//                     machine has the counters)
//   head_iteration/N  one iteration of the head solver on an N by N grid (a
//                     step whose closure is met after one iteration); counter
//                     ns per node and iteration
//   head_threads/N/T  one iteration on T threads against one on the caller
//                     alone, in turn; counter "speedup"
//   head_threads_run/N/T  eight iterations in a row on T threads against
//                     eight on the caller alone, in turn; counter "speedup"
//   head_step/N       one converged flow step from the same starting heads
//   concentration_update/N   one concentration update after a move
//   velocity_pass/N   the velocity pass (velocities, stability, dispersion)
//   concentration_per_cell/N  the update alone, per cell of the subgrid
//   concentration_per_cell_in_step/N/F  the same for a move after the first
//                     of a flow step, what the step's moves share kept (F 0),
//                     or for the first move of a step, where it is formed in
//                     the storage the run keeps (F 1)
//   velocity_1000_vs_40  the velocity pass per node on both grids in turn
//
//   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPLUMEX_BENCH=ON
//   cmake --build build --target plumex_bench && build/plumex_bench --benchmark_filter='move|head'
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "concentration/concup.h"
#include "deck/deckin.h"
#include "driver/driver.h"
#include "flow/adipsv.h"
#include "model/subgrid.h"
#include "parallel/workers.h"
#include "particles/particle_steps.h"
#include "particles/particles.h"
#include "velocity/veldsp.h"

namespace {

using namespace plumex;

std::string right(const std::string& s, std::size_t w) { return s.size() >= w ? s : std::string(w - s.size(), ' ') + s; }
std::string i4(int v) { return right(std::to_string(v), 4); }

// Map rows of a flag-1 map: v(ix, iy) as text of `width` columns, twenty to a card.
template <class F>
std::string map_rows(int nx, int ny, int width, F v) {
  std::string out = "1        1.\n";
  for (int iy = 1; iy <= ny; ++iy)
    for (int ix0 = 1; ix0 <= nx; ix0 += 20) {
      for (int ix = ix0; ix < ix0 + 20 && ix <= nx; ++ix) out += right(v(ix, iy), static_cast<std::size_t>(width));
      out += "\n";
    }
  return out;
}

// An n by n aquifer with an inactive border: fixed heads in columns 2 and
// n-1 (104 and 100 ft), weak leakage elsewhere, an injection well of water at
// 100 and a pumping well, a patch of solute, dispersion and decay.
std::string bench_deck(int n, int nptpnd, const char* storage) {
  auto inner = [n](int ix, int iy) { return 1 < ix && ix < n && 1 < iy && iy < n; };
  std::string d = "BENCHMARK AQUIFER\n";
  for (int v : {1, 1, n, n, 9999, 0, 6, 0, 2000, 2, nptpnd, 3, 0, 0, 0, 0, 0, 1}) d += i4(v);
  d += "\n";
  // PINT TOL POROS BETA S TIMX TINIT XDEL YDEL DLTRAT CELDIS ANFCTR (12G5.0)
  d += std::string("  .01 1E-6  .25  10.") + storage + "   1.3600.  50.  50.   .3  .25   1.\n";
  d += "0.1 1.5 3.0E7\n";  // DK RHOB THALF
  const int w1 = std::min(n / 3, 99), w2 = std::min(2 * n / 3, 99), wy = std::min(n / 2, 99);
  d += right(std::to_string(w1), 2) + right(std::to_string(wy), 2) + "    -.05    100.\n";
  d += right(std::to_string(w2), 2) + right(std::to_string(wy), 2) + "     .05      0.\n";
  d += "0       .01\n";  // transmissivity
  d += map_rows(n, n, 3, [&](int ix, int iy) { return std::string(inner(ix, iy) ? "30." : "0."); });
  d += "0        0.\n";  // recharge
  d += map_rows(n, n, 1, [&](int ix, int iy) {
    return std::string(!inner(ix, iy) ? "0" : ix == 2 ? "2" : ix == n - 1 ? "3" : "1");
  });
  d += " 1     1.E-9        0.        0. 0\n";
  d += " 2        .1       50.        0. 0\n";
  d += " 3        .1        0.        0. 0\n";
  d += map_rows(n, n, 4, [&](int ix, int iy) { return std::string(inner(ix, iy) && ix == 2 ? "104." : "100."); });
  d += map_rows(n, n, 4, [&](int ix, int iy) {
    return std::string(std::abs(ix - n / 2) + std::abs(iy - n / 3) < n / 6 ? " 40." : "  0.");
  });
  return d;
}

// A run's state after the deck, the first head solution and the velocity
// pass; with particles, the initial swarm for a table of npmax slots.
struct Model {
  State st;
  Streams io;
};

std::unique_ptr<Model> build_model(int n, int nptpnd, const char* storage, int npmax, bool particles) {
  auto m = std::make_unique<Model>();
  m->io.deck = CardReader::from_text(bench_deck(n, nptpnd, storage));
  DECKIN(m->st, m->io);
  m->st.N = 1;
  m->st.KPER = 1;
  m->st.TIM.reserve_entries(1);
  if (m->st.TIM(1) <= 0.0) m->st.TIM(1) = 3600.0;
  m->st.TIME = m->st.TIM(1);
  ADIPSV(m->st, m->io);
  VELDSP(m->st, m->io);
  if (particles) {
    m->st.NPMAX = npmax;
    m->st.PTAB.allocate(npmax);
    m->st.IPOS.allocate(npmax);
    m->st.KPER = 0;
    GENPT(m->st, m->io);
    m->st.KPER = 1;
  }
  return m;
}

// Grid size giving about `particles` particles with four a node.
int grid_for_particles(int particles) { return static_cast<int>(std::lround(std::sqrt(particles / 4.0))) + 2; }

Model& particle_model(int particles) {
  static std::map<int, std::unique_ptr<Model>> models;
  auto& m = models[particles];
  if (!m) m = build_model(grid_for_particles(particles), 4, "   0.", particles + particles / 8 + 64, true);
  return *m;
}

// The particle state a move changes, to start every timed move from the same swarm.
struct SwarmSnapshot {
  Table<Particle> PTAB;
  Table<int32_t> IPOS, IVAC;
  Grid<int32_t> NPCELL, NPB;
  Grid<float> SUMCP;
  int32_t NP = 0;
  float SUMTCH = 0.0f;
  explicit SwarmSnapshot(const State& st)
      : PTAB(st.PTAB), IPOS(st.IPOS), IVAC(st.IVAC), NPCELL(st.NPCELL), NPB(st.NPB), SUMCP(st.SUMCP), NP(st.NP),
        SUMTCH(st.SUMTCH) {}
  void restore(State& st) const {
    st.PTAB = PTAB;
    st.IPOS = IPOS;
    st.IVAC = IVAC;
    st.NPCELL = NPCELL;
    st.NPB = NPB;
    st.SUMCP = SUMCP;
    st.NP = NP;
    st.NPTM = NP;
    st.SUMTCH = SUMTCH;
  }
};

// The roofline of a move: per particle the velocity interpolated bilinearly
// from the node velocities of the four nodes around it and the displacement,
// both in extended arithmetic as the move does them.
void roofline_move(State& st, const particles::MoveFactors& f) {
  const int32_t np = st.NP;
  const float* VX = st.VX.halo_origin();
  const float* VY = st.VY.halo_origin();
  const std::size_t stride = st.VX.row_stride();
  Particle* table = &st.PTAB(0);
  for (int32_t ip = 1; ip <= np; ++ip) {
    Particle& p = table[ip];
    const float X = p.X, Y = std::fabs(p.Y);
    if (X == 0.0f) continue;
    const int32_t ix = static_cast<int32_t>(X), iy = static_cast<int32_t>(Y);
    const std::size_t n = static_cast<std::size_t>(iy) * stride + static_cast<std::size_t>(ix);
    const long double tx = X - static_cast<float>(ix), ty = Y - static_cast<float>(iy);
    const long double vx = (1.0L - ty) * ((1.0L - tx) * VX[n] + tx * VX[n + 1]) +
                           ty * ((1.0L - tx) * VX[n + stride] + tx * VX[n + stride + 1]);
    const long double vy = (1.0L - tx) * ((1.0L - ty) * VY[n] + ty * VY[n + stride]) +
                           tx * ((1.0L - ty) * VY[n + 1] + ty * VY[n + stride + 1]);
    const float vxp = static_cast<float>(vx), vyp = static_cast<float>(vy);
    p.X = static_cast<float>(static_cast<long double>(X) + static_cast<long double>(vxp) * f.FCTX);
    p.Y = static_cast<float>(static_cast<long double>(Y) + static_cast<long double>(vyp) * f.FCTY);
  }
}

// The same arithmetic as the move, in the same widths and order, for the
// particle the move meets most often: one in a quiet node (no correction of
// its velocity box can apply) that stays at its node. Per particle: the home
// flag, the nearest node and the quadrant, the eight node and boundary values
// of the velocity box laid out by corner, the half-cell fractions FX, FY, the
// bilinear interpolation and the displacement in extended arithmetic, the
// decay C x EXPF in extended, the new nearest node, the store, and the count
// in the particle's cell (SUMCP, NPCELL). No test of a node's class, no
// reflection, no cell change, no guard against coordinates outside the grid:
// what is left is the least a move must do.
void same_arithmetic_move(State& st, const particles::MoveFactors& f) {
  const int32_t np = st.NP;
  const float* VX = st.VX.halo_origin();
  const float* VY = st.VY.halo_origin();
  const float* VXB = st.VXB.halo_origin();
  const float* VYB = st.VYB.halo_origin();
  const std::size_t stride = st.VX.row_stride();
  float* SUMCP = st.SUMCP.halo_origin();
  int32_t* NPCELL = st.NPCELL.halo_origin();
  const std::size_t cell_stride = st.SUMCP.row_stride();
  const TransportSubgrid sub = transport_subgrid(st);
  const long double fctx = f.FCTX, fcty = f.FCTY, expf = f.EXPF;
  Particle* table = &st.PTAB(0);
  auto at = [stride](int32_t ix, int32_t iy) {
    return static_cast<std::size_t>(iy) * stride + static_cast<std::size_t>(ix);
  };
  for (int32_t ip = 1; ip <= np; ++ip) {
    Particle& p = table[ip];
    const float X = p.X;
    if (X == 0.0f) continue;
    const bool home = p.Y < 0.0f;
    const float Y = home ? -p.Y : p.Y;
    const int32_t IXN = static_cast<int32_t>(X + 0.5f), IYN = static_cast<int32_t>(Y + 0.5f);
    const bool left = X - static_cast<float>(IXN) < 0.0f, above = Y - static_cast<float>(IYN) < 0.0f;
    const int32_t IXT = static_cast<int32_t>(X), IYT = static_cast<int32_t>(Y);
    const int32_t nx = left ? IXT + 1 : IXT, ny = above ? IYT + 1 : IYT;
    const int32_t cx = left ? nx - 1 : nx + 1, cy = above ? ny - 1 : ny + 1;
    const float TX = X - static_cast<float>(IXT), TY = Y - static_cast<float>(IYT);
    const float vx_n = VX[at(nx, ny)], vx_cy = VX[at(nx, cy)], vx_fn = VXB[at(IXT, ny)], vx_fc = VXB[at(IXT, cy)];
    const float vy_n = VY[at(nx, ny)], vy_cx = VY[at(cx, ny)], vy_fn = VYB[at(nx, IYT)], vy_fc = VYB[at(cx, IYT)];
    const float xn0 = left ? vx_fn : vx_n, xn1 = left ? vx_n : vx_fn;
    const float xc0 = left ? vx_fc : vx_cy, xc1 = left ? vx_cy : vx_fc;
    const float yn0 = above ? vy_fn : vy_n, yn1 = above ? vy_n : vy_fn;
    const float yc0 = above ? vy_fc : vy_cx, yc1 = above ? vy_cx : vy_fc;
    const float bx00 = above ? xc0 : xn0, bx10 = above ? xc1 : xn1, bx01 = above ? xn0 : xc0, bx11 = above ? xn1 : xc1;
    const float by00 = left ? yc0 : yn0, by01 = left ? yc1 : yn1, by10 = left ? yn0 : yc0, by11 = left ? yn1 : yc1;
    const float FX = 2.0f * (TX - static_cast<float>(static_cast<int32_t>(TX / 0.5f)) * 0.5f);
    const float FY = 2.0f * (TY - static_cast<float>(static_cast<int32_t>(TY / 0.5f)) * 0.5f);
    const long double tx = TX, ty = TY, fx = FX, fy = FY;
    const float VXP = static_cast<float>((1.0L - ty) * ((1.0L - fx) * bx00 + fx * bx10) +
                                         ty * ((1.0L - fx) * bx01 + fx * bx11));
    const float VYP = static_cast<float>((1.0L - tx) * ((1.0L - fy) * by00 + fy * by01) +
                                         tx * ((1.0L - fy) * by10 + fy * by11));
    const float XNEW = static_cast<float>(static_cast<long double>(X) + static_cast<long double>(VXP) * fctx);
    const float YNEW = static_cast<float>(static_cast<long double>(Y) + static_cast<long double>(VYP) * fcty);
    const float CNEW = static_cast<float>(static_cast<long double>(p.C) * expf);
    benchmark::DoNotOptimize(static_cast<int32_t>(XNEW + 0.5f) + static_cast<int32_t>(YNEW + 0.5f));
    p.X = XNEW;
    p.Y = home ? -YNEW : YNEW;
    p.C = CNEW;
    const std::size_t cell = static_cast<std::size_t>(sub.cell_y(IYN)) * cell_stride + static_cast<std::size_t>(sub.cell_x(IXN));
    SUMCP[cell] += CNEW;
    NPCELL[cell] += 1;
  }
}

void move_once(Model& m, const particles::MoveFactors& f) {
  particles::move_particles(m.st, m.io, f);
}

void set_particle_counters(benchmark::State& state, int64_t steps) {
  state.counters["particles/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

void BM_move(benchmark::State& state) {
  Model& m = particle_model(static_cast<int>(state.range(0)));
  const SwarmSnapshot snap(m.st);
  const particles::MoveFactors f = particles::move_factors(m.st);
  Workers workers(static_cast<int32_t>(state.range(1)));
  Workers* threads = workers.threads() > 1 ? &workers : nullptr;
  particles::MoveWork work;
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    snap.restore(m.st);
    state.ResumeTiming();
    particles::move_particles(m.st, m.io, f, work, threads);
    steps += snap.NP;
  }
  snap.restore(m.st);
  set_particle_counters(state, steps);
}

void BM_roofline(benchmark::State& state) {
  Model& m = particle_model(static_cast<int>(state.range(0)));
  const SwarmSnapshot snap(m.st);
  const particles::MoveFactors f = particles::move_factors(m.st);
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    snap.restore(m.st);
    state.ResumeTiming();
    roofline_move(m.st, f);
    benchmark::ClobberMemory();
    steps += snap.NP;
  }
  snap.restore(m.st);
  set_particle_counters(state, steps);
}

// The move or one of the loops alone, for counting instructions a particle
// step: the count of the loop's function over the counter "steps" (the
// swarm is restored before each move, outside the loop's function).
void BM_move_only(benchmark::State& state) {
  Model& m = particle_model(static_cast<int>(state.range(0)));
  const SwarmSnapshot snap(m.st);
  const particles::MoveFactors f = particles::move_factors(m.st);
  const int variant = static_cast<int>(state.range(1));
  int64_t steps = 0;
  for (auto _ : state) {
    snap.restore(m.st);
    if (variant == 0) move_once(m, f);
    else if (variant == 1) roofline_move(m.st, f);
    else same_arithmetic_move(m.st, f);
    benchmark::ClobberMemory();
    steps += snap.NP;
  }
  snap.restore(m.st);
  state.counters["steps"] = static_cast<double>(steps);
}

void BM_move_vs_roofline(benchmark::State& state) {
  Model& m = particle_model(static_cast<int>(state.range(0)));
  const SwarmSnapshot snap(m.st);
  const particles::MoveFactors f = particles::move_factors(m.st);
  using clock = std::chrono::steady_clock;
  double t_move = 0.0, t_roof = 0.0, t_same = 0.0;
  for (auto _ : state) {
    snap.restore(m.st);
    auto t0 = clock::now();
    move_once(m, f);
    auto t1 = clock::now();
    snap.restore(m.st);
    auto t2 = clock::now();
    roofline_move(m.st, f);
    benchmark::ClobberMemory();
    auto t3 = clock::now();
    snap.restore(m.st);
    auto t4 = clock::now();
    same_arithmetic_move(m.st, f);
    benchmark::ClobberMemory();
    auto t5 = clock::now();
    t_move += std::chrono::duration<double>(t1 - t0).count();
    t_roof += std::chrono::duration<double>(t3 - t2).count();
    t_same += std::chrono::duration<double>(t5 - t4).count();
  }
  snap.restore(m.st);
  const double steps = static_cast<double>(state.iterations()) * snap.NP;
  state.counters["move_ns"] = t_move / steps * 1e9;
  state.counters["roofline_ns"] = t_roof / steps * 1e9;
  state.counters["same_ns"] = t_same / steps * 1e9;
  state.counters["ratio"] = t_move / t_roof;
  state.counters["ratio_same"] = t_move / t_same;
}

// ---- head solver -------------------------------------------------------------

Model& flow_model(int n) {
  static std::map<int, std::unique_ptr<Model>> models;
  auto& m = models[n];
  if (!m) m = build_model(n, 4, " .001", 0, false);
  return *m;
}

struct HeadSnapshot {
  Grid<double> HEAD, HROW, HCOL;
  double CUMRCH, CUMPMP, CUMLKI, CUMLKO;
  explicit HeadSnapshot(const State& st)
      : HEAD(st.HEAD), HROW(st.HROW), HCOL(st.HCOL), CUMRCH(st.CUMRCH), CUMPMP(st.CUMPMP), CUMLKI(st.CUMLKI),
        CUMLKO(st.CUMLKO) {}
  void restore(State& st) const {
    st.HEAD = HEAD;
    st.HROW = HROW;
    st.HCOL = HCOL;
    st.CUMRCH = CUMRCH;
    st.CUMPMP = CUMPMP;
    st.CUMLKI = CUMLKI;
    st.CUMLKO = CUMLKO;
  }
};

void set_node_counters(benchmark::State& state, double node_iterations, double seconds) {
  state.counters["node_it/s"] = benchmark::Counter(node_iterations, benchmark::Counter::kIsRate);
  state.counters["ns_per_node_it"] = seconds / node_iterations * 1e9;
}

// One iteration (row sweep and column sweep) of a step; the heads go on from
// iteration to iteration, as they do within a step.
void BM_head_iteration(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Model& m = flow_model(n);
  const HeadSnapshot snap(m.st);
  Streams quiet;
  flow::HeadSweeps sweeps(m.st, quiet);
  const double P = m.st.ITPAR(1);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(sweeps.iterate(P));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  snap.restore(m.st);
  set_node_counters(state, static_cast<double>(state.iterations()) * n * n, seconds);
}

// The cost per node and iteration at 1,000 by 1,000 against 40 by 40 in one
// run: the two grids take turns, a million node iterations each, so that both
// see the same load on the machine. Counter "ratio" is the large grid's cost
// per node iteration over the small one's.
void BM_head_1000_vs_40(benchmark::State& state) {
  Model& small = flow_model(40);
  Model& large = flow_model(1000);
  const HeadSnapshot snap_small(small.st), snap_large(large.st);
  Streams quiet;
  flow::HeadSweeps sweeps_small(small.st, quiet), sweeps_large(large.st, quiet);
  const double P = small.st.ITPAR(1);
  using clock = std::chrono::steady_clock;
  double t_small = 0.0, t_large = 0.0;
  const int repeats = 1000000 / (40 * 40);
  for (auto _ : state) {
    auto t0 = clock::now();
    for (int i = 0; i < repeats; ++i) benchmark::DoNotOptimize(sweeps_small.iterate(P));
    auto t1 = clock::now();
    benchmark::DoNotOptimize(sweeps_large.iterate(P));
    auto t2 = clock::now();
    t_small += std::chrono::duration<double>(t1 - t0).count();
    t_large += std::chrono::duration<double>(t2 - t1).count();
  }
  snap_small.restore(small.st);
  snap_large.restore(large.st);
  const double its = static_cast<double>(state.iterations());
  state.counters["ns_40"] = t_small / (its * repeats * 1600.0) * 1e9;
  state.counters["ns_1000"] = t_large / (its * 1e6) * 1e9;
  state.counters["ratio"] = (t_large / 1e6) / (t_small / (repeats * 1600.0));
}

// The solver on T threads against one thread, in one run: each round times
// one iteration on the caller alone and one on T threads, on the same grid, so
// that both see the same load on the machine. Counters ns_1 and ns_T are the
// cost per node and iteration, "speedup" the first over the second.
void BM_head_threads(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Model& m = flow_model(n);
  const HeadSnapshot snap(m.st);
  Workers workers(static_cast<int32_t>(state.range(1)));
  Streams quiet;
  flow::HeadSweeps one(m.st, quiet), many(m.st, quiet, &workers);
  const double P = m.st.ITPAR(1);
  using clock = std::chrono::steady_clock;
  double t_one = 0.0, t_many = 0.0;
  for (auto _ : state) {
    auto t0 = clock::now();
    benchmark::DoNotOptimize(one.iterate(P));
    auto t1 = clock::now();
    benchmark::DoNotOptimize(many.iterate(P));
    auto t2 = clock::now();
    t_one += std::chrono::duration<double>(t1 - t0).count();
    t_many += std::chrono::duration<double>(t2 - t1).count();
  }
  snap.restore(m.st);
  const double node_its = static_cast<double>(state.iterations()) * n * n;
  state.counters["threads"] = workers.threads();
  state.counters["ns_1"] = t_one / node_its * 1e9;
  state.counters["ns_T"] = t_many / node_its * 1e9;
  state.counters["speedup"] = t_one / t_many;
}

// The solver on T threads against one thread as a flow step uses it: each
// round times eight iterations in a row on the caller alone and eight on T
// threads, on the same grid (the threads stay awake from one iteration to the
// next, as within a step). Counters as head_threads.
void BM_head_threads_run(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Model& m = flow_model(n);
  const HeadSnapshot snap(m.st);
  Workers workers(static_cast<int32_t>(state.range(1)));
  Streams quiet;
  flow::HeadSweeps one(m.st, quiet), many(m.st, quiet, &workers);
  const double P = m.st.ITPAR(1);
  constexpr int kInARow = 8;
  using clock = std::chrono::steady_clock;
  double t_one = 0.0, t_many = 0.0;
  for (auto _ : state) {
    auto t0 = clock::now();
    for (int i = 0; i < kInARow; ++i) benchmark::DoNotOptimize(one.iterate(P));
    auto t1 = clock::now();
    for (int i = 0; i < kInARow; ++i) benchmark::DoNotOptimize(many.iterate(P));
    auto t2 = clock::now();
    t_one += std::chrono::duration<double>(t1 - t0).count();
    t_many += std::chrono::duration<double>(t2 - t1).count();
  }
  snap.restore(m.st);
  const double node_its = static_cast<double>(state.iterations()) * kInARow * n * n;
  state.counters["threads"] = workers.threads();
  state.counters["ns_1"] = t_one / node_its * 1e9;
  state.counters["ns_T"] = t_many / node_its * 1e9;
  state.counters["speedup"] = t_one / t_many;
}

// A converged step from the heads of the first step, the storage term making
// it a transient step of an hour.
void BM_head_step(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Model& m = flow_model(n);
  const HeadSnapshot snap(m.st);
  // The iterations of one step, counted from the solver's report line.
  Streams counted;
  counted.report = Printer::to_memory();
  ADIPSV(m.st, counted);
  const std::string& text = counted.report.text();
  const std::size_t at = text.rfind("NUMBER OF ITERATIONS = ");
  const int iterations = at == std::string::npos ? 0 : std::stoi(text.substr(at + 23, 4));
  snap.restore(m.st);
  Streams quiet;
  for (auto _ : state) {
    state.PauseTiming();
    snap.restore(m.st);
    state.ResumeTiming();
    ADIPSV(m.st, quiet);
  }
  snap.restore(m.st);
  state.counters["iterations"] = iterations;
}

// ---- concentration update and velocity pass ------------------------------------

struct SoluteSnapshot {
  SwarmSnapshot swarm;
  Grid<float> CONC;
  State budget;  // only the scalar budget terms are used
  explicit SoluteSnapshot(const State& st) : swarm(st), CONC(st.CONC) {
    copy_budget(st, budget);
  }
  static void copy_budget(const State& from, State& to) {
    to.CMDIS = from.CMDIS, to.CMDIS0 = from.CMDIS0, to.CMADS = from.CMADS, to.CMADS0 = from.CMADS0;
    to.CMPIN = from.CMPIN, to.CMPOUT = from.CMPOUT, to.CMBIN = from.CMBIN, to.CMBOUT = from.CMBOUT;
    to.CMDEC = from.CMDEC, to.CMNET = from.CMNET, to.CMDELT = from.CMDELT, to.CMSTOR = from.CMSTOR;
  }
  void restore(State& st) const {
    swarm.restore(st);
    st.CONC = CONC;
    copy_budget(budget, st);
  }
};

void BM_concentration_update(benchmark::State& state) {
  Model& m = particle_model(static_cast<int>(state.range(0)));
  const SwarmSnapshot before(m.st);
  const particles::MoveFactors f = particles::move_factors(m.st);
  move_once(m, f);  // SUMCP and NPCELL as a move leaves them
  const SoluteSnapshot snap(m.st);
  Streams quiet;
  for (auto _ : state) {
    state.PauseTiming();
    snap.restore(m.st);
    state.ResumeTiming();
    CONCUP(m.st, quiet);
  }
  snap.restore(m.st);
  before.restore(m.st);
  state.counters["particles"] = snap.swarm.NP;
}

void BM_velocity_pass(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Model& m = flow_model(n);
  Streams quiet;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) VELDSP(m.st, quiet);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["ns_per_node"] = seconds / (static_cast<double>(state.iterations()) * n * n) * 1e9;
}

// One concentration update after a move, timed alone: the swarm, the cell
// concentrations and the budget are restored before each update, outside the
// clock. Counter ns_per_cell is the update's time over the cells of the
// subgrid (four particles a cell, the grid's inactive border included).
void BM_concentration_per_cell(benchmark::State& state) {
  Model& m = particle_model(static_cast<int>(state.range(0)));
  const SwarmSnapshot before(m.st);
  const particles::MoveFactors f = particles::move_factors(m.st);
  move_once(m, f);
  const SoluteSnapshot snap(m.st);
  Streams quiet;
  using clock = std::chrono::steady_clock;
  double seconds = 0.0;
  for (auto _ : state) {
    snap.restore(m.st);
    const auto t0 = clock::now();
    CONCUP(m.st, quiet);
    seconds += std::chrono::duration<double>(clock::now() - t0).count();
  }
  snap.restore(m.st);
  before.restore(m.st);
  const double cells = static_cast<double>(m.st.NMX) * m.st.NMY;
  state.counters["cells"] = cells;
  state.counters["ns_per_cell"] = seconds / (static_cast<double>(state.iterations()) * cells) * 1e9;
}

// The same update as a move after the first of a flow step: what the moves of
// a step share is kept from one update to the next (formed at the first
// iteration, outside the clock, as the step's first move forms it); with F 1
// every update is the first of a new step. Counter ns_per_cell as above;
// ns_first_per_cell the update that first formed it (cold storage).
void BM_concentration_per_cell_in_step(benchmark::State& state) {
  Model& m = particle_model(static_cast<int>(state.range(0)));
  const SwarmSnapshot before(m.st);
  const particles::MoveFactors f = particles::move_factors(m.st);
  move_once(m, f);
  const SoluteSnapshot snap(m.st);
  Streams quiet;
  using clock = std::chrono::steady_clock;
  ConcentrationStep step;
  snap.restore(m.st);
  const auto f0 = clock::now();
  CONCUP(m.st, quiet, nullptr, step);
  const double first = std::chrono::duration<double>(clock::now() - f0).count();
  double seconds = 0.0;
  const bool first_of_step = state.range(1) != 0;
  for (auto _ : state) {
    snap.restore(m.st);
    if (first_of_step) step.begin_step();
    const auto t0 = clock::now();
    CONCUP(m.st, quiet, nullptr, step);
    seconds += std::chrono::duration<double>(clock::now() - t0).count();
  }
  snap.restore(m.st);
  before.restore(m.st);
  const double cells = static_cast<double>(m.st.NMX) * m.st.NMY;
  state.counters["cells"] = cells;
  state.counters["ns_per_cell"] = seconds / (static_cast<double>(state.iterations()) * cells) * 1e9;
  state.counters["ns_first_per_cell"] = first / cells * 1e9;
}

// The velocity pass at 1,000 by 1,000 against 40 by 40 in one run: the two
// grids take turns, a million nodes each (625 passes of the small grid, one of
// the large), so that both see the same load on the machine. Counters ns_40
// and ns_1000 are the whole pass's time per node (velocities, maxima,
// stability criteria, dispersion coefficients; nothing printed); "ratio" is
// the large grid's cost per node over the small one's.
void BM_velocity_1000_vs_40(benchmark::State& state) {
  Model& small = flow_model(40);
  Model& large = flow_model(1000);
  Streams quiet;
  using clock = std::chrono::steady_clock;
  double t_small = 0.0, t_large = 0.0;
  const int repeats = 1000000 / (40 * 40);
  for (auto _ : state) {
    auto t0 = clock::now();
    for (int i = 0; i < repeats; ++i) VELDSP(small.st, quiet);
    auto t1 = clock::now();
    VELDSP(large.st, quiet);
    auto t2 = clock::now();
    t_small += std::chrono::duration<double>(t1 - t0).count();
    t_large += std::chrono::duration<double>(t2 - t1).count();
  }
  const double its = static_cast<double>(state.iterations());
  state.counters["ns_40"] = t_small / (its * repeats * 1600.0) * 1e9;
  state.counters["ns_1000"] = t_large / (its * 1e6) * 1e9;
  state.counters["ratio"] = (t_large / 1e6) / (t_small / (repeats * 1600.0));
}

}  // namespace

// move/N/T: N particles on T threads.
BENCHMARK(BM_move)->Name("move")->ArgsProduct({{6400, 9999, 100000}, {1, 2, 4, 8, 15}})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_roofline)->Name("roofline")->Arg(6400)->Arg(100000)->Unit(benchmark::kMicrosecond);
// move_only/N/V: V 0 the move, 1 the roofline, 2 the same-arithmetic loop.
BENCHMARK(BM_move_only)->Name("move_only")->ArgsProduct({{100000}, {0, 1, 2}})->Iterations(20);
BENCHMARK(BM_move_vs_roofline)->Name("move_vs_roofline")->Arg(6400)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_head_iteration)->Name("head_iteration")->Arg(40)->Arg(320)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_head_1000_vs_40)->Name("head_1000_vs_40")->Unit(benchmark::kMillisecond)->MinTime(2.0);
// head_threads/N/T: N by N nodes, T threads against one.
BENCHMARK(BM_head_threads)->Name("head_threads")->ArgsProduct({{640, 999}, {2, 4, 8, 14}})->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_head_threads_run)->Name("head_threads_run")->ArgsProduct({{640, 999}, {2, 4, 8, 14}})->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_head_step)->Name("head_step")->Arg(40)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_concentration_update)->Name("concentration_update")->Arg(6400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_velocity_pass)->Name("velocity_pass")->Arg(40)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_concentration_per_cell)->Name("concentration_per_cell")->Arg(6400)->Arg(100000)->Unit(benchmark::kMicrosecond);
// concentration_per_cell_in_step/N/F: F 0 a later move of the step, F 1 the first (the terms formed, the storage kept).
BENCHMARK(BM_concentration_per_cell_in_step)->Name("concentration_per_cell_in_step")->ArgsProduct({{6400, 100000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_velocity_1000_vs_40)->Name("velocity_1000_vs_40")->Unit(benchmark::kMillisecond)->MinTime(2.0);

namespace {

// The parallelism the machine offers at the moment of measurement: a task
// list of pure arithmetic (no memory traffic, no shared data) on T threads.
// Its speed-up over one thread bounds what any parallel phase can reach then.
void BM_workers_probe(benchmark::State& state) {
  Workers workers(static_cast<int32_t>(state.range(0)));
  const int32_t tasks = 64;
  std::vector<double> out(tasks);
  for (auto _ : state) {
    workers.run(tasks, [&](int32_t t) {
      double x = t + 1.0;
      for (int i = 0; i < 20000; ++i) x = x * 1.0000001 + 1e-9;
      out[static_cast<std::size_t>(t)] = x;
    });
    benchmark::DoNotOptimize(out.data());
  }
}

// Arithmetic of about `us` microseconds on one core, no memory traffic.
[[gnu::noinline]] double spend(double x, int us) {
  for (int i = 0; i < 600 * us; ++i) x = x * 1.0000001 + 1e-9;
  return x;
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Short task lists with serial work between them, shaped as the particle
// moves of a small swarm give them: 200 us of work shared among the threads
// (four tasks a thread), then 150 us on the caller alone, fifty times over.
// Three pools take turns in one run: one thread; T threads that sleep as soon
// as a list is done (watch 0, as the pool did before); T threads that watch
// for the next list for W microseconds (-1: the default). Counters: us_one,
// us_sleeping and us_watching are the time of a list and its serial work;
// "sleeping" and "watching" the speed-ups over one thread; cpu_sleeping and
// cpu_watching the processor time over one thread's.
void BM_pool_short_lists(benchmark::State& state) {
  const int32_t threads = static_cast<int32_t>(state.range(0));
  const std::chrono::microseconds watch =
      state.range(1) < 0 ? Workers::kWatch : std::chrono::microseconds{state.range(1)};
  Workers one(1), sleeping(threads, std::chrono::microseconds{0}), watching(threads, watch);
  constexpr int kParallelUs = 200, kSerialUs = 150, kRounds = 50;
  const int32_t tasks = 4 * threads;
  std::vector<double> out(static_cast<std::size_t>(tasks));
  double serial = 1.0;
  using clock = std::chrono::steady_clock;
  double wall[3] = {0, 0, 0}, cpu[3] = {0, 0, 0};
  Workers* pools[3] = {&one, &sleeping, &watching};
  for (auto _ : state) {
    for (int p = 0; p < 3; ++p) {
      Workers& w = *pools[p];
      // The threads of the pool before have gone to sleep: their watch is not
      // counted as this pool's processor time.
      std::this_thread::sleep_for(watch + std::chrono::milliseconds(2));
      const double c0 = process_cpu_seconds();
      const auto t0 = clock::now();
      for (int r = 0; r < kRounds; ++r) {
        w.run(tasks, [&](int32_t t) { out[static_cast<std::size_t>(t)] = spend(t + 1.0, kParallelUs / tasks); });
        serial = spend(serial, kSerialUs);
      }
      wall[p] += std::chrono::duration<double>(clock::now() - t0).count();
      cpu[p] += process_cpu_seconds() - c0;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(serial);
  }
  const double lists = static_cast<double>(state.iterations()) * kRounds;
  state.counters["threads"] = watching.threads();
  state.counters["us_one"] = wall[0] / lists * 1e6;
  state.counters["us_sleeping"] = wall[1] / lists * 1e6;
  state.counters["us_watching"] = wall[2] / lists * 1e6;
  state.counters["sleeping"] = wall[0] / wall[1];
  state.counters["watching"] = wall[0] / wall[2];
  state.counters["cpu_sleeping"] = cpu[1] / cpu[0];
  state.counters["cpu_watching"] = cpu[2] / cpu[0];
}

}  // namespace

BENCHMARK(BM_workers_probe)->Name("workers_probe")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pool_short_lists)->Name("pool_short_lists")->ArgsProduct({{2, 4, 8, 14}, {-1, 50, 400}})->UseRealTime()->Unit(benchmark::kMillisecond);

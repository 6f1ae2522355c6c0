// PTRACK: one particle move of a flow time step. It displaces every particle
// by the retarded seepage velocity, reflects it off the faces of inactive
// cells, decays its concentration, counts it in its new cell and handles a
// change of cell; the concentration update then turns the swarm back into
// cell concentrations.

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include "io/codec.h"
#include "model/subgrid.h"
#include "particles/particle_steps.h"
#include "particles/particles.h"
#include "particles/velocity_at_particle.h"
#include "parallel/workers.h"

namespace plumex {

namespace particles {

namespace {

// The face of the old cell mirrors a particle that would cross it into an
// inactive cell: it ends as far inside the old cell as it would have gone past.
float reflect_at_face(float xnew, int32_t old_node) {
  float R = xnew - static_cast<float>(old_node);
  if (R < 0.0f) R = R + 0.5f;
  if (R > 0.0f) R = R - 0.5f;
  return xnew - 2.0f * R;
}

void warn_quadrant_not_located(Streams& io, int32_t ip, int32_t ixn, int32_t iyn) {
  put(io.report, "('0',5X,'*** WARNING ***     QUADRANT NOT LOCATED FOR PT. NO. ',I5,' , IN CELL ',2I4)", ip, ixn,
      iyn);
}

// The swarm is rebuilt from the present concentrations when a replacement
// finds the table full; the move then starts again with the new swarm.
void regenerate_swarm(State& st, Streams& io, int32_t ip) {
  put(io.report, "('0',5X,' ***   NOTE   ***',10X,'NPTM.EQ.NPMAX --- IMOV=',I4,5X,'PT. NO.=',I4,5X,'CALL GENPT'/)",
      st.IMOV, ip);
  st.REGEN = 100.0;
  GENPT(st, io);
  for (int32_t ix = 1; ix <= std::min(st.NMX, st.SUMCP.nx()); ++ix)
    for (int32_t iy = 1; iy <= std::min(st.NMY, st.SUMCP.ny()); ++iy) {
      st.SUMCP(ix, iy) = 0.0f;
      if (ix <= st.NPCELL.nx() && iy <= st.NPCELL.ny()) st.NPCELL(ix, iy) = 0;
    }
  st.REGEN = 0.0;
}

}  // namespace

MoveFactors move_factors(const State& st) {
  MoveFactors f;
  f.FCTX = static_cast<float>((static_cast<double>(st.TIMV) * st.RXDEL) / st.RF);
  f.FCTY = static_cast<float>((static_cast<double>(st.TIMV) * st.RYDEL) / st.RF);
  if (st.DECAY != 0.0f) {
    const double decay = st.DECAY, timv = st.TIMV;
    f.EXPF = std::exp(-decay * timv);
    f.EXPH = std::exp(-0.5 * decay * timv);
  }
  f.pattern = pattern_for(st);
  f.classes = node_classes(st);
  f.nmx = std::min(st.NMX, st.CONC.nx());
  f.nmy = std::min(st.NMY, st.CONC.ny());
  return f;
}

namespace {

using Note = MoveWork::Note;

bool inside_subgrid(const MoveFactors& f, int32_t is, int32_t js) {
  return is >= 1 && js >= 1 && is <= f.nmx && js <= f.nmy;
}

// A particle step is split in the part that reads only the particle's own
// slot and grids fixed during the move (the home flag, the velocity, the
// displacement with its reflections, the decay) and the bookkeeping the whole
// move shares (commit_step). The first part runs in three stages over a block
// of particles, so that the long chain of one particle's arithmetic overlaps
// with its neighbours' in the processor.
struct Flight {
  enum Stage : int32_t { kIdle, kWarn, kInterpolate, kDisplace };
  int32_t stage;
  bool home;
  float X, Y;  // Y positive
  float C;
  int32_t IXN, IYN;
  bool positive;  // the node's thickness is positive
  BoxCorners box;
  float VXP, VYP;
  float XNEW, YNEW;
  float CNEW;  // the concentration decayed over the move
};

constexpr int32_t kBlock = 32;  // particles in flight together

// Stage 1: the home flag, the node, and the velocity box (or the velocity at
// the node itself).
[[gnu::always_inline]] inline void begin_step(Particle& p, const NodeView& v, const MoveFactors& f,
                                              const TransportSubgrid& sub, Flight& g) {
  g.stage = Flight::kIdle;
  if (p.X == 0.0f) return;  // an empty slot
  g.home = false;
  const float X = p.X;
  float Y = p.Y;
  if (Y < 0.0f) {
    g.home = true;
    Y = -Y;
    p.Y = Y;
  }
  g.X = X;
  g.Y = Y;
  g.C = p.C;
  g.IXN = nearest_node(X);
  g.IYN = nearest_node(Y);
  // A position that is not a number has no quadrant: reported, left in place.
  if (!std::isfinite(X) || !std::isfinite(Y)) {
    g.stage = Flight::kWarn;
    return;
  }
  // A particle whose node is inactive stays where it is. So does one that is
  // found outside the transport subgrid, where it has no cell to be counted in.
  const uint8_t cls = v.node_class(g.IXN, g.IYN);
  if (!(cls & NodeView::kActive)) return;
  g.positive = (cls & NodeView::kPositive) != 0;
  if (!inside_subgrid(f, sub.cell_x(g.IXN), sub.cell_y(g.IYN))) return;
  bool located = true;
  if (velocity_box<true>(v, X, Y, g.IXN, g.IYN, (cls & NodeView::kQuiet) != 0, g.box, g.VXP, g.VYP, located))
    g.stage = Flight::kInterpolate;
  else
    g.stage = located ? Flight::kDisplace : Flight::kWarn;
}

// Stage 2: the interpolation and the displacement, in extended arithmetic.
[[gnu::always_inline]] inline void interpolate_and_displace(Flight& g, const MoveFactors& f) {
  if (g.stage == Flight::kInterpolate) {
    bilinear(g.box, g.VXP, g.VYP);
    g.stage = Flight::kDisplace;
  }
  if (g.stage != Flight::kDisplace) return;
  g.XNEW = static_cast<float>(static_cast<long double>(g.X) + static_cast<long double>(g.VXP) * f.FCTX);
  g.YNEW = static_cast<float>(static_cast<long double>(g.Y) + static_cast<long double>(g.VYP) * f.FCTY);
  g.CNEW = static_cast<float>(static_cast<long double>(g.C) * f.EXPF);
}

// Stage 3: reflection and decay. It leaves in the note what the
// move's bookkeeping has to do for the particle, and in m its cell change.
[[gnu::always_inline]] inline Note finish_step(Particle& p, const NodeView& v, const MoveFactors& f,
                                               const TransportSubgrid& sub, int32_t ip, const Flight& g,
                                               CellChange& m) {
  Note n;
  if (g.stage == Flight::kIdle) return n;
  if (g.stage == Flight::kWarn) {
    n.what = MoveWork::kWarn, n.a = g.IXN, n.b = g.IYN;
    return n;
  }
  float XNEW = g.XNEW, YNEW = g.YNEW;
  int32_t IXNEW = nearest_node(XNEW), IYNEW = nearest_node(YNEW);

  // Most particles stay at their node, whose cell lies in the subgrid: no
  // reflection, no cell change, the home flag kept.
  if (IXNEW == g.IXN && IYNEW == g.IYN && g.positive) {
    p.X = XNEW;
    p.Y = g.home ? -YNEW : YNEW;
    p.C = g.CNEW;
    n.what = MoveWork::kCount, n.a = sub.cell_x(g.IXN), n.b = sub.cell_y(g.IYN);
    return n;
  }

  m.IP = ip;
  m.home = g.home;
  m.IXN = g.IXN;
  m.IYN = g.IYN;
  m.IXS = sub.cell_x(g.IXN);
  m.IYS = sub.cell_y(g.IYN);

  // No-flow boundaries: reflection at the faces of the old cell, X first.
  if (v.node_class(IXNEW, IYNEW) & NodeView::kPositive) {
    p.X = XNEW;
    p.Y = YNEW;
  } else {
    if (!(v.node_class(IXNEW, m.IYN) & NodeView::kActive)) {
      XNEW = reflect_at_face(XNEW, m.IXN);
      IXNEW = nearest_node(XNEW);
    }
    p.X = XNEW;
    if (!(v.node_class(IXNEW, IYNEW) & NodeView::kActive)) {
      YNEW = reflect_at_face(YNEW, m.IYN);
      IYNEW = nearest_node(YNEW);
    }
    p.Y = YNEW;
  }
  m.XNEW = XNEW;
  m.YNEW = YNEW;
  m.IXNEW = IXNEW;
  m.IYNEW = IYNEW;
  m.IXSN = sub.cell_x(IXNEW);
  m.IYSN = sub.cell_y(IYNEW);
  // With a subgrid card the particle leaves across the subgrid's edge; without
  // one only a jump past the inactive border can take it off the grid, and it
  // is removed the same way rather than counted in a cell that does not exist.
  m.leaving = !inside_subgrid(f, m.IXSN, m.IYSN);

  if (!m.leaving) {
    p.C = g.CNEW;
    n.what = MoveWork::kCount, n.a = m.IXSN, n.b = m.IYSN;
  }
  if (IXNEW == m.IXN && IYNEW == m.IYN) {
    if (m.home) p.Y = -YNEW;  // still in its own cell: the home flag stays
    return n;
  }
  n.what |= MoveWork::kChange;
  return n;
}

// Stages 1 and 2 for slots first..end-1 (at most kBlock of them).
[[gnu::always_inline]] inline void begin_block(Particle* table, const NodeView& v, const MoveFactors& f,
                                               const TransportSubgrid& sub, int32_t first, int32_t end,
                                               Flight* g) {
  for (int32_t ip = first; ip < end; ++ip) begin_step(table[ip], v, f, sub, g[ip - first]);
  for (int32_t i = 0; i < end - first; ++i) interpolate_and_displace(g[i], f);
}

// The part of a particle step that the whole move shares, done in slot order:
// the warning, the cell sums, and the cell change with its replacements and
// removals.
[[gnu::always_inline]] inline StepOutcome commit_step(State& st, Streams& io, const MoveFactors& f, int32_t ip,
                                                      const Note& n, const CellChange* m) {
  if (n.what & MoveWork::kWarn) warn_quadrant_not_located(io, ip, n.a, n.b);
  if (n.what & MoveWork::kCount) {
    st.SUMCP(n.a, n.b) += st.PTAB(ip).C;
    st.NPCELL(n.a, n.b) += 1;
  }
  if (n.what & MoveWork::kChange) return handle_cell_change(st, f, *m);
  return StepOutcome::Done;
}

// Particles a task of the parallel phase takes at least. A swarm of a few
// thousand particles (about 0.2 ms a move on one thread) stays on the caller:
// split into tasks of 512 or 1,024 particles on a machine shared with other
// work, such a move was no faster on 8 or 14 threads and took 1.7 to 2.0 times
// the processor time of one thread, the helpers being woken for every move.
constexpr int64_t kLeastParticlesPerTask = 4096;

// The cell sums and counts as one array each, for the commit of the particles
// that only need counting.
struct CellSums {
  float* SUMCP = nullptr;  // at cell (0, 0)
  int32_t* NPCELL = nullptr;
  std::size_t stride = 0;  // the same for both
  int32_t nmx = 0, nmy = 0;  // cells both hold
  explicit CellSums(State& st) {
    if (st.SUMCP.empty() || st.NPCELL.empty() || st.SUMCP.row_stride() != st.NPCELL.row_stride()) return;
    SUMCP = st.SUMCP.halo_origin();
    NPCELL = st.NPCELL.halo_origin();
    stride = st.SUMCP.row_stride();
    nmx = std::min(st.SUMCP.nx(), st.NPCELL.nx());
    nmy = std::min(st.SUMCP.ny(), st.NPCELL.ny());
  }
  bool holds(int32_t is, int32_t js) const { return is >= 1 && js >= 1 && is <= nmx && js <= nmy; }
  std::size_t at(int32_t is, int32_t js) const {
    return static_cast<std::size_t>(js) * stride + static_cast<std::size_t>(is);
  }
};

// Slots 1..last stepped one after the other. Returns the slot whose
// replacement found the table full, or 0.
int32_t step_serially(State& st, Streams& io, const MoveFactors& f, const NodeView& v, int32_t last) {
  if (last <= 0) return 0;
  Particle* table = &st.PTAB(0);
  const TransportSubgrid sub = transport_subgrid(st);
  Flight g[kBlock];
  for (int32_t first = 1; first <= last; first += kBlock) {
    const int32_t end = std::min(last + 1, first + kBlock);
    begin_block(table, v, f, sub, first, end, g);
    for (int32_t ip = first; ip < end; ++ip) {
      CellChange m;
      const Note n = finish_step(table[ip], v, f, sub, ip, g[ip - first], m);
      if (n.what != 0 && commit_step(st, io, f, ip, n, &m) == StepOutcome::TableFull) return ip;
    }
  }
  return 0;
}

// Slots 1..last displaced by the threads in contiguous runs, then committed in
// slot order.
int32_t step_in_parallel(State& st, Streams& io, Workers& workers, const MoveFactors& f, const NodeView& v,
                         int32_t last, int32_t tasks, MoveWork& work) {
  work.notes.resize(static_cast<std::size_t>(last) + 1);
  work.changes.resize(static_cast<std::size_t>(tasks));
  auto first_slot = [&](int32_t t) { return 1 + static_cast<int32_t>(static_cast<int64_t>(last) * t / tasks); };
  Particle* table = &st.PTAB(0);
  const TransportSubgrid sub = transport_subgrid(st);
  const CellSums sums(st);
  workers.run(tasks, [&](int32_t t) {
    std::vector<CellChange>& changes = work.changes[static_cast<std::size_t>(t)];
    changes.clear();
    const int32_t last_of_task = first_slot(t + 1) - 1;
    Flight g[kBlock];
    for (int32_t first = first_slot(t); first <= last_of_task; first += kBlock) {
      const int32_t end = std::min(last_of_task + 1, first + kBlock);
      begin_block(table, v, f, sub, first, end, g);
      for (int32_t ip = first; ip < end; ++ip) {
        CellChange m;
        const Note n = finish_step(table[ip], v, f, sub, ip, g[ip - first], m);
        Note& kept = work.notes[static_cast<std::size_t>(ip)];
        // A particle that is only counted carries its concentration in its
        // note: the commit then reads the notes alone, not the table.
        if (n.what == MoveWork::kCount && sums.holds(n.a, n.b))
          kept = Note{MoveWork::kCountAt, static_cast<int32_t>(sums.at(n.a, n.b)), std::bit_cast<int32_t>(table[ip].C)};
        else
          kept = n;
        if (n.what & MoveWork::kChange) changes.push_back(m);
      }
    }
  });
  for (int32_t t = 0; t < tasks; ++t) {
    const std::vector<CellChange>& changes = work.changes[static_cast<std::size_t>(t)];
    std::size_t next = 0;
    const int32_t end = first_slot(t + 1);
    for (int32_t ip = first_slot(t); ip < end; ++ip) {
      const Note& n = work.notes[static_cast<std::size_t>(ip)];
      if (n.what == MoveWork::kCountAt) {
        sums.SUMCP[n.a] += std::bit_cast<float>(n.b);
        sums.NPCELL[n.a] += 1;
        continue;
      }
      if (n.what == 0) continue;
      const CellChange* m = (n.what & MoveWork::kChange) ? &changes[next++] : nullptr;
      if (commit_step(st, io, f, ip, n, m) == StepOutcome::TableFull) return ip;
    }
  }
  return 0;
}

}  // namespace

StepOutcome particle_step(State& st, Streams& io, const MoveFactors& f, int32_t ip) {
  const NodeView v = node_view(st, &f.classes);
  Flight g{};
  const TransportSubgrid sub = transport_subgrid(st);
  begin_block(&st.PTAB(0), v, f, sub, ip, ip + 1, &g);
  CellChange m;
  const Note n = finish_step(st.PTAB(ip), v, f, sub, ip, g, m);
  return n.what == 0 ? StepOutcome::Done : commit_step(st, io, f, ip, n, &m);
}

void move_particles(State& st, Streams& io, const MoveFactors& f, MoveWork& work, Workers* workers) {
  const NodeView v = node_view(st, &f.classes);
  int32_t regenerations = 0;
  for (;;) {
    st.NPTM = st.NP;
    // Particles created during the move are not moved in it.
    const int32_t last = std::min(st.NP, particle_capacity(st));
    const int32_t tasks = workers ? workers->tasks_for(last, kLeastParticlesPerTask) : 1;
    const int32_t full_at = tasks > 1 ? step_in_parallel(st, io, *workers, f, v, last, tasks, work)
                                      : step_serially(st, io, f, v, last);
    if (full_at == 0) break;
    if (regenerations == kMaxRegenerationsPerMove)
      throw InputError("NPMAX = " + std::to_string(st.NPMAX) + " is too small: the particle table is full again after " +
                           std::to_string(kMaxRegenerationsPerMove) + " regenerations in particle move IMOV = " +
                           std::to_string(st.IMOV) + " of flow time step N = " + std::to_string(st.N),
                       npmax_place(st));
    ++regenerations;
    regenerate_swarm(st, io, full_at);
  }
  compact_particle_table(st);
  st.SUMTCH += st.TIMV;
  st.NP = st.NPTM;
}

void move_particles(State& st, Streams& io, const MoveFactors& f) {
  MoveWork work;
  move_particles(st, io, f, work);
}

}  // namespace particles

StepMoves begin_particle_moves(State& st, Streams& io) {
  put(io.report, "('0',10X,'NO. OF PARTICLE MOVES REQUIRED TO COMPLETE THIS TIME STEP  = ',I4//)", st.NMOV);
  if (st.THALF > 0.0f && st.TIMV > st.THALF)
    put(io.report,
        "('0',5X,'*** CAUTION ***  DECAY HALF-LIFE IS LESS THAN TIMV;'/23X,'ACCURACY MAY BE AFFECTED'/23X,"
        "'(REDUCE TIMV BY DECREASING CELDIS)')");
  // The transport clock restarts at the beginning of the flow step.
  st.SUMTCH = static_cast<float>(st.TIME - current_step_length(st));
  return StepMoves{particles::move_factors(st), {}};
}

void PTRACK(State& st, Streams& io, StepMoves& moves, Workers* workers) {
  particles::move_particles(st, io, moves.factors, moves.work, workers);
  put(io.report, "('0',2X,'NP',7X,'= ',8X,I4,10X,'IMOV     = ',8X,I4)", st.NP, st.IMOV);
}

}  // namespace plumex

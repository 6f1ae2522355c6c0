// PTRACK: one particle move of a flow time step. It displaces every particle
// by the retarded seepage velocity, reflects it off the faces of inactive
// cells, decays its concentration, counts it in its new cell and handles a
// change of cell; the concentration update then turns the swarm back into
// cell concentrations.

#include <algorithm>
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
// move shares (commit_step). The first part runs in three stages: the node
// and the velocity box, the interpolation and the displacement, and the
// reflection with the note for the bookkeeping.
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

// Stage 1: the home flag, the node, and the velocity box (or the velocity at
// the node itself).
[[gnu::always_inline]] inline void begin_step(Particle& p, const NodeView& v, const MoveFactors& f,
                                              const TransportSubgrid& sub, Flight& g) {
  g.stage = Flight::kIdle;
  if (p.X == 0.0f) return;  // an empty slot
  g.home = false;
  g.positive = false;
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

// What the particles of quiet nodes need of a move: the grids' extent, the
// subgrid, and the cell sums and counts to which they are added.
struct QuietPath {
  float x_end = 0.0f, y_end = 0.0f;  // X + 0.5 and Y + 0.5 below these name a node within the halo
  TransportSubgrid sub;
  int32_t nmx = 0, nmy = 0;          // cells that the subgrid, its arrays and the sums all hold
  float* SUMCP = nullptr;            // at cell (0, 0)
  int32_t* NPCELL = nullptr;
  std::size_t cell_stride = 0;       // the same for both
  std::size_t at(int32_t is, int32_t js) const {
    return static_cast<std::size_t>(js) * cell_stride + static_cast<std::size_t>(is);
  }
};

QuietPath quiet_path(State& st, const NodeView& v, const MoveFactors& f) {
  QuietPath q;
  if (v.classes == nullptr) return q;  // no node is known to be quiet: every particle takes the general path
  q.x_end = static_cast<float>(v.nx + 2);
  q.y_end = static_cast<float>(v.ny + 2);
  q.sub = transport_subgrid(st);
  const bool same_rows = st.SUMCP.row_stride() == st.NPCELL.row_stride() && !st.SUMCP.empty() && !st.NPCELL.empty();
  if (same_rows) {
    q.nmx = std::min({f.nmx, st.SUMCP.nx(), st.NPCELL.nx()});
    q.nmy = std::min({f.nmy, st.SUMCP.ny(), st.NPCELL.ny()});
    q.SUMCP = st.SUMCP.halo_origin();
    q.NPCELL = st.NPCELL.halo_origin();
    q.cell_stride = st.SUMCP.row_stride();
  }
  return q;
}

// A particle's flight on the quiet path: where it lands, its decayed
// concentration and the cell it leaves.
struct QuietFlight {
  float XNEW, YNEW, CNEW;
  int32_t IXN, IYN;
  uint32_t cell;  // the cell of (IXN, IYN), at QuietPath::at
  bool home;
  bool taken;     // false: the particle takes the general stages
};

// Particles flown together on the quiet path before any of them is landed:
// whether a particle stays at its node is known only at the end of its long
// chain of arithmetic, and deciding it for a block at a time keeps the next
// particles' arithmetic going meanwhile.
constexpr int32_t kBlock = 16;

// Stages 1 and 2 for the particle the move meets most often: inside the grid,
// in a quiet node (no correction of its box can apply, so the box is read
// straight from the node and boundary values) whose cell the subgrid holds,
// and not at the node itself. Nothing is written to the particle; r.taken is
// false for any other particle, which then takes the general stages.
[[gnu::always_inline]] inline void quiet_flight(const Particle& p, const NodeView& v, const MoveFactors& f,
                                                const QuietPath& q, QuietFlight& r) {
  r.taken = false;
  const float X = p.X, Yp = p.Y;
  const bool home = Yp < 0.0f;
  const float Y = home ? -Yp : Yp;
  const float xh = X + 0.5f, yh = Y + 0.5f;
  // Not a number fails these too.
  if (!(xh >= 0.0f && xh < q.x_end && yh >= 0.0f && yh < q.y_end)) return;
  const int32_t IXN = truncate_in_grid(xh), IYN = truncate_in_grid(yh);
  // An empty slot (X = 0) names a node of the halo, which is never quiet.
  if (!(v.classes[v.at(IXN, IYN)] & NodeView::kQuiet)) return;
  const int32_t is = q.sub.cell_x(IXN), js = q.sub.cell_y(IYN);
  if (!(is >= 1 && js >= 1 && is <= q.nmx && js <= q.nmy)) return;
  const float DX = X - static_cast<float>(IXN), DY = Y - static_cast<float>(IYN);
  if (DX == 0.0f && DY == 0.0f) return;
  // The quadrant of a particle that is not at its node.
  Quadrant qd;
  qd.IXN = IXN;
  qd.IYN = IYN;
  qd.DX = DX;
  qd.DY = DY;
  qd.left = DX < 0.0f;
  qd.above = DY < 0.0f;
  qd.IQUAD = qd.left ? (qd.above ? 1 : 3) : (qd.above ? 2 : 4);
  qd.IXT = truncate_in_grid(X);
  qd.IYT = truncate_in_grid(Y);
  qd.sx = qd.left ? -1 : 1;
  qd.sy = qd.above ? -1 : 1;
  qd.nx = qd.left ? qd.IXT + 1 : qd.IXT;
  qd.ny = qd.above ? qd.IYT + 1 : qd.IYT;
  qd.TX = X - static_cast<float>(qd.IXT);
  qd.TY = Y - static_cast<float>(qd.IYT);
  float VXP, VYP;
  bilinear(lay_out_box<true>(qd, fill_box<false>(v, qd)), VXP, VYP);
  r.XNEW = static_cast<float>(static_cast<long double>(X) + static_cast<long double>(VXP) * f.FCTX);
  r.YNEW = static_cast<float>(static_cast<long double>(Y) + static_cast<long double>(VYP) * f.FCTY);
  r.CNEW = static_cast<float>(static_cast<long double>(p.C) * f.EXPF);
  r.IXN = IXN;
  r.IYN = IYN;
  r.cell = static_cast<uint32_t>(q.at(is, js));
  r.home = home;
  r.taken = true;
}

// True when a particle of the quiet path stays at its node: it is then
// stored, and needs only to be counted in its cell.
[[gnu::always_inline]] inline bool land_at_node(Particle& p, const QuietFlight& r) {
  if (!r.taken || nearest_node(r.XNEW) != r.IXN || nearest_node(r.YNEW) != r.IYN) return false;
  p.X = r.XNEW;
  p.Y = r.home ? -r.YNEW : r.YNEW;
  p.C = r.CNEW;
  return true;
}

// Stages 1 and 2 of a particle that does not stay at a quiet node: from its
// quiet flight when it took one (a quiet node is active, of positive
// thickness, and its cell lies in the subgrid), else by the general stages.
[[gnu::always_inline]] inline void general_flight(Particle& p, const NodeView& v, const MoveFactors& f,
                                                  const TransportSubgrid& sub, const QuietFlight& r, Flight& g) {
  if (!r.taken) {
    begin_step(p, v, f, sub, g);
    interpolate_and_displace(g, f);
    return;
  }
  g.stage = Flight::kDisplace;
  g.home = r.home;
  g.X = p.X;
  g.Y = r.home ? -p.Y : p.Y;
  g.C = p.C;
  g.IXN = r.IXN;
  g.IYN = r.IYN;
  g.positive = true;
  g.XNEW = r.XNEW;
  g.YNEW = r.YNEW;
  g.CNEW = r.CNEW;
}

// Slots first..end-1 (at most kBlock): the quiet flights, then each particle
// in slot order either counted in its cell (count(ip, flight)) or taken
// through the general stages to its note (other(ip, note, change); an empty
// slot has an empty note and no change). False when `other` asks to stop.
template <class Count, class Other>
[[gnu::always_inline]] inline bool step_block(Particle* table, const NodeView& v, const MoveFactors& f,
                                              const TransportSubgrid& sub, const QuietPath& q, int32_t first,
                                              int32_t end, Count count, Other other) {
  QuietFlight r[kBlock];
  for (int32_t ip = first; ip < end; ++ip) quiet_flight(table[ip], v, f, q, r[ip - first]);
  for (int32_t ip = first; ip < end; ++ip) {
    Particle& p = table[ip];
    const QuietFlight& rq = r[ip - first];
    if (land_at_node(p, rq)) {
      count(ip, rq);
      continue;
    }
    if (p.X == 0.0f) {  // an empty slot
      if (!other(ip, Note{}, nullptr)) return false;
      continue;
    }
    Flight g;
    general_flight(p, v, f, sub, rq, g);
    CellChange m;
    const Note n = finish_step(p, v, f, sub, ip, g, m);
    if (!other(ip, n, &m)) return false;
  }
  return true;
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

// Particles a task of the parallel phase takes at least: below this the
// threads' wake-up costs more than the task saves (measured: a move of 6,400
// particles, about 0.25 ms on one thread, gains nothing from threads).
constexpr int64_t kLeastParticlesPerTask = 4096;

// Slots 1..last stepped one after the other. Returns the slot whose
// replacement found the table full, or 0.
int32_t step_serially(State& st, Streams& io, const MoveFactors& f, const NodeView& v, int32_t last) {
  if (last <= 0) return 0;
  Particle* table = &st.PTAB(0);
  const TransportSubgrid sub = transport_subgrid(st);
  const QuietPath q = quiet_path(st, v, f);
  int32_t full_at = 0;
  auto count = [&q, table](int32_t ip, const QuietFlight& r) {
    q.SUMCP[r.cell] += table[ip].C;
    q.NPCELL[r.cell] += 1;
  };
  auto other = [&](int32_t ip, const Note& n, const CellChange* m) {
    if (n.what != 0 && commit_step(st, io, f, ip, n, m) == StepOutcome::TableFull) {
      full_at = ip;
      return false;
    }
    return true;
  };
  for (int32_t first = 1; first <= last; first += kBlock)
    if (!step_block(table, v, f, sub, q, first, std::min(last + 1, first + kBlock), count, other)) return full_at;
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
  const QuietPath q = quiet_path(st, v, f);
  Note* notes = work.notes.data();
  workers.run(tasks, [&](int32_t t) {
    std::vector<CellChange>& changes = work.changes[static_cast<std::size_t>(t)];
    changes.clear();
    auto count = [notes, &sub](int32_t ip, const QuietFlight& r) {
      notes[ip] = Note{MoveWork::kCount, sub.cell_x(r.IXN), sub.cell_y(r.IYN)};
    };
    auto other = [notes, &changes](int32_t ip, const Note& n, const CellChange* m) {
      notes[ip] = n;
      if (n.what & MoveWork::kChange) changes.push_back(*m);
      return true;
    };
    const int32_t end = first_slot(t + 1);
    for (int32_t first = first_slot(t); first < end; first += kBlock)
      step_block(table, v, f, sub, q, first, std::min(end, first + kBlock), count, other);
  });
  for (int32_t t = 0; t < tasks; ++t) {
    const std::vector<CellChange>& changes = work.changes[static_cast<std::size_t>(t)];
    std::size_t next = 0;
    const int32_t end = first_slot(t + 1);
    for (int32_t ip = first_slot(t); ip < end; ++ip) {
      const Note& n = notes[ip];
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
  begin_step(st.PTAB(ip), v, f, sub, g);
  interpolate_and_displace(g, f);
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

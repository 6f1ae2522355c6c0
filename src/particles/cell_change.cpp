// A particle that has moved into another cell. Source nodes and inflow edges
// of the subgrid would empty out as particles leave them, so a departing
// particle that still carries its home flag leaves a replacement behind; sink
// nodes keep a particle at the node whenever one leaves and remove entering
// particles while their carried count allows. Particles leaving the subgrid
// are removed; their slots are refilled at the end of the move.

#include <algorithm>

#include "particles/particle_steps.h"

namespace plumex::particles {

namespace {

enum class NodeClass { Source, Sink, InflowEdge, Plain };

NodeClass classify_departure(const State& st, const CellChange& m) {
  const double rec = grid_or_zero(st.REC, m.IXN, m.IYN);
  const double leak = grid_or_zero(st.LEAK, m.IXN, m.IYN);
  const double wt = grid_or_zero(st.WT, m.IXN, m.IYN);
  const double head = grid_or_zero(st.HEAD, m.IXN, m.IYN);
  if (rec < 0.0 || (rec == 0.0 && leak >= kLeakThreshold && wt > head)) return NodeClass::Source;
  if (rec > 0.0 || (rec == 0.0 && leak >= kLeakThreshold && wt < head)) return NodeClass::Sink;
  if (st.ISUBG != 0) {
    // A border cell of the subgrid whose outer face takes water in, left by a
    // particle moving inward.
    const bool west = m.IXS == 1 && grid_or_zero(st.VXB, m.IXN - 1, m.IYN) > 0.0f && m.IXSN > m.IXS;
    const bool east = m.IXS == st.NMX && grid_or_zero(st.VXB, m.IXN, m.IYN) < 0.0f && m.IXSN < m.IXS;
    const bool north = m.IYS == 1 && grid_or_zero(st.VYB, m.IXN, m.IYN - 1) > 0.0f && m.IYSN > m.IYS;
    const bool south = m.IYS == st.NMY && grid_or_zero(st.VYB, m.IXN, m.IYN) < 0.0f && m.IYSN < m.IYS;
    if (west || east || north || south) return NodeClass::InflowEdge;
  }
  return NodeClass::Plain;
}

// A node that takes entering particles out: a pumping well, or leakage out of
// the aquifer through a strongly leaky bed.
bool removing_sink(const State& st, int32_t ix, int32_t iy) {
  return (grid_or_zero(st.LEAK, ix, iy) > kLeakThreshold && grid_or_zero(st.WT, ix, iy) < grid_or_zero(st.HEAD, ix, iy)) ||
         grid_or_zero(st.REC, ix, iy) > 0.0;
}

// Kind A: a source node re-creates the departed particle at its pattern place.
void replace_at_source(State& st, const MoveFactors& f, const CellChange& m, int32_t slot) {
  int32_t code = st.IPOS(m.IP);
  float dx = 0.0f, dy = 0.0f;
  if (!code_offset(f.pattern, code, dx, dy)) {
    code = 5;
    dx = dy = 0.0f;
  }
  Particle& p = st.PTAB(slot);
  p.X = static_cast<float>(static_cast<long double>(m.IXN) + dx);
  p.Y = -static_cast<float>(static_cast<long double>(m.IYN) + dy);
  p.C = st.CONC(m.IXS, m.IYS);
  st.IPOS(slot) = code;
}

// Kind B: an inflow edge keeps a copy at the same place within the old cell,
// counted at once with the decayed cell concentration.
void replace_at_inflow_edge(State& st, const MoveFactors& f, const CellChange& m, int32_t slot) {
  Particle& p = st.PTAB(slot);
  p.X = m.XNEW - static_cast<float>(m.IXNEW - m.IXN);
  p.Y = -(m.YNEW - static_cast<float>(m.IYNEW - m.IYN));
  p.C = static_cast<float>(static_cast<long double>(st.CONC(m.IXS, m.IYS)) * f.EXPF);
  st.SUMCP(m.IXS, m.IYS) += p.C;
  st.NPCELL(m.IXS, m.IYS) += 1;
}

// Kind C: a sink node keeps a particle at the node, counted at once.
void replace_at_sink(State& st, const MoveFactors& f, const CellChange& m, int32_t slot) {
  st.SUMCP(m.IXS, m.IYS) = static_cast<float>(static_cast<long double>(st.SUMCP(m.IXS, m.IYS)) +
                                              static_cast<long double>(st.CONC(m.IXS, m.IYS)) * f.EXPH);
  st.NPCELL(m.IXS, m.IYS) += 1;
  if (st.NPB(m.IXS, m.IYS) > 0) st.NPB(m.IXS, m.IYS) -= 1;
  Particle& p = st.PTAB(slot);
  p.X = static_cast<float>(m.IXN);
  p.Y = -static_cast<float>(m.IYN);
  p.C = st.CONC(m.IXS, m.IYS);
  st.IPOS(slot) = 5;
}

}  // namespace

void remove_particle(State& st, int32_t ip, bool count_changes, int32_t ixsn, int32_t iysn) {
  st.PTAB(ip) = Particle{};
  if (count_changes) {
    // The particle's own decayed concentration stays in the sum: the cell
    // gains the entering water and loses one share at its own concentration.
    st.SUMCP(ixsn, iysn) -= st.CONC(ixsn, iysn);
    st.NPCELL(ixsn, iysn) -= 1;
    st.NPB(ixsn, iysn) -= 1;
  }
  // A slot vacated beyond the 500 entries is not listed and stays empty.
  const int32_t entries = std::min(kVacSlots, st.IVAC.size());
  for (int32_t k = 1; k <= entries; ++k) {
    if (st.IVAC(k) == 0) {
      st.IVAC(k) = ip;
      return;
    }
  }
}

StepOutcome handle_cell_change(State& st, const MoveFactors& f, const CellChange& m) {
  const NodeClass cls = classify_departure(st, m);
  const bool replace = cls == NodeClass::Sink || ((cls == NodeClass::Source || cls == NodeClass::InflowEdge) && m.home);
  if (replace) {
    if (st.NPTM >= particle_capacity(st)) return StepOutcome::TableFull;
    st.NPTM += 1;
    switch (cls) {
      case NodeClass::Source: replace_at_source(st, f, m, st.NPTM); break;
      case NodeClass::InflowEdge: replace_at_inflow_edge(st, f, m, st.NPTM); break;
      case NodeClass::Sink: replace_at_sink(st, f, m, st.NPTM); break;
      case NodeClass::Plain: break;
    }
  }
  // The departing particle no longer carries its home flag: its Y is already
  // stored positive by the particle step.

  if (m.leaving) {
    remove_particle(st, m.IP, false, 0, 0);
  } else if (removing_sink(st, m.IXNEW, m.IYNEW) && st.NPB(m.IXSN, m.IYSN) > 0) {
    remove_particle(st, m.IP, true, m.IXSN, m.IYSN);
  }
  return StepOutcome::Done;
}

void compact_particle_table(State& st) {
  if (st.NPTM == st.NP) return;
  const int32_t capacity = particle_capacity(st);
  const int32_t entries = std::min(kVacSlots, st.IVAC.size());
  int32_t J = st.NPTM;
  for (int32_t k = 1; k <= entries; ++k) {
    const int32_t slot = st.IVAC(k);
    if (slot == 0) continue;
    if (slot < 1 || slot > capacity) continue;  // never a slot of this table
    st.PTAB(slot) = st.PTAB(J);
    st.IPOS(slot) = st.IPOS(J);
    st.PTAB(J) = Particle{};
    st.IPOS(J) = 0;
    st.IVAC(k) = 0;
    J -= 1;
    if (J <= st.NP) break;
  }
  st.NPTM = J;
}

}  // namespace plumex::particles

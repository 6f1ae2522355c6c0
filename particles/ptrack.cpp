// PTRACK: the particle moves of one flow time step. Each move displaces every
// particle by the retarded seepage velocity, reflects it off the faces of
// inactive cells, decays its concentration, counts it in its new cell and
// handles a change of cell; then the concentration update turns the swarm back
// into cell concentrations.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "concentration/concup.h"
#include "deck/codec.h"
#include "particles/particle_steps.h"
#include "particles/particles.h"
#include "report/reports.h"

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

void warn_quadrant_not_located(Io& io, int32_t ip, int32_t ixn, int32_t iyn) {
  put(io.report, "('0',5X,'*** WARNING ***     QUADRANT NOT LOCATED FOR PT. NO. ',I5,' , IN CELL ',2I4)", ip, ixn,
      iyn);
}

// The swarm is rebuilt from the present concentrations when a replacement
// finds the table full; the move then starts again with the new swarm.
void regenerate_swarm(State& st, Io& io, int32_t ip) {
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
  return f;
}

StepOutcome particle_step(State& st, Io& io, const MoveFactors& f, int32_t ip) {
  Particle& p = st.PTAB(ip);
  if (p.X == 0.0f) return StepOutcome::Done;  // an empty slot

  CellChange m;
  m.IP = ip;
  const float X = p.X;
  float Y = p.Y;
  if (Y < 0.0f) {
    m.home = true;
    Y = -Y;
    p.Y = Y;
  }
  m.IXN = nearest_node(X);
  m.IYN = nearest_node(Y);

  // A position that is not a number has no quadrant: reported, left in place.
  if (!std::isfinite(X) || !std::isfinite(Y)) {
    warn_quadrant_not_located(io, ip, m.IXN, m.IYN);
    return StepOutcome::Done;
  }
  m.IXS = m.IXN - st.IXF + 1;
  m.IYS = m.IYN - st.IYF + 1;

  // A particle whose node is inactive stays where it is. So does one that is
  // found outside the transport subgrid, where it has no cell to be counted in.
  if (grid_or_zero(st.THCK, m.IXN, m.IYN) == 0.0f) return StepOutcome::Done;
  if (!in_subgrid(st, m.IXS, m.IYS)) return StepOutcome::Done;

  const ParticleVelocity v = velocity_at_particle(st, X, Y);
  if (!v.located) {
    warn_quadrant_not_located(io, ip, m.IXN, m.IYN);
    return StepOutcome::Done;
  }

  float XNEW = static_cast<float>(static_cast<long double>(X) + static_cast<long double>(v.VXP) * f.FCTX);
  float YNEW = static_cast<float>(static_cast<long double>(Y) + static_cast<long double>(v.VYP) * f.FCTY);
  int32_t IXNEW = nearest_node(XNEW), IYNEW = nearest_node(YNEW);

  // No-flow boundaries: reflection at the faces of the old cell, X first.
  if (grid_or_zero(st.THCK, IXNEW, IYNEW) > 0.0f) {
    p.X = XNEW;
    p.Y = YNEW;
  } else {
    if (grid_or_zero(st.THCK, IXNEW, m.IYN) == 0.0f) {
      XNEW = reflect_at_face(XNEW, m.IXN);
      IXNEW = nearest_node(XNEW);
    }
    p.X = XNEW;
    if (grid_or_zero(st.THCK, IXNEW, IYNEW) == 0.0f) {
      YNEW = reflect_at_face(YNEW, m.IYN);
      IYNEW = nearest_node(YNEW);
    }
    p.Y = YNEW;
  }
  m.XNEW = XNEW;
  m.YNEW = YNEW;
  m.IXNEW = IXNEW;
  m.IYNEW = IYNEW;
  m.IXSN = IXNEW - st.IXF + 1;
  m.IYSN = IYNEW - st.IYF + 1;
  // With a subgrid card the particle leaves across the subgrid's edge; without
  // one only a jump past the inactive border can take it off the grid, and it
  // is removed the same way rather than counted in a cell that does not exist.
  m.leaving = !in_subgrid(st, m.IXSN, m.IYSN);

  if (!m.leaving) {
    p.C = static_cast<float>(static_cast<long double>(p.C) * f.EXPF);
    st.SUMCP(m.IXSN, m.IYSN) += p.C;
    st.NPCELL(m.IXSN, m.IYSN) += 1;
  }

  if (IXNEW == m.IXN && IYNEW == m.IYN) {
    if (m.home) p.Y = -YNEW;  // still in its own cell: the home flag stays
    return StepOutcome::Done;
  }
  return handle_cell_change(st, f, m);
}

void move_particles(State& st, Io& io, const MoveFactors& f) {
  int32_t regenerations = 0;
  for (;;) {
    st.NPTM = st.NP;
    // Particles created during the move are not moved in it.
    const int32_t last = std::min(st.NP, particle_capacity(st));
    int32_t full_at = 0;
    for (int32_t ip = 1; ip <= last; ++ip) {
      if (particle_step(st, io, f, ip) == StepOutcome::TableFull) {
        full_at = ip;
        break;
      }
    }
    if (full_at == 0) break;
    if (regenerations == kMaxRegenerationsPerMove)
      throw InputError("NPMAX = " + std::to_string(st.NPMAX) + " is too small: the particle table is full again after " +
                           std::to_string(kMaxRegenerationsPerMove) + " regenerations in particle move IMOV = " +
                           std::to_string(st.IMOV) + " of flow time step N = " + std::to_string(st.N),
                       0, 17, 20, "integer parameter card", "NPMAX", std::to_string(st.NPMAX));
    ++regenerations;
    regenerate_swarm(st, io, full_at);
  }
  compact_particle_table(st);
  st.SUMTCH += st.TIMV;
  st.NP = st.NPTM;
}

void run_particle_moves(State& st, Io& io, const MoveRoutines& routines) {
  put(io.report, "('0',10X,'NO. OF PARTICLE MOVES REQUIRED TO COMPLETE THIS TIME STEP  = ',I4//)", st.NMOV);
  if (st.THALF > 0.0f && st.TIMV > st.THALF)
    put(io.report,
        "('0',5X,'*** CAUTION ***  DECAY HALF-LIFE IS LESS THAN TIMV;'/23X,'ACCURACY MAY BE AFFECTED'/23X,"
        "'(REDUCE TIMV BY DECREASING CELDIS)')");
  // The transport clock restarts at the beginning of the flow step.
  st.SUMTCH = static_cast<float>(st.TIME - current_step_length(st));
  const MoveFactors f = move_factors(st);

  const int32_t nmov = st.NMOV;
  for (int32_t imov = 1; imov <= nmov; ++imov) {
    st.IMOV = imov;
    move_particles(st, io, f);
    put(io.report, "('0',2X,'NP',7X,'= ',8X,I4,10X,'IMOV     = ',8X,I4)", st.NP, st.IMOV);
    routines.concentration_update(st, io);
    // Steady-state flow samples the observation wells after every move; a
    // full buffer asks the concentration report for its table.
    if (st.S <= 0.0 && st.NUMOBS > 0) {
      if (record_observations(st, st.IMOV, st.SUMTCH)) st.IPRFLG = 1;
    }
    // The last move's prints are the driver's decision.
    if (st.IMOV >= nmov) return;
    if (st.NPNTMV != 0 && st.IMOV % st.NPNTMV == 0) st.IPRFLG = -1;
    if (st.IPRFLG != 0) routines.concentration_report(st, io);
  }
}

}  // namespace particles

void PTRACK(State& st, Io& io) { particles::run_particle_moves(st, io, {CONCUP, CONCPR}); }

}  // namespace plumex

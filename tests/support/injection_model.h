#pragma once
// An injection well in a uniform flow set directly, without dispersion: the
// model of the small case worked by hand in the concentration tests and of the
// longer models the verification program runs to show how the well row's
// excess grows.
//
// 64-ft cells (cell area 4096 sq ft, 1/4096 exact), 16 ft thick, porosity
// 0.25, no retardation, moves of 64 s, so FCTX = 64 / 64 = 1 and a seepage
// velocity of u ft/s along the rows moves a particle u of a cell per move; no
// flow across the rows. A cell holds 16 x 0.25 x 4096 = 16384 cu ft of water.
// The well injects 1 cfs of water at 2048, 1/256 of a cell's water a move.

#include <cmath>
#include <cstdint>

#include "model/state.h"
#include "particles/particle_model.h"

namespace plumex::testing {

struct InjectionModel {
  int32_t NX = 7, NY = 5;        // nodes; the border rows and columns inactive
  int32_t NPTPND = 4;            // particles a cell
  int32_t NPMAX = 200;
  Subgrid sub;                   // the transport subgrid (0: the whole grid)
  float velocity = 0.5f;         // seepage velocity along the rows, cells a move
  int32_t well_ix = 3, well_iy = 3;  // the well's node
  int32_t moves = 2;             // moves of the flow step
};

inline State injection_model(const InjectionModel& m) {
  State st = particle_model(m.NX, m.NY, m.NPTPND, m.NPMAX, m.sub);
  st.XDEL = st.YDEL = 64.0;
  st.RXDEL = st.RYDEL = 1.0 / 64.0;
  st.RXYDEL = 1.0 / 4096.0;
  st.ACELL = 4096.0;
  st.TIMV = 64.0f;
  st.POROS = 0.25f;
  st.NZCRIT = 100;  // the small case's upstream column empties in the second move
  st.NMOV = m.moves;
  st.TIM(1) = 64.0 * m.moves;
  st.TIME = 64.0 * m.moves;
  for (int32_t ix = 2; ix < m.NX; ++ix)
    for (int32_t iy = 2; iy < m.NY; ++iy) st.THCK(ix, iy) = 16.0f;
  uniform_velocity(st, m.velocity, 0.0f);
  // Heads falling one foot a node along the rows, with a conductance that makes
  // the water crossing a cell face along the rows the set field's v n b YDEL
  // (128 cfs at half a cell a move), and none across the rows: the water that
  // crosses the edges of a transport subgrid, which the chemical budget
  // charges with the edge cell's concentration.
  for (int32_t ix = 1; ix <= m.NX; ++ix)
    for (int32_t iy = 1; iy <= m.NY; ++iy) {
      st.HEAD(ix, iy) = 100.0 - ix;
      st.TMRX(ix, iy, 1) = static_cast<double>(m.velocity) * 16.0 * 0.25;
      st.TMRX(ix, iy, 2) = 0.0;
    }
  st.REC(m.well_ix, m.well_iy) = -1.0;
  st.CSRC(m.well_ix - st.IXF + 1, m.well_iy - st.IYF + 1) = 2048.0f;
  return st;
}

// Particles whose node is (ix,iy), counted from their positions.
inline int32_t particles_at(const State& st, int32_t ix, int32_t iy) {
  int32_t n = 0;
  for (int32_t ip = 1; ip <= st.NP; ++ip) {
    const Particle& p = st.PTAB(ip);
    if (p.X == 0.0f) continue;
    if (static_cast<int32_t>(p.X + 0.5f) == ix && static_cast<int32_t>(std::fabs(p.Y) + 0.5f) == iy) ++n;
  }
  return n;
}

}  // namespace plumex::testing

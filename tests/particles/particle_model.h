#pragma once
// Small models held in memory for the particle tests: a grid whose border
// rows and columns are inactive, the transport subgrid the whole grid unless a
// subgrid is given.

#include <cstdint>
#include <string>

#include "model/state.h"

namespace plumex::testing {

struct Subgrid {
  int32_t IXF = 0, IYF = 0, IXL = 0, IYL = 0;  // 0: the whole grid, no subgrid card
};

// NX by NY nodes, interior nodes 10 ft thick, 100 ft spacing, moves of 100 s
// with RF = 1, so FCTX = FCTY = 1: a velocity is a displacement in cells per move.
inline State particle_model(int32_t nx, int32_t ny, int32_t nptpnd, int32_t npmax, Subgrid sub = {}) {
  State st;
  st.NX = nx;
  st.NY = ny;
  if (sub.IXF == 0) {
    st.IXF = 1, st.IYF = 1, st.IXL = nx, st.IYL = ny, st.ISUBG = 0;
  } else {
    st.IXF = sub.IXF, st.IYF = sub.IYF, st.IXL = sub.IXL, st.IYL = sub.IYL, st.ISUBG = 1;
  }
  st.NMX = st.IXL - st.IXF + 1;
  st.NMY = st.IYL - st.IYF + 1;
  st.NPMAX = npmax;
  st.NPTPND = nptpnd;
  st.KPER = 1;  // past the start-up: GENPT does not print the initial concentrations
  st.RF = 1.0f;
  st.XDEL = st.YDEL = 100.0;
  st.RXDEL = st.RYDEL = 1.0 / 100.0;
  st.TIMV = 100.0f;
  st.N = 1;
  st.NTIM = 1;
  st.NPNTMV = 999;
  allocate_arrays(st);
  for (int32_t ix = 2; ix < nx; ++ix)
    for (int32_t iy = 2; iy < ny; ++iy) st.THCK(ix, iy) = 10.0f;
  return st;
}

// The same velocity (cells per move, FCTX = 1) at every node and cell boundary.
inline void uniform_velocity(State& st, float u, float v) {
  for (int32_t ix = 1; ix <= st.NX; ++ix)
    for (int32_t iy = 1; iy <= st.NY; ++iy) {
      st.VX(ix, iy) = st.VXB(ix, iy) = u;
      st.VY(ix, iy) = st.VYB(ix, iy) = v;
    }
}

inline void fill_conc(State& st, float c) {
  for (int32_t ix = 1; ix <= st.NMX; ++ix)
    for (int32_t iy = 1; iy <= st.NMY; ++iy) st.CONC(ix, iy) = c;
}

// The report lines of the particle moves, written out from their layouts.
inline std::string moves_line(int32_t nmov) {
  // ('0',10X,'NO. OF PARTICLE MOVES REQUIRED TO COMPLETE THIS TIME STEP  = ',I4//)
  return "0" + std::string(10, ' ') + "NO. OF PARTICLE MOVES REQUIRED TO COMPLETE THIS TIME STEP  = " +
         (nmov < 10 ? "   " : "  ") + std::to_string(nmov);
}
inline std::string np_line(int32_t np, int32_t imov) {
  // ('0',2X,'NP',7X,'= ',8X,I4,10X,'IMOV     = ',8X,I4)
  auto i4 = [](int32_t v) {
    std::string s = std::to_string(v);
    return std::string(4 - s.size(), ' ') + s;
  };
  return "0" + std::string(2, ' ') + "NP" + std::string(7, ' ') + "= " + std::string(8, ' ') + i4(np) +
         std::string(10, ' ') + "IMOV     = " + std::string(8, ' ') + i4(imov);
}

}  // namespace plumex::testing

#pragma once
// Aquifers built in memory for the velocity-pass tests, the way the deck
// reader leaves them: thickness and node permeability on a block of nodes,
// interface permeabilities as harmonic means of node values, heads on a plane.
//
// The usual numbers are powers of two, so that hand values are exact:
// spacing 128 ft (1/XDEL = 2^-7), porosity 0.25 (1/POROS = 4), node
// permeability 2^-10 ft/s, thickness 16 ft, step length 2^23 s. A head drop of
// 1 ft per column then gives the boundary velocity 2^-10 x 4 x 2^-7 = 2^-15 ft/s.

#include <cstdint>

#include "model/state.h"

namespace plumex::testing {

inline constexpr float kPerm = 1.0f / 1024.0f;  // 2^-10 ft/s
inline constexpr float kThick = 16.0f;
inline constexpr double kStep = 8388608.0;      // 2^23 s

// An nx by ny grid, subgrid = whole grid, nothing active yet; N = 1 with
// TIM(1) = kStep; RF = 1, ANFCTR = 1, CELDIS = 0.5, BETA = 0; no prints.
inline State make_grid(int32_t nx, int32_t ny) {
  State st;
  st.NX = nx;
  st.NY = ny;
  st.IXF = 1;
  st.IYF = 1;
  st.IXL = nx;
  st.IYL = ny;
  st.NMX = nx;
  st.NMY = ny;
  st.NTIM = 1;
  allocate_arrays(st);
  st.XDEL = st.YDEL = 128.0;
  st.RXDEL = st.RYDEL = 1.0 / 128.0;
  st.RXYDEL = st.RYDEL * st.RXDEL;
  st.ACELL = st.XDEL * st.YDEL;
  st.POROS = 0.25f;
  st.RPOROS = 4.0;
  st.RF = 1.0f;
  st.ANFCTR = 1.0f;
  st.CELDIS = 0.5f;
  st.N = 1;
  st.TIM(1) = kStep;
  return st;
}

// Thickness b and node permeability k on the nodes x1..x2, y1..y2.
inline void set_block(State& st, int32_t x1, int32_t x2, int32_t y1, int32_t y2, float b = kThick,
                      float k = kPerm) {
  for (int32_t ix = x1; ix <= x2; ++ix)
    for (int32_t iy = y1; iy <= y2; ++iy) {
      st.THCK(ix, iy) = b;
      st.PERM(ix, iy) = k;
    }
}

// Replaces the node permeabilities by the interface means, as the deck reader
// does at the end of its first call: PERM(IX,IY) between columns IX and IX+1,
// PERMY(IX,IY) between rows IY and IY+1, for the interior nodes of nonzero
// thickness; a mean with a zero value is zero.
inline void form_interfaces(State& st) {
  const auto mean = [](float p, float q) {
    return (p + q) == 0.0f ? 0.0f : static_cast<float>(2.0L * p * q / (static_cast<long double>(p) + q));
  };
  for (int32_t ix = 2; ix <= st.NX - 1; ++ix)
    for (int32_t iy = 2; iy <= st.NY - 1; ++iy) {
      if (st.THCK(ix, iy) == 0.0f) continue;
      const float p = st.PERM(ix, iy);
      st.PERM(ix, iy) = mean(p, st.PERM(ix + 1, iy));
      st.PERMY(ix, iy) = mean(p, st.PERM(ix, iy + 1));
    }
}

// HEAD = WT = h0 - sx IX - sy IY on every node.
inline void set_plane_heads(State& st, double h0, double sx, double sy) {
  for (int32_t ix = 1; ix <= st.NX; ++ix)
    for (int32_t iy = 1; iy <= st.NY; ++iy) st.HEAD(ix, iy) = st.WT(ix, iy) = h0 - sx * ix - sy * iy;
}

// The block of nodes 2..nx-1 by 2..ny-1 (zero-thickness border) with the usual
// thickness and permeability, and heads falling sx per column and sy per row.
inline State uniform_aquifer(int32_t nx, int32_t ny, double sx, double sy) {
  State st = make_grid(nx, ny);
  set_block(st, 2, nx - 1, 2, ny - 1);
  form_interfaces(st);
  set_plane_heads(st, 100.0, sx, sy);
  return st;
}

}  // namespace plumex::testing

// Coefficients of the explicit dispersion step, for the right boundary (XX,
// XY) and the lower boundary (YY, YX) of every subgrid cell: a component of
// the dispersion tensor of the flow on that boundary, times the boundary's
// thickness, over a grid factor (XDEL^2, YDEL^2 or 4 XDEL YDEL). The tensor of
// a velocity V with components (Vx,Vy) is
//   Dxx = (aL Vx^2 + aT Vy^2) / |V|,  Dyy = (aL Vy^2 + aT Vx^2) / |V|,
//   Dxy = Dyx = (aL - aT) Vx Vy / |V|.
#include <algorithm>
#include <cmath>
#include <string>

#include "io/codec.h"
#include "io/errors.h"
#include "model/subgrid.h"
#include "velocity/veldsp_steps.h"

namespace plumex::veldsp {

namespace {

constexpr int32_t kXX = 1, kYY = 2, kXY = 3, kYX = 4;
constexpr const char* kNames[] = {"", "XX", "YY", "XY", "YX"};

[[noreturn]] void throw_out_of_range(const State& st, int32_t is, int32_t js, int32_t k, const char* what) {
  throw ModelError(std::string("the dispersion coefficient ") + kNames[k] + " of subgrid cell (" + std::to_string(is) +
                       "," + std::to_string(js) + ") is beyond the range of a 4-byte real: " + what,
                   st.N);
}

// The first coefficient that cannot be held: subgrid cell and coefficient.
// The nodes are visited row by row, but the fault reported is the one the
// sweep column by column meets first, and within a cell the first in the
// order the coefficients are formed (XX, XY, YY, YX).
struct FirstFault {
  int32_t ix = 0, iy = 0, is = 0, js = 0, k = 0;
  explicit operator bool() const { return k != 0; }
  void note(int32_t at_ix, int32_t at_iy, int32_t at_is, int32_t at_js, int32_t at_k) {
    if (k != 0 && !(at_ix < ix || (at_ix == ix && at_iy < iy))) return;
    *this = {at_ix, at_iy, at_is, at_js, at_k};
  }
};

// The nodes of the three sweeps: the subgrid, less the first column and the
// first row of the grid. Calls visit(IX, IY, ISX, ISY) row by row, in the
// order the grids lie in memory. Each node's work reads and writes only its
// own coefficients, so the order gives the same values.
template <class Visit>
void for_each_dispersion_node(const State& st, Visit visit) {
  const TransportSubgrid sub = transport_subgrid(st);
  for (int32_t iy = 2; iy <= st.IYL; ++iy) {
    const int32_t js = sub.cell_y(iy);
    if (js < 1) continue;
    for (int32_t ix = std::max(2, st.IXF); ix <= st.IXL; ++ix) visit(ix, iy, sub.cell_x(ix), js);
  }
}

// The harmonic-mean thickness on a boundary, and a coefficient weighted by it.
// A mean to a node outside the aquifer is zero.
float boundary_thickness(float neighbour, float here) { return 2.0f * neighbour * here / (neighbour + here); }

// Weights one coefficient; false when the product cannot be held.
bool weight(State& st, int32_t is, int32_t js, int32_t k, float b) {
  const float c = st.DCOEF(is, js, k);
  if (c == 0.0f) return true;
  const float w = c * b;
  if (!std::isfinite(w)) return false;
  st.DCOEF(is, js, k) = w;
  return true;
}

}  // namespace

void compute_dispersion_coefficients(State& st) {
  const float alpha_l = st.BETA;
  const float alpha_t = st.DLTRAT * st.BETA;
  const float xdel2 = static_cast<float>(st.XDEL * st.XDEL);
  const float ydel2 = static_cast<float>(st.YDEL * st.YDEL);
  const float xy4 = static_cast<float>(4.0 * st.XDEL * st.YDEL);

  FirstFault fault;
  for_each_dispersion_node(st, [&](int32_t ix, int32_t iy, int32_t is, int32_t js) {
    if (st.THCK(ix, iy) == 0.0f) return;
    // A coefficient beyond the 4-byte range is not stored; the cell's first
    // such coefficient is noted.
    bool held = true;
    const auto store = [&](int32_t k, float value) {
      if (!held) return;
      if (!std::isfinite(value)) {
        held = false;
        fault.note(ix, iy, is, js, k);
        return;
      }
      st.DCOEF(is, js, k) = value;
    };
    const float VXF = st.VXB(ix, iy);
    const float VYC = st.VYB(ix, iy);

    // Right boundary: the Y velocity there is the mean of the four Y boundary
    // velocities around it. A boundary on the last column of the subgrid gets
    // no coefficient.
    if (st.THCK(ix + 1, iy) != 0.0f && ix + 1 <= st.IXL) {
      const float VYF = (st.VYB(ix + 1, iy - 1) + st.VYB(ix, iy - 1) + st.VYB(ix + 1, iy) + st.VYB(ix, iy)) / 4.0f;
      const float vyf2 = VYF * VYF, vxf2 = VXF * VXF;
      const float V = std::sqrt(vyf2 + vxf2);
      if (!(V < 1.0e-20f)) {
        const float DL = alpha_l * V, DT = alpha_t * V, V2 = V * V;
        store(kXX, (DL * vxf2 + DT * vyf2) / (V2 * xdel2));
        if (iy - 1 >= st.IYF && iy + 1 <= st.IYL) store(kXY, (DL - DT) * VXF * VYF / (V2 * xy4));
      }
    }

    // Lower boundary: the X velocity there is the mean of the four X boundary
    // velocities around it.
    if (st.THCK(ix, iy + 1) != 0.0f && iy + 1 <= st.IYL) {
      const float VXF2 = (st.VXB(ix - 1, iy + 1) + st.VXB(ix - 1, iy) + st.VXB(ix, iy + 1) + st.VXB(ix, iy)) / 4.0f;
      const float vxf22 = VXF2 * VXF2, vyc2 = VYC * VYC;
      const float V = std::sqrt(vxf22 + vyc2);
      if (!(V < 1.0e-20f)) {
        const float DL = alpha_l * V, DT = alpha_t * V, V2 = V * V;
        store(kYY, (DL * vyc2 + DT * vxf22) / (V2 * ydel2));
        if (ix - 1 >= st.IXF && ix + 1 <= st.IXL) store(kYX, (DL - DT) * VXF2 * VYC / (V2 * xy4));
      }
    }
  });
  if (fault)
    throw_out_of_range(st, fault.is, fault.js, fault.k, "the boundary velocities or the dispersivities are out of scale");
}

void drop_cross_terms_near_inactive_cells(State& st) {
  const auto out = [&](int32_t ix, int32_t iy) { return st.THCK(ix, iy) == 0.0f; };
  for_each_dispersion_node(st, [&](int32_t ix, int32_t iy, int32_t is, int32_t js) {
    // The cross terms difference the concentrations of the cells diagonal to
    // the boundary; without all of them there is no cross gradient.
    if (out(ix, iy + 1) || out(ix + 1, iy + 1) || out(ix, iy - 1) || out(ix + 1, iy - 1)) st.DCOEF(is, js, kXY) = 0.0f;
    if (out(ix + 1, iy) || out(ix + 1, iy + 1) || out(ix - 1, iy) || out(ix - 1, iy + 1)) st.DCOEF(is, js, kYX) = 0.0f;
  });
}

void weight_by_boundary_thickness(State& st) {
  FirstFault fault;
  for_each_dispersion_node(st, [&](int32_t ix, int32_t iy, int32_t is, int32_t js) {
    const float here = st.THCK(ix, iy);
    if (here == 0.0f) return;
    const float BX = boundary_thickness(st.THCK(ix + 1, iy), here);
    const float BY = boundary_thickness(st.THCK(ix, iy + 1), here);
    if (!weight(st, is, js, kXX, BX)) return fault.note(ix, iy, is, js, kXX);
    if (!weight(st, is, js, kXY, BX)) return fault.note(ix, iy, is, js, kXY);
    if (!weight(st, is, js, kYY, BY)) return fault.note(ix, iy, is, js, kYY);
    if (!weight(st, is, js, kYX, BY)) return fault.note(ix, iy, is, js, kYX);
  });
  if (fault)
    throw_out_of_range(st, fault.is, fault.js, fault.k,
                       "the thicknesses on its boundary have no harmonic mean (they are out of scale or sum to zero)");
}

void print_dispersion_coefficients(const State& st, Streams& io) {
  static constexpr const char* kTitles[] = {
      "",
      "('0',35X,'XX COEFFICIENT'/)",
      "('0',35X,'YY COEFFICIENT'/)",
      "('0',35X,'XY COEFFICIENT'/)",
      "('0',35X,'YX COEFFICIENT'/)",
  };
  put(io.report, "('1','DISPERSION EQUATION COEFFICIENTS',10X,'=(D-IJ)*(B)/(GRID FACTOR)')");
  for (int32_t k = kXX; k <= kYX; ++k) {
    put(io.report, kTitles[k]);
    for (int32_t js = 1; js <= st.NMY; ++js) put(io.report, "(' ',1P,10E11.2)", st.DCOEF.row(js, st.NMX, k));
  }
}

}  // namespace plumex::veldsp

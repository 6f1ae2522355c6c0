#pragma once
// The seepage velocity at a particle, in the steps of the method. The
// particle's cell is split into four quadrants around its node N; in the
// quadrant of the particle the X velocity is interpolated over a box half a
// cell wide and a cell high between node and boundary values, the Y velocity
// over a box a cell wide and half a cell high:
//
//   1. find the quadrant,
//   2. fill the box from the node and boundary velocities,
//   3. correct it next to sources and sinks (wells, strongly leaky nodes),
//   4. correct it next to inactive nodes,
//   5. interpolate.
//
// The steps are inline: the particle move runs them for every particle.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/state.h"
#include "particles/particle_steps.h"

namespace plumex::particles {

// The grids the velocity at a particle reads, all of one shape, addressed with
// one index. Nodes are read within the halo (0..NX+1, 0..NY+1); the guarded
// readers give zero beyond it, as for a node outside the grid.
struct NodeView {
  int32_t nx = 0, ny = 0;
  std::size_t stride = 0;
  const float* VX = nullptr;
  const float* VY = nullptr;
  const float* VXB = nullptr;
  const float* VYB = nullptr;
  const float* THCK = nullptr;
  const double* REC = nullptr;
  const double* LEAK = nullptr;
  // The class of every node (the k... bits below), or none: then it is worked
  // out from the grids on each read.
  const uint8_t* classes = nullptr;
  static constexpr uint8_t kActive = 1;    // THCK not zero
  static constexpr uint8_t kPositive = 2;  // THCK > 0
  static constexpr uint8_t kQuiet = 4;     // no correction of the box can apply: the node and its
                                           // eight neighbours have a positive thickness and none
                                           // is a well or a leaky node
  static constexpr uint8_t kNotPositive = 8;   // THCK <= 0
  static constexpr uint8_t kSourceSink = 16;   // a well, or LEAK >= the threshold
  static constexpr uint8_t kSourceSinkStrict = 32;  // a well, or LEAK > the threshold

  std::size_t at(int32_t ix, int32_t iy) const {
    return static_cast<std::size_t>(iy) * stride + static_cast<std::size_t>(ix);
  }
  bool in_halo(int32_t ix, int32_t iy) const {
    return static_cast<uint32_t>(ix) <= static_cast<uint32_t>(nx) + 1u &&
           static_cast<uint32_t>(iy) <= static_cast<uint32_t>(ny) + 1u;
  }
  float vx(int32_t ix, int32_t iy) const { return in_halo(ix, iy) ? VX[at(ix, iy)] : 0.0f; }
  float vy(int32_t ix, int32_t iy) const { return in_halo(ix, iy) ? VY[at(ix, iy)] : 0.0f; }
  float vxb(int32_t ix, int32_t iy) const { return in_halo(ix, iy) ? VXB[at(ix, iy)] : 0.0f; }
  float vyb(int32_t ix, int32_t iy) const { return in_halo(ix, iy) ? VYB[at(ix, iy)] : 0.0f; }
  // The class of a node; beyond the halo that of an inactive node of zero
  // thickness, no well and no leakance.
  uint8_t node_class(int32_t ix, int32_t iy) const {
    if (!in_halo(ix, iy)) return kNotPositive;
    if (classes != nullptr) return classes[at(ix, iy)];
    return class_from_grids(at(ix, iy));
  }
  uint8_t class_from_grids(std::size_t n) const {
    const float t = THCK[n];
    const double r = REC[n], l = LEAK[n];
    return static_cast<uint8_t>((t != 0.0f ? kActive : 0) | (t > 0.0f ? kPositive : 0) |
                                (t <= 0.0f ? kNotPositive : 0) |
                                (r != 0.0 || l >= kLeakThreshold ? kSourceSink : 0) |
                                (is_well_or_strong_leakage(r, l) ? kSourceSinkStrict : 0));
  }
  bool is(int32_t ix, int32_t iy, uint8_t what) const { return (node_class(ix, iy) & what) != 0; }
};

// The view of the state's velocity, thickness, well and leakance grids; the
// map of node classes, when given, must have the grids' shape.
NodeView node_view(const State& st, const std::vector<uint8_t>* classes = nullptr);

// The map of node classes (NodeView::classes) of the state's present grids.
std::vector<uint8_t> node_classes(const State& st);

// Where the particle lies relative to its node N.
struct Quadrant {
  int32_t IQUAD = 9;        // 1..4, or 9 when none was found (a coordinate not a number)
  int32_t IXN = 0, IYN = 0; // INT(X + 0.5), INT(Y + 0.5)
  float DX = 0.0f, DY = 0.0f;
  int32_t IXT = 0, IYT = 0; // INT(X), INT(Y): the box's corner of smaller index
  int32_t nx = 0, ny = 0;   // N as the box sees it (IXQ or IXT, IYQ or IYT)
  int32_t sx = 0, sy = 0;   // from N towards its neighbours Cx, Cy and Cd on the particle's side
  bool left = false;        // the particle lies at smaller IX than N (quadrants 1, 3)
  bool above = false;       // the particle lies at smaller IY than N (quadrants 1, 2)
  float TX = 0.0f, TY = 0.0f;  // X - IXT, Y - IYT
};

// The box values by their role. N is the particle's node, Cx its neighbour in
// X on the particle's side, Cy the one in Y, Cd the diagonal one; FN is the
// cell boundary next to N inside the quadrant, FC the one beyond Cy (for X) or
// Cx (for Y).
struct VelocityBox {
  float vx_n = 0.0f, vx_cy = 0.0f;  // X velocity at N and at Cy
  float vx_fn = 0.0f, vx_fc = 0.0f; // X velocity on the boundary between N and Cx, and between Cy and Cd
  float vy_n = 0.0f, vy_cx = 0.0f;  // Y velocity at N and at Cx
  float vy_fn = 0.0f, vy_fc = 0.0f; // Y velocity on the boundary between N and Cy, and between Cx and Cd
};

// INT of a coordinate known to lie inside the grid (0 <= v < 2^31).
[[gnu::always_inline]] inline int32_t truncate_in_grid(float v) { return static_cast<int32_t>(v); }

// Step 1. Nearest node, offsets and quadrant (table of the quadrant codes).
// kInGrid: X and Y are known to lie in the grid, so their truncations need no
// guard.
template <bool kInGrid>
[[gnu::always_inline]] inline Quadrant find_quadrant(float X, float Y, int32_t IXN, int32_t IYN) {
  Quadrant q;
  q.IXN = IXN;  // nearest_node(X), nearest_node(Y)
  q.IYN = IYN;
  q.DX = X - static_cast<float>(q.IXN);
  q.DY = Y - static_cast<float>(q.IYN);
  const float DX = q.DX, DY = q.DY;
  if (DX < 0.0f && DY < 0.0f)
    q.IQUAD = 1;
  else if ((DX > 0.0f || DX == 0.0f) && DY < 0.0f)
    q.IQUAD = 2;
  else if (DX < 0.0f && (DY > 0.0f || DY == 0.0f))
    q.IQUAD = 3;
  else if ((DX > 0.0f && (DY > 0.0f || DY == 0.0f)) || (DX == 0.0f && DY > 0.0f))
    q.IQUAD = 4;
  if (q.IQUAD == 9) return q;
  q.IXT = kInGrid ? truncate_in_grid(X) : truncate_coordinate(X);
  q.IYT = kInGrid ? truncate_in_grid(Y) : truncate_coordinate(Y);
  q.left = q.IQUAD == 1 || q.IQUAD == 3;
  q.above = q.IQUAD == 1 || q.IQUAD == 2;
  q.sx = q.left ? -1 : 1;
  q.sy = q.above ? -1 : 1;
  q.nx = q.left ? q.IXT + 1 : q.IXT;
  q.ny = q.above ? q.IYT + 1 : q.IYT;
  q.TX = X - static_cast<float>(q.IXT);
  q.TY = Y - static_cast<float>(q.IYT);
  return q;
}

// Step 2. The X box spans N's column and the boundary column IXT between N and
// Cx; the Y box N's row and the boundary row IYT between N and Cy.
template <bool kGuarded>
[[gnu::always_inline]] inline VelocityBox fill_box(const NodeView& v, const Quadrant& q) {
  const int32_t n_x = q.nx, n_y = q.ny, c_x = q.nx + q.sx, c_y = q.ny + q.sy;
  VelocityBox b;
  if constexpr (kGuarded) {
    b.vx_n = v.vx(n_x, n_y);
    b.vx_cy = v.vx(n_x, c_y);
    b.vx_fn = v.vxb(q.IXT, n_y);
    b.vx_fc = v.vxb(q.IXT, c_y);
    b.vy_n = v.vy(n_x, n_y);
    b.vy_cx = v.vy(c_x, n_y);
    b.vy_fn = v.vyb(n_x, q.IYT);
    b.vy_fc = v.vyb(c_x, q.IYT);
  } else {
    b.vx_n = v.VX[v.at(n_x, n_y)];
    b.vx_cy = v.VX[v.at(n_x, c_y)];
    b.vx_fn = v.VXB[v.at(q.IXT, n_y)];
    b.vx_fc = v.VXB[v.at(q.IXT, c_y)];
    b.vy_n = v.VY[v.at(n_x, n_y)];
    b.vy_cx = v.VY[v.at(c_x, n_y)];
    b.vy_fn = v.VYB[v.at(n_x, q.IYT)];
    b.vy_fc = v.VYB[v.at(c_x, q.IYT)];
  }
  return b;
}

// Step 3. Along the row (for X) or column (for Y) of a source or sink node the
// velocity stays at the boundary value across the half cell next to it, so
// particles keep moving into a sink and out of a source.
inline void correct_next_to_sources_and_sinks(const NodeView& v, const Quadrant& q, VelocityBox& b) {
  constexpr uint8_t kActive = NodeView::kActive, kPositive = NodeView::kPositive;
  constexpr uint8_t kSourceSink = NodeView::kSourceSink, kStrict = NodeView::kSourceSinkStrict;
  const int32_t n_x = q.nx, n_y = q.ny, sx = q.sx, sy = q.sy;
  const int32_t cx_x = n_x + sx, cx_y = n_y;       // Cx
  const int32_t cy_x = n_x, cy_y = n_y + sy;       // Cy
  const int32_t cd_x = n_x + sx, cd_y = n_y + sy;  // Cd
  if (q.DX != 0.0f && q.DY != 0.0f) {
    if (v.is(cd_x, cd_y, kActive)) {
      if (v.is(cy_x, cy_y, kSourceSink) && v.is(cy_x - sx, cy_y, kActive)) b.vx_cy = b.vx_fc;
      if (v.is(cx_x, cx_y, kSourceSink) && v.is(cx_x, cx_y - sy, kActive)) b.vy_cx = b.vy_fc;
    }
    if (v.is(n_x, n_y, kSourceSink)) {
      if (v.is(cx_x, cx_y, kActive) && v.is(n_x - sx, n_y, kPositive)) b.vx_n = b.vx_fn;
      if (v.is(cy_x, cy_y, kActive) && v.is(n_x, n_y - sy, kPositive)) b.vy_n = b.vy_fn;
    }
  } else if (q.DX == 0.0f) {
    if (v.is(n_x, n_y, kStrict) && v.is(cy_x, cy_y, kActive) && v.is(n_x, n_y - sy, kPositive)) b.vy_n = b.vy_fn;
  } else {
    if (v.is(n_x, n_y, kStrict) && v.is(cx_x, cx_y, kActive) && v.is(n_x - sx, n_y, kPositive)) b.vx_n = b.vx_fn;
  }
}

// Step 4. No velocity is taken from outside the aquifer: next to an inactive
// neighbour the box takes the values on N's side.
inline void correct_next_to_inactive_nodes(const NodeView& v, const Quadrant& q, VelocityBox& b) {
  constexpr uint8_t kActive = NodeView::kActive;
  const int32_t cx_x = q.nx + q.sx, cx_y = q.ny;
  const int32_t cy_x = q.nx, cy_y = q.ny + q.sy;
  const int32_t cd_x = q.nx + q.sx, cd_y = q.ny + q.sy;
  if (!v.is(cy_x, cy_y, kActive)) {
    b.vx_cy = b.vx_n;
    if (v.is(cx_x, cx_y, NodeView::kNotPositive)) b.vy_cx = b.vy_n;
    b.vx_fc = b.vx_fn;
    b.vy_fc = b.vy_fn;
  } else if (!v.is(cx_x, cx_y, kActive)) {
    b.vy_cx = b.vy_n;
    b.vx_fc = b.vx_fn;
    b.vy_fc = b.vy_fn;
  } else if (!v.is(cd_x, cd_y, kActive)) {
    b.vx_fc = b.vx_fn;
    b.vy_fc = b.vy_fn;
  }
}

// AMOD(a, b) = a - INT(a / b) x b, in 4-byte arithmetic.
template <bool kInGrid>
[[gnu::always_inline]] inline float amod(float a, float b) {
  return a - static_cast<float>(kInGrid ? truncate_in_grid(a / b) : truncate_coordinate(a / b)) * b;
}

// The box laid out by corner, with the particle's place in it: the first
// index for X (0 at IXT, 1 at IXT + 1), the second for Y (0 at IYT, 1 at IYT + 1).
struct BoxCorners {
  float bx00 = 0.0f, bx10 = 0.0f, bx01 = 0.0f, bx11 = 0.0f;
  float by00 = 0.0f, by10 = 0.0f, by01 = 0.0f, by11 = 0.0f;
  float TX = 0.0f, TY = 0.0f, FX = 0.0f, FY = 0.0f;
};

// Step 5, first half: N's corner is (1, 1) in quadrant 1, (0, 1) in 2,
// (1, 0) in 3 and (0, 0) in 4.
template <bool kInGrid>
[[gnu::always_inline]] inline BoxCorners lay_out_box(const Quadrant& q, const VelocityBox& b) {
  const bool left = q.left, above = q.above;
  BoxCorners c;
  // X box: N's column holds the node values (N, Cy), the other the boundary values (FN, FC).
  const float x_row_n0 = left ? b.vx_fn : b.vx_n, x_row_n1 = left ? b.vx_n : b.vx_fn;  // on N's row
  const float x_row_c0 = left ? b.vx_fc : b.vx_cy, x_row_c1 = left ? b.vx_cy : b.vx_fc;  // on Cy's row
  c.bx00 = above ? x_row_c0 : x_row_n0;
  c.bx10 = above ? x_row_c1 : x_row_n1;
  c.bx01 = above ? x_row_n0 : x_row_c0;
  c.bx11 = above ? x_row_n1 : x_row_c1;
  // Y box: N's row holds the node values (N, Cx), the other the boundary values (FN, FC).
  const float y_col_n0 = above ? b.vy_fn : b.vy_n, y_col_n1 = above ? b.vy_n : b.vy_fn;  // in N's column
  const float y_col_c0 = above ? b.vy_fc : b.vy_cx, y_col_c1 = above ? b.vy_cx : b.vy_fc;  // in Cx's column
  c.by00 = left ? y_col_c0 : y_col_n0;
  c.by01 = left ? y_col_c1 : y_col_n1;
  c.by10 = left ? y_col_n0 : y_col_c0;
  c.by11 = left ? y_col_n1 : y_col_c1;
  c.TX = q.TX;
  c.TY = q.TY;
  c.FX = 2.0f * amod<kInGrid>(q.TX, 0.5f);
  c.FY = 2.0f * amod<kInGrid>(q.TY, 0.5f);
  return c;
}

// Step 5, second half: the bilinear interpolation in extended arithmetic,
// rounded once to 4 bytes.
[[gnu::always_inline]] inline void bilinear(const BoxCorners& c, float& VXP, float& VYP) {
  const long double tx = c.TX, ty = c.TY, fx = c.FX, fy = c.FY;
  const long double vxp =
      (1.0L - ty) * ((1.0L - fx) * c.bx00 + fx * c.bx10) + ty * ((1.0L - fx) * c.bx01 + fx * c.bx11);
  const long double vyp =
      (1.0L - tx) * ((1.0L - fy) * c.by00 + fy * c.by01) + tx * ((1.0L - fy) * c.by10 + fy * c.by11);
  VXP = static_cast<float>(vxp);
  VYP = static_cast<float>(vyp);
}

// Steps 1 to 5 up to the interpolation itself. False when the particle sits
// exactly at its node: it then moves with the node velocities, uncorrected,
// returned in VXP, VYP. kInGrid: the particle's node is known to be a node of
// the grid. quiet: the node is known to be quiet (NodeView::kQuiet), so that
// no correction applies; the box's node is the particle's node N.
template <bool kInGrid>
[[gnu::always_inline]] inline bool velocity_box(const NodeView& v, float X, float Y, int32_t IXN, int32_t IYN,
                                                bool quiet, BoxCorners& c, float& VXP, float& VYP, bool& located) {
  const Quadrant q = find_quadrant<kInGrid>(X, Y, IXN, IYN);
  located = true;
  if (q.DX == 0.0f && q.DY == 0.0f) {
    VXP = v.vx(q.IXN, q.IYN);
    VYP = v.vy(q.IXN, q.IYN);
    return false;
  }
  if (q.IQUAD == 9) {
    located = false;
    VXP = VYP = 0.0f;
    return false;
  }
  if (kInGrid && quiet) {
    // Nothing to correct, and every node of the box lies inside the grid.
    c = lay_out_box<kInGrid>(q, fill_box<false>(v, q));
    return true;
  }
  // In the grid every node of the box lies within the halo.
  VelocityBox b = fill_box<!kInGrid>(v, q);
  correct_next_to_sources_and_sinks(v, q, b);
  correct_next_to_inactive_nodes(v, q, b);
  c = lay_out_box<kInGrid>(q, b);
  return true;
}

// The whole computation for a particle at (X, Y), Y positive.
template <bool kInGrid>
[[gnu::always_inline]] inline ParticleVelocity velocity_in_view(const NodeView& v, float X, float Y) {
  ParticleVelocity out;
  BoxCorners c;
  if (velocity_box<kInGrid>(v, X, Y, nearest_node(X), nearest_node(Y), false, c, out.VXP, out.VYP, out.located))
    bilinear(c, out.VXP, out.VYP);
  return out;
}

}  // namespace plumex::particles

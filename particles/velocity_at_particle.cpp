// The seepage velocity at a particle. The particle's cell is split into four
// quadrants around its node; in each the X velocity is interpolated over a box
// half a cell wide and a cell high between node and boundary values, the Y
// velocity over a box a cell wide and half a cell high. Next to wells, strongly
// leaky nodes and inactive nodes the box values are corrected first.

#include "particles/particle_steps.h"

namespace plumex::particles {

namespace {

// AMOD(a, b) = a - INT(a / b) x b, in 4-byte arithmetic.
float amod(float a, float b) { return a - static_cast<float>(truncate_coordinate(a / b)) * b; }

}  // namespace

ParticleVelocity velocity_at_particle(const State& st, float X, float Y) {
  auto vx = [&](int32_t i, int32_t j) { return grid_or_zero(st.VX, i, j); };
  auto vy = [&](int32_t i, int32_t j) { return grid_or_zero(st.VY, i, j); };
  auto vxb = [&](int32_t i, int32_t j) { return grid_or_zero(st.VXB, i, j); };
  auto vyb = [&](int32_t i, int32_t j) { return grid_or_zero(st.VYB, i, j); };
  auto thck = [&](int32_t i, int32_t j) { return grid_or_zero(st.THCK, i, j); };
  auto active = [&](int32_t i, int32_t j) { return thck(i, j) != 0.0f; };

  const int32_t IXN = nearest_node(X), IYN = nearest_node(Y);
  const float DX = X - static_cast<float>(IXN), DY = Y - static_cast<float>(IYN);

  // A particle at its node moves with the node velocities.
  if (DX == 0.0f && DY == 0.0f) return {vx(IXN, IYN), vy(IXN, IYN), true};

  int32_t IQUAD = 9;
  if (DX < 0.0f && DY < 0.0f)
    IQUAD = 1;
  else if ((DX > 0.0f || DX == 0.0f) && DY < 0.0f)
    IQUAD = 2;
  else if (DX < 0.0f && (DY > 0.0f || DY == 0.0f))
    IQUAD = 3;
  else if ((DX > 0.0f && (DY > 0.0f || DY == 0.0f)) || (DX == 0.0f && DY > 0.0f))
    IQUAD = 4;
  if (IQUAD == 9) return {0.0f, 0.0f, false};

  const int32_t IXT = truncate_coordinate(X), IYT = truncate_coordinate(Y);
  const int32_t IXQ = IXT + 1, IYQ = IYT + 1;

  // Box values, [x corner][y corner], corner 0 at the smaller index: box[0][1] is VX12.
  float bx[2][2], by[2][2];
  const bool left_of_node = IQUAD == 1 || IQUAD == 3;   // the particle's side in X
  const bool above_node = IQUAD == 1 || IQUAD == 2;     // the particle's side in Y
  if (left_of_node) {
    bx[0][0] = vxb(IXT, IYT);
    bx[1][0] = vx(IXQ, IYT);
    bx[0][1] = vxb(IXT, IYQ);
    bx[1][1] = vx(IXQ, IYQ);
  } else {
    bx[0][0] = vx(IXT, IYT);
    bx[1][0] = vxb(IXT, IYT);
    bx[0][1] = vx(IXT, IYQ);
    bx[1][1] = vxb(IXT, IYQ);
  }
  if (above_node) {
    by[0][0] = vyb(IXT, IYT);
    by[1][0] = vyb(IXQ, IYT);
    by[0][1] = vy(IXT, IYQ);
    by[1][1] = vy(IXQ, IYQ);
  } else {
    by[0][0] = vy(IXT, IYT);
    by[1][0] = vy(IXQ, IYT);
    by[0][1] = vyb(IXT, IYT);
    by[1][1] = vyb(IXQ, IYT);
  }

  // Roles. N is the particle's node, Cx its neighbour in X on the particle's
  // side, Cy the one in Y, Cd the diagonal one; sx, sy point from N to them.
  const int32_t sx = left_of_node ? -1 : 1, sy = above_node ? -1 : 1;
  const int32_t nx = left_of_node ? IXQ : IXT, ny = above_node ? IYQ : IYT;
  const int32_t in = left_of_node ? 1 : 0, jn = above_node ? 1 : 0;  // N's corner of the box
  float& VX_N = bx[in][jn];
  float& VX_Cy = bx[in][1 - jn];
  float& VX_FN = bx[1 - in][jn];  // boundary between N and Cx
  float& VX_FC = bx[1 - in][1 - jn];  // boundary between Cy and Cd
  float& VY_N = by[in][jn];
  float& VY_Cx = by[1 - in][jn];
  float& VY_FN = by[in][1 - jn];  // boundary between N and Cy
  float& VY_FC = by[1 - in][1 - jn];  // boundary between Cx and Cd

  const int32_t cxx = nx + sx, cxy = ny;  // Cx
  const int32_t cyx = nx, cyy = ny + sy;  // Cy
  const int32_t cdx = nx + sx, cdy = ny + sy;  // Cd

  auto rec = [&](int32_t i, int32_t j) { return grid_or_zero(st.REC, i, j); };
  auto leak = [&](int32_t i, int32_t j) { return grid_or_zero(st.LEAK, i, j); };
  // A well or a strongly leaky node; on the node's own column or row the
  // leakance must exceed the threshold, inside the quadrant reaching it is enough.
  auto source_sink = [&](int32_t i, int32_t j) { return rec(i, j) != 0.0 || leak(i, j) >= kLeakThreshold; };
  auto source_sink_strict = [&](int32_t i, int32_t j) { return rec(i, j) != 0.0 || leak(i, j) > kLeakThreshold; };

  // Along the row (for X) or column (for Y) of a source or sink node the
  // velocity stays at the boundary value across the half cell next to it.
  if (DX != 0.0f && DY != 0.0f) {
    if (active(cdx, cdy)) {
      if (source_sink(cyx, cyy) && active(cyx - sx, cyy)) VX_Cy = VX_FC;
      if (source_sink(cxx, cxy) && active(cxx, cxy - sy)) VY_Cx = VY_FC;
    }
    if (source_sink(nx, ny)) {
      if (active(cxx, cxy) && thck(nx - sx, ny) > 0.0f) VX_N = VX_FN;
      if (active(cyx, cyy) && thck(nx, ny - sy) > 0.0f) VY_N = VY_FN;
    }
  } else if (DX == 0.0f) {
    if (source_sink_strict(nx, ny) && active(cyx, cyy) && thck(nx, ny - sy) > 0.0f) VY_N = VY_FN;
  } else {
    if (source_sink_strict(nx, ny) && active(cxx, cxy) && thck(nx - sx, ny) > 0.0f) VX_N = VX_FN;
  }

  // No velocity is taken from outside the aquifer.
  if (!active(cyx, cyy)) {
    VX_Cy = VX_N;
    if (thck(cxx, cxy) <= 0.0f) VY_Cx = VY_N;
    VX_FC = VX_FN;
    VY_FC = VY_FN;
  } else if (!active(cxx, cxy)) {
    VY_Cx = VY_N;
    VX_FC = VX_FN;
    VY_FC = VY_FN;
  } else if (!active(cdx, cdy)) {
    VX_FC = VX_FN;
    VY_FC = VY_FN;
  }

  const float TX = X - static_cast<float>(IXT), TY = Y - static_cast<float>(IYT);
  const float FX = 2.0f * amod(TX, 0.5f), FY = 2.0f * amod(TY, 0.5f);
  const long double tx = TX, ty = TY, fx = FX, fy = FY;
  const long double VXP = (1.0L - ty) * ((1.0L - fx) * bx[0][0] + fx * bx[1][0]) +
                          ty * ((1.0L - fx) * bx[0][1] + fx * bx[1][1]);
  const long double VYP = (1.0L - tx) * ((1.0L - fy) * by[0][0] + fy * by[0][1]) +
                          tx * ((1.0L - fy) * by[1][0] + fy * by[1][1]);
  return {static_cast<float>(VXP), static_cast<float>(VYP), true};
}

}  // namespace plumex::particles

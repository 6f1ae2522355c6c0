// Seepage velocities from the heads of the flow time step: at every node
// (harmonic mean of the conductivities of its two faces times the central
// head gradient) and on every cell boundary (the face conductivity times the
// gradient across it), divided by the effective porosity.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>

#include "io/codec.h"
#include "io/errors.h"
#include "velocity/veldsp_steps.h"

namespace plumex::veldsp {

namespace {

// The 4-byte velocity of an extended-precision value. A velocity beyond the
// range of a 4-byte real (absurd heads, permeabilities or porosity) cannot be
// held and ends the run with the node named.
float short_velocity(const State& st, long double v, const char* name, int32_t ix, int32_t iy) {
  if (!(std::fabs(v) <= static_cast<long double>(FLT_MAX))) {
    const std::string node = node_text(ix, iy);
    throw ModelError(std::string("the seepage velocity ") + name + " at node " + node +
                         " is beyond the range of a 4-byte real: the heads, permeabilities or porosity"
                         " around the node are out of scale",
                     st.N);
  }
  return static_cast<float>(v);
}

struct HeldTerms {
  float K;  // node conductivity
  float G;  // (1/spacing) x DH x 0.5
};

// The terms of a node velocity along one grid line that are held in 4 bytes
// before the final product: the node conductivity and the scaled
// half-gradient. `k_before` and `k_after` are the conductivities of the faces
// toward the previous and the next node, `h_*` the heads of the previous, this
// and the next node, `open_*` whether those neighbours have thickness,
// `r_spacing` the reciprocal node spacing.
HeldTerms node_terms(float k_before, float k_after, double h_before, double h_here, double h_after,
                     bool open_before, bool open_after, double r_spacing) {
  float K = 0.0f;
  const long double s = static_cast<long double>(k_before) + k_after;
  if (s > 0.0L) K = static_cast<float>(static_cast<long double>(k_before) * k_after * 2.0L / s);
  float DH = static_cast<float>(static_cast<long double>(h_before) - h_after);
  // Next to a node outside the aquifer the one-sided difference over the open
  // face is used, still halved: the node velocity is then half the velocity
  // across that face.
  if (!open_before) {
    K = k_after;
    DH = static_cast<float>(static_cast<long double>(h_here) - h_after);
  }
  if (!open_after) {
    K = k_before;
    DH = static_cast<float>(static_cast<long double>(h_before) - h_here);
  }
  if (!open_before && !open_after) DH = 0.0f;
  const float G = static_cast<float>(static_cast<long double>(r_spacing) * DH * 0.5L);
  return {K, G};
}

bool active(const State& st, int32_t ix, int32_t iy) { return st.THCK(ix, iy) != 0.0f; }

void node_velocities(State& st, int32_t ix, int32_t iy) {
  const HeldTerms x = node_terms(st.PERM(ix - 1, iy), st.PERM(ix, iy), st.HEAD(ix - 1, iy), st.HEAD(ix, iy),
                                 st.HEAD(ix + 1, iy), active(st, ix - 1, iy), active(st, ix + 1, iy), st.RXDEL);
  st.VX(ix, iy) = short_velocity(st, static_cast<long double>(st.RPOROS) * x.K * x.G, "VX", ix, iy);

  const HeldTerms y = node_terms(st.PERMY(ix, iy - 1), st.PERMY(ix, iy), st.HEAD(ix, iy - 1), st.HEAD(ix, iy),
                                 st.HEAD(ix, iy + 1), active(st, ix, iy - 1), active(st, ix, iy + 1), st.RYDEL);
  st.VY(ix, iy) =
      short_velocity(st, static_cast<long double>(st.ANFCTR) * st.RPOROS * y.K * y.G, "VY", ix, iy);
}

// Velocities on the right and lower boundaries of the node, from the 8-byte
// heads in one extended expression each. Across a face to a node outside the
// aquifer the face conductivity is zero, and so is the velocity.
void boundary_velocities(State& st, int32_t ix, int32_t iy) {
  const long double vxb = static_cast<long double>(st.PERM(ix, iy)) * st.RPOROS *
                          ((static_cast<long double>(st.HEAD(ix, iy)) - st.HEAD(ix + 1, iy)) * st.RXDEL);
  st.VXB(ix, iy) = short_velocity(st, vxb, "VXB", ix, iy);
  const long double vyb = static_cast<long double>(st.PERMY(ix, iy)) * st.ANFCTR * st.RPOROS *
                          ((static_cast<long double>(st.HEAD(ix, iy)) - st.HEAD(ix, iy + 1)) * st.RYDEL);
  st.VYB(ix, iy) = short_velocity(st, vyb, "VYB", ix, iy);
}

// A source so strong for its pore volume that its limit falls below the
// normal range of a 4-byte real would be held as 0 (or a denormal): no move
// could be short enough.
void refuse_underflowing_limit(int32_t ix, int32_t iy, float pore, double qnode, double t) {
  if (!(t < static_cast<double>(FLT_MIN))) return;
  const std::string figures = "POROS x THCK x RF / |QNODE| = " + number_text(pore) + " ft / " +
                              number_text(std::fabs(qnode)) + " ft/s = " + number_text(t) + " s";
  throw InputError("the maximum-injection limit of source node " + node_text(ix, iy) + ", " + figures +
                       ", is below the range of a 4-byte real: lower the source's inflow (its well rate, recharge or "
                       "leakance) or raise its thickness",
                   InputPlace().in_field(node_field_text(ix, iy)));
}

// In one move a source node may take in at most its pore volume times RF:
// the time for that is POROS x THCK x RF over the net inflow per unit area.
void injection_limit(const State& st, VelocityPass& vp, int32_t ix, int32_t iy) {
  const double qnode = net_node_outflow(st, ix, iy);
  if (!(qnode < 0.0)) return;
  const float pore = st.POROS * st.THCK(ix, iy) * st.RF;
  if (!(pore > 0.0f)) {
    const std::string node = node_text(ix, iy);
    throw InputError("the maximum-injection limit of source node " + node +
                         " cannot be formed: its pore volume times the retardation factor,"
                         " POROS x THCK x RF, is not positive",
                     InputPlace().in_field("POROS x THCK x RF at " + node_field_text(ix, iy)));
  }
  const double t = static_cast<double>(pore) / std::fabs(qnode);
  refuse_underflowing_limit(ix, iy, pore, qnode, t);
  // The limit is compared as TMV would hold it, so a node whose limit rounds
  // to the one already found (uniform recharge gives the same limit at every
  // node) leaves the earlier node in place. Beyond the 4-byte range it can
  // never be the smaller.
  const float T = t < static_cast<double>(FLT_MAX) ? static_cast<float>(t) : HUGE_VALF;
  if (T < vp.TMV) {
    vp.TMV = T;
    vp.ix_tmv = ix;
    vp.iy_tmv = iy;
  }
}

}  // namespace

double net_node_outflow(const State& st, int32_t ix, int32_t iy) {
  return st.RECH(ix, iy) + st.REC(ix, iy) / st.ACELL + (st.HEAD(ix, iy) - st.WT(ix, iy)) * st.LEAK(ix, iy);
}

namespace {

// The sweep node by node in the order the model has always met them: column
// by column, each column from the first row to the last. Every check throws
// where it finds the fault, so an error names the first node of that order.
void sweep_nodes_by_columns(State& st, VelocityPass& vp) {
  for (int32_t ix = 1; ix <= st.NX; ++ix) {
    for (int32_t iy = 1; iy <= st.NY; ++iy) {
      if (ix <= st.NMX && iy <= st.NMY)
        for (int32_t k = 1; k <= 4; ++k) st.DCOEF(ix, iy, k) = 0.0f;
      // The maxima and the injection limit look at the transport subgrid and
      // the ring of nodes around it, whose velocities feed the particles on
      // the subgrid's edge.
      const bool counts = st.IXF - 1 <= ix && ix <= st.IXL + 1 && st.IYF - 1 <= iy && iy <= st.IYL + 1;
      if (!active(st, ix, iy)) continue;

      node_velocities(st, ix, iy);
      if (counts && std::fabs(st.VX(ix, iy)) > vp.VXMAX) vp.VXMAX = std::fabs(st.VX(ix, iy));
      if (counts && std::fabs(st.VY(ix, iy)) > vp.VYMAX) vp.VYMAX = std::fabs(st.VY(ix, iy));

      boundary_velocities(st, ix, iy);
      if (counts) {
        if (std::fabs(st.VXB(ix, iy)) > vp.VXBMAX) {
          vp.VXBMAX = std::fabs(st.VXB(ix, iy));
          vp.ix_vxb = ix;
          vp.iy_vxb = iy;
        }
        if (std::fabs(st.VYB(ix, iy)) > vp.VYBMAX) {
          vp.VYBMAX = std::fabs(st.VYB(ix, iy));
          vp.ix_vyb = ix;
          vp.iy_vyb = iy;
        }
        injection_limit(st, vp, ix, iy);
      }
    }
  }
}

// True when the column-by-column sweep meets node (ix, iy) before node
// (ix0, iy0). Node (0,0), "no node yet", comes after every node.
bool met_before(int32_t ix, int32_t iy, int32_t ix0, int32_t iy0) {
  return ix < ix0 || (ix == ix0 && iy < iy0);
}

bool held_in_4_bytes(long double v) { return std::fabs(v) <= static_cast<long double>(FLT_MAX); }

// The grids of the node sweep, all of the grid's shape, read through one index:
// node (IX,IY) is element IY x stride + IX of each.
struct NodeGrids {
  std::size_t stride;
  const float *THCK, *PERM, *PERMY;
  const double *HEAD, *RECH, *REC, *WT, *LEAK;
  float *VX, *VY, *VXB, *VYB;
  explicit NodeGrids(State& st)
      : stride(st.HEAD.row_stride()),
        THCK(st.THCK.halo_origin()),
        PERM(st.PERM.halo_origin()),
        PERMY(st.PERMY.halo_origin()),
        HEAD(st.HEAD.halo_origin()),
        RECH(st.RECH.halo_origin()),
        REC(st.REC.halo_origin()),
        WT(st.WT.halo_origin()),
        LEAK(st.LEAK.halo_origin()),
        VX(st.VX.halo_origin()),
        VY(st.VY.halo_origin()),
        VXB(st.VXB.halo_origin()),
        VYB(st.VYB.halo_origin()) {}
};

// The sweep row by row, in the order the grids lie in memory, with the same
// arithmetic as the sweep by columns. The maxima and the injection limit keep
// the node that sweep would keep: on equal values the node it meets first.
// False, with the sweep abandoned, at the first value that sweep would refuse;
// the caller then repeats the sweep by columns to name the node.
bool sweep_nodes_by_rows(State& st, VelocityPass& vp) {
  const NodeGrids g(st);
  const std::size_t s = g.stride;
  const double RPOROS = st.RPOROS, RXDEL = st.RXDEL, RYDEL = st.RYDEL, ACELL = st.ACELL;
  const float ANFCTR = st.ANFCTR, POROS = st.POROS, RF = st.RF;
  const int32_t nx = st.NX, ny = st.NY;
  const int32_t dcoef_columns = std::min(nx, st.NMX);
  for (int32_t iy = 1; iy <= ny; ++iy) {
    if (iy <= st.NMY)
      for (int32_t k = 1; k <= 4; ++k) {
        const std::span<float> row = st.DCOEF.row(iy, dcoef_columns, k);
        std::fill(row.begin(), row.end(), 0.0f);
      }
    const bool row_counts = st.IYF - 1 <= iy && iy <= st.IYL + 1;
    const std::size_t first = static_cast<std::size_t>(iy) * s;
    for (int32_t ix = 1; ix <= nx; ++ix) {
      const std::size_t n = first + static_cast<std::size_t>(ix);
      if (g.THCK[n] == 0.0f) continue;

      const HeldTerms x = node_terms(g.PERM[n - 1], g.PERM[n], g.HEAD[n - 1], g.HEAD[n], g.HEAD[n + 1],
                                     g.THCK[n - 1] != 0.0f, g.THCK[n + 1] != 0.0f, RXDEL);
      const long double vx = static_cast<long double>(RPOROS) * x.K * x.G;
      const HeldTerms y = node_terms(g.PERMY[n - s], g.PERMY[n], g.HEAD[n - s], g.HEAD[n], g.HEAD[n + s],
                                     g.THCK[n - s] != 0.0f, g.THCK[n + s] != 0.0f, RYDEL);
      const long double vy = static_cast<long double>(ANFCTR) * RPOROS * y.K * y.G;
      const long double vxb =
          static_cast<long double>(g.PERM[n]) * RPOROS * ((static_cast<long double>(g.HEAD[n]) - g.HEAD[n + 1]) * RXDEL);
      const long double vyb = static_cast<long double>(g.PERMY[n]) * ANFCTR * RPOROS *
                              ((static_cast<long double>(g.HEAD[n]) - g.HEAD[n + s]) * RYDEL);
      if (!(held_in_4_bytes(vx) && held_in_4_bytes(vy) && held_in_4_bytes(vxb) && held_in_4_bytes(vyb)))
        return false;
      const float VX = static_cast<float>(vx), VY = static_cast<float>(vy);
      const float VXB = static_cast<float>(vxb), VYB = static_cast<float>(vyb);
      g.VX[n] = VX;
      g.VY[n] = VY;
      g.VXB[n] = VXB;
      g.VYB[n] = VYB;

      if (!(row_counts && st.IXF - 1 <= ix && ix <= st.IXL + 1)) continue;
      if (std::fabs(VX) > vp.VXMAX) vp.VXMAX = std::fabs(VX);
      if (std::fabs(VY) > vp.VYMAX) vp.VYMAX = std::fabs(VY);
      const float axb = std::fabs(VXB), ayb = std::fabs(VYB);
      if (axb > vp.VXBMAX || (axb == vp.VXBMAX && met_before(ix, iy, vp.ix_vxb, vp.iy_vxb))) {
        vp.VXBMAX = axb;
        vp.ix_vxb = ix;
        vp.iy_vxb = iy;
      }
      if (ayb > vp.VYBMAX || (ayb == vp.VYBMAX && met_before(ix, iy, vp.ix_vyb, vp.iy_vyb))) {
        vp.VYBMAX = ayb;
        vp.ix_vyb = ix;
        vp.iy_vyb = iy;
      }

      // The injection limit of a source node, as injection_limit forms it.
      const double qnode = g.RECH[n] + g.REC[n] / ACELL + (g.HEAD[n] - g.WT[n]) * g.LEAK[n];
      if (!(qnode < 0.0)) continue;
      const float pore = POROS * g.THCK[n] * RF;
      if (!(pore > 0.0f)) return false;
      const double t = static_cast<double>(pore) / std::fabs(qnode);
      if (t < static_cast<double>(FLT_MIN)) return false;
      const float T = t < static_cast<double>(FLT_MAX) ? static_cast<float>(t) : HUGE_VALF;
      if (T < vp.TMV || (T == vp.TMV && met_before(ix, iy, vp.ix_tmv, vp.iy_tmv))) {
        vp.TMV = T;
        vp.ix_tmv = ix;
        vp.iy_tmv = iy;
      }
    }
  }
  return true;
}

}  // namespace

// The sweep runs row by row, the order of the grids in memory. A value it
// cannot hold or a source whose limit cannot be formed ends the run with an
// error naming the node; the sweep is then repeated column by column from the
// start, which throws at the node the model names.
void sweep_nodes(State& st, VelocityPass& vp) {
  const VelocityPass start = vp;
  if (sweep_nodes_by_rows(st, vp)) return;
  vp = start;
  sweep_nodes_by_columns(st, vp);
}

void print_velocities(const State& st, Streams& io) {
  const auto block = [&](const Grid<float>& at_nodes, const Grid<float>& on_boundaries) {
    put(io.report, "(' ',25X,'AT NODES'/)");
    for (int32_t iy = 1; iy <= st.NY; ++iy) put(io.report, "(' ',1P,10E12.3)", at_nodes.row(iy, st.NX));
    put(io.report, "('0',25X,'ON BOUNDARIES'/)");
    for (int32_t iy = 1; iy <= st.NY; ++iy) put(io.report, "(' ',1P,10E12.3)", on_boundaries.row(iy, st.NX));
  };
  put(io.report, "('1','X VELOCITIES')");
  block(st.VX, st.VXB);
  put(io.report, "('1','Y VELOCITIES')");
  block(st.VY, st.VYB);
}

}  // namespace plumex::veldsp

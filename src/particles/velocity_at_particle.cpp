// The seepage velocity at a particle: the views of the grids it reads and the
// map of nodes where no correction of the box can apply. The steps themselves
// are in velocity_at_particle.h.

#include "particles/velocity_at_particle.h"

#include <stdexcept>

namespace plumex::particles {

namespace {

bool same_shape(const State& st) {
  const Grid<float>& t = st.THCK;
  for (const Grid<float>* g : {&st.VX, &st.VY, &st.VXB, &st.VYB})
    if (g->nx() != t.nx() || g->ny() != t.ny() || g->empty()) return false;
  for (const Grid<double>* g : {&st.REC, &st.LEAK})
    if (g->nx() != t.nx() || g->ny() != t.ny() || g->empty()) return false;
  return !t.empty();
}

}  // namespace

NodeView node_view(const State& st, const std::vector<uint8_t>* classes) {
  if (!same_shape(st)) throw std::logic_error("velocity, thickness, well and leakance grids differ in shape");
  NodeView v;
  v.nx = st.THCK.nx();
  v.ny = st.THCK.ny();
  v.stride = st.THCK.row_stride();
  v.VX = st.VX.halo_origin();
  v.VY = st.VY.halo_origin();
  v.VXB = st.VXB.halo_origin();
  v.VYB = st.VYB.halo_origin();
  v.THCK = st.THCK.halo_origin();
  v.REC = st.REC.halo_origin();
  v.LEAK = st.LEAK.halo_origin();
  if (classes && classes->size() == v.stride * (static_cast<std::size_t>(v.ny) + 2)) v.classes = classes->data();
  return v;
}

std::vector<uint8_t> node_classes(const State& st) {
  const NodeView v = node_view(st);
  // The halo: zero thickness, no well, no leakance.
  std::vector<uint8_t> c(v.stride * (static_cast<std::size_t>(v.ny) + 2), NodeView::kNotPositive);
  // Plain: positive thickness, no well, no leakance that makes a source or sink.
  std::vector<uint8_t> plain(c.size(), 0);
  for (int32_t iy = 1; iy <= v.ny; ++iy)
    for (int32_t ix = 1; ix <= v.nx; ++ix) {
      const uint8_t k = v.class_from_grids(v.at(ix, iy));
      c[v.at(ix, iy)] = k;
      plain[v.at(ix, iy)] = (k & NodeView::kPositive) && !(k & NodeView::kSourceSink) ? 1 : 0;
    }
  for (int32_t iy = 1; iy <= v.ny; ++iy)
    for (int32_t ix = 1; ix <= v.nx; ++ix) {
      bool all = true;
      for (int32_t j = -1; j <= 1 && all; ++j)
        for (int32_t i = -1; i <= 1 && all; ++i) all = plain[v.at(ix + i, iy + j)] != 0;
      if (all) c[v.at(ix, iy)] |= NodeView::kQuiet;
    }
  return c;
}

ParticleVelocity velocity_at_particle(const State& st, float X, float Y) {
  return velocity_in_view<false>(node_view(st), X, Y);
}

}  // namespace plumex::particles

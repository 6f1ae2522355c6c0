// GENPT: the particle swarm of the method of characteristics. Every active cell
// of the transport subgrid receives the fixed pattern of particles; on a
// regeneration the particles of interior cells follow the concentration
// gradient towards the neighbouring cells, adjusted so that their mean is the
// cell concentration.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "model/subgrid.h"
#include "particles/particle_steps.h"
#include "particles/particles.h"
#include "report/reports.h"

namespace plumex {

namespace particles {

namespace {

long double mean_of(std::span<const GradientParticle> p) {
  long double sum = 0.0L;
  for (const GradientParticle& g : p) sum += g.C;
  return sum / static_cast<long double>(p.size());
}

}  // namespace

bool shift_toward_cell_mean(float C0, bool harmonic, std::span<GradientParticle> p) {
  if (p.empty()) return true;
  const float MEAN = static_cast<float>(mean_of(p));
  if (MEAN == C0) return true;
  const long double c0 = C0, mean = MEAN;
  if (MEAN < C0) {
    // Too low: raise every particle by a share of its room above.
    const float F = static_cast<float>(harmonic ? 1.0L - mean / c0 : mean / c0);
    for (GradientParticle& g : p) g.C = static_cast<float>(g.C + static_cast<long double>(g.UP) * F);
  } else {
    // Too high: lower every particle by a share of its room below.
    const float F = static_cast<float>(harmonic ? 1.0L - c0 / mean : c0 / mean);
    for (GradientParticle& g : p) g.C = static_cast<float>(g.C + static_cast<long double>(g.DN) * F);
  }
  return false;
}

bool adjust_to_cell_mean(float C0, bool harmonic, std::span<GradientParticle> p) {
  if (shift_toward_cell_mean(C0, harmonic, p)) return true;
  const float MEAN2 = static_cast<float>(mean_of(p));
  if (MEAN2 == C0) return true;
  // A mean of zero cannot be rescaled to C0: the cell falls back to uniform particles.
  if (MEAN2 == 0.0f) return false;
  const float F = static_cast<float>(static_cast<long double>(C0) / MEAN2);
  for (GradientParticle& g : p) {
    g.C = static_cast<float>(static_cast<long double>(g.C) * F);
    // The spread between the two concentrations the particle was interpolated from.
    const float W = static_cast<float>(static_cast<long double>(g.UP) - g.DN);
    const long double lo = static_cast<long double>(C0) - W, hi = static_cast<long double>(C0) + W;
    // Written so that a concentration that is not a number also fails the band.
    if (!(g.C >= lo && g.C <= hi)) return false;
  }
  return true;
}

namespace {

// One listed particle of the cell being generated: its slot and rooms.
struct ListEntry {
  int32_t slot = 0;
  float UP = 0.0f;
  float DN = 0.0f;
};

// Working storage of one cell.
struct CellWork {
  int32_t IX = 0, IY = 0;    // subgrid cell
  int32_t IXA = 0, IYA = 0;  // its node
  float C0 = 0.0f;
  bool uniform = false;
  bool harmonic = false;
  bool gradient = false;
  int32_t listed = 0;
  std::array<ListEntry, 16> list{};
};

// The concentration of a particle between the cell (C0) and its neighbour
// (CN) at the fraction s of the way, or the harmonic mean of the two.
float interpolated_concentration(float C0, float CN, float s, bool harmonic) {
  const long double c0 = C0, cn = CN;
  if (harmonic) return static_cast<float>(2.0L * c0 * cn / (c0 + cn));
  return static_cast<float>(cn * s + (1.0L - s) * c0);
}

class SwarmBuilder {
 public:
  SwarmBuilder(State& st, const Pattern& p) : st_(st), p_(p) {}

  void build_cell(int32_t ix, int32_t iy) {
    CellWork w;
    w.IX = ix;
    w.IY = iy;
    const TransportSubgrid sub = transport_subgrid(st_);
    w.IXA = sub.node_x(ix);
    w.IYA = sub.node_y(iy);
    st_.NPCELL(ix, iy) = 0;
    st_.NPB(ix, iy) = st_.NPTPND;
    w.C0 = st_.CONC(ix, iy);

    if (p_.NPTPND == 1) {
      place(w, w.IXA, w.IYA, w.C0, 5, false);
      return;
    }
    w.uniform = needs_uniform_particles(w);
    w.gradient = st_.REGEN >= 98.0 && !w.uniform;
    if (w.gradient) decide_harmonic(w);

    place_corner_particles(w);
    if (has_centre_particle(p_)) place(w, w.IXA, w.IYA, w.C0, 5, false);
    if (has_axis_particles(p_)) place_axis_particles(w);
    if (w.gradient) adjust_cell_mean(w);
  }

  int32_t next_slot() const { return ip_; }

 private:
  float conc(int32_t ix, int32_t iy) const { return grid_or_zero(st_.CONC, ix, iy); }
  bool inactive(int32_t ix, int32_t iy) const { return grid_or_zero(st_.THCK, ix, iy) == 0.0f; }

  // Cells where gradient particles are not safe get the cell concentration.
  bool needs_uniform_particles(const CellWork& w) const {
    if (w.C0 <= 1.0E-5f) return true;
    if (w.IX == 1 || w.IX == st_.NMX || w.IY == 1 || w.IY == st_.NMY) return true;
    if (is_well_or_strong_leakage(grid_or_zero(st_.REC, w.IXA, w.IYA), grid_or_zero(st_.LEAK, w.IXA, w.IYA)))
      return true;
    const int32_t x = w.IXA, y = w.IYA;
    if (inactive(x - 1, y - 1) || inactive(x - 1, y + 1) || inactive(x + 1, y - 1) || inactive(x + 1, y + 1))
      return true;
    if (p_.NPTPND > 5 && (inactive(x - 1, y) || inactive(x + 1, y) || inactive(x, y - 1) || inactive(x, y + 1)))
      return true;
    return false;
  }

  int32_t npn() const {
    if (p_.NPTPND == 5) return 4;
    if (p_.NPTPND == 9) return 8;
    return p_.NPTPND;
  }

  // The harmonic form is used where the neighbours are richer than the cell.
  // Its division by C0 + CN needs a positive sum for every neighbour the
  // pattern reads; a cell where one is not positive gets uniform particles.
  void decide_harmonic(CellWork& w) {
    const int32_t ix = w.IX, iy = w.IY;
    const int32_t NPN = npn();
    const float sum = static_cast<float>(
        NPN == 4 ? static_cast<long double>(conc(ix + 1, iy)) + conc(ix - 1, iy) + conc(ix, iy + 1) + conc(ix, iy - 1)
                 : static_cast<long double>(conc(ix + 1, iy)) + conc(ix - 1, iy) + conc(ix, iy + 1) +
                       conc(ix, iy - 1) + conc(ix + 1, iy + 1) + conc(ix - 1, iy + 1) + conc(ix + 1, iy - 1) +
                       conc(ix - 1, iy - 1));
    if (NPN == 0) return;  // a particle count the deck reader warned about: no mean to compare
    const float mean = static_cast<float>(static_cast<long double>(sum) / NPN);
    if (!(mean > w.C0)) return;
    w.harmonic = true;

    auto sum_positive = [&](int32_t jx, int32_t jy) { return static_cast<long double>(w.C0) + conc(jx, jy) > 0.0L; };
    bool safe = sum_positive(ix - 1, iy - 1) && sum_positive(ix - 1, iy + 1) && sum_positive(ix + 1, iy - 1) &&
                sum_positive(ix + 1, iy + 1);
    if (has_axis_particles(p_))
      safe = safe && sum_positive(ix - 1, iy) && sum_positive(ix + 1, iy) && sum_positive(ix, iy - 1) &&
             sum_positive(ix, iy + 1);
    if (!safe) {
      w.uniform = true;
      w.gradient = false;
      w.harmonic = false;
    }
  }

  // The concentration and rooms of a particle interpolated towards the
  // neighbour (jx, jy) at the fraction s.
  void gradient_value(const CellWork& w, int32_t jx, int32_t jy, float s, float& C, float& UP, float& DN) const {
    const float CN = conc(jx, jy);
    C = interpolated_concentration(w.C0, CN, s, w.harmonic);
    UP = static_cast<float>(static_cast<long double>(std::max(w.C0, CN)) - C);
    DN = static_cast<float>(static_cast<long double>(std::min(w.C0, CN)) - C);
  }

  void place_corner_particles(CellWork& w) {
    int32_t corners = 0;
    for (int32_t a = 1; a <= 2; ++a) {
      for (int32_t b = 1; b <= 2; ++b) {
        if (p_.one_dimensional && a != b) continue;
        const int32_t SGNX = a == 1 ? -1 : 1, SGNY = b == 1 ? -1 : 1;
        float C = w.C0, UP = 0.0f, DN = 0.0f;
        if (w.gradient) gradient_value(w, w.IX + SGNX, w.IY + SGNY, p_.SX, C, UP, DN);
        const long double cx = static_cast<long double>(w.IXA) + static_cast<long double>(p_.SX) * SGNX;
        const long double cy = static_cast<long double>(w.IYA) + static_cast<long double>(p_.SX) * SGNY;
        if (p_.NPTPND != 16) {
          ++corners;
          const int32_t code = (p_.one_dimensional && b == 2) ? 4 : corners;
          place(w, cx, cy, C, code, true, UP, DN);
          continue;
        }
        for (int32_t c = 1; c <= 2; ++c) {
          for (int32_t d = 1; d <= 2; ++d) {
            if (p_.one_dimensional && c != d) continue;
            const int32_t sc = c == 1 ? -1 : 1, sd = d == 1 ? -1 : 1;
            const long double x = static_cast<long double>(w.IXA) + static_cast<long double>(p_.SX) * SGNX +
                                  static_cast<long double>(p_.SY) * sc;
            const long double y = static_cast<long double>(w.IYA) + static_cast<long double>(p_.SX) * SGNY +
                                  static_cast<long double>(p_.SY) * sd;
            const int32_t code = 8 * (a - 1) + 4 * (b - 1) + 2 * (c - 1) + d;
            place(w, x, y, C, code, w.gradient, UP, DN);
          }
        }
      }
    }
  }

  void place_axis_particles(CellWork& w) {
    for (int32_t a = 1; a <= 2; ++a) {
      const int32_t SGN = a == 1 ? -1 : 1;
      const long double off = static_cast<long double>(p_.SY) * SGN;
      float C = w.C0, UP = 0.0f, DN = 0.0f;
      if (w.gradient) gradient_value(w, w.IX + SGN, w.IY, p_.SY, C, UP, DN);
      place(w, w.IXA + off, w.IYA, C, SGN < 0 ? 6 : 8, w.gradient, UP, DN);
      C = w.C0;
      UP = DN = 0.0f;
      if (w.gradient) gradient_value(w, w.IX, w.IY + SGN, p_.SY, C, UP, DN);
      place(w, w.IXA, w.IYA + off, C, SGN < 0 ? 7 : 9, w.gradient, UP, DN);
    }
  }

  // Slot IP receives the particle with its home flag (Y negated) and code.
  void place(CellWork& w, long double x, long double y, float C, int32_t code, bool listed, float UP = 0.0f,
             float DN = 0.0f) {
    Particle& pt = st_.PTAB(ip_);
    pt.X = static_cast<float>(x);
    pt.Y = -static_cast<float>(y);
    pt.C = C;
    st_.IPOS(ip_) = code;
    if (listed && w.listed < static_cast<int32_t>(w.list.size())) w.list[static_cast<std::size_t>(w.listed++)] = {ip_, UP, DN};
    ++ip_;
  }

  // The mean of the first NPN listed particles is brought to the cell
  // concentration. With a particle count outside the usual patterns the cell
  // may list more particles than NPN (two per node still places four
  // corners): the ones beyond NPN keep their interpolated values. Only the
  // entries recorded for this cell ever take part (fewer than NPN in the
  // one-dimensional arrangement). A cell whose adjustment leaves the band
  // C0 +- W becomes a uniform cell: every listed particle takes C0.
  void adjust_cell_mean(const CellWork& w) {
    std::array<GradientParticle, 16> g{};
    const std::size_t n = static_cast<std::size_t>(std::clamp(npn(), 0, w.listed));
    for (std::size_t k = 0; k < n; ++k) g[k] = {st_.PTAB(w.list[k].slot).C, w.list[k].UP, w.list[k].DN};
    const std::span<GradientParticle> cell(g.data(), n);
    if (adjust_to_cell_mean(w.C0, w.harmonic, cell)) {
      for (std::size_t k = 0; k < n; ++k) st_.PTAB(w.list[k].slot).C = g[k].C;
      return;
    }
    for (int32_t k = 0; k < w.listed; ++k) st_.PTAB(w.list[static_cast<std::size_t>(k)].slot).C = w.C0;
  }

  State& st_;
  const Pattern& p_;
  int32_t ip_ = 1;
};

// A cell of the subgrid (within its arrays) whose node has thickness.
bool subgrid_cell_active(const State& st, int32_t ix, int32_t iy) {
  const TransportSubgrid sub = transport_subgrid(st);
  return in_subgrid(st, ix, iy) && ix <= st.NPB.nx() && iy <= st.NPB.ny() && ix <= st.NPCELL.nx() &&
         iy <= st.NPCELL.ny() && grid_or_zero(st.THCK, sub.node_x(ix), sub.node_y(iy)) != 0.0f;
}

int32_t active_subgrid_cells(const State& st) {
  int32_t n = 0;
  for (int32_t ix = 1; ix <= st.NMX; ++ix)
    for (int32_t iy = 1; iy <= st.NMY; ++iy)
      if (subgrid_cell_active(st, ix, iy)) ++n;
  return n;
}

// The table is sized NPMAX and a regeneration relies on NP <= NPMAX, so a
// swarm that does not fit is refused before anything is placed.
void check_swarm_fits(const State& st, const Pattern& p) {
  const int64_t needed = static_cast<int64_t>(active_subgrid_cells(st)) * particles_per_cell(p);
  if (needed <= particle_capacity(st)) return;
  const std::string which = st.REGEN <= 98.0 ? "initial" : "regenerated";
  throw InputError("NPMAX = " + std::to_string(st.NPMAX) + " is too small for the " + which +
                       " particle swarm: " + std::to_string(needed) + " particles are needed",
                   npmax_place(st));
}

}  // namespace

}  // namespace particles

void GENPT(State& st, Streams& io) {
  using namespace particles;
  const Pattern pattern = pattern_for(st);
  check_swarm_fits(st, pattern);

  if (st.REGEN <= 98.0) {
    // The initial swarm starts the chemical budget afresh (the initial mass stays).
    st.CMDIS = st.CMPIN = st.CMPOUT = st.CMBIN = st.CMBOUT = st.CMNET = 0.0f;
  } else {
    ++st.NREGEN;
  }

  for (int32_t ip = 1; ip <= particle_capacity(st); ++ip) {
    st.IPOS(ip) = 0;
    st.PTAB(ip) = Particle{};
  }
  for (int32_t k = 1; k <= std::min(kVacSlots, st.IVAC.size()); ++k) st.IVAC(k) = 0;

  SwarmBuilder builder(st, pattern);
  for (int32_t ix = 1; ix <= st.NMX; ++ix)
    for (int32_t iy = 1; iy <= st.NMY; ++iy)
      if (subgrid_cell_active(st, ix, iy)) builder.build_cell(ix, iy);
  st.NP = builder.next_slot() - 1;

  // The initial swarm, made before the first pumping period, is reported as
  // the initial concentrations.
  if (st.KPER == 0) CONCPR(st, io);
}

}  // namespace plumex

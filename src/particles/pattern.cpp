// The fixed arrangement of particles in a cell, and the guarded indexing the
// particle routines share.

#include <algorithm>
#include <string>
#include <cmath>

#include "deck/cards.h"
#include "particles/particle_steps.h"

namespace plumex::particles {

bool in_subgrid(const State& st, int32_t is, int32_t js) {
  const int32_t nmx = std::min(st.NMX, st.CONC.nx());
  const int32_t nmy = std::min(st.NMY, st.CONC.ny());
  return is >= 1 && js >= 1 && is <= nmx && js <= nmy;
}

int32_t particle_capacity(const State& st) {
  return std::max(0, std::min({st.NPMAX, st.PTAB.size(), st.IPOS.size()}));
}

InputPlace npmax_place(const State& st) {
  const Columns npmax = columns_of(Card::IntegerParameters, "NPMAX");
  return InputPlace()
      .columns(npmax.first, npmax.last)
      .on_card(std::string(card_layout(Card::IntegerParameters).name))
      .in_field("NPMAX")
      .with_found(std::to_string(st.NPMAX));
}

Pattern pattern_for(const State& st) {
  Pattern p;
  p.NPTPND = st.NPTPND;
  p.one_dimensional = st.NX == 3 || st.NY == 3;
  const float third = 1.0f / 3.0f;
  p.SX = 0.3f;
  p.SY = third;
  if (p.NPTPND == 4) p.SX = 0.25f;
  if (p.NPTPND == 5 && p.one_dimensional) p.SX = 0.25f;
  if (p.NPTPND == 9) p.SX = third;
  if (p.NPTPND == 8 && !p.one_dimensional) p.SY = 0.25f;
  if (p.NPTPND == 8 && p.one_dimensional) p.SX = third;
  if (p.NPTPND == 16) {
    p.SX = 0.25f;
    p.SY = 0.125f;
  }
  return p;
}

int32_t corner_positions(const Pattern& p) {
  if (p.NPTPND == 1) return 0;  // the centre particle alone
  return p.one_dimensional ? 2 : 4;
}

// Sixteen per node puts a 2 by 2 lattice at each corner position (its
// diagonal pair in the one-dimensional arrangement).
int32_t particles_per_corner(const Pattern& p) {
  if (p.NPTPND != 16) return 1;
  return p.one_dimensional ? 2 : 4;
}

bool has_centre_particle(const Pattern& p) {
  if (p.NPTPND == 1) return true;  // the whole pattern
  return (p.NPTPND == 5 && !p.one_dimensional) || p.NPTPND == 9 || (p.NPTPND == 8 && p.one_dimensional);
}

bool has_axis_particles(const Pattern& p) {
  return p.NPTPND >= 8 && p.NPTPND != 16 && !p.one_dimensional;
}

int32_t particles_per_cell(const Pattern& p) {
  return corner_positions(p) * particles_per_corner(p) + (has_centre_particle(p) ? 1 : 0) +
         (has_axis_particles(p) ? 4 : 0);
}

bool code_offset(const Pattern& p, int32_t code, float& dx, float& dy) {
  if (p.NPTPND == 16) {
    if (code < 1 || code > 16) return false;
    // code = 8(a-1) + 4(b-1) + 2(c-1) + d; a and c pick the X side, b and d the Y side.
    const int32_t k = code - 1;
    const long double sa = (k & 8) ? 1.0L : -1.0L, sb = (k & 4) ? 1.0L : -1.0L;
    const long double sc = (k & 2) ? 1.0L : -1.0L, sd = (k & 1) ? 1.0L : -1.0L;
    dx = static_cast<float>(p.SX * sa + p.SY * sc);
    dy = static_cast<float>(p.SX * sb + p.SY * sd);
    return true;
  }
  switch (code) {
    case 1: dx = -p.SX; dy = -p.SX; return true;
    case 2: dx = -p.SX; dy = p.SX; return true;
    case 3: dx = p.SX; dy = -p.SX; return true;
    case 4: dx = p.SX; dy = p.SX; return true;
    case 5: dx = 0.0f; dy = 0.0f; return true;
    case 6: dx = -p.SY; dy = 0.0f; return true;
    case 7: dx = 0.0f; dy = -p.SY; return true;
    case 8: dx = p.SY; dy = 0.0f; return true;
    case 9: dx = 0.0f; dy = p.SY; return true;
    default: return false;
  }
}

}  // namespace plumex::particles

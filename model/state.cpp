#include "model/state.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "deck/streams.h"

namespace plumex {

namespace {

// A size in bytes for a message, in mebibytes with one decimal.
std::string megabytes(int64_t bytes) {
  char b[48];
  std::snprintf(b, sizeof b, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return b;
}

}  // namespace

void allocate_arrays(State& st) {
  const int32_t nx = std::max(st.NX, 0), ny = std::max(st.NY, 0);
  // Decks beyond the usual 40 by 40 grid run, but a grid must fit in memory.
  if (static_cast<int64_t>(nx) * ny > kMaxGridNodes) {
    throw InputError("a grid of " + std::to_string(nx) + " by " + std::to_string(ny) +
                         " nodes is too large (at most " + std::to_string(kMaxGridNodes) + " nodes)",
                     0, 0, 0, "integer parameter card", "NX, NY", "");
  }
  const int32_t npmax = std::max(st.NPMAX, 0);
  if (static_cast<int64_t>(npmax) * kParticleBytes > kMaxParticleBytes) {
    throw InputError("NPMAX = " + std::to_string(npmax) + " particles would need " +
                         megabytes(static_cast<int64_t>(npmax) * kParticleBytes) + " for the particle table (" +
                         std::to_string(kParticleBytes) + " bytes a particle); at most " +
                         megabytes(kMaxParticleBytes) + " (" + std::to_string(kMaxParticleBytes / kParticleBytes) +
                         " particles) can be held",
                     0, 0, 0, "integer parameter card", "NPMAX", std::to_string(npmax));
  }
  const int32_t nmx = std::max(st.NMX, 0), nmy = std::max(st.NMY, 0);

  st.TIM.allocate(std::max(kTimSize, st.NTIM));
  st.ITPAR.allocate(std::max(kItparSize, st.NITP));
  const int32_t nobs = std::max(st.NUMOBS, 0);
  st.IXOBS.allocate(nobs);
  st.IYOBS.allocate(nobs);
  st.TOBS.allocate(kObsSlots);
  st.HOBS.allocate(nobs, kObsSlots);
  st.COBS.allocate(nobs, kObsSlots);

  // Each grid a cache line further from the start of its pages than the last
  // (see Grid::allocate), so that sweeps over many grids keep their data.
  int32_t stagger = 0;
  st.TMRX.allocate(nx, ny, 2, stagger++);
  for (Grid<float>* g : {&st.THCK, &st.PERM, &st.PERMY, &st.VX, &st.VY, &st.VXB, &st.VYB})
    g->allocate(nx, ny, 1, stagger++);
  for (Grid<double>* g : {&st.RECH, &st.REC, &st.LEAK, &st.TNODE, &st.WT, &st.HEAD, &st.HINIT, &st.HROW, &st.HCOL})
    g->allocate(nx, ny, 1, stagger++);
  st.NODEID.allocate(nx, ny, 1, stagger++);

  for (Grid<float>* g : {&st.CONC, &st.CONCI, &st.CSRC, &st.SUMCP}) g->allocate(nmx, nmy);
  st.DCOEF.allocate(nmx, nmy, 4);
  st.NPCELL.allocate(nmx, nmy);
  st.NPB.allocate(nmx, nmy);

  st.PTAB.allocate(npmax);
  st.IPOS.allocate(npmax);
  st.IVAC.allocate(kVacSlots);
}

}  // namespace plumex

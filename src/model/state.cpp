#include "model/state.h"

#include <algorithm>

namespace plumex {

void allocate_arrays(State& st) {
  const int32_t nx = std::max(st.NX, 0), ny = std::max(st.NY, 0);
  const int32_t npmax = std::max(st.NPMAX, 0);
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
  for (Grid<double>* g : {&st.RECH, &st.REC, &st.LEAK, &st.WT, &st.HEAD, &st.HINIT, &st.HROW, &st.HCOL})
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

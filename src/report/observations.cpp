// The observation-well record buffer: head and concentration at every
// observation well, one slot per flow time step in transient flow (written by
// the driver) or per particle move in steady-state flow (written by the
// particle mover); CONCPR prints it as the hydrograph table, after the row of
// time zero.

#include "report/reports.h"

namespace plumex {

int32_t record_slot(int32_t count) {
  const int32_t k = count % kObsSlots;
  return k == 0 ? kObsSlots : k;
}

bool record_observations(State& st, int32_t count, float time) {
  const int32_t k = record_slot(count);
  st.TOBS(k) = time;
  for (int32_t j = 1; j <= st.NUMOBS; ++j) {
    const int32_t ix = st.IXOBS(j), iy = st.IYOBS(j);
    st.HOBS(j, k) = static_cast<float>(st.HEAD(ix, iy));
    if (inside_transport_subgrid(st, ix, iy)) st.COBS(j, k) = st.CONC(ix - st.IXF + 1, iy - st.IYF + 1);
  }
  return k == kObsSlots;
}

InitialObservation initial_observation(const State& st, int32_t j) {
  InitialObservation row;
  const int32_t ix = st.IXOBS(j), iy = st.IYOBS(j);
  // The deck reader keeps every observation well on the grid; a row is still
  // formed for one that is not, with nothing read beyond the grid.
  if (ix >= 1 && ix <= st.NX && iy >= 1 && iy <= st.NY) row.head = st.WT(ix, iy);
  row.in_subgrid = inside_transport_subgrid(st, ix, iy);
  if (row.in_subgrid) row.concentration = st.CONCI(ix - st.IXF + 1, iy - st.IYF + 1);
  return row;
}

}  // namespace plumex

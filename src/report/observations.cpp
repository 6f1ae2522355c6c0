// The observation-well record buffer: head and concentration at every
// observation well, one slot per flow time step in transient flow or per
// particle move in steady-state flow (both recorded by the driver); CONCPR
// prints it as the hydrograph table, after the row of time zero.

#include "report/reports.h"

namespace plumex {

bool record_observations(State& st, int32_t count, float time) {
  const int32_t k = record_slot(count);
  const TransportSubgrid sub = transport_subgrid(st);
  st.TOBS(k) = time;
  for (int32_t j = 1; j <= st.NUMOBS; ++j) {
    const int32_t ix = st.IXOBS(j), iy = st.IYOBS(j);
    st.HOBS(j, k) = static_cast<float>(st.HEAD(ix, iy));
    if (sub.contains(ix, iy)) st.COBS(j, k) = st.CONC(sub.cell_x(ix), sub.cell_y(iy));
  }
  return k == kObsSlots;
}

InitialObservation initial_observation(const State& st, int32_t j) {
  InitialObservation row;
  const int32_t ix = st.IXOBS(j), iy = st.IYOBS(j);
  // The deck reader keeps every observation well on the grid; a row is still
  // formed for one that is not, with nothing read beyond the grid.
  if (ix >= 1 && ix <= st.NX && iy >= 1 && iy <= st.NY) row.head = st.WT(ix, iy);
  const TransportSubgrid sub = transport_subgrid(st);
  row.in_subgrid = sub.contains(ix, iy);
  if (row.in_subgrid) row.concentration = st.CONCI(sub.cell_x(ix), sub.cell_y(iy));
  return row;
}

}  // namespace plumex

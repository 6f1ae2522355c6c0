#pragma once
// The report sections printed on request of the driver and the routines:
// heads, drawdown and hydraulic budget; concentrations, chemical budget and
// observation-well hydrographs.

#include "io/streams.h"
#include "model/schedule.h"
#include "model/subgrid.h"
#include "model/state.h"

namespace plumex {

void HEADPR(State& st, Streams& io);
void CONCPR(State& st, Streams& io);

// Records head and concentration at every observation well into the record
// slot of `count`, the flow time step N in transient flow or the particle move
// IMOV in steady-state flow (its remainder by 50, 0 taken as 50), with `time`
// as the slot's time: TIME rounded to 4 bytes, or the transport time SUMTCH.
// A well outside the transport subgrid keeps its concentration records.
// Returns true when the slot is the buffer's last, so that the buffer is full.
bool record_observations(State& st, int32_t count, float time);

// The time-zero row of the hydrograph table for observation well j: the head
// at the start (the water table of the well's node) and the initial
// concentration, 0 outside the transport subgrid. The report, the results
// file and observations.csv all take the row from here.
struct InitialObservation {
  double head = 0.0;
  float concentration = 0.0f;
  bool in_subgrid = false;
};
InitialObservation initial_observation(const State& st, int32_t j);

}  // namespace plumex

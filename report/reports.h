#pragma once
// The report sections printed on request of the driver and the routines:
// heads, drawdown and hydraulic budget; concentrations, chemical budget and
// observation-well hydrographs.

#include "deck/streams.h"
#include "model/state.h"

namespace plumex {

void HEADPR(State& st, Io& io);
void CONCPR(State& st, Io& io);

}  // namespace plumex

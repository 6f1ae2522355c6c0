#pragma once
// The deck reader. The first call (KPER <= 1) reads, echoes and checks the
// whole first-period deck; later calls read a pumping period's redefinition.

#include "deck/streams.h"
#include "model/state.h"

namespace plumex {

void DECKIN(State& st, Io& io);

}  // namespace plumex

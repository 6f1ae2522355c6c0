#pragma once
// The concentration update after a particle move, with the chemical budget.

#include "io/streams.h"
#include "model/state.h"

namespace plumex {

void CONCUP(State& st, Streams& io);

}  // namespace plumex

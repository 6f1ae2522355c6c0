#pragma once
// The velocity pass run after every head solution: seepage velocities,
// stability criteria and move count, dispersion coefficients, punch file.

#include "io/streams.h"
#include "model/state.h"

namespace plumex {

void VELDSP(State& st, Streams& io);

}  // namespace plumex

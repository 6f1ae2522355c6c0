#pragma once
// The deck reader. The first call (KPER <= 1) reads, echoes and checks the
// whole first-period deck; later calls read a pumping period's redefinition.

#include "io/streams.h"
#include "model/state.h"

namespace plumex {

void DECKIN(State& st, Streams& io);

// What the model can hold in memory. The integer parameter card is refused,
// naming its line and the columns of the count, when it asks for more.
inline constexpr int64_t kMaxGridNodes = 1000000;  // NX x NY, the largest grid held
// The particle table (PTAB and IPOS, 16 bytes a particle) is held whole in
// memory and cleared slot by slot at every generation: at most 1 GiB of it,
// 67,108,864 particles.
inline constexpr int64_t kMaxParticleBytes = int64_t{1} << 30;
inline constexpr int64_t kParticleBytes = sizeof(Particle) + sizeof(int32_t);  // PTAB + IPOS, one slot

}  // namespace plumex

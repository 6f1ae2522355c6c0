#pragma once
// The deck reader. The first call (KPER <= 1) reads, echoes and checks the
// whole first-period deck; later calls read a pumping period's redefinition.

#include <cstdint>
#include <functional>
#include <string>

#include "io/streams.h"
#include "model/state.h"

namespace plumex {

// Values a first deck may hold that the run takes as they are but that defeat
// the deck's own purpose: an injection well whose water a later code card
// makes clean (or of another concentration), and values no aquifer can have
// at an active node (a negative dispersivity, thickness, transmissivity,
// storage coefficient or leakance, a porosity outside (0,1]). They never reach
// the report. Each is handed to `tell` as a message naming the card, the field
// and the node; with `strict` the first one found is refused as bad input.
struct DeckWarnings {
  bool strict = false;
  std::function<void(const std::string&)> tell;  // empty: the warnings are counted only
  int32_t count = 0;                              // warnings told so far
};

// The first call reads the whole first-period deck; `warnings` (when given)
// receives the warnings of that deck. A later call reads a pumping period's
// redefinition, which changes none of the values warned about.
void DECKIN(State& st, Streams& io, DeckWarnings* warnings = nullptr);

// What the model can hold in memory. The integer parameter card is refused,
// naming its line and the columns of the count, when it asks for more.
inline constexpr int64_t kMaxGridNodes = 1000000;  // NX x NY, the largest grid held
// The particle table (PTAB and IPOS, 16 bytes a particle) is held whole in
// memory and cleared slot by slot at every generation: at most 1 GiB of it,
// 67,108,864 particles.
inline constexpr int64_t kMaxParticleBytes = int64_t{1} << 30;
inline constexpr int64_t kParticleBytes = sizeof(Particle) + sizeof(int32_t);  // PTAB + IPOS, one slot

}  // namespace plumex

#include "particles/particles.h"

namespace plumex {

// Not built yet: lands with its own issue.
void GENPT(State&, Io&) {}

}  // namespace plumex

#include "velocity/veldsp.h"

namespace plumex {

// Not built yet: lands with its own issue.
void VELDSP(State&, Io&) {}

}  // namespace plumex

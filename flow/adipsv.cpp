#include "flow/adipsv.h"

namespace plumex {

// Not built yet: lands with its own issue.
void ADIPSV(State&, Io&) {}

}  // namespace plumex

#include "concentration/concup.h"

namespace plumex {

// Not built yet: lands with its own issue.
void CONCUP(State&, Io&) {}

}  // namespace plumex

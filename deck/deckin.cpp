#include "deck/deckin.h"

namespace plumex {

// Not built yet: lands with its own issue.
void DECKIN(State&, Io&) {}

}  // namespace plumex

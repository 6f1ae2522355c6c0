#include "report/reports.h"

namespace plumex {

// Not built yet: lands with its own issue.
void HEADPR(State&, Io&) {}

}  // namespace plumex

#include "report/reports.h"

namespace plumex {

// Not built yet: lands with its own issue.
void CONCPR(State&, Io&) {}

}  // namespace plumex

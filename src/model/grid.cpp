/*
 * Reports an out-of-range grid or table index on stderr and aborts, in checked builds.
 */
#include "model/grid.h"

#include <cstdio>

namespace plumex {

#ifdef PLUMEX_CHECKED
void index_fault(const char* what, long i, long j, long k) {
  std::fprintf(stderr, "plumex: internal index fault: %s (%ld,%ld,%ld)\n", what, i, j, k);
  std::abort();
}
#endif

}  // namespace plumex

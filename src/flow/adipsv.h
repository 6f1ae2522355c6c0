#pragma once
// The head solver: iterative alternating-direction implicit procedure for one
// flow time step, with the cumulative hydraulic budget.

#include "io/streams.h"
#include "model/state.h"

#include <memory>

namespace plumex {

class Workers;

namespace flow {

// The iterations of one ADIPSV call: the row sweep and the column sweep with
// the storage they keep from iteration to iteration. ADIPSV runs them until
// the heads settle; the benchmark times one.
class HeadSweeps {
 public:
  // For the current step of the state (TIM(N) set), on the run's threads
  // (none: on the caller alone).
  HeadSweeps(State& st, Streams& io, Workers* workers = nullptr);
  ~HeadSweeps();
  // One iteration with parameter P. True when some active node changed by
  // more than TOL between the two sweeps.
  bool iterate(double P);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace flow


// Throws StopRun after the final head report when ITMAX is reached. The
// sweeps share their lines among the run's threads (none: the caller alone).
void ADIPSV(State& st, Streams& io, Workers* workers = nullptr);

}  // namespace plumex

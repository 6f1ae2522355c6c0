#pragma once
// The head solver: iterative alternating-direction implicit procedure for one
// flow time step, with the cumulative hydraulic budget.

#include "io/streams.h"
#include "model/state.h"

#include <memory>

namespace plumex {

namespace flow {

// The iterations of one ADIPSV call: the row sweep and the column sweep with
// the storage they keep from iteration to iteration. ADIPSV runs them until
// the heads settle; the benchmark times one.
class HeadSweeps {
 public:
  // For the current step of the state (TIM(N) set); the run's threads in io.
  HeadSweeps(State& st, Streams& io);
  ~HeadSweeps();
  // One iteration with parameter P. True when some active node changed by
  // more than TOL between the two sweeps.
  bool iterate(double P);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace flow


// Throws StopRun after the final head report when ITMAX is reached.
void ADIPSV(State& st, Streams& io);

}  // namespace plumex

// The threads of a run: every task of a list runs exactly once, whatever the
// number of threads; a task's exception reaches the caller after the list has
// ended; small work is not split.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "parallel/workers.h"

namespace plumex {
namespace {

TEST(Workers, EveryTaskRunsOnceOnAnyNumberOfThreads) {
  for (int32_t threads : {1, 2, 3, 8}) {
    Workers workers(threads);
    EXPECT_EQ(workers.threads(), threads);
    for (int32_t count : {0, 1, 2, 7, 100}) {
      std::vector<std::atomic<int32_t>> runs(static_cast<std::size_t>(count));
      // Several lists in a row: a thread that wakes late must not run a task of the next one.
      for (int round = 0; round < 20; ++round) workers.run(count, [&](int32_t t) { ++runs[static_cast<std::size_t>(t)]; });
      for (int32_t t = 0; t < count; ++t) EXPECT_EQ(runs[static_cast<std::size_t>(t)].load(), 20) << threads << " threads, task " << t;
    }
  }
}

TEST(Workers, ATaskExceptionReachesTheCallerAfterTheOtherTasks) {
  Workers workers(4);
  std::atomic<int32_t> done{0};
  EXPECT_THROW(workers.run(16,
                           [&](int32_t t) {
                             if (t == 5) throw std::runtime_error("task 5");
                             ++done;
                           }),
               std::runtime_error);
  EXPECT_EQ(done.load(), 15);
  // The threads are still there for the next list.
  std::atomic<int32_t> again{0};
  workers.run(8, [&](int32_t) { ++again; });
  EXPECT_EQ(again.load(), 8);
}

TEST(Workers, SmallWorkIsNotSplit) {
  Workers one(1), four(4);
  EXPECT_EQ(one.tasks_for(1000000, 10), 1);      // one thread: one task
  EXPECT_EQ(four.tasks_for(100, 1000), 1);       // less than one task's worth
  EXPECT_EQ(four.tasks_for(2500, 1000), 2);      // two tasks' worth
  EXPECT_EQ(four.tasks_for(1000000, 1000), 16);  // at most four a thread
  EXPECT_GE(Workers(0).threads(), 1);            // 0: the available cores
}

}  // namespace
}  // namespace plumex

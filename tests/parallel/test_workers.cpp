// The threads of a run: every task of a list runs exactly once, whatever the
// number of threads; a task's exception reaches the caller after the list has
// ended; small work is not split.
#include <gtest/gtest.h>
#include <sched.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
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

// Many short task lists in a row, as the moves of a step give them: threads
// that are still watching take the next list at once, threads that went to
// sleep are woken. Every task of every list runs exactly once and within its
// call: a task stamps its slot with the call's number, and after the call
// every slot must carry it (a helper late from the call before would leave
// an old number, one that ran a task twice a count of two).
TEST(Workers, ManyShortListsEachRunOnceWithinTheirCall) {
  using std::chrono::microseconds;
  for (const microseconds watch : {microseconds{0}, microseconds{3}, Workers::kWatch, microseconds{100000}}) {
    Workers workers(6, watch);
    std::vector<int32_t> stamp(64, -1);
    std::vector<std::atomic<int32_t>> runs(64);
    for (int32_t call = 0; call < 4000; ++call) {
      const int32_t count = 1 + (call * 7) % 23;
      for (int32_t t = 0; t < count; ++t) runs[static_cast<std::size_t>(t)].store(0);
      workers.run(count, [&](int32_t t) {
        stamp[static_cast<std::size_t>(t)] = call;
        runs[static_cast<std::size_t>(t)].fetch_add(1);
      });
      for (int32_t t = 0; t < count; ++t) {
        ASSERT_EQ(stamp[static_cast<std::size_t>(t)], call) << "watch " << watch.count() << " us, task " << t;
        ASSERT_EQ(runs[static_cast<std::size_t>(t)].load(), 1) << "watch " << watch.count() << " us, task " << t;
      }
      // Now and then a pause longer than the watch, so that the helpers
      // go to sleep between lists and must be woken.
      if (call % 500 == 499) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

// Lists that come close together, each with one place for a helper: the
// helper still watching from the list before takes it, and no sleeping
// helper is woken for it. Over thirty lists at most a few helpers ever run a
// task (one woken for the first list, one for the second, after which the
// watch applies; one more when a helper is between watching and sleeping).
TEST(Workers, AWatchingHelperTakesThePlaceAndNoSleeperIsWoken) {
  Workers workers(8, std::chrono::milliseconds(200));
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex m;
  std::set<std::thread::id> helpers;
  for (int32_t list = 0; list < 30; ++list) {
    workers.run(2, [&](int32_t) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
      while (std::chrono::steady_clock::now() < end) {
      }
      if (std::this_thread::get_id() == caller) return;
      std::lock_guard<std::mutex> lock(m);
      helpers.insert(std::this_thread::get_id());
    });
  }
  EXPECT_GE(helpers.size(), 1u);
  EXPECT_LE(helpers.size(), 3u) << "helpers woken for lists that a watching helper could take";
}

// A pool with nothing to do sleeps: over a third of a second with no task
// list, its seven helpers use a few milliseconds of processor time at most
// (their watch after the last list), not the whole time each.
TEST(Workers, AnIdlePoolUsesNoProcessor) {
  Workers workers(8);
  std::atomic<int32_t> done{0};
  workers.run(16, [&](int32_t) { ++done; });
  ASSERT_EQ(done.load(), 16);
  auto cpu = [] {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
  };
  const double before = cpu();
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  const double used = cpu() - before;
  EXPECT_LT(used, 0.05) << used << " s of processor time while idle";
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
}

TEST(Workers, TheDefaultIsTheCoresThisProcessMayRunOn) {
  // Pinned to one core (as taskset -c 0 or a batch scheduler's one-CPU task
  // would), the default is one thread, whatever the machine has; pinned to
  // two, two.
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  std::vector<int> mine;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &before)) mine.push_back(c);
  ASSERT_FALSE(mine.empty());
  for (std::size_t n : {std::size_t{1}, std::size_t{2}}) {
    if (mine.size() < n) continue;
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (std::size_t i = 0; i < n; ++i) CPU_SET(mine[i], &pinned);
    ASSERT_EQ(sched_setaffinity(0, sizeof pinned, &pinned), 0);
    const int32_t threads = Workers(0).threads();
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_EQ(threads, static_cast<int32_t>(n));
  }
  EXPECT_EQ(Workers(0).threads(), static_cast<int32_t>(mine.size()));
}

}  // namespace
}  // namespace plumex

#include "parallel/workers.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

namespace plumex {

namespace {

// A pause between two looks at memory that another core is about to write:
// it leaves the core's resources to a sibling and saves power while watching.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Looks at `ready` until it holds or `watch` has passed. True when it held.
template <class Ready>
bool watch_for(std::chrono::microseconds watch, Ready ready) {
  if (ready()) return true;
  if (watch.count() <= 0) return false;
  const auto end = std::chrono::steady_clock::now() + watch;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      relax();
      if (ready()) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return ready();
  }
}

constexpr uint64_t kField = 0xffff;

}  // namespace

int32_t Workers::available_cores() {
  // The cores this process may run on: under taskset, a batch scheduler's
  // allocation or a cluster worker's limit that is fewer than the machine's.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int n = CPU_COUNT(&allowed);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int32_t>(n);
}

Workers::Workers(int32_t threads, std::chrono::microseconds watch) : watch_(watch) {
  if (threads <= 0) threads = available_cores();
  requested_ = threads;
  // A thread the system refuses (a process limit, no memory for its stack)
  // leaves the run on the threads already started.
  try {
    for (int32_t i = 1; i < threads; ++i) pool_.emplace_back([this] { serve(); });
  } catch (const std::system_error&) {
  }
}

Workers::~Workers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  for (std::thread& t : pool_) t.join();
}

int32_t Workers::tasks_for(int64_t work, int64_t least) const {
  if (least < 1) least = 1;
  if (threads() == 1) return 1;
  const int64_t n = std::min<int64_t>(4 * static_cast<int64_t>(threads()), work / least);
  return n < 1 ? 1 : static_cast<int32_t>(n);
}

void Workers::run_tasks() {
  const int32_t count = count_;
  for (int32_t i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) {
    try {
      (*task_)(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }
}

// Takes a place in the newest task list if it has one left; `seen` becomes
// that list's number either way.
bool Workers::join_list(uint64_t& seen) {
  uint64_t s = state_.load(std::memory_order_acquire);
  while (s / kList != seen) {
    if ((s / kPlace & kField) == 0) {
      seen = s / kList;
      return false;
    }
    if (state_.compare_exchange_weak(s, s - kPlace + kBusy, std::memory_order_acq_rel, std::memory_order_acquire)) {
      seen = s / kList;
      return true;
    }
  }
  return false;
}

void Workers::leave_list() {
  const uint64_t s = state_.fetch_sub(kBusy, std::memory_order_acq_rel) - kBusy;
  if ((s & kField) == 0 && (s / kPlace & kField) == 0) {
    // The last helper of a list the caller has closed: it may be asleep.
    std::lock_guard<std::mutex> lock(mutex_);
    if (caller_asleep_) done_.notify_one();
  }
}

void Workers::serve() {
  uint64_t seen = 0;  // list 0 is none
  auto fresh = [&] {
    return stop_.load(std::memory_order_acquire) || state_.load(std::memory_order_acquire) / kList != seen;
  };
  for (;;) {
    watchers_.fetch_add(1, std::memory_order_acq_rel);
    const bool seen_awake =
        watch_for(std::chrono::microseconds{helper_watch_us_.load(std::memory_order_relaxed)}, fresh);
    if (!seen_awake) {
      std::unique_lock<std::mutex> lock(mutex_);
      // Counted as asleep before it stops counting as watching: a caller that
      // still counts it as watching leaves it a place without a wake-up, and
      // it then sees that list before it waits (the fence pairs with the
      // caller's); a caller that no longer does wakes a sleeper for the place.
      ++sleepers_;
      watchers_.fetch_sub(1, std::memory_order_seq_cst);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      wake_.wait(lock, fresh);
      --sleepers_;
    } else {
      watchers_.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (stop_.load(std::memory_order_acquire)) return;
    if (!join_list(seen)) continue;
    run_tasks();
    leave_list();
  }
}

void Workers::run(int32_t count, const std::function<void(int32_t)>& task) {
  if (count <= 0) return;
  if (count == 1 || pool_.empty()) {
    for (int32_t i = 0; i < count; ++i) task(i);
    return;
  }
  const int32_t helpers =
      std::min<int32_t>({count - 1, static_cast<int32_t>(pool_.size()), static_cast<int32_t>(kField)});
  // Lists that come within the watch of each other keep the helpers watching.
  const auto start = std::chrono::steady_clock::now();
  helper_watch_us_.store(start - last_end_ < watch_ ? watch_.count() : 0, std::memory_order_relaxed);
  // No helper is on a list now (the last call ended with none busy and no
  // place open), so the list's fields are the caller's to write.
  task_ = &task;
  count_ = count;
  next_.store(0, std::memory_order_relaxed);
  const uint64_t list = state_.load(std::memory_order_relaxed) / kList + 1;
  state_.store(list * kList + static_cast<uint64_t>(helpers) * kPlace, std::memory_order_release);
  // The helpers watching take their places without a wake-up; only the
  // places they cannot fill wake a sleeping helper.
  int32_t asleep = 0;
  std::atomic_thread_fence(std::memory_order_seq_cst);  // the list is seen, or its watcher is
  const int32_t unfilled = helpers - watchers_.load(std::memory_order_seq_cst);
  if (unfilled > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    asleep = std::min(sleepers_, unfilled);
  }
  for (int32_t i = 0; i < asleep; ++i) wake_.notify_one();
  run_tasks();
  // Every task has been taken: no helper may join any more, and the caller
  // waits for those still working.
  const uint64_t closed = state_.fetch_and(~(kField * kPlace), std::memory_order_acq_rel) & ~(kField * kPlace);
  auto idle = [this] { return (state_.load(std::memory_order_acquire) & kField) == 0; };
  if ((closed & kField) != 0 && !watch_for(watch_, idle)) {
    std::unique_lock<std::mutex> lock(mutex_);
    caller_asleep_ = true;
    done_.wait(lock, idle);
    caller_asleep_ = false;
  }
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failure = failure_;
    failure_ = nullptr;
  }
  task_ = nullptr;
  last_end_ = std::chrono::steady_clock::now();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace plumex

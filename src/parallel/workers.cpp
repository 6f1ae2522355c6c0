#include "parallel/workers.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <system_error>

namespace plumex {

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

Workers::Workers(int32_t threads) {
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
    stop_ = true;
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
    if (finished_.fetch_add(1) + 1 == count) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_all();
    }
  }
}

void Workers::serve() {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || (generation_ != seen && wanted_ > 0); });
    if (stop_) return;
    seen = generation_;
    --wanted_;
    ++busy_;
    lock.unlock();
    run_tasks();
    lock.lock();
    --busy_;
    if (busy_ == 0) done_.notify_all();
  }
}

void Workers::run(int32_t count, const std::function<void(int32_t)>& task) {
  if (count <= 0) return;
  if (count == 1 || pool_.empty()) {
    for (int32_t i = 0; i < count; ++i) task(i);
    return;
  }
  const int32_t helpers = std::min<int32_t>(count - 1, static_cast<int32_t>(pool_.size()));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_.store(0);
    finished_.store(0);
    failure_ = nullptr;
    wanted_ = helpers;
    ++generation_;
  }
  for (int32_t i = 0; i < helpers; ++i) wake_.notify_one();
  run_tasks();
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return finished_.load() == count && busy_ == 0; });
    wanted_ = 0;  // a helper that did not wake in time stays asleep
    task_ = nullptr;
    failure = failure_;
    failure_ = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace plumex

#pragma once
// The threads of a run. A task list is split into numbered tasks; the threads
// (the caller's among them) take tasks in turn until none is left, and the
// call returns when every task has run. Which thread runs a task never
// changes a result: each task writes only what belongs to its number.
//
// Idle threads sleep on a condition variable (they never spin), so a machine
// with more runnable threads than cores is not made slower by them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plumex {

class Workers {
 public:
  // `threads` threads in all, the caller's included; 0 means the cores this
  // process may run on. One thread runs every task on the caller. When the
  // system cannot start them all, the threads it did start serve the run
  // (threads() is then less than requested()).
  explicit Workers(int32_t threads = 1);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  int32_t threads() const { return static_cast<int32_t>(pool_.size()) + 1; }
  int32_t requested() const { return requested_; }

  // Runs task(0) .. task(count - 1); returns when all have run. An exception
  // thrown by a task is passed on to the caller after every task has ended.
  void run(int32_t count, const std::function<void(int32_t)>& task);

  // The number of tasks worth making of `work` units when a task should hold
  // at least `least` units: at least one, and at most four per thread, so
  // that a thread the system has set aside holds up only a small share.
  int32_t tasks_for(int64_t work, int64_t least) const;

  // The cores this process may run on (its CPU affinity), at least one.
  static int32_t available_cores();

 private:
  void serve();
  void run_tasks();

  std::vector<std::thread> pool_;
  int32_t requested_ = 1;
  std::mutex mutex_;
  std::condition_variable wake_;   // helpers wait here for work
  std::condition_variable done_;   // the caller waits here for the end of a task list
  const std::function<void(int32_t)>* task_ = nullptr;
  int32_t count_ = 0;
  std::atomic<int32_t> next_{0};
  std::atomic<int32_t> finished_{0};
  int32_t wanted_ = 0;   // helpers still to join the present task list
  int32_t busy_ = 0;     // helpers working on it
  uint64_t generation_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
};

}  // namespace plumex

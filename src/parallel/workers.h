#pragma once
// The threads of a run. A task list is split into numbered tasks; the threads
// (the caller's among them) take tasks in turn until none is left, and the
// call returns when every task has run. Which thread runs a task never
// changes a result: each task writes only what belongs to its number.
//
// A thread that has finished a task list watches for the next one for a short
// while (kWatch) before it sleeps on a condition variable, when the lists
// follow each other closely (the row and column sweeps of an iteration): the
// next is then handed to threads that are awake, without the system's
// wake-up of each. When the caller's own work between two lists is longer
// than the watch (the cell sums and the concentration update between two
// particle moves), a watch would only burn processor time: the threads then
// sleep at once. A pool with nothing to do sleeps and uses no processor.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plumex {

class Workers {
 public:
  // How long a thread watches for the next task list before it sleeps, when
  // the gap before the present list was shorter than that; and how long the
  // caller watches for its last helpers before it sleeps.
  static constexpr std::chrono::microseconds kWatch{50};

  // `threads` threads in all, the caller's included; 0 means the cores this
  // process may run on. One thread runs every task on the caller. When the
  // system cannot start them all, the threads it did start serve the run
  // (threads() is then less than requested()). `watch` is how long an idle
  // thread watches for work before it sleeps, when lists come within it
  // of each other (zero: it sleeps at once).
  explicit Workers(int32_t threads = 1, std::chrono::microseconds watch = kWatch);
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
  bool join_list(uint64_t& seen);
  void leave_list();

  // The present task list, in one word so that joining it and leaving it are
  // single atomic steps: its number (the upper 32 bits), the helpers it still
  // takes (16 bits) and the helpers working on it (the lower 16 bits). The
  // list's fields below are written by the caller only while no helper may
  // join (places 0, busy 0) and read by a helper only after it has joined.
  static constexpr uint64_t kBusy = 1, kPlace = uint64_t{1} << 16, kList = uint64_t{1} << 32;
  std::atomic<uint64_t> state_{0};
  const std::function<void(int32_t)>* task_ = nullptr;
  int32_t count_ = 0;
  std::atomic<int32_t> next_{0};

  std::vector<std::thread> pool_;
  int32_t requested_ = 1;
  std::chrono::microseconds watch_;
  // The helpers' watch after the present list: watch_, or zero when the gap
  // before it was longer than watch_.
  std::atomic<int64_t> helper_watch_us_{0};
  std::chrono::steady_clock::time_point last_end_{};  // when the last list returned
  std::mutex mutex_;
  std::condition_variable wake_;   // helpers sleep here between task lists
  std::condition_variable done_;   // the caller sleeps here for the last helper
  int32_t sleepers_ = 0;           // helpers asleep on wake_ (under mutex_)
  std::atomic<int32_t> watchers_{0};  // helpers awake between lists, watching for the next
  bool caller_asleep_ = false;     // the caller asleep on done_ (under mutex_)
  std::atomic<bool> stop_{false};
  std::exception_ptr failure_;     // under mutex_
};

}  // namespace plumex

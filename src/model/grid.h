#pragma once
// 1-based arrays with a zero halo of one element on every side.
//
// The finite-difference stencils read the neighbours IX-1, IX+1, IY-1 and IY+1 of
// every node, border nodes included. The halo makes "a neighbour outside the grid
// is zero" hold by construction: index 0 and index N+1 exist, are zero, and are
// never written by the model.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace plumex {

#ifdef PLUMEX_CHECKED
[[noreturn]] void index_fault(const char* what, long i, long j, long k);
#define PLUMEX_INDEX_CHECK(cond, what, i, j, k) \
  do {                                          \
    if (!(cond)) index_fault(what, i, j, k);    \
  } while (0)
#else
#define PLUMEX_INDEX_CHECK(cond, what, i, j, k) \
  do {                                          \
  } while (0)
#endif

// A grid of nx by ny nodes (and `planes` planes), addressed (IX,IY[,K]) with
// IX = 0..nx+1, IY = 0..ny+1, K = 1..planes; IX varies fastest.
//
// `stagger` shifts the grid's storage by that many cache lines from where the
// allocator puts it. Large grids all start at the same place within a memory
// page, so the same node of every grid would fall into the same set of the
// processor's cache and a sweep reading ten grids would evict its own data;
// grids allocated with different staggers do not.
template <class T>
class Grid {
 public:
  void allocate(int32_t nx, int32_t ny, int32_t planes = 1, int32_t stagger = 0) {
    nx_ = nx < 0 ? 0 : nx;
    ny_ = ny < 0 ? 0 : ny;
    planes_ = planes < 1 ? 1 : planes;
    origin_ = static_cast<std::size_t>(stagger < 0 ? 0 : stagger % 64) * (64 / sizeof(T));
    a_.assign(static_cast<std::size_t>(nx_ + 2) * static_cast<std::size_t>(ny_ + 2) *
                      static_cast<std::size_t>(planes_) +
                  origin_,
              T{});
  }
  void clear() { a_.assign(a_.size(), T{}); }

  T& operator()(int32_t ix, int32_t iy, int32_t k = 1) { return a_[at(ix, iy, k)]; }
  const T& operator()(int32_t ix, int32_t iy, int32_t k = 1) const { return a_[at(ix, iy, k)]; }

  // Elements (1..n, iy, k) as one contiguous run, for row prints and row reads.
  std::span<T> row(int32_t iy, int32_t n, int32_t k = 1) {
    if (n <= 0) return {};
    PLUMEX_INDEX_CHECK(n <= nx_, "grid row", n, iy, k);
    return {&a_[at(1, iy, k)], static_cast<std::size_t>(n)};
  }
  std::span<const T> row(int32_t iy, int32_t n, int32_t k = 1) const {
    if (n <= 0) return {};
    PLUMEX_INDEX_CHECK(n <= nx_, "grid row", n, iy, k);
    return {&a_[at(1, iy, k)], static_cast<std::size_t>(n)};
  }

  int32_t nx() const { return nx_; }
  int32_t ny() const { return ny_; }
  int32_t planes() const { return planes_; }
  bool empty() const { return a_.empty(); }

  // Element (0,0) of plane 1, the corner of the halo: element (IX,IY) of
  // plane K lies (K-1) x row_stride() x (ny+2) + IY x row_stride() + IX past
  // it. For loops that walk several grids of one shape with one index.
  const T* halo_origin() const { return a_.data() + origin_; }
  T* halo_origin() { return a_.data() + origin_; }
  std::size_t row_stride() const { return static_cast<std::size_t>(nx_) + 2; }

 private:
  std::size_t at(int32_t ix, int32_t iy, int32_t k) const {
    PLUMEX_INDEX_CHECK(ix >= 0 && ix <= nx_ + 1 && iy >= 0 && iy <= ny_ + 1 && k >= 1 && k <= planes_ &&
                           !a_.empty(),
                       "grid", ix, iy, k);
    return origin_ +
           (static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(ny_ + 2) + static_cast<std::size_t>(iy)) *
               static_cast<std::size_t>(nx_ + 2) +
           static_cast<std::size_t>(ix);
  }
  int32_t nx_ = 0, ny_ = 0, planes_ = 1;
  std::size_t origin_ = 0;  // element (0,0,1)
  std::vector<T> a_;
};

// A table of n entries addressed 1..n (entry 0 exists and stays zero).
template <class T>
class Table {
 public:
  void allocate(int32_t n) { a_.assign(static_cast<std::size_t>(n < 0 ? 1 : n + 1), T{}); }
  // Grows the table to at least n entries, keeping what it holds.
  void reserve_entries(int32_t n) {
    if (n + 1 > static_cast<int32_t>(a_.size())) a_.resize(static_cast<std::size_t>(n + 1), T{});
  }
  void clear() { a_.assign(a_.size(), T{}); }
  T& operator()(int32_t i) {
    PLUMEX_INDEX_CHECK(i >= 0 && i < static_cast<long>(a_.size()), "table", i, 0, 0);
    return a_[static_cast<std::size_t>(i)];
  }
  const T& operator()(int32_t i) const {
    PLUMEX_INDEX_CHECK(i >= 0 && i < static_cast<long>(a_.size()), "table", i, 0, 0);
    return a_[static_cast<std::size_t>(i)];
  }
  // Entries 1..n as one run.
  std::span<const T> first(int32_t n) const {
    if (n <= 0) return {};
    PLUMEX_INDEX_CHECK(n < static_cast<long>(a_.size()), "table run", n, 0, 0);
    return {&a_[1], static_cast<std::size_t>(n)};
  }
  int32_t size() const { return a_.empty() ? 0 : static_cast<int32_t>(a_.size()) - 1; }

 private:
  std::vector<T> a_;
};

}  // namespace plumex

// The head solver on several threads: whatever the number of threads, and so
// however the grid is cut into bands of rows and strips of columns, every
// iteration leaves the heads of the serial sweeps bit for bit, and a failing
// node is named as the serial sweeps name it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "flow/adipsv.h"
#include "io/errors.h"
#include "parallel/workers.h"
#include "support/testing.h"

namespace plumex {
namespace {

// An nx by ny aquifer large enough to be shared among eight threads, with
// uneven coefficients so that every node's arithmetic differs: transmissivity
// and leakance from a fixed sequence of numbers, an inactive border, a few
// inactive islands that split lines into separate systems, wells, storage.
State uneven_aquifer(int32_t nx, int32_t ny) {
  State st;
  st.NX = nx;
  st.NY = ny;
  st.NMX = nx;
  st.NMY = ny;
  st.NTIM = 10;
  allocate_arrays(st);
  st.XDEL = 64.0;  // 1 / XDEL and 1 / YDEL exact
  st.YDEL = 32.0;
  st.RXDEL = 1.0 / st.XDEL;
  st.RYDEL = 1.0 / st.YDEL;
  st.RXYDEL = st.RXDEL * st.RYDEL;
  st.ACELL = st.XDEL * st.YDEL;
  uint32_t seed = 12345u;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
  };
  for (int32_t iy = 1; iy <= ny; ++iy)
    for (int32_t ix = 1; ix <= nx; ++ix) {
      const bool border = ix == 1 || iy == 1 || ix == nx || iy == ny;
      const bool island = (ix % 37 == 5 && iy % 11 < 3) || (iy % 29 == 7 && ix % 13 < 2);
      const double h = 100.0 + 3.0 * next();
      st.WT(ix, iy) = st.HEAD(ix, iy) = st.HINIT(ix, iy) = st.HROW(ix, iy) = st.HCOL(ix, iy) = h;
      if (border || island) continue;
      st.THCK(ix, iy) = 20.0f;
      st.TMRX(ix, iy, 1) = 0.01 + 0.05 * next();
      st.TMRX(ix, iy, 2) = 0.01 + 0.05 * next();
      st.LEAK(ix, iy) = next() < 0.2 ? 1e-6 * next() : 0.0;
    }
  // TMRX joins a node to its east and north neighbours: none into the border.
  for (int32_t iy = 1; iy <= ny; ++iy) st.TMRX(nx - 1, iy, 1) = 0.0;
  for (int32_t ix = 1; ix <= nx; ++ix) st.TMRX(ix, ny - 1, 2) = 0.0;
  st.REC(nx / 3, ny / 2) = 0.5;
  st.REC(nx - 7, 5) = -0.2;
  st.REC(3, ny - 4) = 0.1;
  st.S = 0.0005;
  st.N = 1;
  st.TIM(1) = 3600.0;
  st.TIME = 3600.0;
  st.ITMAX = 2000;
  st.TOL = 1e-7;
  st.NITP = st.NITP_TABLE = 3;
  st.ITPAR(1) = 0.01;
  st.ITPAR(2) = 0.1;
  st.ITPAR(3) = 1.0;
  return st;
}

bool same_bits(const Grid<double>& a, const Grid<double>& b, std::string& where) {
  for (int32_t iy = 0; iy <= a.ny() + 1; ++iy)
    for (int32_t ix = 0; ix <= a.nx() + 1; ++ix)
      if (std::memcmp(&a(ix, iy), &b(ix, iy), sizeof(double)) != 0) {
        where = "(" + std::to_string(ix) + "," + std::to_string(iy) + ")";
        return false;
      }
  return true;
}

// Grids of awkward sizes (columns and rows not a multiple of any thread
// count), each on thread counts that cut them differently.
TEST(HeadSolverThreads, EveryIterationGivesTheSerialHeads) {
  struct Case {
    int32_t nx, ny;
  };
  for (const Case c : {Case{331, 263}, Case{97, 1031}, Case{1013, 89}}) {
    Streams quiet;
    for (int32_t threads : {2, 3, 5, 8, 13}) {
      State shared = uneven_aquifer(c.nx, c.ny);
      Workers workers(threads);
      flow::HeadSweeps many(shared, quiet, &workers);
      State reference = uneven_aquifer(c.nx, c.ny);
      flow::HeadSweeps again(reference, quiet);
      for (int32_t it = 1; it <= 6; ++it) {
        const double P = reference.ITPAR(1 + (it - 1) % 3);
        const bool changed_one = again.iterate(P);
        const bool changed_many = many.iterate(P);
        EXPECT_EQ(changed_one, changed_many) << c.nx << "x" << c.ny << ", " << threads << " threads, iteration " << it;
        std::string where;
        EXPECT_TRUE(same_bits(reference.HROW, shared.HROW, where))
            << "HROW at " << where << ", " << c.nx << "x" << c.ny << ", " << threads << " threads, iteration " << it;
        EXPECT_TRUE(same_bits(reference.HCOL, shared.HCOL, where))
            << "HCOL at " << where << ", " << c.nx << "x" << c.ny << ", " << threads << " threads, iteration " << it;
      }
    }
  }
}

// A whole step to convergence: the heads accepted, the budget and the
// report's lines are those of one thread.
TEST(HeadSolverThreads, AConvergedStepIsThatOfOneThread) {
  State serial = uneven_aquifer(331, 263);
  Streams io1 = testing::memory_io();
  ADIPSV(serial, io1);
  for (int32_t threads : {2, 8}) {
    State shared = uneven_aquifer(331, 263);
    Workers workers(threads);
    Streams io = testing::memory_io();
    ADIPSV(shared, io, &workers);
    std::string where;
    EXPECT_TRUE(same_bits(serial.HEAD, shared.HEAD, where)) << "HEAD at " << where << ", " << threads << " threads";
    EXPECT_EQ(io.report.text(), io1.report.text()) << threads << " threads";
    EXPECT_EQ(std::memcmp(&serial.CUMPMP, &shared.CUMPMP, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&serial.CUMRCH, &shared.CUMRCH, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&serial.CUMLKI, &shared.CUMLKI, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&serial.CUMLKO, &shared.CUMLKO, sizeof(double)), 0);
    EXPECT_EQ(serial.ITER, shared.ITER);
  }
}

// A zero pivot far from the first band and strip, in either sweep: the error
// names the node the serial sweeps meet first, whichever thread holds it. A
// faulty row sweep is found before any column head of the iteration is
// written, the column sweep's after the row sweep is through.
TEST(HeadSolverThreads, AZeroPivotIsNamedAsOnOneThread) {
  const int32_t ix = 300, iy = 200;
  // Two nodes joined only to each other (a = 64 / 32 = 2 along the column,
  // 128 / 64 = 2 along the row), leakance -3, P = 0.5, PS = 1: where the link
  // is explicit the pivot is 3 - 1 = 2; along the link it is -2 + 3 - 1 = 0.
  auto join_pair = [&](State& st, bool along_row) {
    if (along_row) {
      for (int32_t dx = -1; dx <= 1; ++dx) {
        st.TMRX(ix + dx, iy, 1) = 0.0;
        st.TMRX(ix + dx, iy - 1, 2) = 0.0;
      }
      st.TMRX(ix, iy, 2) = st.TMRX(ix + 1, iy, 2) = 0.0;
      st.TMRX(ix, iy, 1) = 128.0;
      st.LEAK(ix, iy) = st.LEAK(ix + 1, iy) = -3.0;
      return;
    }
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 0; ++dx) {
        st.TMRX(ix + dx, iy + dy, 1) = 0.0;
        st.TMRX(ix, iy + dy, 2) = 0.0;
      }
    st.TMRX(ix - 1, iy + 1, 1) = st.TMRX(ix, iy + 1, 1) = 0.0;
    st.TMRX(ix, iy, 2) = 64.0;
    st.LEAK(ix, iy) = st.LEAK(ix, iy + 1) = -3.0;
  };
  struct Case {
    bool along_row;
    const char* expected;
  };
  const Case cases[] = {
      {false, "active node IX = 300, IY = 200 cannot be solved: its pivot in the column sweep"},
      {true, "active node IX = 300, IY = 200 cannot be solved: its pivot in the row sweep"},
  };
  for (const Case& c : cases) {
    auto message = [&](Workers* workers) {
      State st = uneven_aquifer(331, 263);
      st.S = 0.0;
      st.ITPAR(1) = st.ITPAR(2) = st.ITPAR(3) = 0.5;
      join_pair(st, c.along_row);
      Streams io = testing::memory_io();
      try {
        ADIPSV(st, io, workers);
      } catch (const ModelError& e) {
        return std::string(e.what());
      } catch (const InputError& e) {
        return "input: " + e.problem;
      }
      return std::string("no error");
    };
    const std::string serial = message(nullptr);
    EXPECT_NE(serial.find(c.expected), std::string::npos) << serial;
    for (int32_t threads : {3, 8}) {
      Workers workers(threads);
      EXPECT_EQ(message(&workers), serial) << c.expected << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace plumex

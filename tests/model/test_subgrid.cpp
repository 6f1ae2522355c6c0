// The transport subgrid as the deck reader leaves it: with a subgrid card its
// window and its arrays are one and the same; without one the arrays cover
// the whole grid while the window stops one short of the last column and row,
// so the two tests of "a node in the subgrid" part there, and only there.
#include <gtest/gtest.h>

#include <filesystem>

#include "deck/deckin.h"
#include "model/subgrid.h"
#include "support/testing.h"

namespace plumex {
namespace {

State read_example(const char* name) {
  const std::filesystem::path deck = std::filesystem::path(PLUMEX_SOURCE_DIR) / "examples" / name;
  Streams io = testing::memory_io(testing::slurp(deck));
  State st;
  DECKIN(st, io);
  return st;
}

TEST(TransportSubgrid, WithACardTheWindowIsTheArrays) {
  // Subgrid card "14 8 31 22": columns 14..31, rows 8..22 of a 36 by 30 grid.
  const State st = read_example("transport_subgrid.dat");
  const TransportSubgrid sub = transport_subgrid(st);
  EXPECT_EQ(sub.cell_x(14), 1);
  EXPECT_EQ(sub.cell_y(22), 15);
  EXPECT_EQ(sub.node_x(18), 31);
  EXPECT_EQ(sub.node_y(1), 8);
  for (int32_t iy = 0; iy <= st.NY + 1; ++iy)
    for (int32_t ix = 0; ix <= st.NX + 1; ++ix) {
      const bool inside = 14 <= ix && ix <= 31 && 8 <= iy && iy <= 22;
      EXPECT_EQ(sub.contains(ix, iy), inside) << ix << "," << iy;
      EXPECT_EQ(sub.holds_cell(ix, iy), inside) << ix << "," << iy;
    }
}

TEST(TransportSubgrid, WithoutACardTheArraysReachTheBorderTheWindowDoesNot) {
  // A 12 by 10 grid without a subgrid card: cells for every node, the window
  // 1..11 by 1..9.
  const State st = read_example("pumping_well.dat");
  const TransportSubgrid sub = transport_subgrid(st);
  ASSERT_EQ(st.NX, 12);
  ASSERT_EQ(st.NY, 10);
  EXPECT_EQ(sub.cell_x(7), 7);
  EXPECT_EQ(sub.node_y(4), 4);
  for (int32_t iy = 0; iy <= st.NY + 1; ++iy)
    for (int32_t ix = 0; ix <= st.NX + 1; ++ix) {
      const bool on_grid = 1 <= ix && ix <= 12 && 1 <= iy && iy <= 10;
      EXPECT_EQ(sub.holds_cell(ix, iy), on_grid) << ix << "," << iy;
      EXPECT_EQ(sub.contains(ix, iy), on_grid && ix <= 11 && iy <= 9) << ix << "," << iy;
    }
  EXPECT_TRUE(has_transport_cell(st, 12, 5));
  EXPECT_FALSE(inside_transport_subgrid(st, 12, 5));
}

}  // namespace
}  // namespace plumex

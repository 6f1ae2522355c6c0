// Whole runs whose particle table is exactly the size of the swarm: a column
// aquifer (NX = 3, the one-dimensional arrangement) with sixteen particles
// per node, pumped at its last node.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/testing.h"

namespace plumex {
namespace {

// The deck: a 3 by 6 grid whose active nodes are (2,2)..(2,5), four cells of
// the transport subgrid. In one dimension sixteen per node places the four
// lattice particles on the cell diagonal (codes 1, 4, 13, 16), so the swarm
// is 4 x 4 = 16 particles, and the deck's NPMAX (columns 17-20 of the integer
// card) is 16. Steady flow to a well pumping 0.001 cfs at (2,5), fed by
// leakage through the confining bed: the particles drain towards the well,
// the upper cells empty, and more than NZCRIT = 1 empty cells make the
// concentration update regenerate the swarm, which must fit the same table
// again.
std::string column_deck() {
  return testing::slurp(std::filesystem::path(PLUMEX_SOURCE_DIR) / "tests/driver/decks/column_sixteen_per_node.dat");
}

std::string with_npmax(std::string deck, const std::string& field) {
  const std::size_t card = deck.find('\n') + 1;
  deck.replace(card + 16, 4, field);
  return deck;
}

TEST(ParticleTable, ColumnOfSixteenPerNodeRunsInATableOfItsSize) {
  State st;
  Streams io = testing::memory_io(column_deck());
  ASSERT_NO_THROW(run_simulation(st, io));
  testing::expect_no_nan(io.report);
  const std::vector<std::string> lines = testing::report_lines(io.report.text());
  const auto count = [&](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  };
  EXPECT_EQ(count("             NPMAX  (MAX. NO. OF PARTICLES)       =   16"), 1);
  EXPECT_GE(count("0     ***   NZCRIT EXCEEDED  ---  CALL GENPT   ***"), 1) << "no regeneration was exercised";
  // Every move's particle count is the table full: 16 slots in use.
  EXPECT_GT(count("0  NP       = "), 0);
  EXPECT_EQ(count("0  NP       = "), count("0  NP       =           16 "));
}

TEST(ParticleTable, OneSlotShortOfTheColumnSwarmIsRefused) {
  State st;
  Streams io = testing::memory_io(with_npmax(column_deck(), "  15"));
  try {
    run_simulation(st, io);
    FAIL() << "a swarm of 16 particles was placed in a table of 15";
  } catch (const InputError& e) {
    EXPECT_EQ(e.problem, "NPMAX = 15 is too small for the initial particle swarm: 16 particles are needed");
    EXPECT_EQ(e.field, "NPMAX");
  }
}

}  // namespace
}  // namespace plumex

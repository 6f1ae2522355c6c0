// The model's chemical_balance_worst_error: after every update the largest
// balance error of the steps so far, worked out again here from the solute
// budget the model shows; the model writes nothing on standard error for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "library/library_support.h"
#include "support/testing.h"

namespace plumex {
namespace {

template <class T>
T scalar(const Model& m, const char* name) {
  T v{};
  m.get_value(name, &v, sizeof v);
  return v;
}

TEST(BalanceVariable, TheWorstErrorOfTheStepsSoFar) {
  // Neither deck adsorbs (no initial mass adsorbed to add).
  for (const char* deck : {"examples/pumping_well.dat", "verification/decks/theis.dat"}) {
    SCOPED_TRACE(deck);
    Model m;
    // Standard error caught for the run.
    std::fflush(stderr);
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(err);
    const int saved = ::dup(2);
    ::dup2(::fileno(err), 2);
    m.initialize((testing::kSource / deck).string());
    EXPECT_EQ(scalar<double>(m, "chemical_balance_worst_error"), 0.0) << "no step run yet";
    bool formed = false;
    double worst = 0.0;
    while (m.get_current_time() < m.get_end_time()) {
      m.update();
      const double resid = scalar<float>(m, "solute_residual");
      const double entered =
          std::fabs(static_cast<double>(scalar<float>(m, "mass_in_boundaries")) + scalar<float>(m, "mass_pumped_in"));
      const double mass = std::max(entered, static_cast<double>(scalar<float>(m, "initial_mass_dissolved")));
      if (mass > 0.0) {
        const double e = resid * 100.0 / mass;
        if (!formed || std::fabs(e) > std::fabs(worst)) worst = e;
        formed = true;
      }
      EXPECT_NEAR(scalar<double>(m, "chemical_balance_worst_error"), worst, 1e-12 * std::fabs(worst))
          << "at model time " << m.get_current_time();
    }
    m.finalize();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_EQ(testing::slurp(err), "") << "the model wrote on the process's standard error";
    std::fclose(err);
    // The warning the program prints at the end reaches the caller with the
    // deck's warnings instead (neither deck has any of those).
    if (std::string(deck).find("pumping_well") != std::string::npos) {
      EXPECT_GT(std::fabs(worst), 5.0) << "the deck passes 5 %, so the check above saw a warning-worthy error";
      ASSERT_EQ(m.warnings().size(), 1u);
      EXPECT_EQ("plumex: warning: " + m.warnings()[0] + "\n",
                testing::slurp(testing::kSource / "tests/driver/golden/pumping_well.errors"));
    } else {
      EXPECT_FALSE(formed);
      EXPECT_TRUE(m.warnings().empty());
    }
  }
}

}  // namespace
}  // namespace plumex

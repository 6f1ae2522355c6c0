// The results files against the model's own arrays: a run in memory with the
// NetCDF and CSV writers and an observer that keeps a copy of the state after
// every step. Heads (8-byte), concentrations and velocities (4-byte) and
// every figure of the step series are the model's bits; CSV fields read back
// at their width to the same bits.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>

#include "driver/driver.h"
#include "results/figures.h"
#include "results/observer.h"
#include "results/results_support.h"
#include "support/testing.h"

#ifdef PLUMEX_HAVE_NETCDF
#include <netcdf.h>
#endif

namespace plumex {
namespace {

using namespace plumex::testing;

// What the model held at each observer call.
struct Snapshot {
  // Row by row, x fastest: node (ix, iy) sits at (iy - 1) * NX + ix - 1, so with NX = 4 node (2,
  // 3) is element 9. The other grid vectors share this order.
  std::vector<double> head;  // (y, x)
  std::vector<float> conc;   // transport cells, (y, x) of the flow grid; 0 elsewhere
  std::vector<float> vx, vy;
  std::vector<bool> active;  // (y, x): the node is in the aquifer
  bool solved = false;
  results::StepFigures figures;
  std::vector<results::ObservationRecord> observations;
  // Copied with the model's own signs; the CSV test negates cmpin and cmpout before it compares
  // them.
  float cmbin = 0, cmbout = 0, cmpin = 0, cmpout = 0, cmdec = 0, cmads = 0, cmnet = 0, cmdis = 0;
};

// Copies the state at each call, because the run goes on changing the one State it works in. The
// snapshots go to a vector owned by the fixture, so they can still be read once the observers that
// own this object are gone.
class Keeper final : public results::Observer {
 public:
  explicit Keeper(std::vector<Snapshot>& out) : out_(out) {}
  void start(const State& st) override {
    // Set before keep, which passes regen_ to step_figures as the earlier count; at the start the
    // earlier and the present count are therefore equal.
    regen_ = st.NREGEN;
    keep(st, false, true);
  }
  void step(const State& st, bool solved) override { keep(st, solved, false); }
  // Steady flow: the record of each move, taken as it is kept.
  void observation(const State& st, int32_t move) override {
    // Move records arrive before the step call they belong to, so they wait here until keep
    // attaches them to that step's snapshot.
    pending_.push_back(results::move_observation(st, move));
  }
  void finish(const State&, const results::RunEnd&) override {}
  void abandon(const results::RunEnd&) noexcept override {}

 private:
  void keep(const State& st, bool solved, bool at_start) {
    Snapshot s;
    for (int32_t iy = 1; iy <= st.NY; ++iy)
      for (int32_t ix = 1; ix <= st.NX; ++ix) {
        s.active.push_back(st.THCK(ix, iy) != 0.0f);
        s.head.push_back(st.HEAD(ix, iy));
        // CONC is indexed from the first transport cell, not from the flow grid: with IXF = 3,
        // node ix = 3 reads column 1. The test for a transport cell comes first, since nodes
        // outside have no valid index.
        s.conc.push_back(has_transport_cell(st, ix, iy) ? st.CONC(ix - st.IXF + 1, iy - st.IYF + 1)
                                                                   : 0.0f);
        s.vx.push_back(st.VX(ix, iy));
        s.vy.push_back(st.VY(ix, iy));
      }
    s.solved = solved;
    // The figures need the regeneration count as it stood at the previous call, so regen_ moves on
    // only after they are worked out.
    s.figures = results::step_figures(st, solved, regen_);
    regen_ = st.NREGEN;
    if (!at_start) {
      s.observations = std::move(pending_);
      // A moved-from vector is valid but its content is unspecified; clearing it makes sure the
      // next step starts with no records.
      pending_.clear();
      // Records of the step follow those of its moves. The CSV test walks the rows in this same
      // order, so the order matters.
      for (results::ObservationRecord& o : results::step_observations(st)) s.observations.push_back(std::move(o));
    }
    s.cmbin = st.CMBIN, s.cmbout = st.CMBOUT, s.cmpin = st.CMPIN, s.cmpout = st.CMPOUT;
    s.cmdec = st.CMDEC, s.cmads = st.CMADS, s.cmnet = st.CMNET, s.cmdis = st.CMDIS;
    out_.push_back(std::move(s));
  }
  std::vector<Snapshot>& out_;
  std::vector<results::ObservationRecord> pending_;
  int32_t regen_ = 0;
};

// Stricter than ==: 0.0 and -0.0 differ, and a NaN matches a NaN of the same bits. Both arguments
// must have one type, so a float cannot be compared with a double by accident.
template <class T>
bool same_bits(T a, T b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// An example deck by name; "many_moves" is the steady injection plume with
// CELDIS = .005 (columns 51-55 of its real parameter card), so a flow time
// step takes 447 particle moves and the 50-slot observation buffer wraps
// within the step: every move's record must still reach the files.
std::string deck_text(const std::string& name) {
  if (name != "many_moves") return slurp(kSource / "examples" / (name + ".dat"));
  std::string deck = slurp(kSource / "examples/injection_plume.dat");
  // Offset just past the second line end, where the third card begins.
  std::size_t line3 = deck.find('\n', deck.find('\n') + 1) + 1;
  std::string card = deck.substr(line3, deck.find('\n', line3) - line3);
  // Padding to 55 columns keeps the replacement inside the card: position 50 is column 51, and the
  // five characters of " .005" overwrite exactly five, leaving later columns in place.
  if (card.size() < 55) card.resize(55, ' ');
  card.replace(50, 5, " .005");
  // The old length is measured again in the unchanged deck, since the padded card may be longer
  // than the line it replaces.
  return deck.replace(line3, deck.find('\n', line3) - line3, card);
}

// Each test of each deck makes its own full run in SetUp, so the files and the snapshots it
// compares come from the same run.
class ModelArrays : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dir = std::make_unique<TempDir>("arrays_" + GetParam());
    results::Settings settings;
#ifdef PLUMEX_HAVE_NETCDF
    settings.results = (dir->path / "r.nc").string();
#endif
    settings.csv = (dir->path / "csv").string();
    results::Observers observers(settings, {GetParam(), "report"}, nullptr);
    // Added beside the file writers, so the snapshots and the files are taken from the same
    // observer calls.
    observers.add(std::make_unique<Keeper>(kept));
    State st;
    Streams io = memory_io(deck_text(GetParam()));
    run_simulation(st, io, {}, &observers);
    // The run is closed by hand here, before any test opens the files.
    observers.finish(st, {0, "complete", "", {}});
    nx = static_cast<size_t>(st.NX), ny = static_cast<size_t>(st.NY);
    // The start and at least two steps, so that the comparisons cover a step that follows another
    // step.
    ASSERT_GT(kept.size(), 2u);
  }
  std::unique_ptr<TempDir> dir;
  std::vector<Snapshot> kept;
  size_t nx = 0, ny = 0;
};

#ifdef PLUMEX_HAVE_NETCDF
TEST_P(ModelArrays, NetcdfHoldsTheModelsArraysAtEveryStep) {
  int id = 0;
  ASSERT_EQ(nc_open((dir->path / "r.nc").c_str(), NC_NOWRITE, &id), NC_NOERR);
  auto var = [&](const char* name) {
    int v = -1;
    EXPECT_EQ(nc_inq_varid(id, name, &v), NC_NOERR) << name;
    return v;
  };
  int tdim = 0;
  size_t nt = 0;
  ASSERT_EQ(nc_inq_dimid(id, "time", &tdim), NC_NOERR);
  nc_inq_dimlen(id, tdim, &nt);
  // With equal counts, record r of the file and kept[r] come from the same observer call; the loop
  // below relies on this pairing.
  ASSERT_EQ(nt, kept.size()) << "one record at the start and one per flow time step";
  nc_type head_type = 0, conc_type = 0;
  nc_inq_vartype(id, var("head"), &head_type);
  nc_inq_vartype(id, var("concentration"), &conc_type);
  EXPECT_EQ(head_type, NC_DOUBLE);
  EXPECT_EQ(conc_type, NC_FLOAT);
  std::vector<signed char> cells(ny * nx);
  ASSERT_EQ(nc_get_var_schar(id, var("subgrid_mask"), cells.data()), NC_NOERR);

  for (size_t r = 0; r < nt; ++r) {
    // One time record over the whole grid. The dimensions run time, y, x, so element k here is the
    // same node as element k of the snapshot.
    const size_t start[3] = {r, 0, 0}, count[3] = {1, ny, nx};
    std::vector<double> head(ny * nx);
    std::vector<float> conc(ny * nx), vx(ny * nx);
    ASSERT_EQ(nc_get_vara_double(id, var("head"), start, count, head.data()), NC_NOERR);
    ASSERT_EQ(nc_get_vara_float(id, var("concentration"), start, count, conc.data()), NC_NOERR);
    ASSERT_EQ(nc_get_vara_float(id, var("vx"), start, count, vx.data()), NC_NOERR);
    const Snapshot& s = kept[r];
    for (size_t k = 0; k < ny * nx; ++k) {
      // Tested first, because the snapshot holds the model's raw numbers for inactive nodes too,
      // while the file must hold the fill value there.
      if (!s.active[k]) {
        // An inactive node has neither a head nor a velocity.
        ASSERT_EQ(head[k], NC_FILL_DOUBLE) << "record " << r << " node " << k;
        ASSERT_EQ(vx[k], NC_FILL_FLOAT) << "record " << r << " node " << k;
        continue;
      }
      ASSERT_TRUE(same_bits(head[k], s.head[k])) << "record " << r << " node " << k << ": " << head[k] << " vs " << s.head[k];
      // The file's own mask decides: outside the transport cells the snapshot holds a placeholder
      // 0, which must not be compared.
      if (cells[k])
        ASSERT_TRUE(same_bits(conc[k], s.conc[k])) << "record " << r << " node " << k;
      else
        ASSERT_EQ(conc[k], NC_FILL_FLOAT) << "outside the transport cells the concentration is filled";
      if (s.solved)
        ASSERT_TRUE(same_bits(vx[k], s.vx[k])) << "record " << r << " node " << k;
      else
        ASSERT_EQ(vx[k], NC_FILL_FLOAT) << "velocities are written in solved steps only";
    }
    float cmbin = 0, timv = 0;
    int nmov = 0, np = 0;
    double vstor = 0;
    const size_t at[1] = {r}, one[1] = {1};
    nc_get_vara_float(id, var("mass_in_boundaries"), at, one, &cmbin);
    nc_get_vara_float(id, var("move_length"), at, one, &timv);
    nc_get_vara_int(id, var("move_count"), at, one, &nmov);
    nc_get_vara_int(id, var("particle_count"), at, one, &np);
    nc_get_vara_double(id, var("storage_release"), at, one, &vstor);
    EXPECT_TRUE(same_bits(cmbin, s.cmbin));
    EXPECT_TRUE(same_bits(timv, s.figures.move_length));
    EXPECT_EQ(nmov, s.figures.moves);
    EXPECT_EQ(np, s.figures.particles);
    EXPECT_TRUE(same_bits(vstor, s.figures.water.VSTOR));
  }
  nc_close(id);
}
#endif

TEST_P(ModelArrays, CsvFieldsReadBackToTheModelsBits) {
  const Csv budget = read_csv(dir->path / "csv/budget.csv");
  const Csv steps = read_csv(dir->path / "csv/steps.csv");
  const Csv obs = read_csv(dir->path / "csv/observations.csv");
  // The start has no row in these two tables, so row r belongs to kept[r + 1].
  ASSERT_EQ(budget.rows.size(), kept.size() - 1) << "one row per flow time step";
  ASSERT_EQ(steps.rows.size(), kept.size() - 1);
  std::size_t obs_row = 1;  // after the time-zero row
  for (std::size_t r = 0; r < budget.rows.size(); ++r) {
    const Snapshot& s = kept[r + 1];
    const results::StepFigures& f = s.figures;
    // Each field is parsed at the width the model holds. Text that is just long enough for a
    // 4-byte value, such as 0.1, would give other bits if read as a double.
    auto wide = [&](const char* c, double want) {
      EXPECT_TRUE(same_bits(number<double>(budget.at(r, c)), want)) << c << " row " << r << ": " << budget.at(r, c);
    };
    auto narrow = [&](const char* c, float want) {
      EXPECT_TRUE(same_bits(number<float>(budget.at(r, c)), want)) << c << " row " << r << ": " << budget.at(r, c);
    };
    wide("time_s", f.time);
    wide("cum_leakage_out_ft3", f.water.CUMLKO);
    wide("storage_release_ft3", f.water.VSTOR);
    wide("water_error_percent", f.water.error);
    wide("net_withdrawal_cfs", f.water.TPUM);
    narrow("mass_in_boundaries_mg_per_l_ft3", s.cmbin);
    narrow("mass_out_boundaries_mg_per_l_ft3", s.cmbout);
    // The file holds the opposite sign: a model value of -2 must read back as 2. A zero becomes
    // -0.0, and the bit comparison asks for that sign as well.
    narrow("mass_pumped_in_mg_per_l_ft3", -s.cmpin);
    narrow("mass_pumped_out_mg_per_l_ft3", -s.cmpout);
    narrow("mass_lost_by_decay_mg_per_l_ft3", s.cmdec);
    narrow("present_mass_dissolved_mg_per_l_ft3", s.cmdis);
    narrow("solute_residual_mg_per_l_ft3", f.solute.RESID);
    narrow("solute_error_percent", f.solute.ERR1);

    EXPECT_EQ(number<int32_t>(steps.at(r, "moves")), f.moves);
    EXPECT_TRUE(same_bits(number<float>(steps.at(r, "move_length_s")), f.move_length));
    EXPECT_TRUE(same_bits(number<double>(steps.at(r, "step_length_s")), f.step_length));
    EXPECT_EQ(steps.at(r, "limiting_criterion"), results::limit_name(f.limit));
    // A step without a flow solution must leave the field empty, not print 0.
    EXPECT_EQ(steps.at(r, "iterations"), f.flow_solved ? std::to_string(f.iterations) : "");
    EXPECT_EQ(number<int32_t>(steps.at(r, "particles")), f.particles);

    // obs_row runs on across steps, so a missing, extra or misplaced record shifts the later
    // comparisons.
    for (const results::ObservationRecord& o : s.observations) {
      ASSERT_LT(obs_row, obs.rows.size());
      EXPECT_TRUE(same_bits(number<float>(obs.at(obs_row, "time_s")), o.time));
      for (std::size_t j = 0; j < o.head.size(); ++j) {
        const std::string w = "well" + std::to_string(j + 1);
        EXPECT_TRUE(same_bits(number<float>(obs.at(obs_row, w + "_head_ft")), o.head[j]));
        EXPECT_TRUE(same_bits(number<float>(obs.at(obs_row, w + "_conc_mg_per_l")), o.concentration[j]));
      }
      ++obs_row;
    }
  }
  // The loop only catches rows that are missing; this catches rows left over.
  EXPECT_EQ(obs_row, obs.rows.size()) << "every observation record has one row";
  if (GetParam() == "many_moves") {
    ASSERT_GT(kept[1].figures.moves, 50) << "the buffer must wrap within a step";
    // kept[1] is the first step. Equality here means the count of records matches its moves even
    // though they outnumber the buffer's slots.
    EXPECT_EQ(kept[1].observations.size(), static_cast<std::size_t>(kept[1].figures.moves));
  }
}

// Steady flow with dispersion, sorption and decay; transient flow with
// observation wells; three pumping periods; steady flow with more moves a
// step than the observation buffer holds.
INSTANTIATE_TEST_SUITE_P(Examples, ModelArrays,
                         ::testing::Values("injection_plume", "pumping_well", "pumping_periods", "many_moves"));

}  // namespace
}  // namespace plumex

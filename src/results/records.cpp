/*
 * Appends a run's times, maps and observation-well series to a RunRecords object shared with the
 * caller. The start call comes first: it empties the records and sets the per-well flags that
 * every later observation is filtered by. Each step then adds one map and its observations, and a
 * particle move can add a single observation between steps.
 */
#include "results/records.h"

#include "model/subgrid.h"
#include "report/reports.h"
#include "results/figures.h"

namespace plumex::results {

namespace {

class RecordsKeeper : public Observer {
 public:
  explicit RecordsKeeper(std::shared_ptr<RunRecords> into) : r_(std::move(into)) {}

  void start(const State& st) override {
    *r_ = RunRecords{};
    r_->rows = st.NY;
    r_->columns = st.NX;
    r_->wells = st.NUMOBS;
    for (int32_t j = 1; j <= st.NUMOBS; ++j) {
      const InitialObservation start = initial_observation(st, j);
      // A node of zero thickness is inactive.
      active_.push_back(st.THCK(st.IXOBS(j), st.IYOBS(j)) != 0.0f);
      inside_.push_back(start.in_subgrid);
      r_->initial_observation_head.push_back(active_.back() ? start.head : kRecordFill64);
      r_->initial_observation_concentration.push_back(start.in_subgrid ? start.concentration : kRecordFill32);
    }
    keep_maps(st);
  }

  void step(const State& st, bool) override {
    keep_maps(st);
    for (const ObservationRecord& o : step_observations(st)) keep(o);
  }

  void observation(const State& st, int32_t move) override { keep(move_observation(st, move)); }

  void finish(const State&, const RunEnd&) override {}
  void abandon(const RunEnd&) noexcept override {}

 private:
  // The time and the maps after a step (or at the start), filled as the
  // results file fills them: heads at inactive nodes, concentrations outside
  // the transport subgrid.
  void keep_maps(const State& st) {
    r_->time.push_back(st.TIME);
    const TransportSubgrid sub = transport_subgrid(st);
    // With ix running fastest, node (ix, iy) of map t, counted from 0 at the start, lies at (t *
    // NY + iy - 1) * NX + ix - 1: for NX = 20 and NY = 10, node (3,2) of map 1 is at 222.
    for (int32_t iy = 1; iy <= st.NY; ++iy)
      for (int32_t ix = 1; ix <= st.NX; ++ix) {
        r_->head.push_back(st.THCK(ix, iy) == 0.0f ? kRecordFill64 : st.HEAD(ix, iy));
        r_->concentration.push_back(sub.holds_cell(ix, iy) ? st.CONC(sub.cell_x(ix), sub.cell_y(iy)) : kRecordFill32);
      }
  }

  void keep(const ObservationRecord& o) {
    r_->observation_time.push_back(o.time);
    for (std::size_t j = 0; j < active_.size(); ++j) {
      // A record shorter than the well list still adds one value per well, the fill, so the series
      // keep a fixed stride.
      const bool have = j < o.head.size() && j < o.concentration.size();
      r_->observation_head.push_back(have && active_[j] ? o.head[j] : kRecordFill32);
      r_->observation_concentration.push_back(have && inside_[j] ? o.concentration[j] : kRecordFill32);
    }
  }

  std::shared_ptr<RunRecords> r_;
  std::vector<bool> active_, inside_;  // the observation well's node: active, in the subgrid
};

}  // namespace

std::unique_ptr<Observer> make_records_keeper(std::shared_ptr<RunRecords> into) {
  return std::make_unique<RecordsKeeper>(std::move(into));
}

}  // namespace plumex::results

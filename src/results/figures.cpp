#include "results/figures.h"

#include <algorithm>

#include "report/reports.h"

namespace plumex::results {

StepFigures step_figures(const State& st, bool flow_solved, int32_t regenerations_before) {
  StepFigures f;
  f.period = st.KPER;
  f.step = st.N;
  f.time = st.TIME;
  f.step_length = current_step_length(st);
  f.transport_time = st.SUMTCH;
  f.flow_solved = flow_solved;
  f.moves = st.NMOV;
  f.move_length = st.TIMV;
  f.limit = st.LIMCRT;
  f.iterations = flow_solved ? st.ITER : 0;
  f.particles = st.NP;
  f.regenerations = st.NREGEN - regenerations_before;
  f.water = hydraulic_balance(st);
  f.solute = chemical_balance(st);
  return f;
}

std::string_view limit_name(int32_t limit) {
  switch (limit) {
    case kLimitOneMove: return "one_move";
    case kLimitCellDistance: return "cell_distance";
    case kLimitMaxInjection: return "max_injection";
    case kLimitDispersion: return "dispersion";
    default: return "none";
  }
}

bool is_fixed_head(const State& st, int32_t ix, int32_t iy) {
  return st.LEAK(ix, iy) > kLeakThreshold;
}

namespace {

ObservationRecord record_of_slot(const State& st, int32_t slot, int32_t move) {
  ObservationRecord r;
  r.period = st.KPER;
  r.step = st.N;
  r.move = move;
  r.time = st.TOBS(slot);
  const int32_t wells = std::min({st.NUMOBS, st.HOBS.nx(), st.COBS.nx()});
  for (int32_t j = 1; j <= wells; ++j) {
    r.head.push_back(st.HOBS(j, slot));
    r.concentration.push_back(st.COBS(j, slot));
  }
  return r;
}

}  // namespace

std::vector<ObservationRecord> step_observations(const State& st) {
  // Transient flow keeps one record a step, after the step's moves; steady
  // flow keeps one a move, taken by move_observation as it is made.
  std::vector<ObservationRecord> records;
  if (records_observations_each_step(st)) records.push_back(record_of_slot(st, record_slot(st.N), 0));
  return records;
}

ObservationRecord move_observation(const State& st, int32_t move) {
  return record_of_slot(st, record_slot(move), move);
}

}  // namespace plumex::results

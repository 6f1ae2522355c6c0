/*
 * Turns the model state into the plain figures the results writers store. Step figures and cell
 * flows are computed from the state as it stands, so they must be taken after the step and before
 * the next one changes it. Two values need the caller's memory of the step before: the
 * regeneration count and the old heads. Observation records are copied out of the model's buffer
 * by slot, along one path for both transient and steady flow.
 */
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
  // NREGEN is a running total: 7 now and 5 before the step gives 2.
  f.regenerations = st.NREGEN - regenerations_before;
  f.water = hydraulic_balance(st);
  f.solute = chemical_balance(st);
  return f;
}

// An unlisted code also gives "none". The NetCDF writer repeats these words in its flag_meanings,
// so both must change together.
std::string_view limit_name(int32_t limit) {
  switch (limit) {
    case kLimitOneMove: return "one_move";
    case kLimitCellDistance: return "cell_distance";
    case kLimitMaxInjection: return "max_injection";
    case kLimitDispersion: return "dispersion";
    default: return "none";
  }
}

CellFlows cell_flows(const State& st, const std::vector<double>& before, int32_t ix, int32_t iy) {
  CellFlows f;
  const double h = st.HEAD(ix, iy);
  // A face's conductance is the interface transmissivity over the spacing
  // (TMRX) times the face's length; an interface to a node outside the
  // aquifer has none.
  if (ix < st.NX) f.right_face = st.TMRX(ix, iy, 1) * st.YDEL * (h - st.HEAD(ix + 1, iy));
  // The left and upper faces are not computed here: they are the right and lower faces of the
  // neighbouring nodes.
  if (iy < st.NY) f.lower_face = st.TMRX(ix, iy, 2) * st.XDEL * (h - st.HEAD(ix, iy + 1));
  f.well = st.REC(ix, iy);
  f.recharge = st.RECH(ix, iy) * st.ACELL;
  f.leakage = (st.WT(ix, iy) - h) * st.LEAK(ix, iy) * st.ACELL;
  // Zero-based place in row order: with NX = 10, node (3, 2) is element 12.
  const std::size_t k = static_cast<std::size_t>(iy - 1) * static_cast<std::size_t>(st.NX) + static_cast<std::size_t>(ix - 1);
  const double tim = current_step_length(st);
  // Storage stays 0 without a storage coefficient, a step length or an old head for the node. A
  // head falling from 100 to 98 gives a positive term, water released.
  if (st.S != 0.0 && tim != 0.0 && k < before.size()) f.storage = st.ACELL * st.S * (before[k] - h) / tim;
  return f;
}

std::span<const CellFlowTerm> cell_flow_terms() {
  // Static, so the returned span outlives the call. The NetCDF writer pairs its variables with
  // these entries by position.
  static const CellFlowTerm kTerms[] = {
      {"flow_right_face", "flow across the node's face to column IX+1 (positive toward it)", &CellFlows::right_face},
      {"flow_lower_face", "flow across the node's face to row IY+1 (positive toward it)", &CellFlows::lower_face},
      {"flow_well", "well rate REC at the node (positive withdraws)", &CellFlows::well},
      {"flow_recharge", "diffuse discharge RECH x ACELL at the node (positive withdraws, negative recharges)",
       &CellFlows::recharge},
      {"flow_leakage", "leakage through the confining bed into the node (negative out of it)", &CellFlows::leakage},
      {"flow_storage", "water released from storage at the node in the step (negative taken into storage)",
       &CellFlows::storage},
  };
  return kTerms;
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
  // Bounded by both buffers as well as NUMOBS, so head and concentration have equal lengths,
  // possibly shorter than NUMOBS.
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

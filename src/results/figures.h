#pragma once
// The figures of one flow time step that the results files write, read from
// the model state after the step. Shared by the NetCDF and CSV writers so the
// two always hold the same numbers.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "model/state.h"
#include "model/subgrid.h"
#include "model/units.h"
#include "report/balances.h"

namespace plumex::results {

struct StepFigures {
  int32_t period = 0;           // KPER (0 at the start)
  int32_t step = 0;             // N (0 at the start)
  double time = 0.0;            // TIME (s)
  double step_length = 0.0;     // TIM(N) (s)
  float transport_time = 0.0f;  // SUMTCH (s)
  bool flow_solved = false;
  int32_t moves = 0;            // NMOV
  float move_length = 0.0f;     // TIMV (s)
  int32_t limit = kLimitNone;   // LIMCRT
  int32_t iterations = 0;       // ITER of this step's solve (0 when flow was not solved)
  int32_t particles = 0;        // NP after the step
  int32_t regenerations = 0;    // regenerations of the swarm in this step
  HydraulicBalance water;
  ChemicalBalance solute;
};

// Reads the figures after a step; regenerations_before is NREGEN before it.
StepFigures step_figures(const State& st, bool flow_solved, int32_t regenerations_before);

// The limiting criterion as a word: "none", "one_move", "cell_distance",
// "max_injection", "dispersion".
std::string_view limit_name(int32_t limit);

// One observation record: the time of its slot and the head and concentration
// of every observation well.
struct ObservationRecord {
  int32_t period = 0, step = 0, move = 0;  // move: 0 in transient flow (one record per step)
  float time = 0.0f;                       // TOBS (s): TIME in transient flow, SUMTCH in steady flow
  std::vector<float> head, concentration;  // per well, HOBS and COBS
};

// The record written into the observation buffer by the step just ended, in
// transient flow (none in steady flow: see move_observation).
std::vector<ObservationRecord> step_observations(const State& st);

// The record the particle mover kept after particle move `move` (steady flow).
ObservationRecord move_observation(const State& st, int32_t move);


// The cell-by-cell flows of an active node in a step with a flow solution
// (ft3/s), signed as the hydraulic budget signs its terms: a well's and the
// diffuse recharge's rates as the deck gives them (positive withdraws),
// leakage positive into the aquifer, storage positive when released; the
// face flows positive toward the next column (east) and the next row (down
// the report's maps, south). The node's water balance is
//   leakage + storage - well - recharge + right(ix-1) - right + lower(iy-1) - lower = 0
// within the head solver's tolerance.
struct CellFlows {
  double right_face = 0.0;  // across the face to node (IX+1, IY); 0 on the grid's edge
  double lower_face = 0.0;  // across the face to node (IX, IY+1); 0 on the grid's edge
  double well = 0.0;        // REC
  double recharge = 0.0;    // RECH x ACELL: diffuse discharge positive, recharge negative
  double leakage = 0.0;     // (WT - HEAD) x LEAK x ACELL through the confining bed
  double storage = 0.0;     // S x ACELL x (head before the step - HEAD) / TIM(N)
};

// The flows of node (ix, iy) after a step whose solve started from the heads
// `before` (the flow grid in row order, IY outer).
CellFlows cell_flows(const State& st, const std::vector<double>& before, int32_t ix, int32_t iy);

// The cell-by-cell terms as the results file writes them: one table.
struct CellFlowTerm {
  const char* name;
  const char* long_name;
  double CellFlows::*value;
};
std::span<const CellFlowTerm> cell_flow_terms();

// A node held at its source-bed head: a leakance above 0.09/s.
bool is_fixed_head(const State& st, int32_t ix, int32_t iy);

}  // namespace plumex::results

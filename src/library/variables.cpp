/*
 * Describes the model to a caller outside it through one constant table, in which a row pairs a
 * name with functions that copy the value out of the state. A caller looks up a row with
 * find_variable, sizes its buffer as grid_size times item_size, and has read_variable fill it.
 * Setting takes two passes: check_changes goes through the whole list without touching the state
 * and throws on the first value it refuses, then apply_changes writes. Both passes turn a flat
 * zero-based index into one-based IX and IY the same way and compare against held, so they agree
 * on what counts as a change.
 */
#include "library/variables.h"

#include <plumex/bmi.h>

#include <cmath>
#include <cstring>
#include <string>

#include "driver/run.h"
#include "model/subgrid.h"
#include "report/balances.h"

namespace plumex::library {

namespace {

// A map of the flow grid in its flattened order: rows IY = 1..NY, in each
// the columns IX = 1..NX.
template <class T, class F>
void flow_map(const State& st, void* dest, F value) {
  // The buffer is untyped and its length is not checked here: dest must have room for NX x NY
  // elements of T, and T must agree with the element type the table row declares, since callers
  // size the buffer from that.
  T* out = static_cast<T*>(dest);
  // IX runs in the inner loop, so node (IX, IY) lands at (IY - 1) x NX + IX - 1. With NX = 10,
  // node (4, 3) is element 23, the inverse of the split made in check_changes.
  for (int32_t iy = 1; iy <= st.NY; ++iy)
    for (int32_t ix = 1; ix <= st.NX; ++ix) *out++ = static_cast<T>(value(ix, iy));
}

// T is deduced from the argument, so the type of the state member decides how many bytes are
// written. It has to match the ValueType of the row: changing a member from float to double would
// write 8 bytes where item_size promises 4.
template <class T>
void one(void* dest, T value) {
  // Copying bytes rather than assigning through a cast pointer puts no alignment demand on dest.
  std::memcpy(dest, &value, sizeof value);
}

// The cell of the transport subgrid at a node, or nothing.
float cell_or_fill(const Grid<float>& g, const State& st, int32_t ix, int32_t iy) {
  // The subgrid is formed from the state on every call, so the answer follows the current state.
  // The holds_cell test has to come before the access, because g is indexed by subgrid cell and
  // not by flow node.
  const TransportSubgrid sub = transport_subgrid(st);
  return sub.holds_cell(ix, iy) ? g(sub.cell_x(ix), sub.cell_y(iy)) : kFill32;
}

// Zero thickness marks a node outside the aquifer. The drawdown map and check_changes share this
// test, so a node filled in the one refuses changes in the other.
bool active(const State& st, int32_t ix, int32_t iy) { return st.THCK(ix, iy) > 0.0f; }

using V = Variable;
using VT = ValueType;

// The three trailing functions of a row are read, storage and read_run, in that order; those left
// out stay nullptr. Rows whose value is formed on reading, such as the negated pumped masses or
// the balance residuals, give no storage because no member holds that value. The lambdas capture
// nothing, which lets them convert to plain function pointers. A new settable row also needs a
// branch in held and in apply_changes, which pick the member by name and otherwise fall through to
// CSRC.
const std::vector<Variable> kVariables = {
    // ---- the flow grid ------------------------------------------------------
    {"head", VT::Float64, "ft", kFlowGrid, false, "hydraulic head at the end of the last flow time step (HEAD)",
     [](const State& st, void* d) { flow_map<double>(st, d, [&](int32_t x, int32_t y) { return st.HEAD(x, y); }); }},
    {"drawdown", VT::Float64, "ft", kFlowGrid, false,
     "drawdown HINIT - HEAD (filled outside the aquifer)",
     [](const State& st, void* d) {
       // Positive where the head has fallen: HINIT = 100 and HEAD = 97.5 give 2.5.
       flow_map<double>(st, d, [&](int32_t x, int32_t y) {
         return active(st, x, y) ? st.HINIT(x, y) - st.HEAD(x, y) : kFill64;
       });
     }},
    {"concentration", VT::Float32, "mg L-1", kFlowGrid, false,
     "solute concentration of the cell (CONC; filled outside the transport subgrid)",
     [](const State& st, void* d) {
       // CONC is kept per transport cell, so a flow node has to be translated to its cell before
       // reading.
       flow_map<float>(st, d, [&](int32_t x, int32_t y) { return cell_or_fill(st.CONC, st, x, y); });
     }},
    {"vx", VT::Float32, "ft s-1", kFlowGrid, false, "seepage velocity in x at the node (VX)",
     [](const State& st, void* d) { flow_map<float>(st, d, [&](int32_t x, int32_t y) { return st.VX(x, y); }); }},
    {"vy", VT::Float32, "ft s-1", kFlowGrid, false,
     "seepage velocity in y, toward higher row numbers, at the node (VY)",
     [](const State& st, void* d) { flow_map<float>(st, d, [&](int32_t x, int32_t y) { return st.VY(x, y); }); }},
    {"water_table", VT::Float64, "ft", kFlowGrid, false, "head of the source bed (WT), the starting head",
     [](const State& st, void* d) { flow_map<double>(st, d, [&](int32_t x, int32_t y) { return st.WT(x, y); }); }},
    {"well_rate", VT::Float64, "ft3 s-1", kFlowGrid, true,
     "well rate at the node (REC): positive withdraws, negative injects",
     [](const State& st, void* d) { flow_map<double>(st, d, [&](int32_t x, int32_t y) { return st.REC(x, y); }); }},
    {"injection_concentration", VT::Float32, "mg L-1", kFlowGrid, true,
     "concentration of the water entering the aquifer at the node (CSRC; filled outside the transport subgrid)",
     [](const State& st, void* d) {
       // held reads CSRC through the same function, so what a caller gets here is what
       // check_changes later compares its values with.
       flow_map<float>(st, d, [&](int32_t x, int32_t y) { return cell_or_fill(st.CSRC, st, x, y); });
     }},
    {"recharge", VT::Float64, "ft s-1", kFlowGrid, true,
     "diffuse discharge (+) or recharge (-) per unit area (RECH)",
     [](const State& st, void* d) { flow_map<double>(st, d, [&](int32_t x, int32_t y) { return st.RECH(x, y); }); }},
    {"leakance", VT::Float64, "s-1", kFlowGrid, true, "leakance of the confining bed (LEAK)",
     [](const State& st, void* d) { flow_map<double>(st, d, [&](int32_t x, int32_t y) { return st.LEAK(x, y); }); }},

    // ---- the observation wells ----------------------------------------------
    {"observation_head", VT::Float32, "ft", kObservationWells, false, "head at each observation well",
     [](const State& st, void* d) {
       float* out = static_cast<float*>(d);
       // Wells are numbered from 1 and the buffer from 0, so well j goes to out[j - 1].
       for (int32_t j = 1; j <= st.NUMOBS; ++j) out[j - 1] = static_cast<float>(st.HEAD(st.IXOBS(j), st.IYOBS(j)));
     }},
    {"observation_concentration", VT::Float32, "mg L-1", kObservationWells, false,
     "concentration at each observation well (filled outside the transport subgrid)",
     [](const State& st, void* d) {
       float* out = static_cast<float*>(d);
       // Formed once ahead of the loop, since it does not depend on the well.
       const TransportSubgrid sub = transport_subgrid(st);
       for (int32_t j = 1; j <= st.NUMOBS; ++j) {
         const int32_t ix = st.IXOBS(j), iy = st.IYOBS(j);
         out[j - 1] = sub.contains(ix, iy) ? st.CONC(sub.cell_x(ix), sub.cell_y(iy)) : kFill32;
       }
     }},

    // ---- the step's figures ---------------------------------------------------
    {"pumping_period", VT::Int32, "1", kScalarGrid, false, "pumping period KPER (one past the last at the end)",
     [](const State& st, void* d) { one(d, st.KPER); }, [](State& st) -> void* { return &st.KPER; }},
    {"move_count", VT::Int32, "1", kScalarGrid, false, "particle moves in the last flow time step (NMOV)",
     [](const State& st, void* d) { one(d, st.NMOV); }, [](State& st) -> void* { return &st.NMOV; }},
    {"move_length", VT::Float32, "s", kScalarGrid, false, "length of one particle move (TIMV)",
     [](const State& st, void* d) { one(d, st.TIMV); }, [](State& st) -> void* { return &st.TIMV; }},
    {"limiting_criterion", VT::Int32, "none", kScalarGrid, false,
     "what fixed the move length: 0 none, 1 one move, 2 cell distance, 3 maximum injection, 4 dispersion (LIMCRT)",
     [](const State& st, void* d) { one(d, st.LIMCRT); }, [](State& st) -> void* { return &st.LIMCRT; }},
    {"solver_iterations", VT::Int32, "1", kScalarGrid, false, "head-solver iterations of the last solve (ITER)",
     [](const State& st, void* d) { one(d, st.ITER); }, [](State& st) -> void* { return &st.ITER; }},
    {"particle_count", VT::Int32, "1", kScalarGrid, false, "particle slots in use (NP)",
     [](const State& st, void* d) { one(d, st.NP); }, [](State& st) -> void* { return &st.NP; }},
    {"transport_time", VT::Float32, "s", kScalarGrid, false, "elapsed transport time (SUMTCH)",
     [](const State& st, void* d) { one(d, st.SUMTCH); }, [](State& st) -> void* { return &st.SUMTCH; }},

    // ---- the water budget (cumulative volumes since the start) ----------------
    {"cum_recharge_injection", VT::Float64, "ft3", kScalarGrid, false,
     "cumulative recharge and injection (CUMRCH, zero or negative)",
     [](const State& st, void* d) { one(d, st.CUMRCH); }, [](State& st) -> void* { return &st.CUMRCH; }},
    {"cum_pumpage_withdrawal", VT::Float64, "ft3", kScalarGrid, false,
     "cumulative pumpage and evapotranspiration withdrawal (CUMPMP)",
     [](const State& st, void* d) { one(d, st.CUMPMP); }, [](State& st) -> void* { return &st.CUMPMP; }},
    {"cum_leakage_in", VT::Float64, "ft3", kScalarGrid, false, "cumulative leakage into the aquifer (CUMLKI)",
     [](const State& st, void* d) { one(d, st.CUMLKI); }, [](State& st) -> void* { return &st.CUMLKI; }},
    {"cum_leakage_out", VT::Float64, "ft3", kScalarGrid, false,
     "cumulative leakage out of the aquifer (CUMLKO, zero or negative)",
     [](const State& st, void* d) { one(d, st.CUMLKO); }, [](State& st) -> void* { return &st.CUMLKO; }},
    {"storage_release", VT::Float64, "ft3", kScalarGrid, false, "water released from storage since the start",
     [](const State& st, void* d) { one(d, hydraulic_balance(st).VSTOR); }},
    {"water_residual", VT::Float64, "ft3", kScalarGrid, false, "hydraulic mass balance residual, inflow - outflow",
     [](const State& st, void* d) { one(d, hydraulic_balance(st).residual); }},

    // ---- the solute budget ------------------------------------------------------
    {"mass_in_boundaries", VT::Float32, "mg L-1 ft3", kScalarGrid, false,
     "solute mass in through leakage and the subgrid edge (CMBIN)",
     [](const State& st, void* d) { one(d, st.CMBIN); }, [](State& st) -> void* { return &st.CMBIN; }},
    {"mass_out_boundaries", VT::Float32, "mg L-1 ft3", kScalarGrid, false,
     "solute mass out through leakage and the subgrid edge (CMBOUT)",
     [](const State& st, void* d) { one(d, st.CMBOUT); }, [](State& st) -> void* { return &st.CMBOUT; }},
    {"mass_pumped_in", VT::Float32, "mg L-1 ft3", kScalarGrid, false, "solute mass pumped in, -CMPIN as printed",
     [](const State& st, void* d) { one(d, -st.CMPIN); }},
    {"mass_pumped_out", VT::Float32, "mg L-1 ft3", kScalarGrid, false, "solute mass pumped out, -CMPOUT as printed",
     [](const State& st, void* d) { one(d, -st.CMPOUT); }},
    {"mass_lost_by_decay", VT::Float32, "mg L-1 ft3", kScalarGrid, false, "solute mass lost by decay (CMDEC)",
     [](const State& st, void* d) { one(d, st.CMDEC); }, [](State& st) -> void* { return &st.CMDEC; }},
    {"mass_adsorbed", VT::Float32, "mg L-1 ft3", kScalarGrid, false, "solute mass adsorbed on solids (CMADS)",
     [](const State& st, void* d) { one(d, st.CMADS); }, [](State& st) -> void* { return &st.CMADS; }},
    {"initial_mass_dissolved", VT::Float32, "mg L-1 ft3", kScalarGrid, false,
     "initial solute mass dissolved (CMDIS0)",
     [](const State& st, void* d) { one(d, st.CMDIS0); }, [](State& st) -> void* { return &st.CMDIS0; }},
    {"present_mass_dissolved", VT::Float32, "mg L-1 ft3", kScalarGrid, false,
     "present solute mass dissolved (CMDIS)",
     [](const State& st, void* d) { one(d, st.CMDIS); }, [](State& st) -> void* { return &st.CMDIS; }},
    {"inflow_minus_outflow", VT::Float32, "mg L-1 ft3", kScalarGrid, false, "solute inflow minus outflow (CMNET)",
     [](const State& st, void* d) { one(d, st.CMNET); }, [](State& st) -> void* { return &st.CMNET; }},
    {"change_total_mass_stored", VT::Float32, "mg L-1 ft3", kScalarGrid, false,
     "change of the total solute mass stored (CMSTOR)",
     [](const State& st, void* d) { one(d, st.CMSTOR); }, [](State& st) -> void* { return &st.CMSTOR; }},
    {"solute_residual", VT::Float32, "mg L-1 ft3", kScalarGrid, false, "chemical mass balance residual",
     [](const State& st, void* d) { one(d, chemical_balance(st).RESID); }},
    {"chemical_balance_worst_error", VT::Float64, "percent", kScalarGrid, false,
     "the largest chemical balance error of the flow time steps run so far: the residual as a percentage of the "
     "larger of the mass that entered and the initial mass (0 while no step had solute to measure)",
     nullptr, nullptr,
     [](const Run& run, void* d) { one(d, run.worst_balance.formed ? run.worst_balance.percent : 0.0); }},
};

// Always throws, which lets check_changes call it as a plain statement and rely on the condition
// being met from there on.
[[noreturn]] void refuse(const Variable& v, const std::string& problem) {
  throw Error(Error::Kind::BadCall, "set_value of " + std::string(v.name) + ": " + problem);
}

// Gives the one-based IX and IY, not the flat index the caller passed.
std::string node_text(int32_t ix, int32_t iy) {
  return "node IX = " + std::to_string(ix) + ", IY = " + std::to_string(iy);
}

// The value the model holds at a node for the variable, as reading gives it.
double held(const State& st, const Variable& v, int32_t ix, int32_t iy) {
  // Chosen by name, with CSRC as the fallback for any other variable. It is therefore meaningful
  // only for settable rows, which check_changes makes sure of before calling it. CSRC values are
  // widened from float to double.
  if (v.name == "well_rate") return st.REC(ix, iy);
  if (v.name == "recharge") return st.RECH(ix, iy);
  if (v.name == "leakance") return st.LEAK(ix, iy);
  return cell_or_fill(st.CSRC, st, ix, iy);
}

}  // namespace

const std::vector<Variable>& variables() { return kVariables; }

void read_variable(const Variable& v, const State& st, const Run& run, void* dest) {
  // read_run is tested first because a row that has it leaves read null.
  if (v.read_run)
    v.read_run(run, dest);
  else
    v.read(st, dest);
}

const Variable* find_variable(std::string_view name) {
  // The match is exact and case-sensitive. The returned pointer refers into the constant table, so
  // it stays valid and must not be freed.
  for (const Variable& v : kVariables)
    if (v.name == name) return &v;
  return nullptr;
}

// Float32 and Int32 both take 4 bytes; a new 8-byte type would need its own case here.
int item_size(ValueType t) { return t == ValueType::Float64 ? 8 : 4; }

std::string_view type_name(ValueType t) {
  switch (t) {
    case ValueType::Float64: return "float64";
    case ValueType::Float32: return "float32";
    case ValueType::Int32: return "int32";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

int32_t grid_size(const State& st, int grid) {
  switch (grid) {
    // Counts nodes without the halo that surrounds the stored arrays.
    case kFlowGrid: return st.NX * st.NY;
    case kScalarGrid: return 1;
    case kObservationWells: return st.NUMOBS;
  }
  // An unknown grid id has no elements, so a buffer sized from it is empty.
  return 0;
}

// A change takes effect as a card of the deck would give it: a well rate
// replaces the node's rate (a pumping-well card), the concentration of the
// entering water replaces the cell's (the concentration of an injection well's
// card, or a node-identification code's source concentration), recharge and
// leakance replace the node's (a node-identification code card). A value
// equal to what the model holds is always taken; a different one is refused
// at a node outside the aquifer (zero thickness), and for the entering
// water's concentration outside the transport subgrid, where the model keeps
// none.
bool check_changes(const State& st, const Variable& v, std::span<const Change> changes) {
  // Has to come first, as held would answer for CSRC if given a variable that cannot be set.
  if (!v.input) refuse(v, "the variable is not one of the settable ones (well_rate, injection_concentration, "
                          "recharge, leakance)");
  const int32_t size = grid_size(st, v.grid);
  bool changed = false;
  for (const Change& c : changes) {
    // Checked before the index is split, so that IX stays within 1..NX and IY within 1..NY in all
    // that follows.
    if (c.index < 0 || c.index >= size)
      refuse(v, "index " + std::to_string(c.index) + " is outside the grid's " + std::to_string(size) + " nodes");
    // With NX = 10, index 23 gives IX = 23 % 10 + 1 = 4 and IY = 23 / 10 + 1 = 3.
    const int32_t ix = c.index % st.NX + 1, iy = c.index / st.NX + 1;
    const double now = held(st, v, ix, iy);
    // Placed ahead of the other tests so that a caller can read a whole map, alter a few nodes and
    // hand it all back: the untouched nodes outside the aquifer are passed over instead of
    // refused.
    if (c.value == now) continue;
    // A NaN compares unequal to everything, itself included, so it gets past the line above and is
    // caught here.
    if (!std::isfinite(c.value)) refuse(v, "the value at " + node_text(ix, iy) + " is not a finite number");
    if (!active(st, ix, iy))
      refuse(v, node_text(ix, iy) + " lies outside the aquifer (zero thickness): the model cannot take a change there");
    // Only leakance and concentration have a sign test; for well rate and recharge the sign tells
    // withdrawal from injection, so both signs are taken.
    if (v.name == "leakance" && c.value < 0.0)
      refuse(v, "a leakance cannot be negative (" + node_text(ix, iy) + ")");
    if (v.name == "injection_concentration") {
      // apply_changes writes to the cell of this node, so a node without one must be stopped here.
      if (!has_transport_cell(st, ix, iy))
        refuse(v, node_text(ix, iy) + " lies outside the transport subgrid, where no concentration of entering water "
                  "is kept");
      if (c.value < 0.0) refuse(v, "a concentration cannot be negative (" + node_text(ix, iy) + ")");
      // CSRC stores floats, whose largest finite value is about 3.4e38. The limit sits a little
      // below that, so the narrowing cast in apply_changes stays finite; 3.2e38 is already
      // refused.
      if (std::fabs(c.value) > 3.0e38) refuse(v, "the value at " + node_text(ix, iy) + " exceeds a 4-byte real");
    }
    // The loop goes on after the first difference, since a later entry may still have to be
    // refused.
    changed = true;
  }
  return changed;
}

void apply_changes(State& st, const Variable& v, std::span<const Change> changes) {
  // Needed only by the concentration branch, and formed once for the whole list.
  const TransportSubgrid sub = transport_subgrid(st);
  // Changes are made in list order, so if an index occurs twice the last value stands. The index
  // is not tested again: the list must have passed check_changes against this same state.
  for (const Change& c : changes) {
    const int32_t ix = c.index % st.NX + 1, iy = c.index / st.NX + 1;
    // Entries check_changes let through as equal skipped its node tests, so they must be skipped
    // here too; otherwise one outside the transport subgrid would go on to address a cell that
    // does not exist.
    if (c.value == held(st, v, ix, iy)) continue;
    if (v.name == "well_rate")
      st.REC(ix, iy) = c.value;
    else if (v.name == "recharge")
      st.RECH(ix, iy) = c.value;
    else if (v.name == "leakance")
      st.LEAK(ix, iy) = c.value;
    else
      st.CSRC(sub.cell_x(ix), sub.cell_y(iy)) = static_cast<float>(c.value);
  }
}

}  // namespace plumex::library

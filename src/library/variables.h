#pragma once
// The variables a model driven from outside shows: one table of names,
// element types, units and grids, the reading of each from the model state in
// the grids' flattened order, and the changes the settable ones take between
// flow time steps.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "model/state.h"
#include "results/records.h"

namespace plumex {
struct Run;
}

namespace plumex::library {

enum class ValueType { Float64, Float32, Int32 };

// The grids: the flow grid (NY rows by NX columns, row IY = 1 first, column
// IX fastest), one value, and the observation wells in their order.
enum GridId : int { kFlowGrid = 0, kScalarGrid = 1, kObservationWells = 2 };
inline constexpr int kGridCount = 3;

// What fills a node of the flow grid that has no value: a node outside the
// transport subgrid (concentration) or outside the aquifer (drawdown). The
// same number the results files and the run's records use.
inline constexpr double kFill64 = results::kRecordFill64;
inline constexpr float kFill32 = results::kRecordFill32;

struct Variable {
  std::string_view name;
  ValueType type;
  std::string_view units;  // UDUNITS
  int grid;
  bool input;              // settable between steps
  std::string_view meaning;
  // Writes the whole variable into dest (grid size x item size bytes).
  void (*read)(const State& st, void* dest);
  // The model's own storage of a scalar held as one member; nullptr when the
  // value is formed on reading or is a grid.
  void* (*storage)(State& st) = nullptr;
  // A figure the run keeps beside the model state (read is then nullptr):
  // written from the run record instead.
  void (*read_run)(const Run& run, void* dest) = nullptr;
};

// Writes the whole variable into dest, from the state or the run record.
void read_variable(const Variable& v, const State& st, const Run& run, void* dest);

const std::vector<Variable>& variables();
const Variable* find_variable(std::string_view name);

int item_size(ValueType t);
std::string_view type_name(ValueType t);
int32_t grid_size(const State& st, int grid);

// One value to set at a position of the flattened variable.
struct Change {
  int32_t index = 0;
  double value = 0.0;
};

// Refuses (plumex::Error, a bad call naming the variable and the node) a
// change the model cannot take; true when some value differs from what the
// model holds. Nothing is changed.
bool check_changes(const State& st, const Variable& v, std::span<const Change> changes);

// Makes the changes (checked before).
void apply_changes(State& st, const Variable& v, std::span<const Change> changes);

}  // namespace plumex::library

/* plumex as a library: one model of ground-water flow and solute transport
 * driven from outside through the Basic Model Interface (BMI 2.0).
 *
 * A model is initialised from a deck (or a small configuration file naming
 * the deck, the report, the punch file and the command-line options), then
 * advanced one flow time step at a time; between steps its variables are read
 * and the well rates, injection concentrations, recharge and leakance may be
 * changed. Every model keeps its whole state in its own object: several live
 * in one process, each on its own thread if wished.
 *
 * Grids, flattened in BMI order (rows of the model grid, row IY = 1 first,
 * column IX fastest): grid 0 is the flow grid (uniform rectilinear, NY by NX
 * nodes), grid 1 a scalar, grid 2 the observation wells (points).
 *
 * The C interface below (plumex_...) is what other languages load (Python
 * through ctypes); C++ callers use plumex::Model. docs/library.md describes
 * the variables, the step, what setting a value means, threads and errors.
 */
#ifndef PLUMEX_BMI_H
#define PLUMEX_BMI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The C interface. Every function returning int returns PLUMEX_SUCCESS or
 * PLUMEX_FAILURE; after a failure plumex_last_error() holds the message and
 * plumex_last_failure() its kind. Strings returned stay valid until the next
 * call on the same model. */
#define PLUMEX_SUCCESS 0
#define PLUMEX_FAILURE 1

/* Kinds of failure: the program's exit statuses for a run that fails, and a
 * call the model cannot take. */
#define PLUMEX_BAD_INPUT 1       /* bad input, bad options or a file problem */
#define PLUMEX_ITERATION_LIMIT 2 /* the head solver stopped at its iteration limit */
#define PLUMEX_MODEL_FAILURE 3   /* the model's arithmetic failed */
#define PLUMEX_BAD_CALL 10       /* a call the model cannot take (unknown variable, wrong size, wrong time) */

typedef struct plumex_model plumex_model;

plumex_model* plumex_new(void);
void plumex_delete(plumex_model* m);
const char* plumex_last_error(const plumex_model* m);
int plumex_last_failure(const plumex_model* m);

int plumex_initialize(plumex_model* m, const char* config);
/* A deck held in memory: `deck` holds `bytes` bytes of its text; `config` is
 * the configuration's lines as text (NULL or "": the default options), as in
 * a configuration file, where `deck = NAME` only names the deck for the
 * results file, `folder = PATH` is where relative names start (else the
 * current folder), `report_name = NAME` the report's name the results file
 * records, and `results = memory` keeps the results file in memory (see
 * plumex_results_bytes). */
int plumex_initialize_text(plumex_model* m, const char* deck, size_t bytes, const char* config);
int plumex_update(plumex_model* m);
int plumex_update_until(plumex_model* m, double time);
int plumex_finalize(plumex_model* m);

/* Names joined by newlines; NULL on failure. */
const char* plumex_get_component_name(plumex_model* m);
const char* plumex_get_input_var_names(plumex_model* m);
const char* plumex_get_output_var_names(plumex_model* m);
int plumex_get_input_item_count(plumex_model* m, int* count);
int plumex_get_output_item_count(plumex_model* m, int* count);

int plumex_get_var_grid(plumex_model* m, const char* name, int* grid);
const char* plumex_get_var_type(plumex_model* m, const char* name);
const char* plumex_get_var_units(plumex_model* m, const char* name);
const char* plumex_get_var_location(plumex_model* m, const char* name);
int plumex_get_var_itemsize(plumex_model* m, const char* name, int* size);
int plumex_get_var_nbytes(plumex_model* m, const char* name, int* nbytes);

int plumex_get_current_time(plumex_model* m, double* time);
int plumex_get_start_time(plumex_model* m, double* time);
int plumex_get_end_time(plumex_model* m, double* time);
int plumex_get_time_step(plumex_model* m, double* step);
const char* plumex_get_time_units(plumex_model* m);

/* dest and src hold `bytes` bytes; indices are 0-based positions in the
 * flattened variable. */
int plumex_get_value(plumex_model* m, const char* name, void* dest, size_t bytes);
int plumex_get_value_ptr(plumex_model* m, const char* name, void** ptr);
int plumex_get_value_at_indices(plumex_model* m, const char* name, void* dest, size_t bytes, const int32_t* inds,
                                int count);
int plumex_set_value(plumex_model* m, const char* name, const void* src, size_t bytes);
int plumex_set_value_at_indices(plumex_model* m, const char* name, const int32_t* inds, int count, const void* src,
                                size_t bytes);

int plumex_get_grid_rank(plumex_model* m, int grid, int* rank);
int plumex_get_grid_size(plumex_model* m, int grid, int* size);
const char* plumex_get_grid_type(plumex_model* m, int grid);
int plumex_get_grid_shape(plumex_model* m, int grid, int* shape);
int plumex_get_grid_spacing(plumex_model* m, int grid, double* spacing);
int plumex_get_grid_origin(plumex_model* m, int grid, double* origin);
int plumex_get_grid_x(plumex_model* m, int grid, double* x);
int plumex_get_grid_y(plumex_model* m, int grid, double* y);

/* The report and punch file of a run that keeps them in memory (a deck given
 * alone); empty otherwise. */
const char* plumex_report_text(plumex_model* m, size_t* bytes);
const char* plumex_punch_text(plumex_model* m, size_t* bytes);
/* The bytes of the results file made in memory (results = memory), there once
 * the run has ended (also after finalize; after a failed run the file as the
 * program keeps it under its incomplete name); empty before, and when the
 * results go to a file. */
const char* plumex_results_bytes(plumex_model* m, size_t* bytes);
/* The run's records kept in memory (records = memory): `name` is one of
 * "time" (float64, s, one a record: the start and the end of every flow time
 * step), "head" (float64, ft) and "concentration" (float32), a map a record
 * (rows, then columns), "observation_time" (float32, s, one an observation
 * record), "observation_head" (float32) and "observation_concentration"
 * (float32), a record's wells one after another, "initial_observation_head"
 * (float64) and "initial_observation_concentration" (float32), one a well.
 * Fill values as in the results file. `*data` points at the values (valid
 * until the next update, initialize or the model's deletion) and `*bytes` is
 * their size; kept after finalize. The shape: plumex_records_shape. */
int plumex_get_records(plumex_model* m, const char* name, const void** data, size_t* bytes);
/* The records' rows, columns and observation wells. */
int plumex_records_shape(plumex_model* m, int* rows, int* columns, int* wells);
/* The first deck's warnings, one a line (empty: none), as the program prints
 * them after "warning: "; nothing is written to the process's streams. */
const char* plumex_warnings(plumex_model* m);

#ifdef __cplusplus
}  // extern "C"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

namespace plumex {

// A refusal or a failed run: the message is the one the program prints for
// the same failure (without its name in front); kind() says which it is.
class Error : public std::runtime_error {
 public:
  enum class Kind { BadInput = PLUMEX_BAD_INPUT, IterationLimit = PLUMEX_ITERATION_LIMIT,
                    ModelFailure = PLUMEX_MODEL_FAILURE, BadCall = PLUMEX_BAD_CALL };
  Error(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The records of a run kept in memory (see Model::records()).
struct RunRecords {
  int32_t rows = 0, columns = 0, wells = 0;  // of the maps; observation wells
  std::vector<double> time;          // s: the start, then the end of every flow time step
  std::vector<double> head;          // ft, a map a record (rows, then columns); fill at inactive nodes
  std::vector<float> concentration;  // a map a record; fill outside the transport subgrid
  std::vector<float> observation_time;  // s, one an observation record
  // A record's wells one after another; fill at an inactive node (head) or
  // outside the transport subgrid (concentration).
  std::vector<float> observation_head, observation_concentration;
  std::vector<double> initial_observation_head;          // ft, a well: the water table
  std::vector<float> initial_observation_concentration;  // a well
};

// One model. Not copyable; movable. Its calls are not to be made from two
// threads at once; two models never share anything.
class Model {
 public:
  Model();
  ~Model();
  Model(Model&&) noexcept;
  Model& operator=(Model&&) noexcept;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // ---- control -------------------------------------------------------------
  // `config`: a deck (its report and punch file kept in memory, see
  // report_text()) or a configuration file, a name ending in ".cfg" (see
  // docs/library.md). Reads the first deck and places the initial particles:
  // the model stands at time 0 before the first flow time step.
  void initialize(const std::string& config);
  // The same for a deck held in memory: `config` holds the configuration's
  // lines as text (empty: the default options); its `deck = NAME` only names
  // the deck for the results file, relative names start at the current
  // folder (or at `folder = PATH`), and `results = memory` makes the results
  // file in memory (see results_bytes()).
  void initialize_text(std::string_view deck_text, std::string_view config = {});
  // One flow time step: heads, velocities, every particle move of the step,
  // the prints it makes; a pumping period begins or ends with it as in a run.
  void update();
  // Flow time steps until the model time reaches `time` (s) or the run ends;
  // a step is never cut, so the time reached may be beyond `time`. The end
  // time or beyond runs the run to its end.
  void update_until(double time);
  // Ends the run where it stands: the results files and the report closed.
  // Always allowed, also after a failure; a second call does nothing.
  void finalize();

  // ---- model information ---------------------------------------------------
  std::string get_component_name() const;
  int get_input_item_count() const;
  int get_output_item_count() const;
  std::vector<std::string> get_input_var_names() const;
  std::vector<std::string> get_output_var_names() const;

  // ---- variable information ------------------------------------------------
  int get_var_grid(std::string_view name) const;
  std::string get_var_type(std::string_view name) const;   // "float64", "float32", "int32"
  std::string get_var_units(std::string_view name) const;  // UDUNITS
  int get_var_itemsize(std::string_view name) const;
  int get_var_nbytes(std::string_view name) const;
  std::string get_var_location(std::string_view name) const;  // "node"

  // ---- time (seconds of model time) ----------------------------------------
  double get_current_time() const;  // the elapsed time TIME
  double get_start_time() const;    // 0
  // The nominal end, the sum of the pumping periods' lengths; when the run
  // ends before it (the last period's steps run out), the time it reached.
  double get_end_time() const;
  // The length of the last step taken; before the first, the first entry of
  // the time-step table.
  double get_time_step() const;
  std::string get_time_units() const;

  // ---- values --------------------------------------------------------------
  // dest and src hold `bytes` bytes of the variable's type: the whole
  // variable, or one item per index. Indices are 0-based in the flattened
  // variable.
  void get_value(std::string_view name, void* dest, std::size_t bytes) const;
  // The model's own storage of a scalar variable; grid variables are held
  // with a border of zero nodes and have no flat storage (use get_value).
  void* get_value_ptr(std::string_view name);
  void get_value_at_indices(std::string_view name, void* dest, std::size_t bytes,
                            std::span<const int32_t> inds) const;
  void set_value(std::string_view name, const void* src, std::size_t bytes);
  void set_value_at_indices(std::string_view name, std::span<const int32_t> inds, const void* src,
                            std::size_t bytes);

  // Typed forms: the element type must be the variable's.
  template <class T>
  void get_value(std::string_view name, std::span<T> dest) const {
    check_type(name, sizeof(T), type_code<T>());
    get_value(name, dest.data(), dest.size_bytes());
  }
  template <class T>
  void set_value(std::string_view name, std::span<const T> src) {
    check_type(name, sizeof(T), type_code<T>());
    set_value(name, src.data(), src.size_bytes());
  }

  // ---- grids ---------------------------------------------------------------
  int get_grid_rank(int grid) const;
  int get_grid_size(int grid) const;
  std::string get_grid_type(int grid) const;
  void get_grid_shape(int grid, int* shape) const;        // rows, then columns
  void get_grid_spacing(int grid, double* spacing) const;  // YDEL, then XDEL (ft)
  void get_grid_origin(int grid, double* origin) const;    // node (1,1): y, then x (ft)
  void get_grid_x(int grid, double* x) const;               // points: x of each (ft)
  void get_grid_y(int grid, double* y) const;               // points: y of each (ft)

  // ---- beyond BMI ----------------------------------------------------------
  // The report and the punch file as written so far, when they are kept in
  // memory (a deck given alone, or a configuration not naming them), also
  // after finalize(); empty when they go to files.
  const std::string& report_text() const;
  const std::string& punch_text() const;
  // The results file made in memory (results = memory): its bytes once the
  // run has ended, kept after finalize() (after a failed run, the file the
  // program keeps under its incomplete name); empty before, and when the
  // results go to a file.
  const std::string& results_bytes() const;
  // The run's records kept in memory (records = memory): what the results
  // file holds of the times, the maps of head and concentration and the
  // observation wells' series, with its fill values, without the file; kept
  // after finalize(). Empty when not asked for.
  const RunRecords& records() const;
  // The first deck's warnings, each as the program prints it after
  // "warning: " (the library never prints them); with --strict among the
  // options the first one refuses the deck instead. Once the run has ended,
  // the chemical balance warning follows them when a step passed its limit.
  const std::vector<std::string>& warnings() const;

  struct Impl;

 private:
  template <class T>
  static char type_code() {
    return std::is_same_v<T, double> ? 'd' : std::is_same_v<T, float> ? 'f' : std::is_same_v<T, int32_t> ? 'i' : '?';
  }
  void check_type(std::string_view name, std::size_t size, char code) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plumex

#endif  // __cplusplus
#endif  // PLUMEX_BMI_H

// The model driven from outside: one run of the program held in an object,
// advanced one flow time step per update, with its variables read and set by
// name between steps.

#include <plumex/bmi.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "deck/deckin.h"
#include "driver/driver.h"
#include "driver/exit_status.h"
#include "driver/options.h"
#include "io/errors.h"
#include "io/codec.h"
#include "io/files.h"
#include "library/config.h"
#include "library/variables.h"
#include "parallel/workers.h"
#include "results/records.h"

namespace plumex {

using library::Variable;

namespace {

Error::Kind kind_of_status(int status) {
  switch (status) {
    case kExitIterationLimit: return Error::Kind::IterationLimit;
    case kExitModelFailure: return Error::Kind::ModelFailure;
    default: return Error::Kind::BadInput;
  }
}

[[noreturn]] void bad_call(const std::string& message) { throw Error(Error::Kind::BadCall, message); }

// The nominal end of the run: the lengths of every pumping period the deck
// defines, added in the order the run adds them to the start of each period.
// Read from a second reading of the deck's cards alone (its echo dropped); a
// deck that cannot be read to its end gives the end of the periods read, and
// the run itself reports the fault when it reaches it.
// `open` makes the second reader of the deck.
template <class Open>
double nominal_end_time(Open open, bool free_form) {
  State st;
  Streams io;
  io.batch = true;
  io.report = Printer::to_memory();
  io.punch = Printer::to_memory();
  double end = 0.0;
  try {
    io.deck = open(io);
    io.deck.set_free_form(free_form);
    st.KPER = 0;
    DECKIN(st, io);
    end = st.PINTS;
    const int32_t periods = st.NPMP;
    for (st.KPER = 2; st.KPER <= periods; ++st.KPER) {
      DECKIN(st, io);
      end = end + st.PINTS;
    }
  } catch (const std::exception&) {
  }
  return end;
}

}  // namespace

struct Model::Impl {
  enum class Phase { Created, Running, Over, Failed, Finalized };
  Phase phase = Phase::Created;
  bool state_ready = false;  // the first deck has been read and the particles placed
  std::string failure;       // the message of the failure that ended the run
  std::unique_ptr<Workers> workers;
  std::unique_ptr<results::Observers> observers;
  State st;
  Streams io;
  Run run;
  double end_time = 0.0;
  double last_step = 0.0;
  bool report_in_memory = false, punch_in_memory = false;
  std::string final_report, final_punch;  // their texts once finalize has dropped the streams
  // The results file made in memory (results = memory): its bytes, there
  // once the run has ended; kept after finalize.
  std::shared_ptr<std::string> results_image;
  // The run's records kept in memory (records = memory); kept after finalize.
  std::shared_ptr<RunRecords> records = std::make_shared<RunRecords>();
  // The first deck's warnings, as the program prints them after "warning: ".
  DeckWarnings deck_warnings;
  std::vector<std::string> warnings;
  bool balance_warned = false;

  // The run is over when no pumping period is open and none is left.
  bool periods_done() const { return !run.period_open && st.KPER > run.period_bound; }

  // A failed run: the streams ended as far as they can be, the observers
  // dropped, the message kept; the error goes to the caller.
  [[noreturn]] void fail(std::exception_ptr error) {
    RunFailure f;
    try {
      std::rethrow_exception(error);
    } catch (const Error&) {
      throw;
    } catch (const UsageError& e) {
      f = {kExitBadInput, printable(e.what())};
    } catch (...) {
      f = run_failure(std::current_exception(), st);
    }
    io.console.abandon();
    io.report.abandon();
    io.punch.abandon();
    if (observers) observers->abandon({f.status, "incomplete: " + f.message, "", run.worst_balance});
    observers.reset();
    phase = Phase::Failed;
    failure = f.message;
    warn_of_balance();
    throw Error(kind_of_status(f.status), f.message);
  }

  // The end of the run as the program ends it: the report and the punch file
  // closed, then the outputs for other tools put in place with how the run
  // ended.
  void end_run(int status = kExitOk, const std::string& outcome = "complete") {
    phase = Phase::Over;
    end_time = st.TIME;  // a last period whose steps ran out ends the run before its nominal end
    io.report.close();
    io.punch.close();
    if (observers) observers->finish(st, {status, outcome, io.deck.finish_digest(), run.worst_balance});
    warn_of_balance();
  }

  // A run whose chemical balance error passed its limit at some step ends
  // with the warning the program prints, kept with the deck's warnings for
  // the caller (once, however the run ended).
  void warn_of_balance() {
    if (balance_warned) return;
    balance_warned = true;
    const std::string text = balance_warning(run.worst_balance);
    if (!text.empty()) warnings.push_back(text);
  }

  // The head solver's iteration-limit stop: the run ends as the program ends
  // it, and the caller is told that it ended there.
  [[noreturn]] void stop_at_iteration_limit() {
    try {
      end_run(kExitIterationLimit, "incomplete: " + run_failure(std::make_exception_ptr(StopRun{}), st).message);
    } catch (...) {
      fail(std::current_exception());
    }
    failure = run_failure(std::make_exception_ptr(StopRun{}), st).message;
    phase = Phase::Failed;
    throw Error(Error::Kind::IterationLimit, failure);
  }

  void require_state(const char* call) const {
    if (phase == Phase::Finalized) bad_call(std::string(call) + ": the model has been finalized");
    if (!state_ready) bad_call(std::string(call) + ": the model is not initialized (call initialize first)");
  }

  void require_running(const char* call) const {
    require_state(call);
    if (phase == Phase::Over)
      bad_call(std::string(call) + ": the run is over (model time " + std::to_string(st.TIME) + " s)");
    if (phase == Phase::Failed) bad_call(std::string(call) + ": the run has ended: " + failure);
  }

  const Variable& variable(std::string_view name, const char* call) const {
    const Variable* v = library::find_variable(name);
    if (!v) bad_call(std::string(call) + ": no variable named '" + printable(name, kLongestFoundText) + "'");
    return *v;
  }

  std::size_t nbytes(const Variable& v) const {
    return static_cast<std::size_t>(library::grid_size(st, v.grid)) * library::item_size(v.type);
  }

  // A deck named by a path (or a configuration file), or a deck given as
  // text (`deck_text`) with its configuration as text.
  void initialize(const std::string& config_path, const std::string* deck_text = nullptr,
                  const std::string& config_text = {}) {
    if (phase != Phase::Created)
      bad_call(phase == Phase::Finalized ? "initialize: the model has been finalized"
                                         : "initialize: the model is already initialized");
    try {
      const library::Config config =
          deck_text ? library::read_config_text(config_text) : library::read_config(config_path);
      const Options options = library::config_options(config);
      if (config.results_in_memory) results_image = std::make_shared<std::string>();
      const results::Settings settings = results_settings_of(options, false, results_image);
      // One thread unless asked: models are usually run many side by side.
      workers = std::make_unique<Workers>(options.threads > 0 ? options.threads : 1);
      run.workers = workers->threads() > 1 ? workers.get() : nullptr;
      io.batch = true;
      if (deck_text) {
        io.deck = CardReader::from_text(*deck_text);
      } else {
        if (names_device(config.deck))
          throw FileError("a model's deck cannot be the device '" + printable(config.deck) +
                              "': the console is never read",
                          config.deck);
        io.deck = open_deck(io, config.deck);
      }
      io.deck.set_free_form(options.free_form);
      // The outputs for other tools checked against the deck, the report, the
      // punch file and each other, and made before the report is opened.
      const NamedFiles outputs = results::Observers::output_names(settings);
      refuse_clashing_outputs(config.deck, {{"the report file", config.report}, {"the velocity punch file", config.punch}},
                              outputs);
      io.other_outputs = outputs;
      if (results::Observers::want_deck_digest(settings)) io.deck.keep_digest();
      observers = std::make_unique<results::Observers>(settings, results::RunInfo{config.deck, config.report.empty() ? config.report_name : config.report}, stderr);
      if (config.records_in_memory) observers->add(results::make_records_keeper(records));
      report_in_memory = config.report.empty();
      io.report = report_in_memory ? Printer::to_memory() : open_report(io, config.report, stdout);
      put(io.report, banner());
      punch_in_memory = config.punch.empty();
      if (punch_in_memory)
        io.punch = Printer::to_memory();
      else
        io.args.push_back(config.punch);  // the punch unit opens it on its first use, as in a run
      run.observers = observers.get();
      // The deck's warnings are kept for the caller, never printed; --strict
      // refuses the deck at the first, as the program does.
      deck_warnings.strict = options.strict;
      deck_warnings.tell = [this](const std::string& w) { warnings.push_back(w); };
      run.warnings = &deck_warnings;
      end_time = deck_text ? nominal_end_time([&](Streams&) { return CardReader::from_text(*deck_text); },
                                              options.free_form)
                           : nominal_end_time([&](Streams& s) { return open_deck(s, config.deck); },
                                              options.free_form);
      start_run(st, io, run);
      state_ready = true;
      phase = Phase::Running;
      last_step = st.TIM.size() >= 1 ? st.TIM(1) : 0.0;
      if (periods_done()) end_run();
    } catch (...) {
      fail(std::current_exception());
    }
  }

  void update() {
    require_running("update");
    const double before = st.TIME;
    try {
      const bool stepped = run_next_step(st, io, run);
      if (stepped) last_step = st.TIME - before;
      if (!stepped || periods_done()) end_run();
    } catch (const StopRun&) {
      stop_at_iteration_limit();
    } catch (...) {
      fail(std::current_exception());
    }
  }

  void update_until(double time) {
    require_state("update_until");
    if (!std::isfinite(time)) bad_call("update_until: the time is not a finite number");
    if (time < st.TIME)
      bad_call("update_until: the time " + std::to_string(time) + " s is before the model time " +
               std::to_string(st.TIME) + " s");
    if (phase == Phase::Failed) bad_call("update_until: the run has ended: " + failure);
    // Asking for the end time (or beyond) runs the run to its end, through
    // pumping periods without steps that may follow the last step.
    while (phase == Phase::Running && (st.TIME < time || time >= end_time)) update();
  }

  void finalize() {
    if (phase == Phase::Finalized) return;
    const Phase was = phase;
    std::exception_ptr error;
    if (was == Phase::Running) {
      try {
        end_run(kExitOk, "incomplete: the model was finalized at model time " + std::to_string(st.TIME) +
                             " s, before the run's end");
      } catch (...) {
        error = std::current_exception();
        io.report.abandon();
        io.punch.abandon();
      }
    }
    RunFailure f;
    if (error) f = run_failure(error, st);
    if (report_in_memory) final_report = io.report.text();
    if (punch_in_memory) final_punch = io.punch.text();
    observers.reset();
    workers.reset();
    run = Run{};
    io = Streams{};
    st = State{};
    state_ready = false;
    phase = Phase::Finalized;
    if (error) throw Error(kind_of_status(f.status), f.message);
  }

  void set(const Variable& v, std::span<const library::Change> changes) {
    require_running("set_value");
    // A change of the flow's sources marks the pumping period it takes effect
    // in as redefined (IREDEF = 1 when it was 0): steady-state flow is then
    // solved in every remaining step of that period, as after a redefinition
    // card. Between periods the change waits for the next period's cards.
    if (!library::check_changes(st, v, changes)) return;
    library::apply_changes(st, v, changes);
    if (v.name == "injection_concentration") return;
    if (!run.period_open)
      run.sources_changed = true;  // taken up when the next period begins, after its cards
    else if (st.IREDEF == 0)
      st.IREDEF = 1;
  }
};

Model::Model() : impl_(std::make_unique<Impl>()) {}
Model::~Model() {
  if (!impl_) return;
  try {
    impl_->finalize();
  } catch (...) {
  }
}
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;

void Model::initialize(const std::string& config) { impl_->initialize(config); }
void Model::initialize_text(std::string_view deck_text, std::string_view config) {
  const std::string text(deck_text);
  impl_->initialize({}, &text, std::string(config));
}
void Model::update() { impl_->update(); }
void Model::update_until(double time) { impl_->update_until(time); }
void Model::finalize() { impl_->finalize(); }

std::string Model::get_component_name() const { return "plumex"; }

int Model::get_input_item_count() const { return static_cast<int>(get_input_var_names().size()); }
int Model::get_output_item_count() const { return static_cast<int>(get_output_var_names().size()); }

std::vector<std::string> Model::get_input_var_names() const {
  std::vector<std::string> names;
  for (const Variable& v : library::variables())
    if (v.input) names.emplace_back(v.name);
  return names;
}

// Every variable is an output, the settable ones included.
std::vector<std::string> Model::get_output_var_names() const {
  std::vector<std::string> names;
  for (const Variable& v : library::variables()) names.emplace_back(v.name);
  return names;
}

int Model::get_var_grid(std::string_view name) const { return impl_->variable(name, "get_var_grid").grid; }
std::string Model::get_var_type(std::string_view name) const {
  return std::string(library::type_name(impl_->variable(name, "get_var_type").type));
}
std::string Model::get_var_units(std::string_view name) const {
  return std::string(impl_->variable(name, "get_var_units").units);
}
int Model::get_var_itemsize(std::string_view name) const {
  return library::item_size(impl_->variable(name, "get_var_itemsize").type);
}
int Model::get_var_nbytes(std::string_view name) const {
  const Variable& v = impl_->variable(name, "get_var_nbytes");
  impl_->require_state("get_var_nbytes");
  return static_cast<int>(impl_->nbytes(v));
}
std::string Model::get_var_location(std::string_view name) const {
  impl_->variable(name, "get_var_location");
  return "node";
}

double Model::get_current_time() const {
  impl_->require_state("get_current_time");
  return impl_->st.TIME;
}
double Model::get_start_time() const {
  impl_->require_state("get_start_time");
  return 0.0;
}
double Model::get_end_time() const {
  impl_->require_state("get_end_time");
  return impl_->end_time;
}
double Model::get_time_step() const {
  impl_->require_state("get_time_step");
  return impl_->last_step;
}
std::string Model::get_time_units() const { return "s"; }

void Model::check_type(std::string_view name, std::size_t size, char code) const {
  const Variable& v = impl_->variable(name, "get_value");
  const char want = v.type == library::ValueType::Float64 ? 'd' : v.type == library::ValueType::Float32 ? 'f' : 'i';
  if (code != want || static_cast<int>(size) != library::item_size(v.type))
    bad_call(std::string(name) + " holds " + std::string(library::type_name(v.type)) +
             " values; the buffer's element type differs");
}

void Model::get_value(std::string_view name, void* dest, std::size_t bytes) const {
  const Variable& v = impl_->variable(name, "get_value");
  impl_->require_state("get_value");
  const std::size_t need = impl_->nbytes(v);
  if (bytes != need)
    bad_call("get_value of " + std::string(name) + ": the buffer holds " + std::to_string(bytes) +
             " bytes, the variable " + std::to_string(need));
  if (need > 0) library::read_variable(v, impl_->st, impl_->run, dest);
}

void* Model::get_value_ptr(std::string_view name) {
  const Variable& v = impl_->variable(name, "get_value_ptr");
  impl_->require_state("get_value_ptr");
  if (!v.storage)
    bad_call("get_value_ptr of " + std::string(name) +
             ": the model holds no flat storage of it (grids are kept with a border of zero nodes, some figures are "
             "formed on reading); use get_value");
  return v.storage(impl_->st);
}

void Model::get_value_at_indices(std::string_view name, void* dest, std::size_t bytes,
                                 std::span<const int32_t> inds) const {
  const Variable& v = impl_->variable(name, "get_value_at_indices");
  impl_->require_state("get_value_at_indices");
  const std::size_t item = library::item_size(v.type);
  if (bytes != inds.size() * item)
    bad_call("get_value_at_indices of " + std::string(name) + ": the buffer holds " + std::to_string(bytes) +
             " bytes, " + std::to_string(inds.size()) + " indices need " + std::to_string(inds.size() * item));
  const int32_t size = library::grid_size(impl_->st, v.grid);
  for (int32_t i : inds)
    if (i < 0 || i >= size)
      bad_call("get_value_at_indices of " + std::string(name) + ": index " + std::to_string(i) +
               " is outside its " + std::to_string(size) + " values");
  std::vector<unsigned char> all(impl_->nbytes(v));
  if (!all.empty()) library::read_variable(v, impl_->st, impl_->run, all.data());
  unsigned char* out = static_cast<unsigned char*>(dest);
  for (std::size_t k = 0; k < inds.size(); ++k)
    std::memcpy(out + k * item, all.data() + static_cast<std::size_t>(inds[k]) * item, item);
}

namespace {

double item_value(const Variable& v, const void* src, std::size_t k) {
  switch (v.type) {
    case library::ValueType::Float64: {
      double d;
      std::memcpy(&d, static_cast<const unsigned char*>(src) + k * 8, 8);
      return d;
    }
    case library::ValueType::Float32: {
      float f;
      std::memcpy(&f, static_cast<const unsigned char*>(src) + k * 4, 4);
      return f;
    }
    case library::ValueType::Int32: {
      int32_t i;
      std::memcpy(&i, static_cast<const unsigned char*>(src) + k * 4, 4);
      return i;
    }
  }
  return 0.0;
}

}  // namespace

void Model::set_value(std::string_view name, const void* src, std::size_t bytes) {
  const Variable& v = impl_->variable(name, "set_value");
  impl_->require_running("set_value");
  const std::size_t need = impl_->nbytes(v);
  if (bytes != need)
    bad_call("set_value of " + std::string(name) + ": the values hold " + std::to_string(bytes) +
             " bytes, the variable " + std::to_string(need));
  std::vector<library::Change> changes(need / library::item_size(v.type));
  for (std::size_t k = 0; k < changes.size(); ++k) changes[k] = {static_cast<int32_t>(k), item_value(v, src, k)};
  impl_->set(v, changes);
}

void Model::set_value_at_indices(std::string_view name, std::span<const int32_t> inds, const void* src,
                                 std::size_t bytes) {
  const Variable& v = impl_->variable(name, "set_value_at_indices");
  impl_->require_running("set_value_at_indices");
  const std::size_t item = library::item_size(v.type);
  if (bytes != inds.size() * item)
    bad_call("set_value_at_indices of " + std::string(name) + ": the values hold " + std::to_string(bytes) +
             " bytes, " + std::to_string(inds.size()) + " indices need " + std::to_string(inds.size() * item));
  std::vector<library::Change> changes(inds.size());
  for (std::size_t k = 0; k < inds.size(); ++k) changes[k] = {inds[k], item_value(v, src, k)};
  impl_->set(v, changes);
}

namespace {

void check_grid(int grid, const char* call) {
  if (grid < 0 || grid >= library::kGridCount)
    bad_call(std::string(call) + ": no grid " + std::to_string(grid) + " (grids 0 to " +
             std::to_string(library::kGridCount - 1) + ")");
}

void only_flow_grid(int grid, const char* call) {
  check_grid(grid, call);
  if (grid != library::kFlowGrid)
    bad_call(std::string(call) + ": grid " + std::to_string(grid) + " is not a uniform rectilinear grid");
}

}  // namespace

int Model::get_grid_rank(int grid) const {
  check_grid(grid, "get_grid_rank");
  return grid == library::kFlowGrid ? 2 : grid == library::kScalarGrid ? 0 : 1;
}

int Model::get_grid_size(int grid) const {
  check_grid(grid, "get_grid_size");
  impl_->require_state("get_grid_size");
  return library::grid_size(impl_->st, grid);
}

std::string Model::get_grid_type(int grid) const {
  check_grid(grid, "get_grid_type");
  return grid == library::kFlowGrid ? "uniform_rectilinear" : grid == library::kScalarGrid ? "scalar" : "points";
}

void Model::get_grid_shape(int grid, int* shape) const {
  only_flow_grid(grid, "get_grid_shape");
  impl_->require_state("get_grid_shape");
  shape[0] = impl_->st.NY;
  shape[1] = impl_->st.NX;
}

void Model::get_grid_spacing(int grid, double* spacing) const {
  only_flow_grid(grid, "get_grid_spacing");
  impl_->require_state("get_grid_spacing");
  spacing[0] = impl_->st.YDEL;
  spacing[1] = impl_->st.XDEL;
}

// Node (IX,IY) stands at the centre of its cell: x = (IX - 1/2) XDEL from the
// grid's left edge, y = (IY - 1/2) YDEL from its top edge (y grows with the
// row number, as the maps of the report are printed).
void Model::get_grid_origin(int grid, double* origin) const {
  only_flow_grid(grid, "get_grid_origin");
  impl_->require_state("get_grid_origin");
  origin[0] = 0.5 * impl_->st.YDEL;
  origin[1] = 0.5 * impl_->st.XDEL;
}

void Model::get_grid_x(int grid, double* x) const {
  check_grid(grid, "get_grid_x");
  impl_->require_state("get_grid_x");
  const State& st = impl_->st;
  if (grid == library::kScalarGrid) bad_call("get_grid_x: grid 1 is a scalar");
  if (grid == library::kFlowGrid)
    for (int32_t ix = 1; ix <= st.NX; ++ix) x[ix - 1] = (ix - 0.5) * st.XDEL;
  else
    for (int32_t j = 1; j <= st.NUMOBS; ++j) x[j - 1] = (st.IXOBS(j) - 0.5) * st.XDEL;
}

void Model::get_grid_y(int grid, double* y) const {
  check_grid(grid, "get_grid_y");
  impl_->require_state("get_grid_y");
  const State& st = impl_->st;
  if (grid == library::kScalarGrid) bad_call("get_grid_y: grid 1 is a scalar");
  if (grid == library::kFlowGrid)
    for (int32_t iy = 1; iy <= st.NY; ++iy) y[iy - 1] = (iy - 0.5) * st.YDEL;
  else
    for (int32_t j = 1; j <= st.NUMOBS; ++j) y[j - 1] = (st.IYOBS(j) - 0.5) * st.YDEL;
}

const std::string& Model::report_text() const {
  static const std::string none;
  if (!impl_->report_in_memory) return none;
  return impl_->phase == Impl::Phase::Finalized ? impl_->final_report : impl_->io.report.text();
}

const std::string& Model::punch_text() const {
  static const std::string none;
  if (!impl_->punch_in_memory) return none;
  return impl_->phase == Impl::Phase::Finalized ? impl_->final_punch : impl_->io.punch.text();
}

const std::string& Model::results_bytes() const {
  static const std::string none;
  return impl_->results_image ? *impl_->results_image : none;
}

const RunRecords& Model::records() const { return *impl_->records; }

const std::vector<std::string>& Model::warnings() const { return impl_->warnings; }

}  // namespace plumex

// The C interface of the model: each function calls the model's own and turns
// an exception into a status, keeping the message for plumex_last_error().

#include <plumex/bmi.h>

#include <exception>
#include <new>
#include <string>

#include "io/errors.h"

// What a caller holds as the handle: the model, the outcome of its last guarded call, and the
// storage behind strings given to C, so no pointer handed out outlives it.
struct plumex_model {
  plumex::Model model;
  std::string error;
  int failure = 0;
  std::string text;  // the last string handed out
};

namespace {

// A name given as a null pointer is taken as an empty one (which no variable has).
const char* nm(const char* s) { return s ? s : ""; }

// Runs f on the model and lets no exception of f cross into C, which cannot unwind one. A null
// handle has nowhere to keep a message, so it fails before f runs.
template <class F>
int call(plumex_model* m, F f) {
  if (!m) return PLUMEX_FAILURE;
  try {
    f(m->model);
    m->error.clear();
    m->failure = 0;
    return PLUMEX_SUCCESS;
  } catch (const plumex::Error& e) {
    // This handler stands before the general one so that the kind the model chose reaches
    // plumex_last_failure() instead of PLUMEX_BAD_CALL.
    m->error = e.what();
    m->failure = static_cast<int>(e.kind());
  } catch (const std::exception& e) {
    m->error = e.what();
    m->failure = PLUMEX_BAD_CALL;
  } catch (...) {
    m->error = "unknown failure";
    m->failure = PLUMEX_BAD_CALL;
  }
  return PLUMEX_FAILURE;
}

// Keeps the string f returns in the handle, as a temporary would be gone before C could read it.
// The pointer holds until the next string call on the same handle. Failure gives null.
template <class F>
const char* text(plumex_model* m, F f) {
  if (!m) return nullptr;
  return call(m, [&](plumex::Model& model) { m->text = f(model); }) == PLUMEX_SUCCESS ? m->text.c_str() : nullptr;
}

// A newline stands between names and none at the end: "a" and "b" give "a\nb", an empty list an
// empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : "\n") + n;
  return s;
}

}  // namespace

extern "C" {

plumex_model* plumex_new(void) { return new (std::nothrow) plumex_model; }
// Destroying the model also finalizes it, but a failure there is swallowed; call plumex_finalize()
// first to learn of one. A null handle is allowed.
void plumex_delete(plumex_model* m) { delete m; }
// Points into the handle's own message, which the next guarded call rewrites or clears; after a
// success the text is empty.
const char* plumex_last_error(const plumex_model* m) { return m ? m->error.c_str() : "no model"; }
int plumex_last_failure(const plumex_model* m) { return m ? m->failure : PLUMEX_BAD_CALL; }

int plumex_initialize(plumex_model* m, const char* config) {
  return call(m, [&](plumex::Model& x) { x.initialize(config ? config : ""); });
}
// bytes bounds the deck, which therefore needs no terminating zero; a null deck counts as empty
// text whatever bytes says. config holds configuration lines, not a path.
int plumex_initialize_text(plumex_model* m, const char* deck, size_t bytes, const char* config) {
  return call(m, [&](plumex::Model& x) {
    x.initialize_text(deck ? std::string_view(deck, bytes) : std::string_view(), config ? config : "");
  });
}
int plumex_update(plumex_model* m) { return call(m, [](plumex::Model& x) { x.update(); }); }
// Whole steps are taken, so the model time can pass the one asked for: with steps of 10 s, 25
// stops at 30. A time before the model time is refused; one at or past the end time finishes the
// run.
int plumex_update_until(plumex_model* m, double time) {
  return call(m, [&](plumex::Model& x) { x.update_until(time); });
}
int plumex_finalize(plumex_model* m) { return call(m, [](plumex::Model& x) { x.finalize(); }); }

const char* plumex_get_component_name(plumex_model* m) {
  return text(m, [](plumex::Model& x) { return x.get_component_name(); });
}
const char* plumex_get_input_var_names(plumex_model* m) {
  return text(m, [](plumex::Model& x) { return joined(x.get_input_var_names()); });
}
const char* plumex_get_output_var_names(plumex_model* m) {
  return text(m, [](plumex::Model& x) { return joined(x.get_output_var_names()); });
}
int plumex_get_input_item_count(plumex_model* m, int* count) {
  return call(m, [&](plumex::Model& x) { *count = x.get_input_item_count(); });
}
int plumex_get_output_item_count(plumex_model* m, int* count) {
  return call(m, [&](plumex::Model& x) { *count = x.get_output_item_count(); });
}

int plumex_get_var_grid(plumex_model* m, const char* name, int* grid) {
  return call(m, [&](plumex::Model& x) { *grid = x.get_var_grid(nm(name)); });
}
const char* plumex_get_var_type(plumex_model* m, const char* name) {
  return text(m, [&](plumex::Model& x) { return x.get_var_type(nm(name)); });
}
const char* plumex_get_var_units(plumex_model* m, const char* name) {
  return text(m, [&](plumex::Model& x) { return x.get_var_units(nm(name)); });
}
const char* plumex_get_var_location(plumex_model* m, const char* name) {
  return text(m, [&](plumex::Model& x) { return x.get_var_location(nm(name)); });
}
int plumex_get_var_itemsize(plumex_model* m, const char* name, int* size) {
  return call(m, [&](plumex::Model& x) { *size = x.get_var_itemsize(nm(name)); });
}
int plumex_get_var_nbytes(plumex_model* m, const char* name, int* nbytes) {
  return call(m, [&](plumex::Model& x) { *nbytes = x.get_var_nbytes(nm(name)); });
}

int plumex_get_current_time(plumex_model* m, double* t) {
  return call(m, [&](plumex::Model& x) { *t = x.get_current_time(); });
}
int plumex_get_start_time(plumex_model* m, double* t) {
  return call(m, [&](plumex::Model& x) { *t = x.get_start_time(); });
}
// The sum of the deck's pumping periods while the run goes on, then the time at which it was over.
int plumex_get_end_time(plumex_model* m, double* t) {
  return call(m, [&](plumex::Model& x) { *t = x.get_end_time(); });
}
int plumex_get_time_step(plumex_model* m, double* t) {
  return call(m, [&](plumex::Model& x) { *t = x.get_time_step(); });
}
const char* plumex_get_time_units(plumex_model* m) {
  return text(m, [](plumex::Model& x) { return x.get_time_units(); });
}

int plumex_get_value(plumex_model* m, const char* name, void* dest, size_t bytes) {
  return call(m, [&](plumex::Model& x) { x.get_value(nm(name), dest, bytes); });
}
// Gives the model's own storage, not a copy, so the pointer must not be used after
// plumex_finalize(). Variables without flat storage are refused and leave *ptr unchanged.
int plumex_get_value_ptr(plumex_model* m, const char* name, void** ptr) {
  return call(m, [&](plumex::Model& x) { *ptr = x.get_value_ptr(nm(name)); });
}
int plumex_get_value_at_indices(plumex_model* m, const char* name, void* dest, size_t bytes, const int32_t* inds,
                                int count) {
  return call(m, [&](plumex::Model& x) {
    // A negative count is taken as 0, since converting -1 straight to size_t would describe an
    // enormous span. The model's size check then refuses any bytes other than 0.
    x.get_value_at_indices(nm(name), dest, bytes, {inds, static_cast<std::size_t>(count < 0 ? 0 : count)});
  });
}
int plumex_set_value(plumex_model* m, const char* name, const void* src, size_t bytes) {
  return call(m, [&](plumex::Model& x) { x.set_value(nm(name), src, bytes); });
}
int plumex_set_value_at_indices(plumex_model* m, const char* name, const int32_t* inds, int count, const void* src,
                                size_t bytes) {
  return call(m, [&](plumex::Model& x) {
    x.set_value_at_indices(nm(name), {inds, static_cast<std::size_t>(count < 0 ? 0 : count)}, src, bytes);
  });
}

int plumex_get_grid_rank(plumex_model* m, int grid, int* rank) {
  return call(m, [&](plumex::Model& x) { *rank = x.get_grid_rank(grid); });
}
int plumex_get_grid_size(plumex_model* m, int grid, int* size) {
  return call(m, [&](plumex::Model& x) { *size = x.get_grid_size(grid); });
}
const char* plumex_get_grid_type(plumex_model* m, int grid) {
  return text(m, [&](plumex::Model& x) { return x.get_grid_type(grid); });
}
// shape takes two values, rows first: 20 rows and 30 columns give 20, 30. Spacing and origin keep
// the same order, y before x.
int plumex_get_grid_shape(plumex_model* m, int grid, int* shape) {
  return call(m, [&](plumex::Model& x) { x.get_grid_shape(grid, shape); });
}
int plumex_get_grid_spacing(plumex_model* m, int grid, double* spacing) {
  return call(m, [&](plumex::Model& x) { x.get_grid_spacing(grid, spacing); });
}
int plumex_get_grid_origin(plumex_model* m, int grid, double* origin) {
  return call(m, [&](plumex::Model& x) { x.get_grid_origin(grid, origin); });
}
// No buffer size is passed, so xs must have room beforehand: one value per column for the flow
// grid, one per observation point for a points grid.
int plumex_get_grid_x(plumex_model* m, int grid, double* xs) {
  return call(m, [&](plumex::Model& x) { x.get_grid_x(grid, xs); });
}
int plumex_get_grid_y(plumex_model* m, int grid, double* ys) {
  return call(m, [&](plumex::Model& x) { x.get_grid_y(grid, ys); });
}

// Does not go through call(), so the stored error stays as it was. The pointer is to the model's
// own text: ask again after an update or finalize. A report written to a file gives an empty
// string, not null.
const char* plumex_report_text(plumex_model* m, size_t* bytes) {
  if (!m) return nullptr;
  const std::string& t = m->model.report_text();
  if (bytes) *bytes = t.size();
  return t.data();
}
const char* plumex_punch_text(plumex_model* m, size_t* bytes) {
  if (!m) return nullptr;
  const std::string& t = m->model.punch_text();
  if (bytes) *bytes = t.size();
  return t.data();
}

// Empty unless results = memory was configured, and until the run has ended; the bytes stay
// available after finalize.
const char* plumex_results_bytes(plumex_model* m, size_t* bytes) {
  if (!m) return nullptr;
  const std::string& t = m->model.results_bytes();
  if (bytes) *bytes = t.size();
  return t.data();
}
// Hands out the model's own arrays without copying. They are filled only with records = memory;
// otherwise a known name still succeeds, with nothing in it.
int plumex_get_records(plumex_model* m, const char* name, const void** data, size_t* bytes) {
  return call(m, [&](plumex::Model& x) {
    const plumex::RunRecords& r = x.records();
    const std::string_view n = name ? name : "";
    // sizeof does not evaluate v[0], so an empty vector simply gives 0 bytes; ten values of 8
    // bytes give 80.
    auto give = [&](const auto& v) {
      *data = v.data();
      *bytes = v.size() * sizeof(v[0]);
    };
    if (n == "time") give(r.time);
    else if (n == "head") give(r.head);
    else if (n == "concentration") give(r.concentration);
    else if (n == "observation_time") give(r.observation_time);
    else if (n == "observation_head") give(r.observation_head);
    else if (n == "observation_concentration") give(r.observation_concentration);
    else if (n == "initial_observation_head") give(r.initial_observation_head);
    else if (n == "initial_observation_concentration") give(r.initial_observation_concentration);
    else
      throw plumex::Error(plumex::Error::Kind::BadCall,
                          "get_records: no records named '" + plumex::printable(n, plumex::kLongestFoundText) + "'");
  });
}
int plumex_records_shape(plumex_model* m, int* rows, int* columns, int* wells) {
  return call(m, [&](plumex::Model& x) {
    const plumex::RunRecords& r = x.records();
    *rows = r.rows;
    *columns = r.columns;
    *wells = r.wells;
  });
}
const char* plumex_warnings(plumex_model* m) {
  return text(m, [](plumex::Model& x) { return joined(x.warnings()); });
}

}  // extern "C"

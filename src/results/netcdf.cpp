// The CF NetCDF results file of a run (NetCDF-4): the grid with its
// coordinates and masks, the wells, and after the start and every flow time
// step the heads, drawdowns, concentrations and velocities, the budget terms
// and step figures; the observation wells as a time-series collection; the
// deck's parameters as attributes. Every value at the model's own width.
//
// One fill rule for every data variable: a variable some of whose values may
// not exist (a head at an inactive node, a concentration outside the
// transport subgrid, a velocity in a step without a flow solution) carries
// _FillValue, the NetCDF default of its type, and holds it exactly there; a
// variable whose every value exists carries none (so readers keep its integer
// type). Coordinates never hold a fill value.

#include "results/observer.h"

#ifdef PLUMEX_HAVE_NETCDF

#include <fcntl.h>
#include <netcdf.h>
#include <unistd.h>
#ifdef PLUMEX_HAVE_HDF5
#include <H5public.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>

#include "io/files.h"
#include "report/budget_terms.h"
#include "report/reports.h"
#include "model/version.h"
#include "results/figures.h"

namespace plumex::results {

namespace {

constexpr float kFillFloat = NC_FILL_FLOAT;
constexpr double kFillDouble = NC_FILL_DOUBLE;
constexpr int32_t kFillInt = NC_FILL_INT;

// The calendar of the time coordinates: the dates count whole days of the
// Gregorian calendar, extended before 1582 as well.
constexpr const char* kCalendar = "proleptic_gregorian";

std::string trimmed(const std::string& s) {
  const std::size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

template <class T>
constexpr nc_type nc_type_of() {
  if constexpr (std::is_same_v<T, double>) return NC_DOUBLE;
  else if constexpr (std::is_same_v<T, float>) return NC_FLOAT;
  else if constexpr (std::is_same_v<T, int8_t>) return NC_BYTE;
  else return NC_INT;
}

// The HDF5 library beneath NetCDF-4 closes at the program's exit whatever it
// still holds open; a file whose write failed (a full disk) it cannot close,
// and it would crash there. Every file is closed by the writer itself, so
// that clean-up is not wanted: it is turned off before the first NetCDF call.
void no_clean_up_at_exit() {
#ifdef PLUMEX_HAVE_HDF5
  static std::once_flag once;
  std::call_once(once, [] { H5dont_atexit(); });
#endif
}

// A NetCDF file, every call checked: a failure throws ResultsError naming the
// file (by its final name) and the operation, with the library's own text.
// After a failure the file is never touched again.
class NcFile {
 public:
  NcFile(const std::string& path, std::string name) : name_(std::move(name)) {
    no_clean_up_at_exit();
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id_), "cannot create");
    open_ = true;
  }
  // A file made in memory: a file of the shared-memory file system (the
  // system's temporary folder where there is none) whose name is removed as
  // soon as the library has opened it, so that no folder shows it; the same
  // library calls write the same bytes as on disk, read back when it is
  // closed. (The library's own in-memory files are laid out differently.)
  explicit NcFile(std::shared_ptr<std::string> image) : name_("(in memory)"), image_(std::move(image)) {
    no_clean_up_at_exit();
    std::string path = (std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                  : std::filesystem::temp_directory_path()) /
                       "plumex-results-XXXXXX";
    memory_fd_ = ::mkostemp(path.data(), O_CLOEXEC);
    if (memory_fd_ < 0)
      throw ResultsError("cannot create the results file in memory: " + std::string(std::strerror(errno)));
    const int status = nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id_);
    ::unlink(path.c_str());
    if (status != NC_NOERR) {
      ::close(memory_fd_);  // the destructor does not run for a file never made
      memory_fd_ = -1;
    }
    check(status, "cannot create");
    open_ = true;
  }
  NcFile(const NcFile&) = delete;
  NcFile& operator=(const NcFile&) = delete;
  ~NcFile() {
    if (open_ && !failed_) nc_close(id_);
    if (memory_fd_ >= 0) ::close(memory_fd_);
  }
  void close() {
    open_ = false;
    check(nc_close(id_), "cannot close");
    if (image_) read_image();
  }
  bool failed() const { return failed_; }
  void check(int status, const std::string& what) {
    if (status == NC_NOERR) return;
    failed_ = true;
    throw ResultsError(what + " the results file '" + name_ + "': " + nc_strerror(status));
  }
  void redefine() { check(nc_redef(id_), "cannot reopen the header of"); }

  int dim(const char* name, size_t len) {
    int d = 0;
    check(nc_def_dim(id_, name, len, &d), std::string("cannot define dimension ") + name + " in");
    return d;
  }
  template <class T>
  int var(const char* name, std::initializer_list<int> dims) {
    int v = 0;
    std::vector<int> d(dims);
    check(nc_def_var(id_, name, nc_type_of<T>(), static_cast<int>(d.size()), d.data(), &v),
          std::string("cannot define variable ") + name + " in");
    store<T>(v, d);
    if constexpr (!std::is_same_v<T, int8_t>) {
      if (d.size() >= 2) check(nc_def_var_deflate(id_, v, 1, 1, 1), "cannot compress a variable of");
    }
    return v;
  }
  int char_var(const char* name, std::initializer_list<int> dims) {
    int v = 0;
    std::vector<int> d(dims);
    check(nc_def_var(id_, name, NC_CHAR, static_cast<int>(d.size()), d.data(), &v),
          std::string("cannot define variable ") + name + " in");
    return v;
  }
  void text(int var, const char* name, const std::string& value) {
    check(nc_put_att_text(id_, var, name, value.size(), value.data()), std::string("cannot write attribute ") + name + " to");
  }
  template <class T>
  void att(int var, const char* name, T value) {
    check(nc_put_att(id_, var, name, nc_type_of<T>(), 1, &value), std::string("cannot write attribute ") + name + " to");
  }
  template <class T>
  void att(int var, const char* name, const std::vector<T>& values) {
    check(nc_put_att(id_, var, name, nc_type_of<T>(), values.size(), values.data()),
          std::string("cannot write attribute ") + name + " to");
  }
  template <class T>
  void fill(int var, T value) {
    check(nc_def_var_fill(id_, var, 0, &value), "cannot set the fill value in");
  }
  void end_definitions() {
    check(nc_enddef(id_), "cannot write the header of");
    // A map's cache holds the one chunk being filled, no more.
    for (const auto& [v, bytes] : map_chunks_)
      check(nc_set_var_chunk_cache(id_, v, bytes, 1, 1.0f), "cannot size the chunk cache of");
    map_chunks_.clear();
  }

  template <class T>
  void put(int var, std::initializer_list<size_t> start, std::initializer_list<size_t> count, const T* data) {
    std::vector<size_t> s(start), c(count);
    check(nc_put_vara(id_, var, s.data(), c.data(), data), "cannot write");
  }
  void put_text(int var, std::initializer_list<size_t> start, std::initializer_list<size_t> count, const char* data) {
    std::vector<size_t> s(start), c(count);
    check(nc_put_vara_text(id_, var, s.data(), c.data(), data), "cannot write");
  }
  void sync() { check(nc_sync(id_), "cannot write"); }
  int id() const { return id_; }

 private:
  // The closed file in memory read whole into the image.
  void read_image() {
    std::string bytes;
    char buffer[1 << 16];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(memory_fd_, buffer, sizeof buffer, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw ResultsError("cannot read the results file in memory: " + std::string(std::strerror(errno)));
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    *image_ = std::move(bytes);
  }

  bool unlimited(int dim) {
    int n = 0;
    check(nc_inq_unlimdims(id_, &n, nullptr), "cannot read the dimensions of");
    std::vector<int> dims(static_cast<size_t>(n));
    if (n > 0) check(nc_inq_unlimdims(id_, &n, dims.data()), "cannot read the dimensions of");
    return std::find(dims.begin(), dims.end(), dim) != dims.end();
  }
  size_t length(int dim) {
    size_t len = 0;
    check(nc_inq_dimlen(id_, dim, &len), "cannot read the dimensions of");
    return len;
  }
  // How a variable along a record dimension is stored. A series (time,
  // well or observation records) takes kSeriesChunk records a chunk: the
  // library's default of 512 to 4,096 made every series of a short run cost
  // its full chunk. A map over (time, y, x) takes whole maps, as many records
  // a chunk as fit in kMapChunkBytes (one map of a large grid, a whole short
  // run of a small one), so a small grid's records compress together and do
  // not each carry a chunk's index entry.
  template <class T>
  void store(int v, const std::vector<int>& d) {
    if (d.empty() || d.size() > 3) return;
    const int record = d.size() == 2 ? d[1] : d[0];  // (time...), (well), (station, obs_time)
    if (!unlimited(record)) return;
    std::vector<size_t> chunk;
    if (d.size() == 1) {
      chunk = {kSeriesChunk};
    } else if (d.size() == 2) {
      chunk = {length(d[0]), kSeriesChunk};  // (station, obs_time)
    } else {
      const size_t ny = length(d[1]), nx = length(d[2]);
      const size_t map_bytes = std::max<size_t>(1, ny * nx * sizeof(T));
      const size_t records = std::clamp<size_t>(kMapChunkBytes / map_bytes, 1, kSeriesChunk);
      chunk = {records, ny, nx};
      map_chunks_.emplace_back(v, records * map_bytes);
    }
    check(nc_def_var_chunking(id_, v, NC_CHUNKED, chunk.data()), "cannot lay out a variable of");
  }
  static constexpr size_t kSeriesChunk = 64;
  static constexpr size_t kMapChunkBytes = 256 * 1024;
  std::vector<std::pair<int, size_t>> map_chunks_;  // map variable, bytes of its chunk
  std::string name_;
  std::shared_ptr<std::string> image_;  // in memory: where the bytes go at the close
  int memory_fd_ = -1;                  // in memory: the file, its name already removed
  int id_ = -1;
  bool open_ = false;
  bool failed_ = false;
};

// The meaning of a variable: CF attributes in one place.
struct Meaning {
  const char* long_name;
  const char* units;  // nullptr: none (flags, counts have "1")
  const char* standard_name = nullptr;
};

class NetcdfWriter final : public Observer {
 public:
  NetcdfWriter(const Settings& settings, const RunInfo& run)
      : settings_(settings), run_(run), staged_(staged(settings)), nc_(opened(settings, staged_)) {
    // Written at once, so that even the file of a run that fails before its
    // first record says whose it is and that it is incomplete.
    nc_.text(NC_GLOBAL, "source",
             std::string("plumex ") + kVersion +
                 ", two-dimensional ground-water flow and solute transport (method of characteristics)");
    nc_.text(NC_GLOBAL, "run_status", "incomplete: the run had not ended when the file was last written");
  }

  void start(const State& st) override {
    define(st);
    write_static(st);
    regenerations_ = st.NREGEN;
    write_time_record(st, false, /*start=*/true);
  }

  void step(const State& st, bool flow_solved) override {
    if (st.KPER != last_well_period_) write_wells(st);
    write_time_record(st, flow_solved, false);
    for (const ObservationRecord& o : step_observations(st)) write_observation(o);
    // Flushed to disk now and then, so that the file of a run that is stopped
    // still opens with the steps written so far; flushing every step would
    // cost more than writing it.
    const auto now = std::chrono::steady_clock::now();
    if (now - last_sync_ >= std::chrono::seconds(1)) {
      nc_.sync();
      last_sync_ = now;
    }
  }

  void observation(const State& st, int32_t move) override { write_observation(move_observation(st, move)); }

  void finish(const State&, const RunEnd& end) override {
    record_end(end);
    nc_.close();
    if (staged_) staged_->commit();
  }

  void abandon(const RunEnd& end) noexcept override {
    // A file the library failed on is not touched again: it is removed (in
    // memory: no bytes are handed out). One in memory that closes hands out
    // its bytes as the file kept under its incomplete name.
    if (!nc_.failed()) {
      try {
        record_end(end);
        nc_.close();
        if (staged_) staged_->keep_incomplete();
        return;
      } catch (const std::exception&) {
      }
    }
    if (staged_) staged_->discard();
  }

 private:
  // ---- definitions ----------------------------------------------------------
  template <class T>
  int grid_var(const char* name, std::initializer_list<int> dims, const Meaning& m) {
    const int v = nc_.var<T>(name, dims);
    describe(v, m);
    if (settings_.epsg != 0 && dims.size() >= 2) nc_.text(v, "grid_mapping", "crs");
    return v;
  }
  void describe(int v, const Meaning& m) {
    nc_.text(v, "long_name", m.long_name);
    if (m.units) nc_.text(v, "units", m.units);
    if (m.standard_name) nc_.text(v, "standard_name", m.standard_name);
  }
  template <class T>
  int series(const char* name, const Meaning& m) {
    const int v = nc_.var<T>(name, {t_});
    describe(v, m);
    return v;
  }

  // A variable some of whose values may not exist: _FillValue, the NetCDF
  // default of its type.
  template <class T>
  void may_lack(int v) {
    if constexpr (std::is_same_v<T, double>) nc_.fill(v, kFillDouble);
    else if constexpr (std::is_same_v<T, float>) nc_.fill(v, kFillFloat);
    else nc_.fill(v, kFillInt);
  }

  // A coordinate of the grid's plane: x or y of nodes, wells or stations, in
  // the units of the coordinate system.
  int plane_coordinate(const char* name, int dim, const char* long_name, bool is_x) {
    const int v = nc_.var<double>(name, {dim});
    nc_.text(v, "long_name", long_name);
    nc_.text(v, "units", settings_.coordinate_units);
    nc_.text(v, "standard_name", is_x ? "projection_x_coordinate" : "projection_y_coordinate");
    return v;
  }

  void define(const State& st) {
    nx_ = static_cast<size_t>(st.NX);
    ny_ = static_cast<size_t>(st.NY);
    t_ = nc_.dim("time", NC_UNLIMITED);
    y_ = nc_.dim("y", ny_);
    x_ = nc_.dim("x", nx_);
    well_ = nc_.dim("well", NC_UNLIMITED);
    stations_ = st.NUMOBS > 0 ? static_cast<size_t>(st.NUMOBS) : 0;
    if (stations_ > 0) {
      station_ = nc_.dim("station", stations_);
      obs_ = nc_.dim("obs_time", NC_UNLIMITED);
      name_len_ = nc_.dim("name_strlen", 16);
    }
    define_globals(st);
    if (settings_.epsg != 0) define_crs();
    define_coordinates();
    define_fixed_grids();
    define_state_grids();
    if (settings_.flows) define_cell_flows();
    define_budget();
    define_step_figures();
    define_wells();
    if (stations_ > 0) define_stations();
    nc_.end_definitions();
  }

  static std::optional<StagedFile> staged(const Settings& settings) {
    if (settings.results_image) return std::nullopt;
    check_output_name("the results file", settings.results);
    return std::optional<StagedFile>(std::in_place, settings.results);
  }
  static NcFile opened(const Settings& settings, const std::optional<StagedFile>& staged) {
    if (!staged) return NcFile(settings.results_image);
    return NcFile(staged->path(), settings.results);
  }

  // How the run ended, written last: "complete" or why it is not, the
  // program's exit status, and the digest of the deck's bytes.
  void record_end(const RunEnd& end) {
    nc_.redefine();
    nc_.text(NC_GLOBAL, "run_status", end.outcome);
    nc_.att<int32_t>(NC_GLOBAL, "exit_status", end.exit_status);
    if (!end.deck_sha256.empty()) nc_.text(NC_GLOBAL, "deck_sha256", end.deck_sha256);
    record_worst_balance(end.worst_balance);
    nc_.end_definitions();
  }

  // The largest chemical balance error of the steps run (residual against the
  // larger of the mass that entered and the initial mass), with its step,
  // period and time; none when no step had solute to measure.
  void record_worst_balance(const WorstBalanceError& worst) {
    if (!worst.formed) return;
    nc_.att<double>(NC_GLOBAL, "chemical_balance_worst_error_percent", worst.percent);
    nc_.att<int32_t>(NC_GLOBAL, "chemical_balance_worst_step", worst.step);
    nc_.att<int32_t>(NC_GLOBAL, "chemical_balance_worst_period", worst.period);
    nc_.att<double>(NC_GLOBAL, "chemical_balance_worst_time", worst.time);
  }

  // The run's global attributes: conventions, title, files, and the deck's parameters.
  void define_globals(const State& st) {
    const int G = NC_GLOBAL;
    nc_.text(G, "Conventions", "CF-1.8");
    nc_.text(G, "title", trimmed(st.TITLE));
    nc_.text(G, "deck_file", run_.deck_name);
    nc_.text(G, "report_file", run_.report_name);
    nc_.text(G, "history", std::string("written by plumex ") + kVersion + " from the deck " + run_.deck_name);
    nc_.text(G, "comment",
             "Node (IX,IY) of the grid is at x(IX), y(IY); row 1 is the upper edge of the report's maps, so y falls "
             "as the row number grows. Values are held at the model's own width (4-byte or 8-byte).");
    define_parameters(st);
  }

  // The coordinate reference system of x and y (--crs).
  void define_crs() {
    crs_ = nc_.var<int32_t>("crs", {});
    nc_.text(crs_, "long_name", "coordinate reference system of x and y");
    nc_.text(crs_, "crs_wkt", settings_.crs_wkt);
    nc_.text(crs_, "spatial_ref", settings_.crs_wkt);
    nc_.text(crs_, "epsg_code", "EPSG:" + std::to_string(settings_.epsg));
    if (!settings_.grid_mapping_name.empty()) {
      nc_.text(crs_, "grid_mapping_name", settings_.grid_mapping_name);
      for (const auto& [name, values] : settings_.grid_mapping_parameters) nc_.att<double>(crs_, name.c_str(), values);
    }
  }

  // The node coordinates, the grid numbering and the time series of the steps.
  void define_coordinates() {
    xv_ = plane_coordinate("x", x_, "x coordinate of the node centre", true);
    nc_.text(xv_, "axis", "X");
    yv_ = plane_coordinate("y", y_, "y coordinate of the node centre", false);
    nc_.text(yv_, "axis", "Y");
    ixv_ = nc_.var<int32_t>("column", {x_});
    describe(ixv_, {"grid column number IX", "1"});
    iyv_ = nc_.var<int32_t>("row", {y_});
    describe(iyv_, {"grid row number IY (row 1 at the upper edge)", "1"});

    // Seconds since time zero, the run's start date (the POSIX epoch when
    // none was given): the values are the elapsed simulation time.
    tv_ = nc_.var<double>("time", {t_});
    describe(tv_, {"time (elapsed simulation time since the run's time zero)", time_units_.c_str(), "time"});
    nc_.text(tv_, "calendar", kCalendar);
    nc_.text(tv_, "axis", "T");
    periodv_ = series<int32_t>("period", {"pumping period number KPER (0: start of the run)", "1"});
    stepv_ = series<int32_t>("time_step", {"flow time step N within the pumping period (0: start of the run)", "1"});
    delt_ = series<double>("step_length", {"length of the flow time step TIM(N)", "s"});
    sumtch_ = series<float>("transport_time", {"elapsed transport time SUMTCH", "s"});
    solvedv_ = series<int8_t>("flow_solved", {"heads and velocities computed in this step", nullptr});
    nc_.att<int8_t>(solvedv_, "flag_values", std::vector<int8_t>{0, 1});
    nc_.text(solvedv_, "flag_meanings", "heads_carried_over heads_solved");
  }

  // Maps that stay the same through the run: masks, thickness, water table.
  void define_fixed_grids() {
    inactive_ = grid_var<int8_t>("inactive_mask", {y_, x_}, {"node outside the aquifer (zero thickness)", nullptr});
    nc_.att<int8_t>(inactive_, "flag_values", std::vector<int8_t>{0, 1});
    nc_.text(inactive_, "flag_meanings", "active inactive");
    fixed_ = grid_var<int8_t>("fixed_head_mask", {y_, x_},
                              {"node held at its source-bed head (leakance above 0.09/s)", nullptr});
    nc_.att<int8_t>(fixed_, "flag_values", std::vector<int8_t>{0, 1});
    nc_.text(fixed_, "flag_meanings", "free fixed_head");
    subgrid_ = grid_var<int8_t>("subgrid_mask", {y_, x_}, {"node in the transport subgrid", nullptr});
    nc_.att<int8_t>(subgrid_, "flag_values", std::vector<int8_t>{0, 1});
    nc_.text(subgrid_, "flag_meanings", "outside_subgrid inside_subgrid");
    thick_ = grid_var<float>("thickness", {y_, x_}, {"aquifer thickness THCK", "ft"});
    wtv_ = grid_var<double>("water_table", {y_, x_}, {"head of the source bed WT (the starting head)", "ft"});
  }

  // Maps written at every record: heads, drawdowns, concentrations, velocities.
  void define_state_grids() {
    headv_ = grid_var<double>("head", {t_, y_, x_}, {"hydraulic head (inactive nodes filled)", "ft"});
    may_lack<double>(headv_);
    ddv_ = grid_var<double>("drawdown", {t_, y_, x_}, {"drawdown HINIT - HEAD (inactive nodes filled)", "ft"});
    may_lack<double>(ddv_);
    concv_ = grid_var<float>("concentration", {t_, y_, x_},
                             {"solute concentration (filled outside the transport subgrid)", "mg L-1"});
    may_lack<float>(concv_);
    vxv_ = grid_var<float>("vx", {t_, y_, x_},
                           {"seepage velocity in x at the node (filled in steps without a flow solution and at "
                            "inactive nodes)",
                            "ft s-1"});
    may_lack<float>(vxv_);
    vyv_ = grid_var<float>("vy", {t_, y_, x_},
                           {"seepage velocity in y (toward higher row numbers) at the node (filled in steps without "
                            "a flow solution and at inactive nodes)",
                            "ft s-1"});
    may_lack<float>(vyv_);
    for (int v : {headv_, ddv_, concv_, vxv_, vyv_}) nc_.text(v, "coordinates", "time y x");
  }

  // The cell-by-cell flows (--results-flows): filled at inactive nodes and in
  // the steps without a flow solution.
  void define_cell_flows() {
    for (const CellFlowTerm& t : cell_flow_terms()) {
      const int v = grid_var<double>(t.name, {t_, y_, x_}, {t.long_name, "ft3 s-1"});
      may_lack<double>(v);
      nc_.text(v, "coordinates", "time y x");
      flows_.push_back(v);
    }
  }

  void define_parameters(const State& st) {
    const int G = NC_GLOBAL;
    // The parameters of the deck echo, each at its own width.
    for (auto [name, v] : std::initializer_list<std::pair<const char*, int32_t>>{
             {"NTIM", st.NTIM}, {"NPMP", st.NPMP}, {"NX", st.NX}, {"NY", st.NY}, {"NITP", st.NITP},
             {"ITMAX", st.ITMAX}, {"NPMAX", st.NPMAX}, {"NPTPND", st.NPTPND}, {"NPNT", st.NPNT},
             {"NPNTMV", st.NPNTMV}, {"NPNTVL", st.NPNTVL}, {"NPNTD", st.NPNTD}, {"NUMOBS", st.NUMOBS},
             {"NREC", st.NREC}, {"NCODES", st.NCODES}, {"NPNCHV", st.NPNCHV}, {"NPDELC", st.NPDELC},
             {"ISUBG", st.ISUBG}, {"NMX", st.NMX}, {"NMY", st.NMY}, {"IXF", st.IXF}, {"IYF", st.IYF},
             {"IXL", st.IXL}, {"IYL", st.IYL}, {"KREACT", st.KREACT}, {"NZCRIT", st.NZCRIT}})
      nc_.att<int32_t>(G, name, v);
    for (auto [name, v] : std::initializer_list<std::pair<const char*, double>>{{"XDEL", st.XDEL},
                                                                                {"YDEL", st.YDEL},
                                                                                {"S", st.S},
                                                                                {"TOL", st.TOL},
                                                                                {"PINT", st.PINT},
                                                                                {"TIMX", st.TIMX},
                                                                                {"TINIT", st.TINIT},
                                                                                {"ACELL", st.ACELL}})
      nc_.att<double>(G, name, v);
    for (auto [name, v] : std::initializer_list<std::pair<const char*, float>>{
             {"POROS", st.POROS}, {"BETA", st.BETA}, {"DLTRAT", st.DLTRAT}, {"ANFCTR", st.ANFCTR},
             {"CELDIS", st.CELDIS}, {"DK", st.DK}, {"RHOB", st.RHOB}, {"RF", st.RF}, {"THALF", st.THALF},
             {"DECAY", st.DECAY}})
      nc_.att<float>(G, name, v);
    nc_.att<double>(G, "origin_x", settings_.origin_x);
    nc_.att<double>(G, "origin_y", settings_.origin_y);
    // The model's lengths are feet; the coordinates are in the units of the
    // coordinate system, one foot of the model being this many of them.
    nc_.text(G, "model_length_units", "ft");
    nc_.att<double>(G, "coordinate_units_per_model_foot", settings_.coordinates_per_foot);
  }

  // The budget terms, as the report's budgets print them: the water balance
  // at 8 bytes, the solute balance at 4.
  void define_budget() {
    for (const WaterBudgetTerm& t : water_budget_terms())
      water_.push_back(series<double>(t.name, {t.long_name, t.units}));
    for (const SoluteBudgetTerm& t : solute_budget_terms()) {
      solute_.push_back(series<float>(t.name, {t.long_name, t.units}));
      if (t.exists_when) may_lack<float>(solute_.back());
    }
  }

  void define_step_figures() {
    nmovv_ = series<int32_t>("move_count", {"particle moves in the flow time step NMOV", "1"});
    timvv_ = series<float>("move_length", {"length of one particle move TIMV", "s"});
    limitv_ = series<int8_t>("limiting_criterion", {"stability criterion that fixed the move length", nullptr});
    nc_.att<int8_t>(limitv_, "flag_values", std::vector<int8_t>{0, 1, 2, 3, 4});
    nc_.text(limitv_, "flag_meanings", "none one_move cell_distance max_injection dispersion");
    iterv_ = series<int32_t>("solver_iterations", {"head-solver iterations (filled when flow was not solved)", "1"});
    may_lack<int32_t>(iterv_);
    npv_ = series<int32_t>("particle_count", {"particle slots in use NP after the step", "1"});
    regenv_ = series<int32_t>("regenerations", {"regenerations of the particle swarm in the step", "1"});
  }

  void define_wells() {
    wperiod_ = nc_.var<int32_t>("well_period", {well_});
    describe(wperiod_, {"pumping period of the well entry", "1"});
    wix_ = nc_.var<int32_t>("well_column", {well_});
    describe(wix_, {"grid column IX of the well", "1"});
    wiy_ = nc_.var<int32_t>("well_row", {well_});
    describe(wiy_, {"grid row IY of the well", "1"});
    wx_ = plane_coordinate("well_x", well_, "x coordinate of the well", true);
    wy_ = plane_coordinate("well_y", well_, "y coordinate of the well", false);
    wrate_ = nc_.var<double>("well_rate", {well_});
    describe(wrate_, {"well rate REC (positive withdraws, negative injects)", "ft3 s-1"});
    nc_.text(wrate_, "coordinates", "well_x well_y");
    wcsrc_ = nc_.var<float>("well_source_concentration",
                            {well_});
    describe(wcsrc_, {"concentration of the water entering at the well (filled outside the subgrid)", "mg L-1"});
    may_lack<float>(wcsrc_);
    nc_.text(wcsrc_, "coordinates", "well_x well_y");
  }

  void define_stations() {
    sname_ = nc_.char_var("station_name", {station_, name_len_});
    describe(sname_, {"observation well", nullptr});
    nc_.text(sname_, "cf_role", "timeseries_id");
    six_ = nc_.var<int32_t>("station_column", {station_});
    describe(six_, {"grid column IX of the observation well", "1"});
    siy_ = nc_.var<int32_t>("station_row", {station_});
    describe(siy_, {"grid row IY of the observation well", "1"});
    sx_ = plane_coordinate("station_x", station_, "x coordinate of the observation well", true);
    sy_ = plane_coordinate("station_y", station_, "y coordinate of the observation well", false);
    shead0_ = nc_.var<double>("station_initial_head", {station_});
    describe(shead0_, {"head at the observation well at the start (the water table; filled at an inactive node)",
                       "ft"});
    may_lack<double>(shead0_);
    sconc0_ = nc_.var<float>("station_initial_concentration", {station_});
    describe(sconc0_, {"concentration at the observation well at the start (filled outside the subgrid)", "mg L-1"});
    may_lack<float>(sconc0_);
    sinside_ = nc_.var<int8_t>("station_in_subgrid", {station_});
    describe(sinside_, {"observation well inside the transport subgrid", nullptr});
    nc_.att<int8_t>(sinside_, "flag_values", std::vector<int8_t>{0, 1});
    nc_.text(sinside_, "flag_meanings", "outside_subgrid inside_subgrid");

    otime_ = nc_.var<float>("obs_time", {obs_});
    describe(otime_, {"time of the observation record since the run's time zero (TIME in transient flow, SUMTCH "
                      "in steady flow)",
                      time_units_.c_str(), "time"});
    nc_.text(otime_, "calendar", kCalendar);
    nc_.text(otime_, "axis", "T");
    operiod_ = nc_.var<int32_t>("obs_period", {obs_});
    describe(operiod_, {"pumping period of the observation record", "1"});
    ostep_ = nc_.var<int32_t>("obs_step", {obs_});
    describe(ostep_, {"flow time step of the observation record", "1"});
    omove_ = nc_.var<int32_t>("obs_move", {obs_});
    describe(omove_, {"particle move of the observation record (0: one record per step)", "1"});
    ohead_ = nc_.var<float>("obs_head", {station_, obs_});
    describe(ohead_, {"head at the observation well (filled at an inactive node)", "ft"});
    may_lack<float>(ohead_);
    nc_.text(ohead_, "coordinates", "obs_time station_x station_y station_name");
    oconc_ = nc_.var<float>("obs_concentration", {station_, obs_});
    describe(oconc_, {"concentration at the observation well (filled outside the subgrid)", "mg L-1"});
    may_lack<float>(oconc_);
    nc_.text(oconc_, "coordinates", "obs_time station_x station_y station_name");
  }

  // ---- values -----------------------------------------------------------------
  // Node centres in the coordinates' units: the distance from the corner in
  // feet, times the coordinates' units per foot.
  double x_of(int32_t ix, const State& st) const {
    return settings_.origin_x + (ix - 0.5) * st.XDEL * settings_.coordinates_per_foot;
  }
  double y_of(int32_t iy, const State& st) const {
    return settings_.origin_y - (iy - 0.5) * st.YDEL * settings_.coordinates_per_foot;
  }

  // A map of the flow grid in row order (IY outer), as NetCDF stores (y, x).
  template <class T, class F>
  std::vector<T> map(const State& st, F value) const {
    std::vector<T> out;
    map_into(out, st, value);
    return out;
  }
  // The same into a buffer kept from record to record: a large grid's maps
  // are not taken from the system afresh for every record.
  template <class T, class F>
  const std::vector<T>& map_into(std::vector<T>& out, const State& st, F value) const {
    out.clear();
    out.reserve(nx_ * ny_);
    for (int32_t iy = 1; iy <= st.NY; ++iy)
      for (int32_t ix = 1; ix <= st.NX; ++ix) out.push_back(value(ix, iy));
    return out;
  }

  void write_static(const State& st) {
    std::vector<double> xs, ys;
    std::vector<int32_t> ixs, iys;
    for (int32_t ix = 1; ix <= st.NX; ++ix) xs.push_back(x_of(ix, st)), ixs.push_back(ix);
    for (int32_t iy = 1; iy <= st.NY; ++iy) ys.push_back(y_of(iy, st)), iys.push_back(iy);
    nc_.put(xv_, {0}, {nx_}, xs.data());
    nc_.put(yv_, {0}, {ny_}, ys.data());
    nc_.put(ixv_, {0}, {nx_}, ixs.data());
    nc_.put(iyv_, {0}, {ny_}, iys.data());
    auto put_map = [&](int v, const auto& m) { nc_.put(v, {0, 0}, {ny_, nx_}, m.data()); };
    put_map(inactive_, map<int8_t>(st, [&](int ix, int iy) { return int8_t(st.THCK(ix, iy) == 0.0f); }));
    put_map(fixed_, map<int8_t>(st, [&](int ix, int iy) { return int8_t(is_fixed_head(st, ix, iy)); }));
    put_map(subgrid_, map<int8_t>(st, [&](int ix, int iy) { return int8_t(has_transport_cell(st, ix, iy)); }));
    put_map(thick_, map<float>(st, [&](int ix, int iy) { return st.THCK(ix, iy); }));
    put_map(wtv_, map<double>(st, [&](int ix, int iy) { return st.WT(ix, iy); }));
    if (stations_ > 0) {
      for (int32_t j = 1; j <= st.NUMOBS; ++j) {
        const size_t s = static_cast<size_t>(j - 1);
        const int32_t ix = st.IXOBS(j), iy = st.IYOBS(j);
        char name[16] = {};
        std::snprintf(name, sizeof name, "well %d", j);
        nc_.put_text(sname_, {s, 0}, {1, 16}, name);
        nc_.put(six_, {s}, {1}, &ix);
        nc_.put(siy_, {s}, {1}, &iy);
        const double x = x_of(ix, st), y = y_of(iy, st);
        nc_.put(sx_, {s}, {1}, &x);
        nc_.put(sy_, {s}, {1}, &y);
        const InitialObservation start = initial_observation(st, j);
        const int8_t inside = start.in_subgrid;
        station_active_.push_back(st.THCK(ix, iy) != 0.0f);
        station_inside_.push_back(start.in_subgrid);
        const double head0 = station_active_.back() ? start.head : kFillDouble;
        const float conc0 = start.in_subgrid ? start.concentration : kFillFloat;
        nc_.put(shead0_, {s}, {1}, &head0);
        nc_.put(sconc0_, {s}, {1}, &conc0);
        nc_.put(sinside_, {s}, {1}, &inside);
      }
    }
  }

  // The wells of a pumping period: every active node with a nonzero rate.
  void write_wells(const State& st) {
    last_well_period_ = st.KPER;
    const TransportSubgrid sub = transport_subgrid(st);
    for (int32_t iy = 1; iy <= st.NY; ++iy) {
      for (int32_t ix = 1; ix <= st.NX; ++ix) {
        if (st.REC(ix, iy) == 0.0) continue;
        const size_t w = wells_++;
        const int32_t period = st.KPER;
        const double x = x_of(ix, st), y = y_of(iy, st), rate = st.REC(ix, iy);
        const float c = sub.holds_cell(ix, iy) ? st.CSRC(sub.cell_x(ix), sub.cell_y(iy)) : kFillFloat;
        nc_.put(wperiod_, {w}, {1}, &period);
        nc_.put(wix_, {w}, {1}, &ix);
        nc_.put(wiy_, {w}, {1}, &iy);
        nc_.put(wx_, {w}, {1}, &x);
        nc_.put(wy_, {w}, {1}, &y);
        nc_.put(wrate_, {w}, {1}, &rate);
        nc_.put(wcsrc_, {w}, {1}, &c);
      }
    }
  }

  template <class T>
  void put1(int v, const T& value) {
    nc_.put(v, {t_index_}, {1}, &value);
  }

  void write_time_record(const State& st, bool flow_solved, bool at_start) {
    const StepFigures f = step_figures(st, flow_solved, regenerations_);
    regenerations_ = st.NREGEN;
    put1(tv_, f.time);
    put1(periodv_, f.period);
    put1(stepv_, f.step);
    put1(delt_, at_start ? 0.0 : f.step_length);
    put1(sumtch_, f.transport_time);
    put1(solvedv_, int8_t(flow_solved));

    auto put_grid = [&](int v, const auto& m) { nc_.put(v, {t_index_, 0, 0}, {1, ny_, nx_}, m.data()); };
    const TransportSubgrid sub = transport_subgrid(st);
    put_grid(headv_, map_into(doubles_, st, [&](int ix, int iy) {
               return st.THCK(ix, iy) == 0.0f ? kFillDouble : st.HEAD(ix, iy);
             }));
    put_grid(ddv_, map_into(doubles_, st, [&](int ix, int iy) {
               return st.THCK(ix, iy) == 0.0f ? kFillDouble : st.HINIT(ix, iy) - st.HEAD(ix, iy);
             }));
    put_grid(concv_, map_into(floats_, st, [&](int ix, int iy) {
               return sub.holds_cell(ix, iy) ? st.CONC(sub.cell_x(ix), sub.cell_y(iy)) : kFillFloat;
             }));
    if (settings_.flows) {
      if (flow_solved) {
        const std::span<const CellFlowTerm> terms = cell_flow_terms();
        std::vector<std::vector<double>> grids(terms.size());
        for (int32_t iy = 1; iy <= st.NY; ++iy)
          for (int32_t ix = 1; ix <= st.NX; ++ix) {
            const bool active = st.THCK(ix, iy) != 0.0f;
            const CellFlows f = active ? cell_flows(st, heads_before_, ix, iy) : CellFlows{};
            for (size_t k = 0; k < terms.size(); ++k) grids[k].push_back(active ? f.*(terms[k].value) : kFillDouble);
          }
        for (size_t k = 0; k < terms.size(); ++k) put_grid(flows_[k], grids[k]);
      }
      // The heads the next step's solve starts from.
      heads_before_ = map<double>(st, [&](int ix, int iy) { return st.HEAD(ix, iy); });
    }
    if (flow_solved) {
      put_grid(vxv_, map_into(floats_, st, [&](int ix, int iy) { return st.THCK(ix, iy) == 0.0f ? kFillFloat : st.VX(ix, iy); }));
      put_grid(vyv_, map_into(floats_, st, [&](int ix, int iy) { return st.THCK(ix, iy) == 0.0f ? kFillFloat : st.VY(ix, iy); }));
    }

    const std::span<const WaterBudgetTerm> water = water_budget_terms();
    for (size_t k = 0; k < water.size(); ++k) put1(water_[k], water[k].value(f.water));
    const std::span<const SoluteBudgetTerm> solute = solute_budget_terms();
    for (size_t k = 0; k < solute.size(); ++k)
      put1(solute_[k], solute[k].exists(f.solute) ? solute[k].value(f.solute) : kFillFloat);

    put1(nmovv_, f.moves);
    put1(timvv_, f.move_length);
    put1(limitv_, static_cast<int8_t>(f.limit));
    if (flow_solved) put1(iterv_, f.iterations);
    put1(npv_, f.particles);
    put1(regenv_, f.regenerations);
    ++t_index_;
  }

  void write_observation(const ObservationRecord& o) {
    const size_t k = obs_index_++;
    nc_.put(otime_, {k}, {1}, &o.time);
    nc_.put(operiod_, {k}, {1}, &o.period);
    nc_.put(ostep_, {k}, {1}, &o.step);
    nc_.put(omove_, {k}, {1}, &o.move);
    const size_t n = std::min({o.head.size(), o.concentration.size(), stations_, station_active_.size()});
    if (n == 0) return;
    std::vector<float> head(n), conc(n);
    for (size_t j = 0; j < n; ++j) {
      head[j] = station_active_[j] ? o.head[j] : kFillFloat;
      conc[j] = station_inside_[j] ? o.concentration[j] : kFillFloat;
    }
    nc_.put(ohead_, {0, k}, {n, 1}, head.data());
    nc_.put(oconc_, {0, k}, {n, 1}, conc.data());
  }

  Settings settings_;
  RunInfo run_;
  std::string time_units_ = cf_seconds_since(settings_.time_origin);
  std::vector<bool> station_active_, station_inside_;  // the observation well's node: active, in the subgrid
  std::optional<StagedFile> staged_;  // none in memory; declared before the file: removed after it is closed
  NcFile nc_;
  size_t nx_ = 0, ny_ = 0, stations_ = 0;
  int t_ = 0, y_ = 0, x_ = 0, well_ = 0, station_ = 0, obs_ = 0, name_len_ = 0;
  int crs_ = 0, xv_ = 0, yv_ = 0, ixv_ = 0, iyv_ = 0, tv_ = 0, periodv_ = 0, stepv_ = 0, delt_ = 0, sumtch_ = 0,
      solvedv_ = 0;
  int inactive_ = 0, fixed_ = 0, subgrid_ = 0, thick_ = 0, wtv_ = 0;
  int headv_ = 0, ddv_ = 0, concv_ = 0, vxv_ = 0, vyv_ = 0;
  std::vector<int> water_, solute_, flows_;
  std::vector<double> doubles_;  // the map being written, 8-byte or 4-byte
  std::vector<float> floats_;
  std::vector<double> heads_before_;  // (y, x): the heads of the last record, for the storage term
  int nmovv_ = 0, timvv_ = 0, limitv_ = 0, iterv_ = 0, npv_ = 0, regenv_ = 0;
  int wperiod_ = 0, wix_ = 0, wiy_ = 0, wx_ = 0, wy_ = 0, wrate_ = 0, wcsrc_ = 0;
  int sname_ = 0, six_ = 0, siy_ = 0, sx_ = 0, sy_ = 0, shead0_ = 0, sconc0_ = 0, sinside_ = 0;
  int otime_ = 0, operiod_ = 0, ostep_ = 0, omove_ = 0, ohead_ = 0, oconc_ = 0;
  size_t t_index_ = 0, obs_index_ = 0, wells_ = 0;
  int32_t regenerations_ = 0;
  int32_t last_well_period_ = -1;
  std::chrono::steady_clock::time_point last_sync_ = std::chrono::steady_clock::now();
};

}  // namespace

bool have_netcdf() { return true; }

std::unique_ptr<Observer> make_netcdf_writer(const Settings& settings, const RunInfo& run) {
  return std::make_unique<NetcdfWriter>(settings, run);
}

}  // namespace plumex::results

#else  // no NetCDF library in this build

namespace plumex::results {

bool have_netcdf() { return false; }

std::unique_ptr<Observer> make_netcdf_writer(const Settings&, const RunInfo&) {
  throw ResultsError("this build of plumex has no NetCDF support: --results cannot be written");
}

}  // namespace plumex::results

#endif

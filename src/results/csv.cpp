// CSV series of a run: observations.csv (one row per observation record),
// budget.csv and steps.csv (one row per flow time step). Numbers are written
// in the shortest form that reads back to the same binary value at the
// model's width: 8-byte columns as double, 4-byte columns as float. With a
// start date (--start-date) every file has a date column after time_s: the
// ISO 8601 date and time (UTC) that many seconds after time zero.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/files.h"
#include "report/budget_terms.h"
#include "report/reports.h"
#include "results/figures.h"
#include "results/number_text.h"
#include "results/observer.h"

namespace plumex::results {

namespace {

namespace fs = std::filesystem;

// One CSV file, written under its temporary name, every write checked.
class CsvFile {
 public:
  CsvFile(fs::path path) : path_(std::move(path)), staged_(path_.string()) {
    f_ = std::fopen(staged_.path().c_str(), "wb");
    if (!f_) fail("cannot create");
  }
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;
  ~CsvFile() {
    if (f_) std::fclose(f_);
  }
  StagedFile& staged() { return staged_; }
  // Closed after a failure elsewhere, without raising.
  void close_quietly() noexcept {
    if (f_) std::fclose(f_);
    f_ = nullptr;
  }
  void write_row(const std::string& row) {
    if (std::fwrite(row.data(), 1, row.size(), f_) != row.size() || std::fputc('\n', f_) == EOF) fail("cannot write");
  }
  void close() {
    std::FILE* f = f_;
    f_ = nullptr;
    if (std::fflush(f) != 0 || std::ferror(f)) {
      const int e = errno;
      std::fclose(f);
      errno = e;
      fail("cannot write");
    }
    if (std::fclose(f) != 0) fail("cannot close");
  }

 private:
  [[noreturn]] void fail(const char* what) {
    throw ResultsError(std::string(what) + " the CSV file '" + path_.string() + "': " + std::strerror(errno));
  }
  fs::path path_;
  StagedFile staged_;
  std::FILE* f_ = nullptr;
};

// A row built field by field.
class Row {
 public:
  template <class T>
  Row& operator<<(T v) {
    sep();
    if constexpr (std::is_same_v<T, bool>)
      text_ += v ? "1" : "0";
    else
      append_number(text_, v);
    return *this;
  }
  Row& word(std::string_view w) {
    sep();
    text_ += w;
    return *this;
  }
  Row& empty() {
    sep();
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  void sep() {
    if (!first_) text_ += ',';
    first_ = false;
  }
  std::string text_;
  bool first_ = true;
};

class CsvWriter final : public Observer {
 public:
  explicit CsvWriter(const Settings& settings) : dated_(settings.dated), origin_(settings.time_origin) {
    const std::string& folder = settings.csv;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw ResultsError("cannot create the CSV folder '" + folder + "': " + ec.message());
    observations_.emplace(fs::path(folder) / kCsvFiles[0]);
    budget_.emplace(fs::path(folder) / kCsvFiles[1]);
    steps_.emplace(fs::path(folder) / kCsvFiles[2]);
  }

  void start(const State& st) override {
    std::string h = std::string("period,step,move,time_s") + date_header() + ",time_days,time_years";
    for (int32_t j = 1; j <= st.NUMOBS; ++j) {
      const std::string w = "well" + std::to_string(j);
      h += "," + w + "_head_ft," + w + "_conc_mg_per_l";
    }
    observations_->write_row(h);
    // The time-zero row of the hydrograph table.
    Row r;
    r << int32_t{0} << int32_t{0} << int32_t{0} << 0.0f;
    date(r, 0.0);
    r << 0.0f << 0.0f;
    for (int32_t j = 1; j <= st.NUMOBS; ++j) {
      const InitialObservation start = initial_observation(st, j);
      well_active_.push_back(st.THCK(st.IXOBS(j), st.IYOBS(j)) != 0.0f);
      well_inside_.push_back(start.in_subgrid);
      value_or_empty(r, well_active_.back(), start.head);
      value_or_empty(r, start.in_subgrid, start.concentration);
    }
    observations_->write_row(r.text());

    std::string b = std::string("period,step,time_s") + date_header();
    for (const WaterBudgetTerm& t : water_budget_terms()) b.append(",").append(t.column);
    for (const SoluteBudgetTerm& t : solute_budget_terms()) b.append(",").append(t.column);
    budget_->write_row(b);
    steps_->write_row(std::string("period,step,time_s") + date_header() +
                      ",step_length_s,flow_solved,moves,move_length_s,limiting_criterion,iterations,"
                      "particles,regenerations");
    regenerations_ = st.NREGEN;
  }

  void step(const State& st, bool flow_solved) override {
    const StepFigures f = step_figures(st, flow_solved, regenerations_);
    regenerations_ = st.NREGEN;
    for (const ObservationRecord& o : step_observations(st)) write_observation(o);

    Row b;
    b << f.period << f.step << f.time;
    date(b, f.time);
    for (const WaterBudgetTerm& t : water_budget_terms()) b << t.value(f.water);
    for (const SoluteBudgetTerm& t : solute_budget_terms()) {
      if (t.exists(f.solute))
        b << t.value(f.solute);
      else
        b.empty();
    }
    budget_->write_row(b.text());

    Row s;
    s << f.period << f.step << f.time;
    date(s, f.time);
    s << f.step_length << f.flow_solved << f.moves << f.move_length;
    s.word(limit_name(f.limit));
    if (f.flow_solved)
      s << f.iterations;
    else
      s.empty();
    s << f.particles << f.regenerations;
    steps_->write_row(s.text());
  }

  void observation(const State& st, int32_t move) override { write_observation(move_observation(st, move)); }

  void write_observation(const ObservationRecord& o) {
    Row r;
    r << o.period << o.step << o.move << o.time;
    date(r, o.time);
    r << o.time / kSecondsPerDayShort << o.time / kSecondsPerYearShort;
    for (std::size_t j = 0; j < o.head.size() && j < well_active_.size(); ++j) {
      value_or_empty(r, well_active_[j], o.head[j]);
      value_or_empty(r, well_inside_[j], o.concentration[j]);
    }
    observations_->write_row(r.text());
  }

  // The three files are put in place together, once all are written.
  void finish(const State&, const RunEnd&) override {
    observations_->close();
    budget_->close();
    steps_->close();
    observations_->staged().commit();
    budget_->staged().commit();
    steps_->staged().commit();
  }

  void abandon(const RunEnd&) noexcept override {
    for (CsvFile* f : {&*observations_, &*budget_, &*steps_}) {
      f->close_quietly();
      f->staged().keep_incomplete();
    }
  }

 private:
  const char* date_header() const { return dated_ ? ",date" : ""; }
  // The date `seconds` after time zero, when the run has a start date.
  void date(Row& r, double seconds) const {
    if (dated_) r.word(iso_date_after(origin_, seconds));
  }

  // A value that does not exist (the head of an inactive node, a
  // concentration outside the transport subgrid) is an empty field.
  template <class T>
  static void value_or_empty(Row& r, bool exists, T value) {
    if (exists)
      r << value;
    else
      r.empty();
  }

  bool dated_;
  CivilTime origin_;
  std::vector<bool> well_active_, well_inside_;  // the observation well's node: active, in the subgrid
  std::optional<CsvFile> observations_, budget_, steps_;
  int32_t regenerations_ = 0;
};

}  // namespace

std::unique_ptr<Observer> make_csv_writer(const Settings& settings) { return std::make_unique<CsvWriter>(settings); }

}  // namespace plumex::results

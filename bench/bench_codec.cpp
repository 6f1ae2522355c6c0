// Field codec throughput: fields formatted per second for the report's
// descriptors (E12.5, 1P E10.2, F12.7, G12.5, I5) and fields read per second
// for the deck's map cards (G4.1, I4). When gfortran was found the same
// records are also formatted and read by the Fortran run-time library
// (formatted WRITE and READ on an internal character variable, in
// gfortran_fields.f90), and the codec's speed over it is printed at the end.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPLUMEX_BENCH=ON
//   cmake --build build-bench --target plumex_bench && build-bench/plumex_bench
//
// codec/... and gfortran/... give each side's fields per second; pair/...
// times one pass of each in turn, so that both see the same load on the
// machine, and its counter "speedup" is gfortran's time over the codec's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "io/codec.h"

#ifdef PLUMEX_BENCH_GFORTRAN
extern "C" {
int gf_write_e12_5(const float* v, int n);
int gf_write_1p_e10_2(const float* v, int n);
int gf_write_f12_7(const double* v, int n);
int gf_write_g12_5(const double* v, int n);
int gf_write_i5(const int32_t* v, int n);
int gf_read_g4_1(const char* cards, int ncards);
int gf_read_i4(const char* cards, int ncards);
}
#endif

namespace {

constexpr int kValues = 4000;  // values formatted per pass, ten to a record
constexpr int kCards = 1000;   // cards read per pass, twenty fields to a card

// ---------------------------------------------------------------------------
// The data of one pass

std::mt19937_64& rng() {
  static std::mt19937_64 r(20240611);
  return r;
}

double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng()); }

// Concentrations and velocities as the report prints them: 4-byte, over many
// decades, both signs.
const std::vector<float>& spread_floats() {
  static const std::vector<float> v = [] {
    std::vector<float> x(kValues);
    for (float& f : x) f = static_cast<float>((uniform(0, 1) < 0.2 ? -1 : 1) * std::pow(10.0, uniform(-8, 4)));
    return x;
  }();
  return v;
}

// Heads in feet, 8-byte.
const std::vector<double>& heads() {
  static const std::vector<double> v = [] {
    std::vector<double> x(kValues);
    for (double& h : x) h = uniform(0, 1000);
    return x;
  }();
  return v;
}

// Budget and parameter values of the G12.5 lines: both of G's forms.
const std::vector<double>& spread_doubles() {
  static const std::vector<double> v = [] {
    std::vector<double> x(kValues);
    for (double& g : x) g = (uniform(0, 1) < 0.2 ? -1 : 1) * std::pow(10.0, uniform(-6, 8));
    return x;
  }();
  return v;
}

const std::vector<int32_t>& counts() {
  static const std::vector<int32_t> v = [] {
    std::vector<int32_t> x(kValues);
    for (int32_t& i : x) i = static_cast<int32_t>(uniform(-999, 99999));
    return x;
  }();
  return v;
}

// kCards cards of 80 columns, twenty fields of four, one after the other.
std::string make_cards(bool reals) {
  std::string t;
  t.reserve(kCards * 80);
  for (int c = 0; c < kCards; ++c) {
    for (int f = 0; f < 20; ++f) {
      char b[8];
      const double u = uniform(0, 1);
      if (u < 0.15)
        std::snprintf(b, sizeof b, "    ");
      else if (reals && u < 0.5)
        std::snprintf(b, sizeof b, "%4.1f", uniform(0, 99));  // a written point
      else
        std::snprintf(b, sizeof b, "%4d", static_cast<int>(uniform(reals ? 0 : -99, 999)));
      t.append(b, 4);
    }
  }
  return t;
}

const std::string& map_cards() {
  static const std::string t = make_cards(true);
  return t;
}
const std::string& code_cards() {
  static const std::string t = make_cards(false);
  return t;
}

// The cards as the deck holds them, one line each.
std::string as_deck(const std::string& cards) {
  std::string d;
  for (int c = 0; c < kCards; ++c) d.append(cards, static_cast<std::size_t>(c) * 80, 80).push_back('\n');
  return d;
}

// ---------------------------------------------------------------------------
// One pass of each side

template <class T>
void codec_write(const char* layout, const std::vector<T>& v) {
  plumex::Printer p;  // not connected: the records are built and dropped
  for (std::size_t i = 0; i < v.size(); i += 10) plumex::put(p, layout, std::span<const T>(v.data() + i, 10));
}

template <class T>
void codec_read(const char* layout, const std::string& deck) {
  std::vector<T> row(20);
  plumex::CardReader in = plumex::CardReader::from_text(deck);
  for (int c = 0; c < kCards; ++c) plumex::get(in, layout, std::span<T>(row));
  benchmark::DoNotOptimize(row.data());
}

struct Work {
  const char* kind;   // "write" or "read"
  const char* field;  // the descriptor
  long fields;        // fields per pass
  void (*codec)();
  void (*gfortran)();  // nullptr without gfortran
};

#ifdef PLUMEX_BENCH_GFORTRAN
#define PLUMEX_GFORTRAN(call) [] { benchmark::DoNotOptimize(call); }
#else
#define PLUMEX_GFORTRAN(call) nullptr
#endif

const Work kWork[] = {
    {"write", "E12.5", kValues, [] { codec_write("(10E12.5)", spread_floats()); },
     PLUMEX_GFORTRAN(gf_write_e12_5(spread_floats().data(), kValues))},
    {"write", "1P E10.2", kValues, [] { codec_write("(' ',1P,10E10.2)", spread_floats()); },
     PLUMEX_GFORTRAN(gf_write_1p_e10_2(spread_floats().data(), kValues))},
    {"write", "F12.7", kValues, [] { codec_write("('0',10F12.7)", heads()); },
     PLUMEX_GFORTRAN(gf_write_f12_7(heads().data(), kValues))},
    {"write", "G12.5", kValues, [] { codec_write("(10G12.5)", spread_doubles()); },
     PLUMEX_GFORTRAN(gf_write_g12_5(spread_doubles().data(), kValues))},
    {"write", "I5", kValues, [] { codec_write("(10I5)", counts()); },
     PLUMEX_GFORTRAN(gf_write_i5(counts().data(), kValues))},
    {"read", "G4.1", kCards * 20L,
     [] {
       static const std::string deck = as_deck(map_cards());
       codec_read<float>("(20G4.1)", deck);
     },
     PLUMEX_GFORTRAN(gf_read_g4_1(map_cards().data(), kCards))},
    {"read", "I4", kCards * 20L,
     [] {
       static const std::string deck = as_deck(code_cards());
       codec_read<int32_t>("(20I4)", deck);
     },
     PLUMEX_GFORTRAN(gf_read_i4(code_cards().data(), kCards))},
};
#undef PLUMEX_GFORTRAN

void rate(benchmark::State& state, const Work& w, void (*pass)()) {
  for (auto _ : state) pass();
  state.SetItemsProcessed(state.iterations() * w.fields);
}

void paired(benchmark::State& state, const Work& w) {
  using clock = std::chrono::steady_clock;
  clock::duration ours{}, theirs{};
  for (auto _ : state) {
    const auto t0 = clock::now();
    w.codec();
    const auto t1 = clock::now();
    w.gfortran();
    const auto t2 = clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  state.counters["speedup"] = std::chrono::duration<double>(theirs) / std::chrono::duration<double>(ours);
}

// Keeps the counters of every benchmark for the summary: the median when the
// runs are repeated (--benchmark_repetitions), else the one run.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::map<std::string, double>> value;  // benchmark, counter
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.run_name.function_name;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (!median && !(r.run_type == Run::RT_Iteration && !has_median_.count(name))) continue;
      if (median) has_median_[name] = true;
      for (const auto& [counter, c] : r.counters) value[name][counter] = c.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  std::map<std::string, bool> has_median_;
};

std::string name(const char* who, const Work& w) { return std::string(who) + "/" + w.kind + "/" + w.field; }

}  // namespace

int main(int argc, char** argv) {
  // Each codec benchmark is followed by gfortran's for the same fields and
  // the pair, so that the three run close together in time.
  for (const Work& w : kWork) {
    benchmark::RegisterBenchmark(name("codec", w).c_str(), [&w](benchmark::State& s) { rate(s, w, w.codec); });
    if (w.gfortran == nullptr) continue;
    benchmark::RegisterBenchmark(name("gfortran", w).c_str(), [&w](benchmark::State& s) { rate(s, w, w.gfortran); });
    benchmark::RegisterBenchmark(name("pair", w).c_str(), [&w](benchmark::State& s) { paired(s, w); });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  bool any = false;
  for (const Work& w : kWork) {
    auto ours = reporter.value.find(name("codec", w)), theirs = reporter.value.find(name("gfortran", w)),
         pair = reporter.value.find(name("pair", w));
    if (ours == reporter.value.end() || theirs == reporter.value.end() || pair == reporter.value.end()) continue;
    if (!any) std::printf("\nfields per second          codec     gfortran   codec speed over gfortran (paired)\n");
    any = true;
    std::printf("  %-5s %-9s %12.3g %12.3g   %5.1f\n", w.kind, w.field, ours->second["items_per_second"],
                theirs->second["items_per_second"], pair->second["speedup"]);
  }
  if (!any) std::printf("\nno comparison with gfortran: it was not found when this benchmark was configured, or it was filtered out\n");
  return 0;
}

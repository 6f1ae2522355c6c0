#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "io/streams.h"
#include "results/observer.h"

#ifdef PLUMEX_HAVE_PROJ
#include <proj.h>
#endif

namespace plumex::results {

namespace {

#ifdef PLUMEX_HAVE_PROJ

void describe_grid_mapping(PJ_CONTEXT* ctx, PJ* crs, double to_metre, Settings& s);

// The unit of a projected system's axes as UDUNITS writes it: the metre,
// the international foot (0.3048 m) and the US survey foot (1200/3937 m) by
// name, any other length as its multiple of the metre.
std::string udunits_length(double to_metre) {
  if (to_metre == 1.0) return "m";
  if (std::fabs(to_metre - 0.3048) < 1e-12) return "ft";
  if (std::fabs(to_metre - 1200.0 / 3937.0) < 1e-12) return "US_survey_foot";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g m", to_metre);
  return buf;
}

// The code's projected coordinate system from the PROJ database: its WKT,
// the CF grid-mapping name and parameters of the commonest projections, and
// its unit of length, in which the grid's corner is given and the node
// coordinates are written. Its axes must point east and north (in either
// order), as the grid's x and y do.
void describe_crs(Settings& s) {
  PJ_CONTEXT* ctx = proj_context_create();
  proj_log_level(ctx, PJ_LOG_NONE);
  const std::string code = std::to_string(s.epsg);
  PJ* crs = proj_create_from_database(ctx, "EPSG", code.c_str(), PJ_CATEGORY_CRS, 0, nullptr);
  PJ* cs = nullptr;
  auto done = [&] {
    if (cs) proj_destroy(cs);
    if (crs) proj_destroy(crs);
    proj_context_destroy(ctx);
  };
  if (!crs) {
    done();
    throw UsageError("--crs: EPSG:" + code + " is not a coordinate reference system known to this build");
  }
  if (proj_get_type(crs) != PJ_TYPE_PROJECTED_CRS) {
    done();
    throw UsageError("--crs: EPSG:" + code + " is not a projected coordinate system; the grid's x and y are "
                     "lengths east and north");
  }
  cs = proj_crs_get_coordinate_system(ctx, crs);
  double to_metre[2] = {0.0, 0.0};
  std::string direction[2];
  const int axes = cs ? proj_cs_get_axis_count(ctx, cs) : 0;
  for (int i = 0; i < 2 && i < axes; ++i) {
    const char* dir = nullptr;
    proj_cs_get_axis_info(ctx, cs, i, nullptr, nullptr, &dir, &to_metre[i], nullptr, nullptr, nullptr);
    direction[i] = dir ? dir : "";
    for (char& c : direction[i]) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const bool east_north = axes == 2 && ((direction[0] == "east" && direction[1] == "north") ||
                                        (direction[0] == "north" && direction[1] == "east"));
  if (!east_north) {
    done();
    throw UsageError("--crs: the axes of EPSG:" + code + " do not point east and north (" +
                     (axes == 2 ? direction[0] + ", " + direction[1] : std::to_string(axes) + " axes") +
                     "); the grid's x grows to the east and its y to the north");
  }
  if (!(to_metre[0] > 0.0) || to_metre[0] != to_metre[1]) {
    done();
    throw UsageError("--crs: the axes of EPSG:" + code + " do not measure in one unit of length");
  }
  // The model's lengths are international feet.
  s.coordinate_units = udunits_length(to_metre[0]);
  s.coordinates_per_foot = 0.3048 / to_metre[0];
  const char* wkt = proj_as_wkt(ctx, crs, PJ_WKT1_GDAL, nullptr);
  s.crs_wkt = wkt ? wkt : "";
  describe_grid_mapping(ctx, crs, to_metre[0], s);
  done();
}

// The CF grid-mapping name and parameters of the system's projection, when
// it is one of the commonest (else none), and its ellipsoid.
void describe_grid_mapping(PJ_CONTEXT* ctx, PJ* crs, double to_metre, Settings& s) {
  // CF names for the projections most state-plane and local grids use.
  PJ* op = proj_crs_get_coordoperation(ctx, crs);
  const char* method = nullptr;
  if (op) proj_coordoperation_get_method_info(ctx, op, &method, nullptr, nullptr);
  const std::string m = method ? method : "";
  struct Param {
    int epsg;
    const char* cf;
  };
  std::vector<Param> params;
  if (m == "Transverse Mercator") {
    s.grid_mapping_name = "transverse_mercator";
    params = {{8801, "latitude_of_projection_origin"},
              {8802, "longitude_of_central_meridian"},
              {8805, "scale_factor_at_central_meridian"},
              {8806, "false_easting"},
              {8807, "false_northing"}};
  } else if (m == "Lambert Conic Conformal (2SP)") {
    s.grid_mapping_name = "lambert_conformal_conic";
    params = {{8821, "latitude_of_projection_origin"},
              {8822, "longitude_of_central_meridian"},
              {8823, "standard_parallel"},
              {8824, "standard_parallel"},
              {8826, "false_easting"},
              {8827, "false_northing"}};
  }
  bool complete = !params.empty();
  for (const Param& p : params) {
    bool found = false;
    const int count = proj_coordoperation_get_param_count(ctx, op);
    for (int i = 0; i < count; ++i) {
      const char* auth_code = nullptr;
      const char* category = nullptr;
      double value = 0.0, conversion = 1.0;
      if (!proj_coordoperation_get_param(ctx, op, i, nullptr, nullptr, &auth_code, &value, nullptr, &conversion,
                                         nullptr, nullptr, nullptr, &category))
        continue;
      if (auth_code && std::atoi(auth_code) == p.epsg) {
        // CF gives angles in degrees and false eastings and northings in
        // the units of the projection's coordinates.
        const std::string kind = category ? category : "";
        if (kind == "angular") value = value * conversion * (180.0 / 3.14159265358979323846);
        if (kind == "linear") value = value * conversion / to_metre;
        // The two standard parallels of a conic projection form one attribute.
        auto& list = s.grid_mapping_parameters;
        if (!list.empty() && list.back().first == p.cf)
          list.back().second.push_back(value);
        else
          list.emplace_back(p.cf, std::vector<double>{value});
        found = true;
        break;
      }
    }
    complete = complete && found;
  }
  if (op) proj_destroy(op);
  PJ* ellipsoid = proj_get_ellipsoid(ctx, crs);
  double a = 0.0, b = 0.0, inv_f = 0.0;
  int computed = 0;
  if (ellipsoid && proj_ellipsoid_get_parameters(ctx, ellipsoid, &a, &b, &computed, &inv_f)) {
    s.grid_mapping_parameters.emplace_back("semi_major_axis", std::vector<double>{a});
    s.grid_mapping_parameters.emplace_back("inverse_flattening", std::vector<double>{inv_f});
  }
  if (ellipsoid) proj_destroy(ellipsoid);
  if (!complete) {
    s.grid_mapping_name.clear();
    s.grid_mapping_parameters.clear();
  }
}

#else

void describe_crs(Settings& s) {
  throw UsageError("--crs: this build of plumex has no PROJ support to look up EPSG:" + std::to_string(s.epsg));
}

#endif

}  // namespace

Settings read_settings(Settings s) {
  if (s.wants_results() && !have_netcdf())
    throw UsageError("--results: this build of plumex has no NetCDF support (it was built without libnetcdf)");
  if (s.flows && !s.wants_results())
    throw UsageError("--results-flows adds the cell-by-cell flows to the results file: it goes with --results "
                     "FILE.nc");
  if (s.dated && !s.wants_results() && s.csv.empty())
    throw UsageError("--start-date dates the results file and the CSV series: it goes with --results FILE.nc or "
                     "--csv DIR");
  if (s.epsg != 0) describe_crs(s);
  return s;
}

Observers::Observers(const Settings& settings, const RunInfo& run, std::FILE* progress_stream) {
  if (settings.wants_results()) {
    list_.push_back(make_netcdf_writer(settings, run));
  }
  if (!settings.csv.empty()) list_.push_back(make_csv_writer(settings));
  if (settings.progress && progress_stream) list_.push_back(make_progress_line(progress_stream));
}

Observers::Observers(Observers&&) noexcept = default;
Observers& Observers::operator=(Observers&&) noexcept = default;
Observers::~Observers() = default;

void Observers::start(const State& st) {
  for (auto& o : list_) o->start(st);
}
void Observers::step(const State& st, bool flow_solved) {
  for (auto& o : list_) o->step(st, flow_solved);
}
void Observers::observation(const State& st, int32_t move) {
  for (auto& o : list_) o->observation(st, move);
}
void Observers::finish(const State& st, const RunEnd& end) {
  for (auto& o : list_) o->finish(st, end);
}
void Observers::abandon(const RunEnd& end) noexcept {
  for (auto& o : list_) o->abandon(end);
}

std::vector<std::pair<std::string, std::string>> Observers::output_names(const Settings& settings) {
  std::vector<std::pair<std::string, std::string>> names;
  if (!settings.results.empty()) names.emplace_back("the results file", settings.results);
  if (!settings.csv.empty())
    for (const char* file : kCsvFiles)
      names.emplace_back("the CSV file", (std::filesystem::path(settings.csv) / file).string());
  return names;
}

}  // namespace plumex::results

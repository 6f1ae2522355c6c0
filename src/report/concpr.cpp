#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "io/codec.h"
#include "model/units.h"
#include "report/balances.h"
#include "report/budget_terms.h"
#include "report/reports.h"

namespace plumex {

namespace {

// The times of the report header, 4-byte.
struct ReportTimes {
  float years = 0.0f;       // TIME(YEARS)
  float chem_days = 0.0f;   // CHEM.TIME(DAYS)
  float chem_years = 0.0f;  // CHEM.TIME(YEARS)
};

// The integer a map prints for v: truncated toward zero. A value that is not a
// number or lies beyond the 32-bit range is given one no I5 field can hold, so
// it prints as the field's asterisks, as any too-wide value does.
int32_t map_integer(float v) {
  if (!(v > -2.0e9f && v < 2.0e9f)) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

void print_time_header(const State& st, Streams& io, const ReportTimes& t) {
  put(io.report, "(1X,'NUMBER OF TIME STEPS = ',1I5)", st.N);
  if (st.N > 0) put(io.report, "(8X,'DELTA T       = ',1G12.5)", current_step_length(st));
  put(io.report, "(8X,'TIME(SECONDS) = ',1G12.5)", st.TIME);
  put(io.report, "(' ',2X,'CHEM.TIME(SECONDS) = ',E12.5)", st.SUMTCH);
  put(io.report, "(3X,'CHEM.TIME(DAYS)    = ',1E12.5)", t.chem_days);
  put(io.report, "(8X,'TIME(YEARS)   = ',1E12.5)", t.years);
  put(io.report, "(' ',2X,'CHEM.TIME(YEARS)   = ',E12.5)", t.chem_years);
  put(io.report, "(1X,' NO. MOVES COMPLETED = ',1I5)", st.IMOV);
  put(io.report, "(' ')");
}

void print_concentration_map(const State& st, Streams& io) {
  std::vector<int32_t> row(static_cast<std::size_t>(std::max(st.NMX, 0)));
  for (int32_t iy = 1; iy <= st.NMY; ++iy) {
    for (int32_t ix = 1; ix <= st.NMX; ++ix) row[ix - 1] = map_integer(st.CONC(ix, iy) + 0.5f);
    put(io.report, "('0',20I5)", row);
  }
}

// The change since the start, truncated without rounding.
void print_change_map(const State& st, Streams& io) {
  std::vector<int32_t> row(static_cast<std::size_t>(std::max(st.NMX, 0)));
  for (int32_t iy = 1; iy <= st.NMY; ++iy) {
    for (int32_t ix = 1; ix <= st.NMX; ++ix) row[ix - 1] = map_integer(st.CONC(ix, iy) - st.CONCI(ix, iy));
    put(io.report, "('0',20I5)", row);
  }
}

// After a concentration print the observation table follows when the record
// buffer has just been filled, or in steady-state flow before the period's
// last step.
bool observation_table_due(const State& st) {
  if (st.IMOV % kObsSlots == 0 && is_steady_flow(st)) return true;
  if (st.N % kObsSlots == 0 && is_transient_flow(st)) return true;
  return is_steady_flow(st) && st.N < st.NTIM && st.KPER > 0;
}

// Record slots held for the table: one per flow step in transient flow (the
// step loop leaves N one past NTIM when it runs out), one per move otherwise;
// a buffer that has gone round holds the remainder, a full one all 50.
int32_t observation_rows(const State& st) {
  int32_t nr = 0;
  if (is_transient_flow(st)) {
    nr = std::min(st.N, st.NTIM);
    if (nr > kObsSlots) nr = nr % kObsSlots;
  } else {
    nr = st.NMOV;
    if (st.NMOV > kObsSlots) nr = st.IMOV % kObsSlots;
  }
  if (nr == 0) nr = kObsSlots;
  return std::min(nr, kObsSlots);
}

// Time versus head and concentration at the observation wells.
void print_observation_table(const State& st, Streams& io) {
  put(io.report, "('1',10A8//)", title_words(st.TITLE));
  if (st.NUMOBS <= 0) return;
  put(io.report,
      "('0',5X,'TIME VERSUS HEAD AND CONCENTRATION AT SELECTED OBSERVATION POINTS'//15X,'PUMPING PERIOD NO. ',I4////)",
      st.KPER);
  if (is_transient_flow(st)) put(io.report, "('0',16X,'TRANSIENT  SOLUTION'////)");
  if (is_steady_flow(st)) put(io.report, "('0',15X,'STEADY-STATE SOLUTION'////)");

  const int32_t nr = observation_rows(st);
  constexpr const char* kRow = "(' ',58X,I2,6X,F7.1,8X,F7.1,8X,F7.3)";
  for (int32_t j = 1; j <= st.NUMOBS; ++j) {
    const int32_t ix = st.IXOBS(j), iy = st.IYOBS(j);
    put(io.report,
        "('0',20X,'OBS.WELL NO.    X    Y',17X,'N',6X,'HEAD (FT)    CONC.(MG/L)    TIME (YEARS)'//24X,I3,9X,I2,3X,"
        "I2//)",
        j, ix, iy);
    const InitialObservation start = initial_observation(st, j);
    if (!start.in_subgrid)
      put(io.report, "(' ',3X,'** NOTE **  THIS OBS. WELL IS LOCATED OUTSIDE'/16X,'OF THE TRANSPORT SUBGRID')");
    put(io.report, kRow, int32_t{0}, start.head, start.concentration, 0.0f);
    for (int32_t k = 1; k <= nr; ++k) {
      const float years = st.TOBS(k) / kSecondsPerYearShort;
      put(io.report, kRow, k, st.HOBS(j, k), st.COBS(j, k), years);
    }
  }
}

// Clears the print request however the report is left.
struct ClearPrintRequest {
  int32_t& flag;
  ~ClearPrintRequest() { flag = 0; }
};

}  // namespace

void CONCPR(State& st, Streams& io) {
  ClearPrintRequest clear_on_return{st.IPRFLG};

  ReportTimes t;
  t.years = static_cast<float>(st.TIME / kSecondsPerYear);
  t.chem_days = st.SUMTCH / kSecondsPerDayShort;
  t.chem_years = st.SUMTCH / kSecondsPerYearShort;

  // The end-of-period call and a full record buffer ask for the table alone.
  if (st.IPRFLG > 0) {
    print_observation_table(st, io);
    return;
  }

  put(io.report, "('1','CONCENTRATION'/)");
  print_time_header(st, io, t);
  print_concentration_map(st, io);
  if (st.N == 0) return;

  if (st.NPDELC != 0) {
    put(io.report, "('1','CHANGE IN CONCENTRATION'/)");
    print_time_header(st, io, t);
    print_change_map(st, io);
  }

  print_budget(io.report, chemical_balance(st));
  if (observation_table_due(st)) print_observation_table(st, io);
}

}  // namespace plumex

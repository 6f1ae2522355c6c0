#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "io/codec.h"
#include "model/units.h"
#include "report/balances.h"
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

// The residual of the solute balance against the inflow, and against the
// initial mass where there is one to compare with.
void print_chemical_balance(const State& st, Streams& io) {
  const ChemicalBalance b = chemical_balance(st);

  put(io.report, "(' ')");
  put(io.report, "(' ','CHEMICAL MASS BALANCE')");
  put(io.report, "(' ')");
  put(io.report, "(8X,'MASS IN BOUNDARIES     = ',1E12.5)", st.CMBIN);
  put(io.report, "(8X,'MASS OUT BOUNDARIES    = ',1E12.5)", st.CMBOUT);
  put(io.report, "(8X,'MASS PUMPED IN         = ',1E12.5)", -st.CMPIN);
  put(io.report, "(8X,'MASS PUMPED OUT        = ',1E12.5)", -st.CMPOUT);
  put(io.report, "(8X,'MASS LOST BY DECAY     = ',1E12.5)", st.CMDEC);
  put(io.report, "(8X,'MASS ADSORBED ON SOLIDS= ',1E12.5)", st.CMADS);
  put(io.report, "(8X,'INITIAL MASS ADSORBED  = ',1E12.5)", st.CMADS0);
  put(io.report, "(8X,'INFLOW MINUS OUTFLOW   = ',1E12.5)", st.CMNET);
  put(io.report, "(8X,'INITIAL MASS DISSOLVED = ',1E12.5)", st.CMDIS0);
  put(io.report, "(8X,'PRESENT MASS DISSOLVED = ',1E12.5)", st.CMDIS);
  put(io.report, "(8X,'CHANGE MASS DISSOLVED  = ',1E12.5)", st.CMDELT);
  put(io.report, "(8X,'CHANGE TOTL.MASS STORED= ',1E12.5)", st.CMSTOR);
  put(io.report, "(' ',5X,'COMPARE RESIDUAL WITH NET FLUX AND MASS ACCUMULATION:')");
  put(io.report, "(8X,'MASS BALANCE RESIDUAL  = ',1E12.5)", b.RESID);
  put(io.report, "(8X,'ERROR  (AS PERCENT)    = ',1E12.5)", b.ERR1);
  if (b.compare_initial) {
    put(io.report, "(' ',5X,'COMPARE INITIAL MASS STORED WITH CHANGE IN MASS STORED:')");
    put(io.report, "(8X,'ERROR  (AS PERCENT)    = ',1E12.5)", b.ERR2);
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
    float c0 = 0.0f;
    if (!inside_transport_subgrid(st, ix, iy)) {
      put(io.report, "(' ',3X,'** NOTE **  THIS OBS. WELL IS LOCATED OUTSIDE'/16X,'OF THE TRANSPORT SUBGRID')");
    } else {
      c0 = st.CONCI(ix - st.IXF + 1, iy - st.IYF + 1);
    }
    // The water table is the starting head of the well's node.
    put(io.report, kRow, int32_t{0}, st.WT(ix, iy), c0, 0.0f);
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

  print_chemical_balance(st, io);
  if (observation_table_due(st)) print_observation_table(st, io);
}

}  // namespace plumex

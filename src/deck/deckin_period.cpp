// The table of flow time-step lengths of a pumping period, and the read at the
// start of every later pumping period (redefinition flag, redefinition card,
// new pumping-well cards).

#include <algorithm>
#include <cmath>
#include <string>

#include "io/codec.h"
#include "deck/deckin_steps.h"
#include "model/schedule.h"
#include "model/units.h"

namespace plumex::deckin {

namespace {

// The card that set the period's time controls: the first deck's real
// parameter card, a later period's redefinition card.
std::string time_card(const State& st) {
  return std::string(card_layout(st.KPER <= 1 ? Card::RealParameters : Card::Redefinition).name);
}

void read_redefinition_card(State& st, Streams& io) {
  start_card(io.deck, Card::Redefinition);
  read_card(io.deck, Card::Redefinition, st.NTIM, st.NPNT, st.NITP, st.ITMAX, st.NREC, st.NPNTMV, st.NPNTVL, st.NPNTD,
            st.NPDELC, st.NPNCHV, st.PINT, st.TIMX, st.TINIT);
}

void print_redefinition(const State& st, Streams& io) {
  put(io.report,
      "('1',5X,'START PUMPING PERIOD NO. ',I2//"
      "2X,'THE FOLLOWING TIME STEP, PUMPAGE, AND PRINT PARAMETERS HAVE BEEN REDEFINED:'/)",
      st.KPER);
  put(io.report,
      "('0',14X,'NTIM   = ',I4/"
      "15X,'NPNT   = ',I4/"
      "15X,'NITP   = ',I4/"
      "15X,'ITMAX  = ',I4/"
      "15X,'NREC   = ',I4/"
      "15X,'NPNTMV = ',I4/"
      "15X,'NPNTVL = ',I4/"
      "15X,'NPNTD  = ',I4/"
      "15X,'NPDELC = ',I4/"
      "15X,'NPNCHV = ',I4/"
      "15X,'PINT   = ',F10.3/"
      "15X,'TIMX   = ',F10.3/"
      "15X,'TINIT  = ',F10.3/)",
      st.NTIM, st.NPNT, st.NITP, st.ITMAX, st.NREC, st.NPNTMV, st.NPNTVL, st.NPNTD, st.NPDELC, st.NPNCHV, st.PINT,
      st.TIMX, st.TINIT);
}

}  // namespace

// Steady-state flow splits the period into NTIM equal transport intervals;
// transient flow uses a geometric series of steps from TINIT (not scaled to
// fill the period: the driver ends the period when the steps reach it).
void build_time_table(State& st, Streams& io) {
  st.TIM.reserve_entries(std::max(st.NTIM, kTimSize));
  st.TIM.clear();
  st.PINTS = st.PINT * kSecondsPerYear;
  if (!std::isfinite(st.PINTS))
    refuse_derived("the pumping period in seconds exceeds the range of 8-byte reals", time_card(st), "PINT",
                   number_text(st.PINT));
  st.TIM(1) = st.TINIT;
  if (st.NPNTMV == 0) st.NPNTMV = 999;

  if (is_steady_flow(st)) {
    for (int32_t n = 1; n <= st.NTIM; ++n) st.TIM(n) = st.PINTS / static_cast<double>(st.NTIM);
    put(io.report,
        "('1',15X,'STEADY-STATE FLOW'//"
        "5X,'TIME INTERVAL (IN SEC) FOR SOLUTE-TRANSPORT SIMULATION = ',G12.5)",
        st.TIM(1));
    return;
  }
  for (int32_t n = 2; n <= st.NTIM; ++n) {
    st.TIM(n) = st.TIM(n - 1) * st.TIMX;
    if (!std::isfinite(st.TIM(n)))
      refuse_derived("time step " + std::to_string(n) + " of the series TINIT x TIMX**(N-1) exceeds the range of "
                     "8-byte reals",
                     time_card(st), "TIMX", number_text(st.TIMX));
  }
  put(io.report, "('1','TIME INTERVALS (IN SECONDS)')");
  put(io.report, "('   ',10G12.5)", st.TIM.first(st.NTIM));
  if (st.PINTS < st.TINIT)
    put(io.report,
        "('0',5X,'*** WARNING ***   INITIAL TIME STEP IS LONGER THAN PUMPING PERIOD'/"
        "25X,'***ADJUST EITHER TINIT OR PINT.***'/)");
}

// Only the pumping-well map, the source concentrations of injection wells,
// the redefined controls and the time table change at a later period.
void read_period_redefinition(State& st, Streams& io) {
  start_card(io.deck, Card::RedefinitionFlag);
  read_card(io.deck, Card::RedefinitionFlag, st.IREDEF);
  if (st.IREDEF <= 0) {
    put(io.report, "('1',5X,'START PUMPING PERIOD NO. ',I2//2X,'NO PARAMETERS REDEFINED'/)", st.KPER);
  } else {
    read_redefinition_card(st, io);
    print_redefinition(st, io);
  }
  build_time_table(st, io);
  if (st.IREDEF > 0) read_pumping_wells(st, io);
}

}  // namespace plumex::deckin

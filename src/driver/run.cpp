// The table of contents of a run: start-up, then step after step the flow
// time steps of every pumping period, and in each step its particle moves,
// in the order the run takes them.

#include "driver/driver.h"

#include <cmath>
#include <cstdio>

#include "concentration/concup.h"
#include "deck/deckin.h"
#include "flow/adipsv.h"
#include "io/errors.h"
#include "model/schedule.h"
#include "particles/particles.h"
#include "report/reports.h"
#include "velocity/veldsp.h"

namespace plumex {

namespace {

// A signal asked the run to stop (Ctrl-C, a batch system's SIGTERM): it ends
// here, between steps or moves, as a failure, so its outputs are marked.
void stop_if_interrupted(const Run& run) {
  if (run.interrupt && *run.interrupt != 0) throw Interrupted(*run.interrupt);
}

// A loop bound or move count held at a cap of RunLimits (0: no cap).
int32_t capped(int32_t count, int32_t cap) { return cap > 0 && count > cap ? cap : count; }

// The step length: the table's TIM(N), or the time left to the period's
// nominal end when that is shorter; the elapsed time advances by it.
void fix_step_length(State& st, Run& run) {
  const double remain = st.PINTS - (st.TIME - run.TSTART);
  const double delt = st.TIM(st.N) < remain ? st.TIM(st.N) : remain;
  st.TIME = st.TIME + delt;
  if (remain == delt) run.ILAST = 1;
  st.TIM(st.N) = delt;
}

// The heads of the step, their print when due, and the velocity pass that
// fixes the moves of the step.
void solve_flow(State& st, Streams& io, Run& run) {
  ADIPSV(st, io, run.workers);
  if (head_print_due(st, run.ILAST)) HEADPR(st, io);
  VELDSP(st, io);
  st.NMOV = capped(st.NMOV, run.limits.moves);
}

// One flow time step of the current pumping period.
void run_time_step(State& st, Streams& io, Run& run) {
  st.IPRFLG = 0;
  fix_step_length(st, run);
  const bool solved = flow_is_solved(st);
  if (solved) solve_flow(st, io, run);
  run_particle_moves(st, io, run);
  if (records_observations_each_step(st)) record_observations(st, st.N, static_cast<float>(st.TIME));
  if (conc_print_due(st, run.ILAST)) CONCPR(st, io);
  run.worst_balance.note(st);
  if (run.observers) run.observers->step(st, solved);
}

// The start of pumping period KPER: after the first, the redefinition card
// read (the period just ended added to the nominal start first); the step
// loop's bound taken from NTIM now.
void begin_pumping_period(State& st, Streams& io, Run& run) {
  if (st.KPER > 1) {
    run.TSTART = run.TSTART + st.PINTS;  // the length of the period just ended
    DECKIN(st, io);
  }
  // Wells, recharge or leakance changed from outside between the periods:
  // the new period is taken as redefined, so steady flow is solved again.
  if (run.sources_changed && st.IREDEF == 0) st.IREDEF = 1;
  run.sources_changed = false;
  run.ILAST = 0;
  run.step_bound = capped(st.NTIM, run.limits.steps);
  // TIM must hold an entry for every step the loop can take.
  st.TIM.reserve_entries(run.step_bound);
  st.N = 1;
  run.period_open = st.N <= run.step_bound;
}

// The end of a pumping period: the observation-well table.
void end_pumping_period(State& st, Streams& io, Run& run) {
  st.IPRFLG = 1;
  CONCPR(st, io);
  run.period_open = false;
  ++st.KPER;
}

}  // namespace

void run_particle_moves(State& st, Streams& io, Run& run, const MoveRoutines& routines) {
  StepMoves moves = begin_particle_moves(st, io);
  // What the concentration updates of this step share: the heads, rates and
  // maps stay as they are until the step's moves are done.
  run.concentration_step.begin_step();
  const int32_t nmov = st.NMOV;
  for (int32_t imov = 1; imov <= nmov; ++imov) {
    st.IMOV = imov;
    PTRACK(st, io, moves, run.workers);
    routines.concentration_update(st, io, run.workers, run.concentration_step);
    // A full buffer of move records asks the concentration report for its table.
    if (records_observations_each_move(st)) {
      if (record_observations(st, st.IMOV, st.SUMTCH)) st.IPRFLG = 1;
      if (run.observers) run.observers->observation(st, st.IMOV);
    }
    stop_if_interrupted(run);
    // The last move's prints are the step's.
    if (imov == nmov) break;
    if (move_print_due(st)) st.IPRFLG = -1;
    if (st.IPRFLG != 0) routines.concentration_report(st, io);
  }
}

void start_run(State& st, Streams& io, Run& run) {
  st.KPER = 0;
  run.TSTART = 0.0;
  DECKIN(st, io, run.warnings);
  GENPT(st, io);
  if (run.observers) run.observers->start(st);
  run.period_bound = capped(st.NPMP, run.limits.periods);
  run.period_open = false;
  st.KPER = 1;
}

bool run_next_step(State& st, Streams& io, Run& run) {
  stop_if_interrupted(run);
  while (!run.period_open) {
    if (st.KPER > run.period_bound) return false;
    begin_pumping_period(st, io, run);
    if (!run.period_open) end_pumping_period(st, io, run);  // a period without steps
  }
  run_time_step(st, io, run);
  // The period ends when its nominal time has been reached (N stays at the
  // step that reached it) or when its steps run out (N one past the bound).
  if (!(run.TSTART + st.PINTS > st.TIME) || ++st.N > run.step_bound) end_pumping_period(st, io, run);
  return true;
}

void run_simulation(State& st, Streams& io, Run& run) {
  start_run(st, io, run);
  while (run_next_step(st, io, run)) {
  }
}

std::string balance_warning(const WorstBalanceError& worst) {
  if (!worst.formed || !(std::fabs(worst.percent) > kBalanceWarningPercent)) return {};
  char size[48], time[32];
  std::snprintf(size, sizeof size, std::fabs(worst.percent) < 1.0e6 ? "%.1f" : "%.3E", worst.percent);
  std::snprintf(time, sizeof time, "%.3E", worst.time);
  return std::string("the chemical mass balance error reached ") + size + " % at flow time step N = " +
         std::to_string(worst.step) + " of pumping period KPER = " + std::to_string(worst.period) + " (" + time +
         " s), measured against the larger of the mass that entered and the initial mass; see \"Advice for "
         "users\" in VERIFICATION.md for the particles a cell and the cells per dispersivity";
}

void run_simulation(State& st, Streams& io, const RunLimits& limits, results::Observers* observers,
                    DeckWarnings* warnings) {
  Run run;
  run.limits = limits;
  run.observers = observers;
  run.warnings = warnings;
  run_simulation(st, io, run);
}

}  // namespace plumex

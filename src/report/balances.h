#pragma once
// The hydraulic and chemical mass balances as the report prints them, formed
// from the model state alone. The reports print them; the results files write
// the same numbers after every flow time step.

#include <cstdint>
#include <optional>

#include "model/state.h"

namespace plumex {

// Cumulative volumes (ft3) and present rates (cfs) of the water balance.
struct HydraulicBalance {
  double CUMRCH = 0.0;       // recharge and injection, zero or negative
  double CUMPMP = 0.0;       // pumpage and evapotranspiration withdrawal
  double net_pumpage = 0.0;  // CUMRCH + CUMPMP
  double VSTOR = 0.0;        // water released from storage since the start
  double CUMLKI = 0.0;       // leakage into the aquifer
  double CUMLKO = 0.0;       // leakage out of the aquifer, zero or negative
  double net_leakage = 0.0;  // CUMLKO + CUMLKI
  double residual = 0.0;     // inflow - outflow
  double error = 0.0;        // residual as a percentage of the mean of inflow and outflow
  double QLKIN = 0.0;        // rate of leakage into the aquifer at the present heads
  double QLKOUT = 0.0;       // rate of leakage out, zero or negative
  double QNET = 0.0;         // net leakage rate
  double QRCH = 0.0;         // rate of recharge and injection, zero or negative
  double QPMP = 0.0;         // rate of pumpage and evapotranspiration
  double TPUM = 0.0;         // net withdrawal rate
};

// The balance at the present heads: rates and storage release summed over the
// active nodes (rows outer, columns inner), the cumulative volumes of the
// head solver.
HydraulicBalance hydraulic_balance(const State& st);

// The solute balance (4-byte): the state's solute budget terms as they stand,
// the residual and its two percentages.
struct ChemicalBalance {
  float CMBIN = 0.0f;            // mass in through leakage and the subgrid edge
  float CMBOUT = 0.0f;           // mass out through leakage and the subgrid edge
  float CMPIN = 0.0f;            // mass pumped in, zero or negative (an injection's rate is negative)
  float CMPOUT = 0.0f;           // mass pumped out, zero or positive
  float CMDEC = 0.0f;            // mass lost by decay
  float CMADS = 0.0f;            // mass adsorbed on the solids
  float CMADS0 = 0.0f;           // mass adsorbed at the start
  float CMNET = 0.0f;            // inflow minus outflow
  float CMDIS0 = 0.0f;           // mass dissolved at the start
  float CMDIS = 0.0f;            // mass dissolved now
  float CMDELT = 0.0f;           // change of the dissolved mass
  float CMSTOR = 0.0f;           // change of the total mass stored
  float RESID = 0.0f;            // (CMNET - CMSTOR) + CMDEC
  float ERR1 = 0.0f;             // RESID against the inflow CMBIN - CMPIN
  float ERR2 = 0.0f;             // RESID against the initial mass stored
  bool compare_initial = false;  // ERR2 is formed (and printed)
};

ChemicalBalance chemical_balance(const State& st);

// The size of the chemical balance error that decides whether a run's
// balance can be trusted: the residual RESID as a percentage of the larger of
// the mass that entered (CMBIN - CMPIN) and the mass present at the start
// (CMDIS0 + CMADS0), in 8-byte arithmetic from the 4-byte terms. Unlike ERR1,
// which divides by the inflow alone, a run that starts with much solute and
// lets in little is measured against what it holds. Nothing when both are 0
// (no solute at all). A residual so large that the quotient is not finite is
// held at the largest 8-byte value of its sign.
std::optional<double> balance_error_percent(const ChemicalBalance& b);

// The largest balance error of a run so far, at the end of a flow time step.
struct WorstBalanceError {
  bool formed = false;   // some step had solute to measure
  double percent = 0.0;  // balance_error_percent of that step
  int32_t step = 0;      // N
  int32_t period = 0;    // KPER
  double time = 0.0;     // TIME at the step's end (s)

  // The balance of the step just ended taken in; a larger error (by its
  // size) replaces the one held, an equal one leaves the earlier step.
  void note(const State& st);
};

// The size beyond which a run's balance error is worth a warning (percent).
inline constexpr double kBalanceWarningPercent = 5.0;

}  // namespace plumex

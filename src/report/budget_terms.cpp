/*
 * Turns a finished balance into report lines by walking a constant table, so the choice, order,
 * wording and sign of the printed terms lie in data rather than in printing code. A row reaches
 * its figure through a pointer to member of the balance, and one template loop serves both the
 * 8-byte water figures and the 4-byte solute figures. The balance must be fully formed before it
 * is passed in, since nothing is computed here beyond a change of sign. Row order is print order,
 * and a group's heading hangs on its first row, so moving or inserting a row there means moving
 * the heading too.
 */
#include "report/budget_terms.h"

#include "io/codec.h"

namespace plumex {

namespace {

using H = HydraulicBalance;
using C = ChemicalBalance;
// Also right for ERR2, which chemical_balance has already negated: reversing it here would undo
// that.
constexpr BudgetSign kAsHeld = BudgetSign::as_held;
// Applied only as the figure is written, so the balance keeps its own sign for arithmetic. With
// CMBIN 100 and CMPIN -250 the line shows 250, while the inflow CMBIN - CMPIN is still 350; a
// CMPOUT of 400 is shown as -400.
constexpr BudgetSign kReversed = BudgetSign::reversed;

// The water balance: variable, CSV column, units, figure, sign; the report
// line; what the term is; the heading of its group.
constexpr WaterBudgetTerm kWaterTerms[] = {
    {"cum_recharge_injection", "cum_recharge_injection_ft3", kVolumeUnits, &H::CUMRCH, kAsHeld,
     "(4X,'RECHARGE AND INJECTION     = ',E12.5)",
     "cumulative recharge and injection (CUMRCH)",
     "('0',2X,'CUMULATIVE MASS BALANCE -- (IN FT**3) '//)"},
    {"cum_pumpage_withdrawal", "cum_pumpage_withdrawal_ft3", kVolumeUnits, &H::CUMPMP, kAsHeld,
     "(4X,'PUMPAGE AND E-T WITHDRAWAL = ',E12.5)",
     "cumulative pumpage and E-T withdrawal (CUMPMP)"},
    {"cum_net_pumpage", "cum_net_pumpage_ft3", kVolumeUnits, &H::net_pumpage, kAsHeld,
     "(4X,'CUMULATIVE  NET  PUMPAGE   = ',1E12.5)",
     "cumulative net pumpage"},
    {"storage_release", "storage_release_ft3", kVolumeUnits, &H::VSTOR, kAsHeld,
     "(4X,'WATER RELEASE FROM STORAGE = ',1E12.5)",
     "water released from storage"},
    {"cum_leakage_in", "cum_leakage_in_ft3", kVolumeUnits, &H::CUMLKI, kAsHeld,
     "(4X,'LEAKAGE INTO AQUIFER       = ',E12.5)",
     "cumulative leakage into the aquifer (CUMLKI)"},
    {"cum_leakage_out", "cum_leakage_out_ft3", kVolumeUnits, &H::CUMLKO, kAsHeld,
     "(4X,'LEAKAGE OUT OF AQUIFER     = ',E12.5)",
     "cumulative leakage out of the aquifer (CUMLKO)"},
    {"cum_net_leakage", "cum_net_leakage_ft3", kVolumeUnits, &H::net_leakage, kAsHeld,
     "(4X,'CUMULATIVE  NET  LEAKAGE   = ',1E12.5)",
     "cumulative net leakage"},
    {"water_residual", "water_residual_ft3", kVolumeUnits, &H::residual, kAsHeld,
     "('0',7X,'MASS BALANCE RESIDUAL  = ',G12.5)",
     "hydraulic mass balance residual"},
    {"water_error_percent", "water_error_percent", kPercentUnits, &H::error, kAsHeld,
     "(' ',7X,'ERROR  (AS PERCENT)    = ',G12.5/)",
     "hydraulic mass balance error"},
    {"leakage_in_rate", "leakage_in_cfs", kRateUnits, &H::QLKIN, kAsHeld,
     "(4X,'LEAKAGE INTO AQUIFER       = ',E12.5)",
     "rate of leakage into the aquifer",
     "('0',2X,'RATE MASS BALANCE -- (IN C.F.S.) '//)"},
    {"leakage_out_rate", "leakage_out_cfs", kRateUnits, &H::QLKOUT, kAsHeld,
     "(4X,'LEAKAGE OUT OF AQUIFER     = ',E12.5)",
     "rate of leakage out of the aquifer"},
    {"net_leakage_rate", "net_leakage_cfs", kRateUnits, &H::QNET, kAsHeld,
     "(4X,'NET LEAKAGE    (QNET)      = ',E12.5)",
     "net leakage rate (QNET)"},
    {"recharge_injection_rate", "recharge_injection_cfs", kRateUnits, &H::QRCH, kAsHeld,
     "(4X,'RECHARGE AND INJECTION     = ',E12.5)",
     "rate of recharge and injection"},
    {"pumpage_withdrawal_rate", "pumpage_withdrawal_cfs", kRateUnits, &H::QPMP, kAsHeld,
     "(4X,'PUMPAGE AND E-T WITHDRAWAL = ',E12.5)",
     "rate of pumpage and E-T withdrawal"},
    {"net_withdrawal_rate", "net_withdrawal_cfs", kRateUnits, &H::TPUM, kAsHeld,
     "(4X,'NET WITHDRAWAL   (TPUM)    = ',E12.5)",
     "net withdrawal rate (TPUM)"},
};

// The solute balance, laid out as the water balance.
constexpr SoluteBudgetTerm kSoluteTerms[] = {
    {"mass_in_boundaries", "mass_in_boundaries_mg_per_l_ft3", kSoluteMassUnits, &C::CMBIN, kAsHeld,
     "(8X,'MASS IN BOUNDARIES     = ',1E12.5)",
     "solute mass in through leakage and the subgrid edge (CMBIN)",
     "(' '/' ','CHEMICAL MASS BALANCE'/' ')"},
    {"mass_out_boundaries", "mass_out_boundaries_mg_per_l_ft3", kSoluteMassUnits, &C::CMBOUT, kAsHeld,
     "(8X,'MASS OUT BOUNDARIES    = ',1E12.5)",
     "solute mass out through leakage and the subgrid edge (CMBOUT)"},
    {"mass_pumped_in", "mass_pumped_in_mg_per_l_ft3", kSoluteMassUnits, &C::CMPIN, kReversed,
     "(8X,'MASS PUMPED IN         = ',1E12.5)",
     "solute mass pumped in, -CMPIN as printed"},
    {"mass_pumped_out", "mass_pumped_out_mg_per_l_ft3", kSoluteMassUnits, &C::CMPOUT, kReversed,
     "(8X,'MASS PUMPED OUT        = ',1E12.5)",
     "solute mass pumped out, -CMPOUT as printed"},
    {"mass_lost_by_decay", "mass_lost_by_decay_mg_per_l_ft3", kSoluteMassUnits, &C::CMDEC, kAsHeld,
     "(8X,'MASS LOST BY DECAY     = ',1E12.5)",
     "solute mass lost by decay (CMDEC)"},
    {"mass_adsorbed", "mass_adsorbed_mg_per_l_ft3", kSoluteMassUnits, &C::CMADS, kAsHeld,
     "(8X,'MASS ADSORBED ON SOLIDS= ',1E12.5)",
     "solute mass adsorbed on solids (CMADS)"},
    {"initial_mass_adsorbed", "initial_mass_adsorbed_mg_per_l_ft3", kSoluteMassUnits, &C::CMADS0, kAsHeld,
     "(8X,'INITIAL MASS ADSORBED  = ',1E12.5)",
     "initial solute mass adsorbed (CMADS0)"},
    {"inflow_minus_outflow", "inflow_minus_outflow_mg_per_l_ft3", kSoluteMassUnits, &C::CMNET, kAsHeld,
     "(8X,'INFLOW MINUS OUTFLOW   = ',1E12.5)",
     "solute inflow minus outflow (CMNET)"},
    {"initial_mass_dissolved", "initial_mass_dissolved_mg_per_l_ft3", kSoluteMassUnits, &C::CMDIS0, kAsHeld,
     "(8X,'INITIAL MASS DISSOLVED = ',1E12.5)",
     "initial solute mass dissolved (CMDIS0)"},
    {"present_mass_dissolved", "present_mass_dissolved_mg_per_l_ft3", kSoluteMassUnits, &C::CMDIS, kAsHeld,
     "(8X,'PRESENT MASS DISSOLVED = ',1E12.5)",
     "present solute mass dissolved (CMDIS)"},
    {"change_mass_dissolved", "change_mass_dissolved_mg_per_l_ft3", kSoluteMassUnits, &C::CMDELT, kAsHeld,
     "(8X,'CHANGE MASS DISSOLVED  = ',1E12.5)",
     "change of the dissolved solute mass (CMDELT)"},
    {"change_total_mass_stored", "change_total_mass_stored_mg_per_l_ft3", kSoluteMassUnits, &C::CMSTOR, kAsHeld,
     "(8X,'CHANGE TOTL.MASS STORED= ',1E12.5)",
     "change of the total solute mass stored (CMSTOR)"},
    {"solute_residual", "solute_residual_mg_per_l_ft3", kSoluteMassUnits, &C::RESID, kAsHeld,
     "(8X,'MASS BALANCE RESIDUAL  = ',1E12.5)",
     "chemical mass balance residual",
     "(' ',5X,'COMPARE RESIDUAL WITH NET FLUX AND MASS ACCUMULATION:')"},
    {"solute_error_percent", "solute_error_percent", kPercentUnits, &C::ERR1, kAsHeld,
     "(8X,'ERROR  (AS PERCENT)    = ',1E12.5)",
     "chemical mass balance error against the inflow"},
    // Compared only where there is an initial mass to compare with.
    {"solute_error_initial_percent", "solute_error_initial_percent", kPercentUnits, &C::ERR2, kAsHeld,
     "(8X,'ERROR  (AS PERCENT)    = ',1E12.5)",
     "chemical mass balance error against the initial mass stored (filled when not compared)",
     "(' ',5X,'COMPARE INITIAL MASS STORED WITH CHANGE IN MASS STORED:')", &C::compare_initial},
};

// Balance and T are deduced from the span's element type, so callers must pass a real span: a bare
// table array would not match this parameter.
template <class Balance, class T>
void print_terms(Printer& report, std::span<const BudgetTerm<Balance, T>> terms, const Balance& b) {
  for (const BudgetTerm<Balance, T>& t : terms) {
    // Tested before the heading so that a left-out term leaves no orphan title. When CMDIS0 is 0,
    // compare_initial is false and ERR2 is merely set to 0.0; printing it would look like a
    // perfect balance. A flag on the first row of a longer group would drop the heading for the
    // rows after it as well.
    if (!t.exists(b)) continue;
    // Goes out as a record of its own with no value, so a heading format must hold text and
    // spacing only.
    if (t.heading) put(report, t.heading);
    // Exactly one value is passed, at the balance's own width, so each line format needs one
    // numeric field.
    put(report, t.line, t.value(b));
  }
}

}  // namespace

// The span views a table with static storage, so it stays valid for the whole run and takes its
// length from the array: a new row needs no count changed.
std::span<const WaterBudgetTerm> water_budget_terms() { return kWaterTerms; }
// The ERR2 row is in the span whether or not it was compared, so a caller that walks it must ask
// exists() before using value().
std::span<const SoluteBudgetTerm> solute_budget_terms() { return kSoluteTerms; }

// The balance is only read during the call, so a temporary such as the result of
// hydraulic_balance(st) can be passed directly.
void print_budget(Printer& report, const HydraulicBalance& b) { print_terms(report, water_budget_terms(), b); }
// The balance's type alone picks the table, which keeps a solute balance from being printed with
// water rows.
void print_budget(Printer& report, const ChemicalBalance& b) { print_terms(report, solute_budget_terms(), b); }

}  // namespace plumex

#pragma once
// The terms of the hydraulic and the chemical mass balance, one table each:
// for every term its name in the results files, what it is, its units, the
// sign it is written with, and the line the report prints it on. The printed
// budgets, the NetCDF results file and budget.csv all read these tables, so
// a term stands in each of them under one name, in one order, with one sign.

#include <span>

#include "io/streams.h"
#include "report/balances.h"

namespace plumex {

// The units of the budget terms, as the results file writes them.
inline constexpr const char* kVolumeUnits = "ft3";
inline constexpr const char* kRateUnits = "ft3 s-1";
inline constexpr const char* kSoluteMassUnits = "mg L-1 ft3";
inline constexpr const char* kPercentUnits = "percent";

// The sign a term is written with: the balance's figure as it is held, or
// reversed. The solute pumped in and out are held with the sign of the well
// rate (an injection's rate is negative); they are written reversed, so that
// mass entering counts positive and mass leaving negative, as the boundary
// terms do.
enum class BudgetSign { as_held, reversed };

// One term of a budget whose figures are held in a Balance at width T.
template <class Balance, class T>
struct BudgetTerm {
  const char* name;       // the variable of the results file
  const char* column;     // the column of budget.csv: the term with its unit
  const char* units;
  T Balance::*figure;     // the balance's figure the term is written from
  BudgetSign sign;
  const char* line;       // the report line: its text and one value
  const char* long_name;  // what the term is, in the results file's words
  // The report line(s) that open the term's group, printed before it; none
  // when null.
  const char* heading = nullptr;
  // A term that exists only when this flag of the balance is set (null:
  // always): the report leaves it out with its heading, the results file
  // holds its fill value and the CSV an empty field.
  bool Balance::*exists_when = nullptr;

  T value(const Balance& b) const { return sign == BudgetSign::reversed ? -(b.*figure) : b.*figure; }
  bool exists(const Balance& b) const { return exists_when == nullptr || b.*exists_when; }
};

using WaterBudgetTerm = BudgetTerm<HydraulicBalance, double>;
using SoluteBudgetTerm = BudgetTerm<ChemicalBalance, float>;

// The water balance (8-byte) in the order the head report prints it: the
// cumulative volumes, then the present rates.
std::span<const WaterBudgetTerm> water_budget_terms();

// The solute balance (4-byte) in the order the concentration report prints it.
std::span<const SoluteBudgetTerm> solute_budget_terms();

// Prints every term of the budget that exists, each after its heading.
void print_budget(Printer& report, const HydraulicBalance& b);
void print_budget(Printer& report, const ChemicalBalance& b);

}  // namespace plumex

#include "concentration/concup.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "deck/cards.h"
#include "io/codec.h"
#include "io/errors.h"
#include "model/subgrid.h"
#include "parallel/workers.h"
#include "particles/particles.h"

namespace plumex {

namespace {

// What a particle in a cell does with the cell's change, decided once per
// cell: take the new cell value (a well or strong-leakage cell), be cut in
// proportion to the cell's loss, or have the change added. The last two are
// one form, C x factor + change: a cut adds -0 (which leaves every value as it
// is), an added change multiplies by 1 (exact), so the particle loop has no
// branch on the kind.
struct HandBack {
  float factor;  // 1 + ratio for a cut, else 1
  float change;  // DELC, or -0 for a cut
  float cell;    // the new CONC, taken where take_cell
  bool take_cell;
};

// What a cell brings to the inflow and decay terms of every move of a flow
// step: its rates of leakage, wells and recharge and their sum, the move
// over its retarded thickness (f) and that over porosity (g), and the source
// concentration decayed over half a move.
struct CellSource {
  double rech;
  float f, g;
  float ql, qw, qt;
  float csrc_e2;
};

// A cell's kind through a flow step, bits of CellKind.
enum CellKind : uint8_t {
  kActive = 1,           // nonzero thickness
  kLeakageIn = 2,        // source-bed water enters (ql < 0)
  kWellIn = 4,           // a well injects (qw < 0)
  kRechargeIn = 8,       // recharge enters (RECH < 0)
  kShortHalfLife = 16,   // net inflow with a half-life shorter than ten moves
  kTakesCellValue = 32,  // a well or strong leakage: particles take the cell value
  kBudgetCell = 64,      // a well, recharge or leakance, or entering source water
};

// The budget terms of a cell's well, recharge and leakance: each either
// brings solute in or takes it out, never both.
enum BudgetKind : uint16_t {
  kBudgetWellIn = 1,
  kBudgetWellOut = 2,
  kBudgetRechargeIn = 4,
  kBudgetRechargeOut = 8,
  kBudgetLeakageIn = 16,
  kBudgetLeakageOut = 32,
};

// A cell with a well, recharge or leakance, for the budget's totals of solute
// entering and leaving: the terms of solute brought in are the same at every
// move of a step; those carried out depend on the move's concentrations.
struct BudgetSource {
  int32_t isx, isy;
  uint16_t present;  // bits of BudgetKind
  // Each the term brought in where the cell's water enters, else the rate:
  // REC, RECH, and the leakage (WT - HEAD) x LEAK.
  double well, recharge, leakage;
};

// The scalars the terms of a step were formed from.
struct StepKey {
  const State* state = nullptr;
  int32_t NMX = 0, NMY = 0, IXF = 0, IYF = 0;
  float TIMV = 0.0f, DECAY = 0.0f, RF = 0.0f, POROS = 0.0f, THALF = 0.0f, DK = 0.0f, RHOB = 0.0f;
  double RXYDEL = 0.0, ACELL = 0.0;
  bool operator==(const StepKey&) const = default;
};

StepKey key_of(const State& st) {
  return {&st,      st.NMX,   st.NMY,  st.IXF,  st.IYF, st.TIMV,   st.DECAY,
          st.RF,    st.POROS, st.THALF, st.DK,  st.RHOB, st.RXYDEL, st.ACELL};
}

}  // namespace

// What the moves of one flow step share, with the working storage of an update.
struct ConcentrationStep::Terms {
  bool formed = false;
  StepKey key;
  double E1 = 1.0;    // decay over one move
  double E2 = 1.0;    // decay over half a move (source water entering mid-move)
  float DSRC = 0.0f;  // mass of source water lost by decay during its entry in one move
  bool any_active = false;
  std::vector<CellSource> source;  // cell (isx, isy) at (isy-1) x NMX + isx-1
  std::vector<uint8_t> kind;       // likewise, bits of CellKind
  std::vector<BudgetSource> budget_sources;  // column by column
  // Working storage of one update.
  Grid<float> COLD;  // concentrations on entry
  Grid<float> CMID;  // time-centred concentrations seen by the dispersion step
  Grid<float> DELC;  // change of concentration in this update
  std::vector<HandBack> hand_back;
};

ConcentrationStep::ConcentrationStep() : terms_(std::make_unique<Terms>()) {}
ConcentrationStep::~ConcentrationStep() = default;
ConcentrationStep::ConcentrationStep(const ConcentrationStep&) : terms_(std::make_unique<Terms>()) {}
ConcentrationStep& ConcentrationStep::operator=(const ConcentrationStep&) {
  begin_step();
  return *this;
}
void ConcentrationStep::begin_step() { terms_->formed = false; }
ConcentrationStep::Terms& step_terms(ConcentrationStep& step) { return *step.terms_; }

namespace {

using UpdateWork = ConcentrationStep::Terms;

// The node of a particle coordinate as the table stores it, Y negated while
// the particle carries its home flag: INT(|v| + 0.5) in 4-byte arithmetic.
// False for a coordinate that is not a number of grid-index size, which must
// never become an array index.
bool node_of_stored_coordinate(float v, int32_t& node) {
  const float a = std::fabs(v) + 0.5f;
  if (!(a < 1.0e9f)) return false;
  node = static_cast<int32_t>(a);
  return true;
}

// Porosity and retardation divide the inflow and dispersion terms; a deck that
// makes either zero cannot be transported. The deck reader refuses a zero
// porosity on its card already: this guards a model state set up without it.
void require_transport_divisors(const State& st) {
  if (st.POROS == 0.0f) {
    const Columns poros = columns_of(Card::RealParameters, "POROS");
    throw InputError("effective porosity is zero; the concentration update divides by it",
                     InputPlace()
                         .columns(poros.first, poros.last)
                         .on_card(std::string(card_layout(Card::RealParameters).name))
                         .in_field("POROS")
                         .with_found("0"));
  }
  if (st.RF == 0.0f)
    throw InputError("retardation factor RF = 1 + DK x RHOB / POROS is zero; the concentration update divides by it",
                     InputPlace().on_card("reaction card").in_field("DK, RHOB"));
}

// Every sweep indexes the grid through the subgrid corners; a subgrid that does
// not lie inside the grid (or whose size disagrees with its corners) would read
// outside the arrays.
void require_subgrid_inside_grid(const State& st) {
  // The subgrid arrays cover nodes IXF..IXF+NMX-1 and IYF..IYF+NMY-1. (Without
  // a subgrid card the subgrid is the whole grid while IXL, IYL stop one short.)
  const bool inside = st.IXF >= 1 && st.IYF >= 1 && st.NMX >= 0 && st.NMY >= 0 &&
                      st.IXF + st.NMX - 1 <= st.NX && st.IYF + st.NMY - 1 <= st.NY && st.IXL <= st.NX &&
                      st.IYL <= st.NY;
  if (!inside)
    throw InputError("transport subgrid from node (" + std::to_string(st.IXF) + "," + std::to_string(st.IYF) +
                         ") to node (" + std::to_string(st.IXL) + "," + std::to_string(st.IYL) +
                         ") does not lie inside the grid",
                     InputPlace().on_card("subgrid card").in_field("IXF, IYF, IXL, IYL"));
}

// Row isy of a grid of the subgrid's shape from column 0: element isx of the
// pointer is cell (isx, isy).
template <class T>
T* cell_row(Grid<T>& g, int32_t isy, int32_t k = 1) {
  return &g(0, isy, k);
}
template <class T>
const T* cell_row(const Grid<T>& g, int32_t isy, int32_t k = 1) {
  return &g(0, isy, k);
}
// The grid row of the nodes under subgrid row isy, shifted so that element
// isx of the pointer is the node of cell (isx, isy).
template <class T>
const T* node_row(const State& st, const Grid<T>& g, int32_t isy) {
  const TransportSubgrid sub = transport_subgrid(st);
  return &g(sub.node_x(0), sub.node_y(isy));
}

// The rows of the grids a cell's sources and sinks are read from: thickness,
// head, source-bed head, leakance, well rate and recharge.
struct SourceRows {
  const float* THCK;
  const double *HEAD, *WT, *LEAK, *REC, *RECH;
};
SourceRows source_rows(const State& st, int32_t isy) {
  return {node_row(st, st.THCK, isy), node_row(st, st.HEAD, isy), node_row(st, st.WT, isy),
          node_row(st, st.LEAK, isy), node_row(st, st.REC, isy),  node_row(st, st.RECH, isy)};
}

// Cells are taken in strips of this many columns where running totals must be
// added column by column (in_column_order).
constexpr int32_t kStripColumns = 16;

// Per-cell work row by row, the order of the grids in memory, for cells that
// also leave terms of 4-byte running totals: those terms are added column by
// column, each column from the first row to the last, the order in which the
// totals have always been summed (it shows in their printed digits). The
// subgrid is taken in strips of kStripColumns columns: form(isy, x0, x1, slot)
// does the work of row isy over the strip's columns x0..x1 and leaves the
// terms of cell (isx, isy) in slot(isx); add(terms) then takes the strip's
// cells column by column.
template <class Terms, class Form, class Add>
void in_column_order(int32_t nmx, int32_t nmy, Form form, Add add) {
  if (nmx <= 0 || nmy <= 0) return;
  const std::size_t rows = static_cast<std::size_t>(nmy);
  // Every slot of a strip is written by form before add reads it.
  const std::unique_ptr<Terms[]> terms(new Terms[static_cast<std::size_t>(std::min(nmx, kStripColumns)) * rows]);
  for (int32_t x0 = 1; x0 <= nmx; x0 += kStripColumns) {
    const int32_t x1 = std::min(nmx, x0 + kStripColumns - 1);
    const std::size_t cells = static_cast<std::size_t>(x1 - x0 + 1) * rows;
    for (int32_t isy = 1; isy <= nmy; ++isy) {
      Terms* row = terms.get() + (isy - 1);
      form(isy, x0, x1, [row, x0, rows](int32_t isx) -> Terms& {
        return row[static_cast<std::size_t>(isx - x0) * rows];
      });
    }
    for (std::size_t c = 0; c < cells; ++c) add(terms[c]);
  }
}

// The terms a step's moves share, formed from the maps as they stand: each
// value by the expression, in the widths and the order, the update has always
// used for it at every move.
void form_step_terms(const State& st, UpdateWork& w) {
  const int32_t nmx = std::max(st.NMX, 0), nmy = std::max(st.NMY, 0);
  const std::size_t cells = static_cast<std::size_t>(nmx) * static_cast<std::size_t>(nmy);
  w.E1 = 1.0;
  w.E2 = 1.0;
  if (st.DECAY != 0.0f) {
    const double decay_timv = static_cast<double>(st.DECAY) * static_cast<double>(st.TIMV);
    w.E1 = std::exp(-decay_timv);
    w.E2 = std::exp(-decay_timv * 0.5);
  }
  // Every update writes every cell of COLD, CMID, DELC and the hand-back
  // table; the grids' borders stay zero.
  if (!w.formed || w.key.NMX != st.NMX || w.key.NMY != st.NMY) {
    w.COLD.allocate(st.NMX, st.NMY);
    w.CMID.allocate(st.NMX, st.NMY);
    w.DELC.allocate(st.NMX, st.NMY);
  }
  w.hand_back.resize(cells);
  w.source.resize(cells);
  w.kind.resize(cells);
  w.any_active = false;

  // A zero porosity or retardation is refused where the update first needs
  // them (apply_sources_and_dispersion); until then nothing is divided by them.
  const bool divisible = st.POROS != 0.0f && st.RF != 0.0f;
  const float timv_rf = divisible ? st.TIMV / st.RF : 0.0f;
  const float timv_ten = st.TIMV * 10.0f;
  const double timv_acell = static_cast<double>(st.TIMV) * st.ACELL;
  const float POROS = st.POROS, THALF = st.THALF;
  const double E2 = w.E2, RXYDEL = st.RXYDEL, TIMV = st.TIMV;
  for (int32_t isy = 1; isy <= nmy; ++isy) {
    const auto [THCK, HEAD, WT, LEAK, REC, RECH] = source_rows(st, isy);
    const float* CSRC = cell_row(st.CSRC, isy);
    CellSource* source = w.source.data() + static_cast<std::size_t>(isy - 1) * nmx - 1;
    uint8_t* kind = w.kind.data() + static_cast<std::size_t>(isy - 1) * nmx - 1;
    for (int32_t isx = 1; isx <= nmx; ++isx) {
      uint8_t k = is_well_or_strong_leakage(REC[isx], LEAK[isx]) ? kTakesCellValue : 0;
      const float thck = THCK[isx];
      if (thck == 0.0f) {
        kind[isx] = k;
        continue;
      }
      w.any_active = true;
      k |= kActive;
      CellSource& c = source[isx];
      if (divisible) {
        c.f = timv_rf / thck;
        c.g = c.f / POROS;
      }
      const float csrc = CSRC[isx];
      c.csrc_e2 = static_cast<float>(csrc * E2);
      c.ql = static_cast<float>((HEAD[isx] - WT[isx]) * LEAK[isx]);
      if (c.ql < 0.0f) k |= kLeakageIn;
      c.qw = static_cast<float>(REC[isx] * RXYDEL);
      if (c.qw < 0.0f) k |= kWellIn;
      c.rech = RECH[isx];
      if (c.rech < 0.0) k |= kRechargeIn;
      c.qt = static_cast<float>(c.rech + c.qw + c.ql);
      if (THALF <= timv_ten && THALF != 0.0f && c.qt < 0.0f) k |= kShortHalfLife;
      if (REC[isx] != 0.0 || c.rech != 0.0 || LEAK[isx] != 0.0 || (k & (kLeakageIn | kWellIn | kRechargeIn)))
        k |= kBudgetCell;
      kind[isx] = k;
    }
  }

  // The budget's cells, taken column by column (the order of its totals and
  // of DSRC), each column's cells in row order.
  std::vector<std::size_t> first_of_column(static_cast<std::size_t>(nmx) + 2, 0);
  for (int32_t isy = 1; isy <= nmy; ++isy) {
    const uint8_t* kind = w.kind.data() + static_cast<std::size_t>(isy - 1) * nmx - 1;
    for (int32_t isx = 1; isx <= nmx; ++isx)
      if (kind[isx] & kBudgetCell) ++first_of_column[static_cast<std::size_t>(isx) + 1];
  }
  for (int32_t isx = 1; isx <= nmx; ++isx) first_of_column[isx + 1] += first_of_column[isx];
  w.budget_sources.resize(first_of_column[static_cast<std::size_t>(nmx) + 1]);
  for (int32_t isy = 1; isy <= nmy; ++isy) {
    const auto [THCK, HEAD, WT, LEAK, REC, RECH] = source_rows(st, isy);
    const float* CSRC = cell_row(st.CSRC, isy);
    const uint8_t* kind = w.kind.data() + static_cast<std::size_t>(isy - 1) * nmx - 1;
    for (int32_t isx = 1; isx <= nmx; ++isx) {
      if (!(kind[isx] & kBudgetCell)) continue;
      const double rec = REC[isx], rech = RECH[isx], leak = LEAK[isx];
      const float csrc = CSRC[isx];
      BudgetSource b{isx, isy, 0, rec, rech, 0.0};
      if (rec < 0.0) {
        b.well = csrc * rec * TIMV;
        b.present |= kBudgetWellIn;
      }
      if (rec > 0.0) b.present |= kBudgetWellOut;
      if (rech < 0.0) {
        b.recharge = csrc * rech * timv_acell;
        b.present |= kBudgetRechargeIn;
      }
      if (rech > 0.0) b.present |= kBudgetRechargeOut;
      if (leak != 0.0) {
        const double qi = (WT[isx] - HEAD[isx]) * leak;
        b.leakage = qi;
        if (qi > 0.0) {
          b.leakage = csrc * timv_acell * qi;
          b.present |= kBudgetLeakageIn;
        }
        if (qi < 0.0) b.present |= kBudgetLeakageOut;
      }
      w.budget_sources[first_of_column[isx]++] = b;
    }
  }
  float DSRC = 0.0f;
  for (const BudgetSource& b : w.budget_sources) {
    const std::size_t at = static_cast<std::size_t>(b.isy - 1) * nmx + (b.isx - 1);
    const uint8_t k = w.kind[at];
    const CellSource& c = w.source[at];
    const float csrc = st.CSRC(b.isx, b.isy);
    if (k & kLeakageIn) DSRC = static_cast<float>(DSRC + (csrc - c.csrc_e2) * c.ql * timv_acell);
    if (k & kWellIn) DSRC = static_cast<float>(DSRC + (csrc - c.csrc_e2) * c.qw * timv_acell);
    if (k & kRechargeIn) DSRC = static_cast<float>(DSRC + (csrc - c.csrc_e2) * c.rech * timv_acell);
  }
  w.DSRC = DSRC;
  w.key = key_of(st);
  w.formed = true;
}

// The concentrations on entry kept (COLD, and CMID until the cell's particles
// give a new value), the cell averages from the particles (a cell without
// particles keeps its concentration), and the count of particle-free cells,
// wells and strong leakage excepted since their particles are removed by
// design.
int32_t average_particles_into_cells(State& st, UpdateWork& w) {
  int32_t nzero = 0;
  const int32_t nmx = st.NMX;
  for (int32_t isy = 1; isy <= st.NMY; ++isy) {
    const uint8_t* kind = w.kind.data() + static_cast<std::size_t>(isy - 1) * nmx - 1;
    const int32_t* NPCELL = cell_row(st.NPCELL, isy);
    const float* SUMCP = cell_row(st.SUMCP, isy);
    float* COLD = cell_row(w.COLD, isy);
    float* CONC = cell_row(st.CONC, isy);
    float* CMID = cell_row(w.CMID, isy);
    for (int32_t isx = 1; isx <= nmx; ++isx) {
      const float cold = CONC[isx];
      COLD[isx] = cold;
      CMID[isx] = cold;
      if (!(kind[isx] & kActive)) continue;
      const int32_t np = NPCELL[isx];
      if (np > 0) {
        CONC[isx] = SUMCP[isx] / static_cast<float>(np);
        CMID[isx] = (CONC[isx] + cold) * 0.5f;
      } else if (!(kind[isx] & kTakesCellValue)) {
        ++nzero;
      }
    }
  }
  return nzero;
}

void report_empty_cells(State& st, Streams& io, int32_t nzero) {
  if (nzero == 0) return;
  put(io.report, "('0',5X,'NUMBER OF CELLS WITH ZERO PARTICLES  =  ',I4,5X,'IMOV  =  ',I4/)", nzero, st.IMOV);
  if (nzero <= st.NZCRIT) return;
  st.REGEN = 99.0;
  put(io.report, "('0',5X,'***   NZCRIT EXCEEDED  ---  CALL GENPT   ***'/)");
  put(io.report, "('0',2X,'NPCELL'/)");
  for (int32_t isy = 1; isy <= st.NMY; ++isy) put(io.report, "(' ',4X,20I3)", st.NPCELL.row(isy, st.NMX));
}

// Explicit dispersion of one cell from the time-centred concentrations: the
// four direct terms and the four cross terms, each only where every cell it
// reads lies in the subgrid. `c_above`, `c`, `c_below` are rows j-1, j, j+1 of
// the concentrations, `d_above[k]` and `d[k]` rows j-1 and j of coefficient k.
float dispersion_change(int32_t nmx, int32_t nmy, const float* c_above, const float* c, const float* c_below,
                        const float* const* d_above, const float* const* d, int32_t i, int32_t j) {
  float t1 = 0.0f, t2 = 0.0f, t3 = 0.0f, t4 = 0.0f, t5 = 0.0f, t6 = 0.0f, t7 = 0.0f, t8 = 0.0f;
  if (i < nmx) t1 = (c[i + 1] - c[i]) * d[1][i];
  if (i > 1) t2 = (c[i - 1] - c[i]) * d[1][i - 1];
  if (j < nmy) t3 = (c_below[i] - c[i]) * d[2][i];
  if (j > 1) t4 = (c_above[i] - c[i]) * d_above[2][i];
  const bool inner_row = 1 < j && j < nmy;
  const bool inner_col = 1 < i && i < nmx;
  if (inner_row && i < nmx) t5 = (c_below[i + 1] - c_above[i + 1] + c_below[i] - c_above[i]) * d[3][i];
  if (inner_row && i > 1) t6 = (c_below[i - 1] - c_above[i - 1] + c_below[i] - c_above[i]) * d[3][i - 1];
  if (inner_col && j < nmy) t7 = (c_below[i + 1] - c_below[i - 1] + c[i + 1] - c[i - 1]) * d[4][i];
  if (inner_col && j > 1) t8 = (c_above[i + 1] - c_above[i - 1] + c[i + 1] - c[i - 1]) * d_above[4][i];
  return t1 + t2 + t3 + t4 + t5 - t6 + t7 - t8;
}

// Inflow of source water through leakage, wells and recharge, decay of that
// water while it enters, and dispersion: the change of every cell in DELC.
void apply_sources_and_dispersion(const State& st, UpdateWork& w) {
  const int32_t nmx = st.NMX, nmy = st.NMY;
  const bool dispersive = st.BETA != 0.0f;
  if (w.any_active) require_transport_divisors(st);
  for (int32_t isy = 1; isy <= nmy; ++isy) {
    const CellSource* source = w.source.data() + static_cast<std::size_t>(isy - 1) * nmx - 1;
    const uint8_t* kind = w.kind.data() + static_cast<std::size_t>(isy - 1) * nmx - 1;
    const float* CMID = cell_row(w.CMID, isy);
    const float* COLD = cell_row(w.COLD, isy);
    const float* CONC = cell_row(st.CONC, isy);
    float* DELC = cell_row(w.DELC, isy);
    const float* c_above = cell_row(w.CMID, isy - 1);
    const float* c_below = cell_row(w.CMID, isy + 1);
    const float* d[5] = {nullptr};
    const float* d_above[5] = {nullptr};
    for (int32_t k = 1; k <= 4; ++k) {
      d[k] = cell_row(st.DCOEF, isy, k);
      d_above[k] = cell_row(st.DCOEF, isy - 1, k);
    }
    for (int32_t isx = 1; isx <= nmx; ++isx) {
      const uint8_t k = kind[isx];
      if (!(k & kActive)) {
        DELC[isx] = 0.0f;
        continue;
      }
      const CellSource& c = source[isx];
      const float cmid = CMID[isx];
      float cs = cmid;
      if (std::fabs(cs) < 1.0e-20f) cs = 0.0f;
      const float c1 = (k & kLeakageIn) ? c.csrc_e2 : cmid;    // leakage
      const float c2 = (k & kWellIn) ? c.csrc_e2 : cmid;       // wells
      const float c3 = (k & kRechargeIn) ? c.csrc_e2 : cmid;   // diffuse recharge

      // A half-life shorter than ten moves with net inflow: the outflow leaves at
      // the geometric mean of the old and new concentrations.
      const float cold = COLD[isx], cnew = CONC[isx];
      if ((k & kShortHalfLife) && cold > 0.0f && cnew > 0.0f)
        cs = static_cast<float>(std::exp((std::log(static_cast<double>(cold)) + std::log(static_cast<double>(cnew))) * 0.5));

      // The change starts from zero in each update.
      DELC[isx] = static_cast<float>(0.0f + (cs * c.qt - c.rech * c3 - c.qw * c2 - c.ql * c1) * c.g);

      if (dispersive)
        DELC[isx] = DELC[isx] + dispersion_change(nmx, nmy, c_above, CMID, c_below, d_above, d, isx, isy) * c.f;
    }
  }
}

// What the particles of a cell take from it: the new value, the change added
// or a cut in proportion to the loss (see HandBack).
HandBack hand_back_of(uint8_t kind, float conc, float delc, float ratio) {
  if (kind & kTakesCellValue) return {1.0f, 0.0f, conc, true};
  if (delc < 0.0f && conc > 0.0f && ratio >= -1.0f) return {1.0f + ratio, -0.0f, 0.0f, false};
  return {1.0f, delc, 0.0f, false};
}

// New cell concentrations; SUMCP now holds each cell's relative loss, and the
// hand-back table what the cell's particles take. A cell outside the aquifer
// is set to zero, with a warning when it held solute: the warnings are printed
// column by column.
void apply_changes_to_cells(State& st, Streams& io, UpdateWork& w) {
  bool warnings = false;
  const int32_t nmx = st.NMX;
  for (int32_t isy = 1; isy <= st.NMY; ++isy) {
    const uint8_t* kind = w.kind.data() + static_cast<std::size_t>(isy - 1) * nmx - 1;
    const float* DELC = cell_row(w.DELC, isy);
    float* CONC = cell_row(st.CONC, isy);
    float* SUMCP = cell_row(st.SUMCP, isy);
    HandBack* hand_back = w.hand_back.data() + static_cast<std::size_t>(isy - 1) * nmx - 1;
    for (int32_t isx = 1; isx <= nmx; ++isx) {
      float& conc = CONC[isx];
      const float delc = DELC[isx];
      if (!(kind[isx] & kActive)) {
        // Left for the warnings below.
        if (conc > 0.0f)
          warnings = true;
        else
          conc = 0.0f;
        hand_back[isx] = hand_back_of(kind[isx], conc, delc, SUMCP[isx]);
        continue;
      }
      const float r = conc > 0.0f ? delc / conc : 0.0f;
      conc = conc + delc;
      SUMCP[isx] = r < 0.0f ? r : 0.0f;
      hand_back[isx] = hand_back_of(kind[isx], conc, delc, SUMCP[isx]);
    }
  }
  if (!warnings) return;
  for (int32_t isx = 1; isx <= st.NMX; ++isx) {
    for (int32_t isy = 1; isy <= st.NMY; ++isy) {
      const int32_t ixg = st.IXF + isx - 1, iyg = st.IYF + isy - 1;
      float& conc = st.CONC(isx, isy);
      if (st.THCK(ixg, iyg) != 0.0f || !(conc > 0.0f)) continue;
      put(io.report, "(' ',5X,'***CONC.GT.0.AND.THCK.EQ.0 AT NODE = ',2I4,4X,'CONC = ',G10.4,' ***')", ixg, iyg, conc);
      conc = 0.0f;
      const std::size_t at = static_cast<std::size_t>(isy - 1) * nmx + (isx - 1);
      w.hand_back[at] = hand_back_of(w.kind[at], conc, w.DELC(isx, isy), st.SUMCP(isx, isy));
    }
  }
}

// Particles a task of the hand-back takes at least.
constexpr int64_t kLeastParticlesPerTask = 4096;

// Each particle takes its cell's change: the new cell value in a well or
// strong-leakage cell, a proportional cut where the cell lost mass, otherwise
// the change added, as the cell's entry of the hand-back table says. Every
// particle is handled on its own, so the threads of the run share the table.
void hand_changes_to_particles(State& st, Workers* workers, const UpdateWork& w) {
  const int32_t nmx = st.NMX, nmy = st.NMY;
  const HandBack* cells = w.hand_back.data();
  const int32_t np = std::min(st.NP, st.PTAB.size());
  Particle* table = np > 0 ? &st.PTAB(0) : nullptr;
  const TransportSubgrid sub = transport_subgrid(st);
  auto hand_back = [table, cells, sub, nmx, nmy](int32_t first, int32_t end) {
    for (int32_t ip = first; ip < end; ++ip) {
      Particle& p = table[ip];
      if (p.X == 0.0f) continue;
      int32_t ixg = 0, iyg = 0;
      if (!node_of_stored_coordinate(p.X, ixg) || !node_of_stored_coordinate(p.Y, iyg)) continue;
      const int32_t isx = sub.cell_x(ixg), isy = sub.cell_y(iyg);
      if (isx < 1 || isx > nmx || isy < 1 || isy > nmy) continue;
      const HandBack& h = cells[static_cast<std::size_t>(isy - 1) * nmx + (isx - 1)];
      const float kept = p.C * h.factor + h.change;
      p.C = h.take_cell ? h.cell : kept;
    }
  };
  const int32_t tasks = workers ? workers->tasks_for(np, kLeastParticlesPerTask) : 1;
  if (tasks <= 1) {
    hand_back(1, np + 1);
    return;
  }
  workers->run(tasks, [&](int32_t t) {
    hand_back(1 + static_cast<int32_t>(static_cast<int64_t>(np) * t / tasks),
              1 + static_cast<int32_t>(static_cast<int64_t>(np) * (t + 1) / tasks));
  });
}

// The terms one active cell adds to the budget's running totals: its decay
// loss, dissolved and sorbed mass, and for a cell with a well, recharge or
// leakance the concentrations of the water that leaves it.
struct StoredTerms {
  double decay, dissolved, sorbed;
  float mixed;  // CO x (1 - P) + P x CN, P the share of the cell's particles that arrived during the move
  float old_and_new;  // CO + CN
  uint8_t kind;       // bits of CellKind
};

// Solute mass terms after the update: present dissolved and sorbed mass, the
// cumulative mass through wells, recharge, leakage and the subgrid edges, and
// the decay loss.
void update_chemical_budget(State& st, const UpdateWork& w) {
  st.CMDELT = 0.0f;
  st.CMDIS = 0.0f;
  st.CMADS = 0.0f;
  const double timv_acell = static_cast<double>(st.TIMV) * st.ACELL;
  const double stored_volume = st.ACELL * st.POROS * st.RF;  // pore volume per foot, retarded
  const double pore_area = st.POROS * st.ACELL;

  const double E1 = w.E1, TIMV = st.TIMV;
  const double sorbed_area = st.ACELL * st.DK * st.RHOB;  // ACELL x DK x RHOB, formed first as before
  const int32_t nmx = st.NMX;
  const auto form = [&](int32_t isy, int32_t x0, int32_t x1, auto slot) {
    const uint8_t* kind = w.kind.data() + static_cast<std::size_t>(isy - 1) * nmx - 1;
    const float* THCK = node_row(st, st.THCK, isy);
    const float* CONC = cell_row(st.CONC, isy);
    const float* COLD = cell_row(w.COLD, isy);
    float* SUMCP = cell_row(st.SUMCP, isy);
    int32_t* NPCELL = cell_row(st.NPCELL, isy);
    int32_t* NPB = cell_row(st.NPB, isy);
    for (int32_t isx = x0; isx <= x1; ++isx) {
      StoredTerms& t = slot(isx);
      t.kind = kind[isx];
      if (!(t.kind & kActive)) continue;
      const float thck = THCK[isx];
      const float cn = CONC[isx];
      const float co = COLD[isx];
      t.decay = thck * (co - E1 * co) * stored_volume;
      t.dissolved = (thck * cn) * pore_area;
      t.sorbed = sorbed_area * (thck * cn);
      SUMCP[isx] = 0.0f;
      const int32_t npcell = NPCELL[isx];
      if (t.kind & kBudgetCell) {
        const float p = npcell > 0 ? static_cast<float>(NPB[isx]) / static_cast<float>(npcell) : 0.0f;
        t.mixed = co * (1.0f - p) + p * cn;
        t.old_and_new = co + cn;
      }
      NPB[isx] = npcell;
      NPCELL[isx] = 0;
    }
  };
  // The totals column by column; the cells with a well, recharge or leakance
  // come in the same order in the list of the step. Wells before recharge,
  // as each cell adds them.
  float CMDEC = st.CMDEC, CMDIS = st.CMDIS, CMADS = st.CMADS;
  float CMPIN = st.CMPIN, CMPOUT = st.CMPOUT, CMBIN = st.CMBIN, CMBOUT = st.CMBOUT;
  const BudgetSource* next = w.budget_sources.data();
  const auto add = [&](const StoredTerms& t) {
    if (!(t.kind & kActive)) return;
    CMDEC = static_cast<float>(CMDEC - t.decay);
    CMDIS = static_cast<float>(CMDIS + t.dissolved);
    CMADS = static_cast<float>(CMADS + t.sorbed);
    if (!(t.kind & kBudgetCell)) return;
    const BudgetSource& b = *next++;
    if (b.present & kBudgetWellIn) CMPIN = static_cast<float>(CMPIN + b.well);
    if (b.present & kBudgetWellOut) CMPOUT = static_cast<float>(CMPOUT + b.well * TIMV * t.mixed);
    if (b.present & kBudgetRechargeIn) CMPIN = static_cast<float>(CMPIN + b.recharge);
    if (b.present & kBudgetRechargeOut) CMPOUT = static_cast<float>(CMPOUT + b.recharge * t.old_and_new * (timv_acell * 0.5));
    if (b.present & kBudgetLeakageIn) CMBIN = static_cast<float>(CMBIN + b.leakage);
    if (b.present & kBudgetLeakageOut) CMBOUT = static_cast<float>(CMBOUT + t.mixed * timv_acell * b.leakage);
  };
  in_column_order<StoredTerms>(st.NMX, st.NMY, form, add);
  st.CMDEC = CMDEC;
  st.CMDIS = CMDIS;
  st.CMADS = CMADS;
  st.CMPIN = CMPIN;
  st.CMPOUT = CMPOUT;
  st.CMBIN = CMBIN;
  st.CMBOUT = CMBOUT;

  // Water crossing the edges of a transport subgrid carries the edge cell's
  // concentration; an edge on the grid's own border sees no head beyond it.
  if (st.ISUBG != 0) {
    const float ty = static_cast<float>(st.TIMV * st.YDEL);
    const float tx = static_cast<float>(st.TIMV * st.XDEL);
    auto add_edge_flux = [&](float c, float t, double q) {
      if (q > 0.0) st.CMBIN = static_cast<float>(st.CMBIN + c * t * q * w.E1);
      if (q < 0.0) st.CMBOUT = static_cast<float>(st.CMBOUT + c * t * q * w.E1);
    };
    const TransportSubgrid sub = transport_subgrid(st);
    for (int32_t iy = st.IYF; iy <= st.IYL; ++iy) {
      const int32_t isy = sub.cell_y(iy);
      add_edge_flux(w.COLD(1, isy), ty, (st.HEAD(st.IXF - 1, iy) - st.HEAD(st.IXF, iy)) * st.TMRX(st.IXF - 1, iy, 1));
      add_edge_flux(w.COLD(st.NMX, isy), ty, (st.HEAD(st.IXL + 1, iy) - st.HEAD(st.IXL, iy)) * st.TMRX(st.IXL, iy, 1));
    }
    for (int32_t ix = st.IXF; ix <= st.IXL; ++ix) {
      const int32_t isx = sub.cell_x(ix);
      add_edge_flux(w.COLD(isx, 1), tx, (st.HEAD(ix, st.IYF - 1) - st.HEAD(ix, st.IYF)) * st.TMRX(ix, st.IYF - 1, 2));
      add_edge_flux(w.COLD(isx, st.NMY), tx, (st.HEAD(ix, st.IYL + 1) - st.HEAD(ix, st.IYL)) * st.TMRX(ix, st.IYL, 2));
    }
  }

  st.CMDELT = st.CMDIS - st.CMDIS0;
  st.CMSTOR = st.CMDELT + st.CMADS - st.CMADS0;
  st.CMDEC = st.CMDEC + w.DSRC;
  st.CMNET = st.CMBIN + st.CMBOUT - st.CMPIN - st.CMPOUT;
}

// The explicit update of a move cannot go on once a cell concentration or a
// budget term has left the range of 4-byte reals: the deck's rates, leakances
// or concentrations make the transport step unstable or out of scale.
void require_finite_solute(const State& st) {
  auto refuse = [&](const std::string& what) {
    throw ModelError(what + " has left the range of 4-byte reals: the rates, leakances or concentrations of the"
                            " deck make the transport step unstable",
                     st.N, st.IMOV);
  };
  // The cell named is the first column by column.
  int32_t bad_isx = 0, bad_isy = 0;
  for (int32_t isy = 1; isy <= st.NMY; ++isy) {
    const float* CONC = cell_row(st.CONC, isy);
    for (int32_t isx = 1; isx <= st.NMX; ++isx)
      if (!std::isfinite(CONC[isx]) && (bad_isx == 0 || isx < bad_isx)) bad_isx = isx, bad_isy = isy;
  }
  if (bad_isx != 0)
    refuse("the concentration of subgrid cell (" + std::to_string(bad_isx) + "," + std::to_string(bad_isy) + ")");
  const std::pair<const char*, float> terms[] = {
      {"CMDIS", st.CMDIS},   {"CMADS", st.CMADS},   {"CMPIN", st.CMPIN},   {"CMPOUT", st.CMPOUT},
      {"CMBIN", st.CMBIN},   {"CMBOUT", st.CMBOUT}, {"CMDEC", st.CMDEC},   {"CMNET", st.CMNET},
      {"CMDELT", st.CMDELT}, {"CMSTOR", st.CMSTOR}};
  for (const auto& [name, value] : terms)
    if (!std::isfinite(value)) refuse(std::string("the chemical budget term ") + name);
}

}  // namespace

void CONCUP(State& st, Streams& io, Workers* workers, ConcentrationStep& step) {
  require_subgrid_inside_grid(st);
  UpdateWork& w = step_terms(step);
  if (!w.formed || !(w.key == key_of(st))) form_step_terms(st, w);

  const int32_t nzero = average_particles_into_cells(st, w);
  report_empty_cells(st, io, nzero);
  apply_sources_and_dispersion(st, w);
  apply_changes_to_cells(st, io, w);
  hand_changes_to_particles(st, workers, w);

  put(io.report, "('   ','TIM(N)   = ',1G12.5,10X,'TIMV     = ',1G12.5,10X,'SUMTCH = ',G12.5)",
      current_step_length(st), st.TIMV, st.SUMTCH);
  update_chemical_budget(st, w);
  require_finite_solute(st);

  // Too many cells lost their particles: the swarm is rebuilt from the
  // concentrations just computed.
  if (st.REGEN > 98.0) GENPT(st, io);
  st.REGEN = 0.0;
}

void CONCUP(State& st, Streams& io, Workers* workers) {
  ConcentrationStep step;
  CONCUP(st, io, workers, step);
}

}  // namespace plumex

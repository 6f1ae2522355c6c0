// Whole-grid quantities derived while the maps are read (the smallest and the
// table of iteration parameters of the head solver, the active-cell totals and
// NZCRIT), the node-by-node consistency warnings of the report and the
// warnings of values that defeat the deck's purpose. Nothing here corrects the
// input; only a strict reading of the warnings stops the run.

#include <cmath>
#include <cstdint>
#include <string>

#include "io/codec.h"
#include "deck/deckin_steps.h"

namespace plumex::deckin {

namespace {

// Pi rounded to a 4-byte real, squared, halved: the constant of the smallest
// iteration parameter.
constexpr double kPiSquaredHalf = 4.9348024751914465;

double squared(int32_t n) { return static_cast<double>(static_cast<int64_t>(n) * n); }

}  // namespace

void start_smallest_parameter(FirstDeckWork& w) { w.PMIN = 2.0; }

// The node's two directional estimates of the smallest parameter, from the
// ratio of its X and Y conductances; only nodes conducting both ways count.
void take_smallest_parameter(const State& st, FirstDeckWork& w, int32_t ix, int32_t iy) {
  const double tx = st.TMRX(ix, iy, 1), ty = st.TMRX(ix, iy, 2);
  if (tx == 0.0 || ty == 0.0) return;
  const double r = (tx * st.YDEL) / (ty * st.XDEL);
  const double px = kPiSquaredHalf / ((r + 1.0) * squared(st.NX));
  const double py = kPiSquaredHalf / ((1.0 / r + 1.0) * squared(st.NY));
  if (w.PMIN > px) w.PMIN = px;
  if (w.PMIN > py) w.PMIN = py;
}

// A grid three nodes wide (or narrower) has at most one interior line: the
// one-dimensional estimate bounds the parameter as well.
void finish_smallest_parameter(const State& st, FirstDeckWork& w) {
  if (st.NX > 3 && st.NY > 3) return;
  const double px = kPiSquaredHalf / squared(st.NX), py = kPiSquaredHalf / squared(st.NY);
  if (w.PMIN > px) w.PMIN = px;
  if (w.PMIN > py) w.PMIN = py;
}

void count_active_cell(const State& st, FirstDeckWork& w, int32_t ix, int32_t iy) {
  ++w.NCELL;
  if (st.ISUBG != 0 && st.IXF <= ix && ix <= st.IXL && st.IYF <= iy && iy <= st.IYL) ++w.NCELLT;
}

// NZCRIT is 2 per cent of the active cells of the transport region, to the
// nearest integer, and at least 1.
void set_cell_totals(State& st, FirstDeckWork& w) {
  const double area = st.ACELL * w.NCELL;
  if (!fits_in<float>(area))
    refuse_derived("the area of the active cells exceeds the range of a 4-byte real",
                   std::string(card_layout(Card::RealParameters).name), "XDEL, YDEL", number_text(area));
  w.AREA = static_cast<float>(area);
  const int32_t cells = st.ISUBG != 0 ? w.NCELLT : w.NCELL;
  st.NZCRIT = (cells + 25) / 50;
  if (st.NZCRIT == 0) st.NZCRIT = 1;
  if (st.ISUBG != 0) w.AREAT = static_cast<float>(st.ACELL * w.NCELLT);  // NCELLT <= NCELL
}

void print_grid_totals(const State& st, const FirstDeckWork& w, Streams& io) {
  static constexpr const char* kTotalsAndNzcrit =
      "('0',5X,5X,'NO. OF FINITE-DIFFERENCE CELLS IN AQUIFER = ',I4//"
      "10X,'AREA OF AQUIFER IN MODEL  = ',G12.5,'   SQ. FT.'////"
      "10X,'NZCRIT   (MAX. NO. OF CELLS THAT CAN BE VOID OF'/"
      "20X,'PARTICLES;  IF EXCEEDED, PARTICLES ARE REGENERATED)   = ',I4/)";
  if (st.ISUBG == 0) {
    put(io.report, kTotalsAndNzcrit, w.NCELL, w.AREA, st.NZCRIT);
    return;
  }
  put(io.report, "('0'////2X,'FLOW MODEL (PRIMARY GRID):'/)");
  put(io.report,
      "('0',5X,5X,'NO. OF FINITE-DIFFERENCE CELLS IN AQUIFER = ',I4//"
      "10X,'AREA OF AQUIFER IN MODEL  = ',G12.5,'   SQ. FT.'/)",
      w.NCELL, w.AREA);
  put(io.report, "('0'///2X,'TRANSPORT SUBGRID:'/)");
  put(io.report, kTotalsAndNzcrit, w.NCELLT, w.AREAT, st.NZCRIT);
}

// Parameters rising geometrically from PMIN to 1 over NITP steps. Only the
// first period's NITP is tabled; later periods use a leading part of it.
void compute_iteration_parameters(State& st, Streams& io, const FirstDeckWork& w) {
  st.ITPAR.clear();
  st.ITPAR(1) = w.PMIN;
  if (st.NITP >= 2) {
    // The logarithm needs a positive PMIN: negative transmissivities or a
    // negative ANFCTR can drive it below zero.
    if (!(w.PMIN > 0.0))
      refuse_derived("the smallest iteration parameter is not positive (negative transmissivities or ANFCTR, or "
                     "conductances of extreme ratio)",
                     "transmissivity map", "PMIN", number_text(w.PMIN));
    const long double q = std::exp(std::log(1.0L / w.PMIN) / (st.NITP - 1));
    if (!fits_in<double>(q))
      refuse_derived("the iteration parameters rise beyond the range of 8-byte reals", "transmissivity map",
                     "PMIN", number_text(w.PMIN));
    const double Q = static_cast<double>(q);
    for (int32_t j = 2; j <= st.NITP; ++j) st.ITPAR(j) = st.ITPAR(j - 1) * Q;
  }
  st.NITP_TABLE = st.NITP;
  put(io.report, "('1','ITERATION PARAMETERS')");
  put(io.report, "('   ',1G20.6)", st.ITPAR.first(st.NITP));
}

// Maps that contradict each other, node by node (columns outer, rows inner).
// PERM still holds node permeabilities here.
void print_node_warnings(const State& st, Streams& io) {
  static constexpr const char* kBoundary =
      "(' ',5X,'*** WARNING ***   THCK.NE.0.0 ON BOUNDARY AT NODE IX =',I4,', IY =',I4)";
  static constexpr const char* kThckTmrxX =
      "(' ',5X,'*** WARNING ***   THCK.EQ.0.0 AND TMRX(X).GT.0.0 AT NODE IX =',I4,', IY =',I4)";
  static constexpr const char* kThckTmrxY =
      "(' ',5X,'*** WARNING ***   THCK.EQ.0.0 AND TMRX(Y).GT.0.0 AT NODE IX =',I4,', IY =',I4)";
  static constexpr const char* kThckNodeid =
      "(' ',5X,'*** WARNING ***    THCK.EQ.0.0 AND NODEID.GT.0.0 AT NODE IX =',I4,', IY =',I4)";
  static constexpr const char* kThckWt =
      "(' ',5X,'*** WARNING ***   THCK.EQ.0.0 AND WT.NE.0.0 AT NODE IX =',I4,', IY =',I4)";
  static constexpr const char* kThckRech =
      "(' ',5X,'*** WARNING ***   THCK.EQ.0.0 AND RECH.NE.0.0 AT NODE IX =',I4,', IY =',I4)";
  static constexpr const char* kThckRec =
      "(' ',5X,'*** WARNING ***    THCK.EQ.0.0 AND REC.NE.0.0 AT NODE IX =',I4,', IY =',I4)";
  static constexpr const char* kPermNodeid =
      "(' ',5X,'*** WARNING ***    PERM.EQ.0.0 AND NODEID.GT.0.0 AT NODE IX =',I4,', IY =',I4)";
  static constexpr const char* kPermWt =
      "(' ',5X,'*** WARNING ***   PERM.EQ.0.0 AND WT.NE.0.0 AT NODE IX =',I4,', IY =',I4)";
  static constexpr const char* kPermRech =
      "(' ',5X,'*** WARNING ***   PERM.EQ.0.0 AND RECH.NE.0.0 AT NODE IX =',I4,', IY =',I4)";
  static constexpr const char* kPermRec =
      "(' ',5X,'*** WARNING ***    PERM.EQ.0.0 AND REC.NE.0.0 AT NODE IX =',I4,', IY =',I4)";
  static constexpr const char* kPermThck =
      "(' ',5X,'*** WARNING ***   PERM.EQ.0.0 AND THCK.GT.0.0 AT NODE IX =',I4,', IY =',I4)";

  for (int32_t ix = 1; ix <= st.NX; ++ix) {
    for (int32_t iy = 1; iy <= st.NY; ++iy) {
      auto warn = [&](bool fails, const char* layout) {
        if (fails) put(io.report, layout, ix, iy);
      };
      const float thck = st.THCK(ix, iy), perm = st.PERM(ix, iy);
      const int32_t code = st.NODEID(ix, iy);
      const double wt = st.WT(ix, iy), rech = st.RECH(ix, iy), rec = st.REC(ix, iy);
      if (thck > 0.0f) warn(ix == 1 || iy == 1 || ix == st.NX || iy == st.NY, kBoundary);
      if (thck <= 0.0f) {
        warn(st.TMRX(ix, iy, 1) > 0.0, kThckTmrxX);
        warn(st.TMRX(ix, iy, 2) > 0.0, kThckTmrxY);
        warn(ix != 1 && st.TMRX(ix - 1, iy, 1) > 0.0, kThckTmrxX);  // the interface from the west
        warn(iy != 1 && st.TMRX(ix, iy - 1, 2) > 0.0, kThckTmrxY);  // the interface from the north
        warn(code > 0, kThckNodeid);
        warn(wt != 0.0, kThckWt);
        warn(rech != 0.0, kThckRech);
        warn(rec != 0.0, kThckRec);
      }
      if (perm <= 0.0f) {
        warn(code > 0, kPermNodeid);
        warn(wt != 0.0, kPermWt);
        warn(rech != 0.0, kPermRech);
        warn(rec != 0.0, kPermRec);
        warn(thck > 0.0f, kPermThck);
      }
    }
  }
}

namespace {

// Hands one warning on, or refuses the deck with it when warnings are strict.
void warn(DeckWarnings& warnings, const std::string& problem, InputPlace where) {
  if (warnings.strict) throw InputError("refused by --strict: " + problem, std::move(where));
  ++warnings.count;
  if (warnings.tell) warnings.tell(InputError(problem, std::move(where)).what());
}

// One warning for a map whose value fails at some active nodes: the count of
// those nodes and the first of them in column order (columns outer, rows
// inner, as the report's node warnings run).
template <class Card, class Fails, class Value>
void warn_map(const State& st, DeckWarnings& warnings, const std::string& what, Card card,
              const std::string& field, Fails fails, Value value) {
  int32_t count = 0, ix1 = 0, iy1 = 0;
  for (int32_t ix = 1; ix <= st.NX; ++ix) {
    for (int32_t iy = 1; iy <= st.NY; ++iy) {
      if (st.THCK(ix, iy) == 0.0f || !fails(ix, iy)) continue;  // a node outside the aquifer takes no part
      if (count++ == 0) ix1 = ix, iy1 = iy;
    }
  }
  if (count == 0) return;
  warn(warnings,
       what + " at " + std::to_string(count) + (count == 1 ? " active node" : " active nodes") + ", the first at node " +
           node_text(ix1, iy1),
       InputPlace().on_card(card(ix1, iy1)).in_field(field + " at " + node_field_text(ix1, iy1)).with_found(
           number_text(value(ix1, iy1))));
}

}  // namespace

void warn_self_defeating_values(const State& st, const FirstDeckWork& w, const Grid<float>& well_sources,
                                DeckWarnings& warnings) {
  // A code card assigns its source concentration to every node of its code,
  // injection wells included: the well then injects water of the card's
  // concentration, not of its own.
  const TransportSubgrid sub = transport_subgrid(st);
  for (int32_t ix = 1; ix <= st.NX; ++ix) {
    for (int32_t iy = 1; iy <= st.NY; ++iy) {
      if (!(st.REC(ix, iy) < 0.0) || !sub.holds_cell(ix, iy)) continue;
      const int32_t is = sub.cell_x(ix), js = sub.cell_y(iy);
      const float before = well_sources(is, js), after = st.CSRC(is, js);
      if (before == after) continue;
      warn(warnings,
           "the injection well at node " + node_text(ix, iy) + " injects water of concentration " +
               number_text(after) + ", not the " + number_text(before) + " of its pumping-well card: the code card "
               "for the node's code " + std::to_string(st.NODEID(ix, iy)) +
               " comes later and sets the source concentration of every node with that code",
           InputPlace()
               .on_card("node-identification code card for code " + std::to_string(st.NODEID(ix, iy)))
               .in_field("source concentration at " + node_field_text(ix, iy))
               .with_found(number_text(after)));
    }
  }

  auto on_parameter_card = [](const std::string& field, long double value) {
    return InputPlace().on_card("real parameter card").in_field(field).with_found(number_text(value));
  };
  if (st.POROS < 0.0f || st.POROS > 1.0f)
    warn(warnings, "the effective porosity lies outside (0,1]: no aquifer has such a pore volume",
         on_parameter_card("POROS", st.POROS));
  if (st.BETA < 0.0f)
    warn(warnings, "the longitudinal dispersivity is negative: dispersion would concentrate the solute instead of "
                   "spreading it",
         on_parameter_card("BETA", st.BETA));
  if (st.DLTRAT < 0.0f)
    warn(warnings, "the ratio of transverse to longitudinal dispersivity is negative: transverse dispersion would "
                   "concentrate the solute",
         on_parameter_card("DLTRAT", st.DLTRAT));
  if (st.S < 0.0)
    warn(warnings, "the storage coefficient is negative: a falling head would put water into storage",
         on_parameter_card("S", st.S));
  if (st.ANFCTR < 0.0f)
    warn(warnings, "the ratio of Y to X transmissivity is negative: every Y transmissivity is negative",
         on_parameter_card("ANFCTR", st.ANFCTR));

  auto named = [](const char* card) { return [card](int32_t, int32_t) { return std::string(card); }; };
  warn_map(
      st, warnings, "the transmissivity is negative", named("transmissivity map"), "TNODE",
      [&](int32_t ix, int32_t iy) { return w.TNODE(ix, iy) < 0.0; },
      [&](int32_t ix, int32_t iy) { return w.TNODE(ix, iy); });
  warn_map(
      st, warnings, "the aquifer thickness is negative", named("thickness map"), "THCK",
      [&](int32_t ix, int32_t iy) { return st.THCK(ix, iy) < 0.0f; },
      [&](int32_t ix, int32_t iy) { return st.THCK(ix, iy); });
  // The leakance comes from the code card of the node's code.
  warn_map(
      st, warnings, "the leakance of the confining bed is negative",
      [&](int32_t ix, int32_t iy) { return "node-identification code card for code " + std::to_string(st.NODEID(ix, iy)); },
      "leakance", [&](int32_t ix, int32_t iy) { return st.LEAK(ix, iy) < 0.0; },
      [&](int32_t ix, int32_t iy) { return st.LEAK(ix, iy); });
}

}  // namespace plumex::deckin

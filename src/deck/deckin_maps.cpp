// The node-by-node description of the aquifer: seven maps, each a header card
// (flag and factor) followed, when the flag is 1, by one row card set per grid
// row; and the arrays derived from them (interface transmissivities, node and
// interface permeabilities, starting heads, initial solute masses).
//
// Products and quotients are formed in extended precision and rounded once
// into the width of the array that receives them.

#include <cmath>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "io/codec.h"
#include "deck/deckin_steps.h"

namespace plumex::deckin {

namespace {

using ext = long double;

struct MapHeader {
  int32_t flag = 0;
  double factor = 0.0;  // multiplies the row values, or is the uniform value
  bool has_rows() const { return flag == 1; }
};

// The cards of one map in the card table, and how a row of it is printed.
struct MapCards {
  Card header;              // flag and factor
  Card row;                 // the row cards, read when the flag is 1
  const char* echo_layout;  // layout of one printed row
};

MapHeader read_map_header(Streams& io, const MapCards& m) {
  MapHeader h;
  start_card(io.deck, m.header);
  read_card(io.deck, m.header, h.flag, h.factor);
  return h;
}

// One row of n values in the map's own width; all zero when the map has no
// row cards. A row of more values than a card holds continues on the next card.
template <class T>
std::vector<T> read_map_row(Streams& io, const MapCards& m, const MapHeader& h, int32_t iy, int32_t n) {
  std::vector<T> row(static_cast<std::size_t>(n), T{});
  if (!h.has_rows()) return row;
  start_card(io.deck, m.row, iy, n);
  read_card(io.deck, m.row, std::span<T>(row));
  return row;
}

// The value node IX takes from its row: the factor times the value read,
// rounded once into the map's width; a node code is stored as read.
template <class T>
T card_value(const CardReader& deck, const MapCards& m, const MapHeader& h, const std::vector<T>& row, int32_t ix) {
  const T value = row[static_cast<std::size_t>(ix - 1)];
  if constexpr (std::is_integral_v<T>) {
    return value;
  } else {
    const ext product = static_cast<ext>(h.factor) * value;
    if (!fits_in<T>(product)) {
      const std::string problem = "the factor " + number_text(h.factor) +
                                  " times this value exceeds the range of the map's " +
                                  (sizeof(T) == 4 ? "4-byte" : "8-byte") + " reals";
      const std::string field = "value for IX = " + std::to_string(ix);
      // A free-form row has no fixed columns: the row ends at the current line.
      if (deck.free_form())
        throw InputError(problem, InputPlace()
                                      .at_line(deck.line())
                                      .on_card(deck.card())
                                      .in_field(field)
                                      .with_found(number_text(value))
                                      .read_as("free-form"));
      // The row's cards end at the deck's current line.
      const int32_t per_card = values_per_card(m.row);
      const int32_t cards = (static_cast<int32_t>(row.size()) + per_card - 1) / per_card, card = (ix - 1) / per_card;
      const Columns columns = value_columns(m.row, ix - 1);
      throw InputError(problem, InputPlace()
                                    .at_line(deck.line() - (cards - 1 - card))
                                    .columns(columns.first, columns.last)
                                    .on_card(deck.card())
                                    .in_field(field)
                                    .with_found(number_text(value)));
    }
    return static_cast<T>(product);
  }
}

// The uniform value of a map without row cards; a node code is the factor
// truncated toward zero.
template <class T>
T uniform_value(const MapHeader& h, const CardReader& deck, const MapCards& m) {
  const bool fits = std::is_integral_v<T> ? (h.factor > -2147483649.0 && h.factor < 2147483648.0)
                                          : fits_in<T>(h.factor);
  if (!fits)
    refuse_field(deck, "the uniform value exceeds the range of the map's values", m.header, "factor",
                 number_text(h.factor));
  return static_cast<T>(h.factor);
}

// Reads a grid map row by row and prints each row as stored. Without row cards
// the uniform value goes only to the nodes `receives` accepts; the others keep 0.
template <class T, class Receives>
void read_grid_map(State& st, Streams& io, const MapCards& m, Grid<T>& map, Receives receives,
                   bool zero_on_boundary = false) {
  const MapHeader h = read_map_header(io, m);
  const T uniform = h.has_rows() ? T{} : uniform_value<T>(h, io.deck, m);
  for (int32_t iy = 1; iy <= st.NY; ++iy) {
    const std::vector<T> row = read_map_row<T>(io, m, h, iy, st.NX);
    for (int32_t ix = 1; ix <= st.NX; ++ix) {
      map(ix, iy) = h.has_rows() ? card_value(io.deck, m, h, row, ix) : (receives(ix, iy) ? uniform : T{});
      if (zero_on_boundary && (ix == 1 || ix == st.NX || iy == 1 || iy == st.NY)) map(ix, iy) = T{};
    }
    put(io.report, m.echo_layout, map.row(iy, st.NX));
  }
}

// A value derived from node values, rounded into its width. It leaves the
// width's range only for an interface mean of two nearly cancelling node
// values, or for node values of extreme size.
template <class T>
T interface_value(ext v, const char* what, int32_t ix, int32_t iy) {
  if (!fits_in<T>(v))
    refuse_derived(std::string("the ") + what + " at node " + node_text(ix, iy) +
                       " exceeds the range of its reals (node values of opposite sign or extreme size)",
                   what, "", number_text(v));
  return static_cast<T>(v);
}

// The harmonic-mean interface value 2 P PN / (P + PN) of two node values; 0
// when both are 0.
float interface_mean(float p, float pn, int32_t ix, int32_t iy) {
  if (p == 0.0f && pn == 0.0f) return 0.0f;
  return interface_value<float>(2.0L * p * pn / (static_cast<ext>(p) + pn), "interface permeability", ix, iy);
}

// A solute mass of the initial-concentration map, rounded to a 4-byte real.
float solute_mass(const CardReader& deck, ext m) {
  if (!fits_in<float>(m))
    refuse(deck, "the initial solute mass exceeds the range of a 4-byte real", Columns{}, "", number_text(m));
  return static_cast<float>(m);
}

}  // namespace

void clear_model_arrays(State& st, FirstDeckWork& w) {
  w.TNODE.allocate(st.NX, st.NY);
  for (Grid<double>* g : {&st.RECH, &st.REC, &st.TMRX, &st.WT, &st.HEAD, &st.HINIT, &st.HROW, &st.HCOL})
    g->clear();
  for (Grid<float>* g : {&st.PERM, &st.PERMY, &st.THCK, &st.VX, &st.VY, &st.VXB, &st.VYB}) g->clear();
  st.NODEID.clear();
  for (Grid<float>* g : {&st.CSRC, &st.CONC, &st.CONCI, &st.SUMCP}) g->clear();
  st.NPCELL.clear();
}

void print_cell_area(State& st, Streams& io) {
  st.ACELL = static_cast<double>(static_cast<ext>(st.XDEL) * st.YDEL);
  put(io.report, "(' ')");
  put(io.report, "('0',10X,'AREA OF ONE CELL = ',G12.4)", st.ACELL);
  put(io.report, "('0',10X,'X-Y SPACING:')");
  put(io.report, "(' ',12X,10G12.5)", st.XDEL);
  put(io.report, "(' ',12X,10G12.5)", st.YDEL);
}

// The outermost columns and rows never carry transmissivity, whatever the
// cards say: they close the grid.
void read_transmissivity_map(State& st, Streams& io, FirstDeckWork& w) {
  put(io.report, "('1','TRANSMISSIVITY MAP (FT*FT/SEC)')");
  put(io.report, "(' ')");
  read_grid_map(st, io, {Card::TransmissivityHeader, Card::TransmissivityRow, "(' ',1P,10E10.2)"}, w.TNODE,
                [](int32_t, int32_t) { return true; }, true);
}

void check_anisotropy_factor(State& st, Streams& io) {
  if (st.ANFCTR != 0.0f) return;
  put(io.report,
      "('0',5X,'*** WARNING ***   ANFCTR WAS SPECIFIED AS 0.0'/"
      "23X,'DEFAULT ACTION: RESET ANFCTR = 1.0')");
  st.ANFCTR = 1.0f;
}

// Harmonic means of the node transmissivities over the spacing; an interface
// to a node without transmissivity (every interface to the outer columns and
// rows among them) stays 0.
void compute_interface_transmissivities(State& st, FirstDeckWork& w) {
  const ext xdel = st.XDEL, ydel = st.YDEL, anfctr = st.ANFCTR;
  start_smallest_parameter(w);
  for (int32_t iy = 2; iy <= st.NY - 1; ++iy) {
    for (int32_t ix = 2; ix <= st.NX - 1; ++ix) {
      const ext t = w.TNODE(ix, iy);
      if (t == 0.0L) continue;
      const ext te = w.TNODE(ix + 1, iy), ts = w.TNODE(ix, iy + 1);
      st.TMRX(ix, iy, 1) =
          interface_value<double>((2.0L * t * te) / (t * xdel + te * xdel), "interface transmissivity", ix, iy);
      st.TMRX(ix, iy, 2) = interface_value<double>(anfctr * (2.0L * t * ts) / (t * ydel + ts * ydel),
                                                   "interface transmissivity", ix, iy);
      take_smallest_parameter(st, w, ix, iy);
    }
  }
  finish_smallest_parameter(st, w);
}

void read_thickness_map(State& st, Streams& io, const FirstDeckWork& w) {
  put(io.report, "('1','AQUIFER THICKNESS (FT)')");
  put(io.report, "(' ')");
  read_grid_map(st, io, {Card::ThicknessHeader, Card::ThicknessRow, "('   ',25F5.1)"}, st.THCK,
                [&w](int32_t ix, int32_t iy) { return w.TNODE(ix, iy) != 0.0; });
}

void read_recharge_map(State& st, Streams& io) {
  put(io.report, "('1','DIFFUSE RECHARGE AND DISCHARGE (FT/SEC)')");
  put(io.report, "(' ')");
  read_grid_map(st, io, {Card::RechargeHeader, Card::RechargeRow, "(' ',1P,10E10.2)"}, st.RECH,
                [&st](int32_t ix, int32_t iy) { return st.THCK(ix, iy) != 0.0f; });
}

// Node permeability of every active node, from the transmissivity work map.
void derive_permeability(State& st, Streams& io, FirstDeckWork& w) {
  for (int32_t ix = 1; ix <= st.NX; ++ix) {
    for (int32_t iy = 1; iy <= st.NY; ++iy) {
      if (st.THCK(ix, iy) != 0.0f) {
        st.PERM(ix, iy) =
            interface_value<float>(static_cast<ext>(w.TNODE(ix, iy)) / st.THCK(ix, iy), "permeability", ix, iy);
        count_active_cell(st, w, ix, iy);
      }
    }
  }
  set_cell_totals(st, w);
  put(io.report, "('1','PERMEABILTY MAP (FT/SEC)')");
  put(io.report, "(' ')");
  for (int32_t iy = 1; iy <= st.NY; ++iy) put(io.report, "(' ',1P,10E10.2)", st.PERM.row(iy, st.NX));
  print_grid_totals(st, w, io);
}

void read_node_identification_map(State& st, Streams& io) {
  put(io.report, "('1','NODE IDENTIFICATION MAP'//)");
  read_grid_map(st, io, {Card::NodeIdentificationHeader, Card::NodeIdentificationRow, "(' ',40I3)"}, st.NODEID,
                [&st](int32_t ix, int32_t iy) { return st.THCK(ix, iy) != 0.0f; });
}

void read_water_table_map(State& st, Streams& io) {
  put(io.report, "('1','WATER TABLE')");
  put(io.report, "(' ')");
  read_grid_map(st, io, {Card::WaterTableHeader, Card::WaterTableRow, "(' ',20F5.0)"}, st.WT,
                [&st](int32_t ix, int32_t iy) { return st.THCK(ix, iy) != 0.0f; });
}

// The water table is the starting head everywhere; HINIT stays the reference
// of the drawdown map.
void set_starting_heads(State& st) {
  for (int32_t iy = 1; iy <= st.NY; ++iy) {
    for (int32_t ix = 1; ix <= st.NX; ++ix) {
      const double h = st.WT(ix, iy);
      st.HINIT(ix, iy) = h;
      st.HROW(ix, iy) = h;
      st.HCOL(ix, iy) = h;
      st.HEAD(ix, iy) = h;
    }
  }
}

// Concentrations of the transport subgrid (not echoed: the first concentration
// report prints them) and the initial dissolved and sorbed masses.
void read_initial_concentration_map(State& st, Streams& io) {
  const MapCards m{Card::ConcentrationHeader, Card::ConcentrationRow, nullptr};
  const MapHeader h = read_map_header(io, m);
  const float uniform = h.has_rows() ? 0.0f : uniform_value<float>(h, io.deck, m);
  const float kd = st.DK * st.RHOB;
  for (int32_t iy = 1; iy <= st.NMY; ++iy) {
    const int32_t iyg = st.IYF + iy - 1;
    const std::vector<float> row = read_map_row<float>(io, m, h, iy, st.NMX);
    for (int32_t ix = 1; ix <= st.NMX; ++ix) {
      const int32_t ixg = st.IXF + ix - 1;
      const float thck = st.THCK(ixg, iyg);
      const float c = h.has_rows() ? card_value(io.deck, m, h, row, ix) : (thck != 0.0f ? uniform : 0.0f);
      st.CONC(ix, iy) = c;
      st.CONCI(ix, iy) = c;
      const float mass = solute_mass(io.deck, static_cast<ext>(c) * st.ACELL * thck);
      st.CMADS0 = solute_mass(io.deck, st.CMADS0 + static_cast<ext>(mass) * kd);
      st.CMDIS0 = solute_mass(io.deck, st.CMDIS0 + static_cast<ext>(st.POROS) * mass);
    }
  }
}

// Node permeabilities become interface means: PERM between columns IX and
// IX+1, PERMY between rows IY and IY+1. Columns and rows are visited in
// increasing order, so the east and south neighbours still hold node values.
void compute_interface_permeabilities(State& st) {
  for (int32_t ix = 2; ix <= st.NX - 1; ++ix) {
    for (int32_t iy = 2; iy <= st.NY - 1; ++iy) {
      if (st.THCK(ix, iy) == 0.0f) continue;
      const float p = st.PERM(ix, iy);
      st.PERM(ix, iy) = interface_mean(p, st.PERM(ix + 1, iy), ix, iy);
      st.PERMY(ix, iy) = interface_mean(p, st.PERM(ix, iy + 1), ix, iy);
    }
  }
}

}  // namespace plumex::deckin

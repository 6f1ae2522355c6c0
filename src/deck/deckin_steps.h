#pragma once
// The steps of the deck reader, in the files that hold them:
//   deckin_control.cpp  title, parameter, subgrid and reaction cards; echo
//   deckin_period.cpp   time-interval table; a later period's redefinition
//   deckin_wells.cpp    observation wells, pumping wells, node codes, leakance
//   deckin_maps.cpp     the array maps and the arrays derived from them
//   deckin_checks.cpp   iteration parameters, grid totals, node warnings
// Private to the deck reader: nothing outside deck/deckin*.cpp includes it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "deck/cards.h"
#include "deck/deckin.h"
#include "io/codec.h"
#include "io/streams.h"
#include "model/state.h"
#include "model/subgrid.h"
#include "model/text.h"

namespace plumex::deckin {

// Working storage of the first deck's reading, held for that read only.
struct FirstDeckWork {
  Grid<double> TNODE;  // node transmissivity of the map card; interfaces and permeabilities come from it
  double PMIN = 0.0;   // smallest iteration parameter, from the interface transmissivities
  int32_t NCELL = 0;   // active cells of the whole grid
  int32_t NCELLT = 0;  // active cells of the transport subgrid (with a subgrid card)
  float AREA = 0.0f;   // area of the active cells of the grid (sq ft)
  float AREAT = 0.0f;  // area of the active cells of the transport subgrid (sq ft)
};

// ---- control cards and parameter echo --------------------------------------
void print_program_heading(Streams& io);
void read_title(State& st, Streams& io);
void reset_run_state(State& st);
void read_integer_parameters(State& st, Streams& io);
void read_subgrid(State& st, Streams& io);
void read_real_parameters(State& st, Streams& io);
void read_reaction_terms(State& st, Streams& io);
void set_derived_constants(State& st);
void print_parameter_echo(const State& st, Streams& io);

// ---- time-interval table and later pumping periods -------------------------
void build_time_table(State& st, Streams& io);
void read_period_redefinition(State& st, Streams& io);

// ---- wells and node codes ---------------------------------------------------
void read_observation_wells(State& st, Streams& io);
void read_pumping_wells(State& st, Streams& io);
void read_node_codes(State& st, Streams& io);  // with the leakance print

// ---- maps -------------------------------------------------------------------
void clear_model_arrays(State& st, FirstDeckWork& w);  // sizes TNODE
void print_cell_area(State& st, Streams& io);
void read_transmissivity_map(State& st, Streams& io, FirstDeckWork& w);
void check_anisotropy_factor(State& st, Streams& io);
void compute_interface_transmissivities(State& st, FirstDeckWork& w);  // with the smallest iteration parameter
void read_thickness_map(State& st, Streams& io, const FirstDeckWork& w);
void read_recharge_map(State& st, Streams& io);
void derive_permeability(State& st, Streams& io, FirstDeckWork& w);  // with the active-cell totals, NZCRIT and their print
void read_node_identification_map(State& st, Streams& io);
void read_water_table_map(State& st, Streams& io);
void set_starting_heads(State& st);
void read_initial_concentration_map(State& st, Streams& io);
void compute_interface_permeabilities(State& st);

// ---- whole-grid quantities and checks ----------------------------------------
void start_smallest_parameter(FirstDeckWork& w);
void take_smallest_parameter(const State& st, FirstDeckWork& w, int32_t ix, int32_t iy);
void finish_smallest_parameter(const State& st, FirstDeckWork& w);
void count_active_cell(const State& st, FirstDeckWork& w, int32_t ix, int32_t iy);
void set_cell_totals(State& st, FirstDeckWork& w);  // AREA, AREAT, NZCRIT
void print_grid_totals(const State& st, const FirstDeckWork& w, Streams& io);
void compute_iteration_parameters(State& st, Streams& io, const FirstDeckWork& w);
void print_node_warnings(const State& st, Streams& io);
// The warnings of DeckWarnings, after the whole first deck is read: well_sources
// is CSRC as the pumping-well cards left it, before the code cards.
void warn_self_defeating_values(const State& st, const FirstDeckWork& w, const Grid<float>& well_sources,
                                DeckWarnings& warnings);

// ---- shared helpers ------------------------------------------------------------
// Names the card about to be read after its row of the card table: its name
// (followed by its number, or by the row IY on a map row, when the card
// repeats: `number` > 0), the names of its fields (a map row's `values`
// values) and the model array a map card fills.
void start_card(CardReader& deck, Card card, int32_t number = 0, int32_t values = 0);

// Reads one numeric card (or a map row's cards) with the layout of its row of
// the card table, or, when the deck is written free form, as a list of values
// in the same order: the same card, without column limits or implied decimal
// digits. Every target is zero before a free-form read, so a value left out
// before a slash is zero, as a blank field is on a fixed card. A card the
// table reads free form (subgrid, reaction) is read so in every deck, and a
// value it leaves out keeps the value its variable had.
inline void zero_target(int32_t& v) { v = 0; }
inline void zero_target(float& v) { v = 0.0f; }
inline void zero_target(double& v) { v = 0.0; }
template <class T>
void zero_target(std::span<T> v) { std::fill(v.begin(), v.end(), T{}); }

template <class... A>
void read_card(CardReader& deck, Card card, A&&... targets) {
  const CardLayout& c = card_layout(card);
  if (c.free_form()) {
    get_free(deck, std::forward<A>(targets)...);
    return;
  }
  if (!deck.free_form()) {
    get(deck, c.layout, std::forward<A>(targets)...);
    return;
  }
  (zero_target(targets), ...);
  get_free(deck, std::forward<A>(targets)...);
}

// Refuses the card being read: the problem, the deck line of the card just
// read, the columns and field concerned and the value found there. A free-form
// card has no fixed columns: the message names the line and the field.
[[noreturn]] void refuse(const CardReader& deck, std::string problem, Columns columns, std::string field,
                         std::string found);
// The same for a field of the card, or for the fields from `first` to `last`
// taken together, in the columns the card table gives them.
[[noreturn]] void refuse_field(const CardReader& deck, std::string problem, Card card, std::string_view field,
                               std::string found);
[[noreturn]] void refuse_fields(const CardReader& deck, std::string problem, Card card, std::string_view first,
                                std::string_view last, std::string found);

// Refuses a value derived from cards read earlier: not tied to one deck line.
[[noreturn]] void refuse_derived(std::string problem, std::string card, std::string field, std::string found);

// True when v rounds into the width T as a finite number. A result beyond the
// range of its width could only go on through the model as an infinity.
template <class T>
bool fits_in(long double v) {
  return std::fabs(v) <= static_cast<long double>(std::numeric_limits<T>::max());
}

}  // namespace plumex::deckin

/*
 * Keeps one constant table with a row for each kind of card and answers the questions asked of it:
 * a card's row, its fields with their columns, and the names used in messages. A Card reaches its
 * row through card_layout, which indexes by the enum's value, so the rows must stand in the enum's
 * order. card_fields turns the layout text into named columns, and the column lookups build on its
 * result. Free-form cards have no columns and take a branch of their own. A table that contradicts
 * itself, or a field name it does not hold, ends in std::logic_error.
 */
#include "deck/cards.h"

#include <algorithm>
#include <stdexcept>

#include "io/codec.h"

namespace plumex {

namespace {

// The default of map_row. The initial-concentration rows pass their own text instead, because they
// cover the transport subgrid, NMX by NMY.
constexpr std::string_view kEveryRow = "when the header's flag is 1: for each row IY = 1 to NY, its NX values";

// A grid map: its header card (the flag, then the factor of the rows or the
// uniform value) and its row cards.
CardLayout map_header(Card card, std::string_view name, std::string_view array) {
  // The row keeps string views and copies no text, so the arguments must outlive the table; the
  // calls in make_table pass literals.
  return {.card = card, .name = name, .layout = "(I1,G10.0)", .fields = {"flag", "factor"}, .array = array,
          .present = "always"};
}

// The single entry in `fields` is a stem that value_name completes with a column number, so for
// these rows the size of `fields` is not the number of values on a card.
CardLayout map_row(Card card, std::string_view name, std::string_view array, std::string_view layout,
                   std::string_view present = kEveryRow) {
  return {.card = card, .name = name, .layout = layout, .fields = {"value for IX"}, .array = array, .numbered = true,
          .map_row = true, .present = present};
}

// A row's position must equal the value of its Card, so a new kind goes at the same place here and
// in the enum. Members a row leaves out keep the defaults of CardLayout: read in the first deck,
// not in later periods, not numbered, not a map row.
std::vector<CardLayout> make_table() {
  return {
      {.card = Card::Title,
       .name = "title card",
       .layout = "(10A8)",
       .fields = std::vector<std::string_view>(10, "TITLE"),
       .present = "always: the first line"},
      {.card = Card::IntegerParameters,
       .name = "integer parameter card",
       .layout = "(18I4)",
       .fields = {"NTIM", "NPMP", "NX", "NY", "NPMAX", "NPNT", "NITP", "NUMOBS", "ITMAX", "NREC", "NPTPND", "NCODES",
                  "NPNTMV", "NPNTVL", "NPNTD", "NPDELC", "NPNCHV", "KREACT"},
       .present = "always"},
      {.card = Card::Subgrid,
       .name = "subgrid card",
       .layout = kFreeFormLayout,
       .fields = {"IXF", "IYF", "IXL", "IYL"},
       .present = "when the NX field is zero or negative"},
      {.card = Card::RealParameters,
       .name = "real parameter card",
       .layout = "(12G5.0)",
       .fields = {"PINT", "TOL", "POROS", "BETA", "S", "TIMX", "TINIT", "XDEL", "YDEL", "DLTRAT", "CELDIS", "ANFCTR"},
       .present = "always"},
      {.card = Card::Reaction,
       .name = "reaction card",
       .layout = kFreeFormLayout,
       .fields = {"DK", "RHOB", "THALF"},
       .present = "when KREACT = 1"},
      {.card = Card::ObservationWell,
       .name = "observation-well card",
       .layout = "(2I2)",
       .fields = {"IX", "IY"},
       .numbered = true,
       .present = "NUMOBS cards, numbered 1 to NUMOBS"},
      {.card = Card::PumpingWell,
       .name = "pumping-well card",
       .layout = "(2I2,2G8.2)",
       .fields = {"IX", "IY", "rate", "concentration"},
       .later_periods = true,
       .numbered = true,
       .present = "NREC cards, numbered 1 to NREC; at a later pumping period whose flag is greater than 0, NREC (as "
                  "redefined) cards"},
      map_header(Card::TransmissivityHeader, "transmissivity map header", "TNODE"),
      map_row(Card::TransmissivityRow, "transmissivity map row", "TNODE", "(20G4.1)"),
      map_header(Card::ThicknessHeader, "thickness map header", "THCK"),
      map_row(Card::ThicknessRow, "thickness map row", "THCK", "(20G3.0)"),
      map_header(Card::RechargeHeader, "recharge map header", "RECH"),
      map_row(Card::RechargeRow, "recharge map row", "RECH", "(20G4.1)"),
      map_header(Card::NodeIdentificationHeader, "node identification map header", "NODEID"),
      map_row(Card::NodeIdentificationRow, "node identification map row", "NODEID", "(20I1)"),
      {.card = Card::NodeCode,
       .name = "node-identification code card",
       .layout = "(I2,3G10.2,I2)",
       .fields = {"code", "leakance", "source concentration", "recharge", "recharge flag"},
       .numbered = true,
       .present = "NCODES cards, numbered 1 to NCODES"},
      map_header(Card::WaterTableHeader, "water-table map header", "WT"),
      map_row(Card::WaterTableRow, "water-table map row", "WT", "(20G4.0)"),
      map_header(Card::ConcentrationHeader, "initial-concentration map header", "CONC"),
      map_row(Card::ConcentrationRow, "initial-concentration map row", "CONC", "(20G4.0)",
              "when the header's flag is 1: for each row IY = 1 to NMY of the transport subgrid, its NMX values"),
      {.card = Card::RedefinitionFlag,
       .name = "redefinition flag card",
       .layout = "(I1)",
       .fields = {"IREDEF"},
       .first_deck = false,
       .later_periods = true,
       .present = "at the start of each pumping period 2 to NPMP"},
      {.card = Card::Redefinition,
       .name = "redefinition card",
       .layout = "(10I4,3G5.0)",
       .fields = {"NTIM", "NPNT", "NITP", "ITMAX", "NREC", "NPNTMV", "NPNTVL", "NPNTD", "NPDELC", "NPNCHV", "PINT",
                  "TIMX", "TINIT"},
       .first_deck = false,
       .later_periods = true,
       .present = "when that period's flag is greater than 0"},
  };
}

// `index` counts from 0 and the name from 1: index 4 gives "value for IX = 5".
std::string value_name(const CardLayout& c, int32_t index) {
  return std::string(c.fields.front()) + " = " + std::to_string(index + 1);
}

[[noreturn]] void no_such_field(const CardLayout& c, std::string_view field) {
  throw std::logic_error("the " + std::string(c.name) + " has no field " + std::string(field));
}

}  // namespace

const std::vector<CardLayout>& card_table() {
  // Built at the first call and kept to the end of the program, so references to its rows stay
  // valid. The language runs this initialisation once even if several threads arrive together.
  static const std::vector<CardLayout> table = make_table();
  return table;
}

const CardLayout& card_layout(Card card) {
  const std::size_t k = static_cast<std::size_t>(card);
  // The size is tested first so that a value past the end is never used as an index; comparing the
  // kinds then catches a row that is missing or out of place before it lends its layout to another
  // card.
  if (k >= card_table().size() || card_table()[k].card != card)
    throw std::logic_error("the card table is out of the order of its kinds");
  return card_table()[k];
}

std::vector<CardField> card_fields(Card card) {
  const CardLayout& c = card_layout(card);
  std::vector<CardField> fields;
  if (c.free_form()) {
    // The empty braces leave both columns 0, the mark of a field without a fixed place.
    for (std::string_view name : c.fields) fields.push_back({std::string(name), {}, std::string(kFreeFormLayout)});
    return fields;
  }
  // For "(2I2,2G8.2)" the four fields lie in columns 1-2, 3-4, 5-12 and 13-20. The count check
  // that follows passes over map rows, whose one stem stands for as many values as the layout
  // holds.
  const std::vector<LayoutField> placed = layout_fields(c.layout);
  // A card of named fields names every field of its layout, and a card lies on one line.
  if (!c.map_row && placed.size() != c.fields.size())
    throw std::logic_error("the " + std::string(c.name) + " names " + std::to_string(c.fields.size()) +
                           " fields of a layout of " + std::to_string(placed.size()));
  for (std::size_t k = 0; k < placed.size(); ++k) {
    if (placed[k].card != 0) throw std::logic_error("the layout of the " + std::string(c.name) + " spans cards");
    const std::string name = c.map_row ? value_name(c, static_cast<int32_t>(k)) : std::string(c.fields[k]);
    fields.push_back({name, {placed[k].first, placed[k].last}, placed[k].descriptor});
  }
  return fields;
}

std::string numbered_name(Card card, int32_t number) {
  return std::string(card_layout(card).name) + " " + std::to_string(number);
}

// `values` matters on a map row only, where the default 0 gives an empty list. The names run on
// past one card: 25 values end at "value for IX = 25" even when a card holds 20.
std::vector<std::string> field_names(Card card, int32_t values) {
  const CardLayout& c = card_layout(card);
  std::vector<std::string> names;
  if (c.map_row) {
    for (int32_t k = 0; k < values; ++k) names.push_back(value_name(c, k));
  } else {
    names.assign(c.fields.begin(), c.fields.end());
  }
  return names;
}

Columns columns_of(Card card, std::string_view first, std::string_view last) {
  const CardLayout& c = card_layout(card);
  if (c.free_form()) {
    // There are no columns to give, but the names are still checked, so a misspelt field fails
    // here just as on a card with columns.
    for (std::string_view f : {first, last})
      if (std::find(c.fields.begin(), c.fields.end(), f) == c.fields.end()) no_such_field(c, f);
    return {};
  }
  // Real columns start at 1, so a 0 left after the loop means the name was not found. On the
  // pumping-well card, "IX" to "IY" gives columns 1 to 4. The names are expected in card order, as
  // nothing swaps them, and a map row's must be complete, such as "value for IX = 3".
  Columns cols;
  for (const CardField& f : card_fields(card)) {
    if (f.name == first) cols.first = f.columns.first;
    if (f.name == last) cols.last = f.columns.last;
  }
  if (cols.first == 0) no_such_field(c, first);
  if (cols.last == 0) no_such_field(c, last);
  return cols;
}

Columns columns_of(Card card, std::string_view field) { return columns_of(card, field, field); }

Columns value_columns(Card card, int32_t index) {
  const std::vector<CardField> fields = card_fields(card);
  // The layout starts again on each card, so the remainder is the place on the value's own card.
  // With "(20G3.0)", index 24 becomes 4, the fifth field, in columns 13-15. `index` must not be
  // negative.
  const std::size_t k = static_cast<std::size_t>(index) % fields.size();
  return fields[k].columns;
}

// Counts the fields of the layout, not the values of a grid row: a row of 45 values at 20 to a
// card takes three cards.
int32_t values_per_card(Card card) { return static_cast<int32_t>(card_fields(card).size()); }

}  // namespace plumex

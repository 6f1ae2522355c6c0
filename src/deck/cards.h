#pragma once
// The card table: every card the deck reader reads, in deck order, with the
// layout it is read with, the names of its fields in order, the model array a
// map card fills and when the card is present. The reader names and reads
// each card through its row here, refusals take their columns from it, and
// plumex --cards prints it, so the three cannot disagree.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plumex {

// The kinds of card, in deck order.
enum class Card {
  Title,
  IntegerParameters,
  Subgrid,
  RealParameters,
  Reaction,
  ObservationWell,
  PumpingWell,
  TransmissivityHeader,
  TransmissivityRow,
  ThicknessHeader,
  ThicknessRow,
  RechargeHeader,
  RechargeRow,
  NodeIdentificationHeader,
  NodeIdentificationRow,
  NodeCode,
  WaterTableHeader,
  WaterTableRow,
  ConcentrationHeader,
  ConcentrationRow,
  RedefinitionFlag,
  Redefinition,
};

// The layout text of a card read as a list of values, without columns.
inline constexpr std::string_view kFreeFormLayout = "free-form";

struct CardLayout {
  Card card = Card::Title;
  std::string_view name{};    // as messages and --explain name it: "real parameter card"
  std::string_view layout{};  // "(12G5.0)", or kFreeFormLayout
  // The names of the data fields in order. A map row names its values by
  // their column: "value for IX = 1", "value for IX = 2", ...
  std::vector<std::string_view> fields{};
  std::string_view array{};   // the model array a map's header and rows fill; empty for other cards
  bool first_deck = true;     // read in the first pumping period's deck
  bool later_periods = false; // read at the start of a later pumping period
  // The reader's name carries the card's number (well k of NREC) or, on a
  // map row, the row IY: "pumping-well card 2", "thickness map row 7".
  bool numbered = false;
  // A map row: NX values (NMX on the initial-concentration map), as many to
  // a card as the layout holds; the layout starts again on the next card.
  bool map_row = false;
  std::string_view present{};  // when the deck holds the card

  bool free_form() const { return layout == kFreeFormLayout; }
};

// Columns of a field on its card (1-based); 0 and 0 on a free-form card.
struct Columns {
  int32_t first = 0, last = 0;
};

// One field of a card as plumex --cards prints it.
struct CardField {
  std::string name;
  Columns columns;          // 0, 0 on a free-form card
  std::string descriptor;   // "I4", "G10.2", "A8", or kFreeFormLayout
};

const std::vector<CardLayout>& card_table();  // in deck order
const CardLayout& card_layout(Card card);

// The fields of one card of the kind: a map row's are the first card of a
// row, values IX = 1 to the number the layout holds.
std::vector<CardField> card_fields(Card card);

// The name the reader gives a numbered card: "pumping-well card 2".
std::string numbered_name(Card card, int32_t number);

// The names of the fields of one statement of `values` values; a card of
// fixed fields has as many as it names.
std::vector<std::string> field_names(Card card, int32_t values = 0);

// The columns of a named field of the card; of the fields from `first` to
// `last` taken together. A name the card does not hold is a fault of the
// program.
Columns columns_of(Card card, std::string_view field);
Columns columns_of(Card card, std::string_view first, std::string_view last);
// The columns of value `index` (0-based) of a map row, on its own card.
Columns value_columns(Card card, int32_t index);
// The values a map row's card holds.
int32_t values_per_card(Card card);

}  // namespace plumex

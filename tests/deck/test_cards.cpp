// The card table's columns: a field's columns are where its layout places it
// (expected columns worked out by hand from the layouts), a map row's values
// start again in the first columns on the row's next card, a free-form card
// has none, and a field name the card does not hold is a fault of the program.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "deck/cards.h"

namespace plumex {
namespace {

TEST(CardColumns, FieldsTakeTheColumnsOfTheirLayout) {
  struct Case {
    Card card;
    std::string first, last;
    int32_t col_first, col_last;
  };
  const Case cases[] = {
      {Card::IntegerParameters, "NX", "NX", 9, 12},        // (18I4): the third field
      {Card::IntegerParameters, "NX", "NY", 9, 16},
      {Card::IntegerParameters, "KREACT", "KREACT", 69, 72},
      {Card::RealParameters, "POROS", "POROS", 11, 15},    // (12G5.0)
      {Card::RealParameters, "XDEL", "YDEL", 36, 45},
      {Card::RealParameters, "CELDIS", "CELDIS", 51, 55},
      {Card::PumpingWell, "rate", "rate", 5, 12},          // (2I2,2G8.2)
      {Card::NodeCode, "recharge flag", "recharge flag", 33, 34},  // (I2,3G10.2,I2)
      {Card::ThicknessHeader, "factor", "factor", 2, 11},  // (I1,G10.0)
      {Card::Redefinition, "TINIT", "TINIT", 51, 55},      // (10I4,3G5.0)
      {Card::Subgrid, "IXF", "IXL", 0, 0},                 // free form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(card_layout(c.card).name) + " " + c.first + " " + c.last);
    const Columns cols = columns_of(c.card, c.first, c.last);
    EXPECT_EQ(cols.first, c.col_first);
    EXPECT_EQ(cols.last, c.col_last);
  }
}

TEST(CardColumns, AMapRowStartsAgainOnItsNextCard) {
  EXPECT_EQ(values_per_card(Card::ThicknessRow), 20);
  const Columns ix3 = value_columns(Card::ThicknessRow, 2), ix23 = value_columns(Card::ThicknessRow, 22);
  EXPECT_EQ(ix3.first, 7);  // (20G3.0): value 3 in columns 7-9
  EXPECT_EQ(ix3.last, 9);
  EXPECT_EQ(ix23.first, 7);
  EXPECT_EQ(ix23.last, 9);
  const std::vector<std::string> names = field_names(Card::ThicknessRow, 23);
  ASSERT_EQ(names.size(), 23u);
  EXPECT_EQ(names[22], "value for IX = 23");
  EXPECT_EQ(numbered_name(Card::ThicknessRow, 7), "thickness map row 7");
}

TEST(CardColumns, AFieldTheCardDoesNotHoldIsAFaultOfTheProgram) {
  EXPECT_THROW(columns_of(Card::RealParameters, "POROSITY"), std::logic_error);
  EXPECT_THROW(columns_of(Card::Subgrid, "IXF", "NX"), std::logic_error);
  EXPECT_THROW(columns_of(Card::PumpingWell, "IX", "conc"), std::logic_error);
}

}  // namespace
}  // namespace plumex

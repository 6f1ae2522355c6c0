// Point features: observation wells, pumping and injection wells, and the
// node-identification codes that give whole groups of nodes a leakance, a
// source concentration and optionally a recharge rate.

#include <string>

#include "io/codec.h"
#include "deck/deckin_steps.h"

namespace plumex::deckin {

namespace {

// A well indexes the grid arrays: it must lie on the grid.
void check_on_grid(const State& st, const CardReader& deck, Card card, int32_t ix, int32_t iy) {
  if (ix < 1 || ix > st.NX)
    refuse_field(deck, "the well's column must lie on the grid, 1 to NX = " + std::to_string(st.NX), card, "IX",
                 std::to_string(ix));
  if (iy < 1 || iy > st.NY)
    refuse_field(deck, "the well's row must lie on the grid, 1 to NY = " + std::to_string(st.NY), card, "IY",
                 std::to_string(iy));
}

}  // namespace

void read_observation_wells(State& st, Streams& io) {
  if (st.NUMOBS <= 0) return;
  put(io.report, "(' ')");
  put(io.report, "('0',10X,'LOCATION OF OBSERVATION WELLS'//17X,'NO.',5X,'X',5X,'Y'/)");
  for (int32_t i = 1; i <= st.NUMOBS; ++i) {
    int32_t ix = 0, iy = 0;
    start_card(io.deck, Card::ObservationWell, i);
    read_card(io.deck, Card::ObservationWell, ix, iy);
    check_on_grid(st, io.deck, Card::ObservationWell, ix, iy);
    put(io.report, "(' ',16X,I2,5X,I2,4X,I2)", i, ix, iy);
    st.IXOBS(i) = ix;
    st.IYOBS(i) = iy;
  }
  st.HOBS.clear();
  st.COBS.clear();
}

// A node keeps its rate until a later card names it again; an injection well
// inside the transport subgrid also sets the concentration of its water.
void read_pumping_wells(State& st, Streams& io) {
  if (st.NREC <= 0) return;
  const TransportSubgrid sub = transport_subgrid(st);
  put(io.report, "(' ')");
  put(io.report, "('0',10X,'LOCATION  OF  PUMPING  WELLS'//11X,'X   Y   RATE(IN CFS)   CONC.'/)");
  for (int32_t k = 1; k <= st.NREC; ++k) {
    int32_t ix = 0, iy = 0;
    double rate = 0.0;
    float conc = 0.0f;
    start_card(io.deck, Card::PumpingWell, k);
    read_card(io.deck, Card::PumpingWell, ix, iy, rate, conc);
    check_on_grid(st, io.deck, Card::PumpingWell, ix, iy);
    if (sub.holds_cell(ix, iy) && rate < 0.0) st.CSRC(sub.cell_x(ix), sub.cell_y(iy)) = conc;
    st.REC(ix, iy) = rate;
    put(io.report, "(' ',7X,2I4,3X,F9.4,3X,F8.2)", ix, iy, st.REC(ix, iy), conc);
  }
}

// Every node carrying a card's code (code 0 included, inactive nodes too)
// takes the card's leakance and source concentration, and its recharge when
// the card's flag asks for it; a later card for the same code overwrites.
void read_node_codes(State& st, Streams& io) {
  put(io.report, "('0',5X,'NO. OF NODE IDENT. CODES SPECIFIED = ',I2)", st.NCODES);
  if (st.NCODES > 0) {
    put(io.report,
        "('0',10X,'THE FOLLOWING ASSIGNMENTS HAVE BEEN MADE:'/"
        "5X,'CODE NO.     LEAKANCE     SOURCE CONC.     RECHARGE')");
    for (int32_t k = 1; k <= st.NCODES; ++k) {
      int32_t code = 0, recharge_flag = 0;
      float leakance = 0.0f, source = 0.0f, recharge = 0.0f;
      start_card(io.deck, Card::NodeCode, k);
      read_card(io.deck, Card::NodeCode, code, leakance, source, recharge, recharge_flag);
      const TransportSubgrid sub = transport_subgrid(st);
      for (int32_t ix = 1; ix <= st.NX; ++ix) {
        for (int32_t iy = 1; iy <= st.NY; ++iy) {
          if (st.NODEID(ix, iy) != code) continue;
          st.LEAK(ix, iy) = leakance;
          if (sub.holds_cell(ix, iy)) st.CSRC(sub.cell_x(ix), sub.cell_y(iy)) = source;
          if (recharge_flag != 0) st.RECH(ix, iy) = recharge;
        }
      }
      put(io.report, "('0',7X,I2,7X,E10.3,5X,F9.2)", code, leakance, source);
      if (recharge_flag != 0) put(io.report, "(' ',46X,E10.3)", recharge);
    }
  }
  put(io.report, "('1','VERTICAL PERMEABILITY/THICKNESS (FT/(FT*SEC))')");
  put(io.report, "(' ')");
  for (int32_t iy = 1; iy <= st.NY; ++iy) put(io.report, "(' ',1P,10E10.2)", st.LEAK.row(iy, st.NX));
}

}  // namespace plumex::deckin

// Control cards of the first deck: title, integer and real parameters, the
// optional subgrid and reaction cards, the constants derived from them, and
// the printed echo of every parameter with its warnings.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "io/codec.h"
#include "deck/deckin.h"
#include "deck/deckin_steps.h"

namespace plumex::deckin {

// Tells the reader which card is coming before any of its fields are read; the refuse functions
// below take their card name from this, so each card must be started before it is read or refused.
// A number of 0 gives the plain card name, a positive one the numbered name.
void start_card(CardReader& deck, Card card, int32_t number, int32_t values) {
  const CardLayout& c = card_layout(card);
  deck.set_card(number > 0 ? numbered_name(card, number) : std::string(c.name), field_names(card, values));
  // Only cards that fill an array name one. A map row passes its row number along; other array
  // cards pass 0.
  if (!c.array.empty()) deck.set_array(std::string(c.array), c.map_row ? number : 0);
}

// Builds the error from the reader's current line and card and always throws, so callers need no
// return after it. It must be called before the next card is started, or the message names the
// wrong place.
void refuse(const CardReader& deck, std::string problem, Columns columns, std::string field, std::string found) {
  // Values in a free-form deck have no fixed columns, so the range is blanked rather than pointing
  // at the wrong text.
  if (deck.free_form()) columns = {};
  throw InputError(std::move(problem), InputPlace()
                                           .at_line(deck.line())
                                           .columns(columns.first, columns.last)
                                           .on_card(deck.card())
                                           .in_field(std::move(field))
                                           .with_found(std::move(found))
                                           .read_as(deck.free_form() ? "free-form" : ""));
}

// The columns come from the layout of the card passed in, but the line and card name come from the
// reader, so both must mean the same card.
void refuse_field(const CardReader& deck, std::string problem, Card card, std::string_view field,
                  std::string found) {
  refuse(deck, std::move(problem), columns_of(card, field), std::string(field), std::move(found));
}

// For a fault that lies in several fields together: the columns run from the start of the first
// field to the end of the last, and the label names just these two.
void refuse_fields(const CardReader& deck, std::string problem, Card card, std::string_view first,
                   std::string_view last, std::string found) {
  refuse(deck, std::move(problem), columns_of(card, first, last), std::string(first) + ", " + std::string(last),
         std::move(found));
}

// For values computed after reading, often from several cards. No reader is at hand, so the
// message carries no line or columns and the caller names the card to look at.
void refuse_derived(std::string problem, std::string card, std::string field, std::string found) {
  throw InputError(std::move(problem),
                   InputPlace().on_card(std::move(card)).in_field(std::move(field)).with_found(std::move(found)));
}

// The leading '1' is the Fortran carriage control for a new page; the '0' that opens many layouts
// below asks for double spacing.
void print_program_heading(Streams& io) {
  put(io.report, "('1','ORVELD METHOD-OF-CHARACTERISTICS MODEL FOR SOLUTE TRANSPORT IN GROUND WATER')");
}

void read_title(State& st, Streams& io) {
  // A line of text in a free-form deck too.
  std::array<std::string, 10> words;
  start_card(io.deck, Card::Title);
  // Expands the array into ten separate arguments, one for each word of the card's layout.
  std::apply([&](auto&... w) { get(io.deck, card_layout(Card::Title).layout, w...); }, words);
  st.TITLE.clear();
  for (const std::string& w : words) st.TITLE += w;
  put(io.report, "('0',10A8)", title_words(st.TITLE));
}

// Everything that accumulates or counts over the run starts from zero here;
// later pumping periods never repeat this.
void reset_run_state(State& st) {
  // The reaction terms must start at zero because their card is optional: without it DK = 0 gives
  // RF = 1 and THALF = 0 leaves DECAY at 0. CMDIS0 and CMADS0 are running sums that
  // read_initial_concentration_map adds to node by node.
  st.CMDIS0 = 0.0f;
  st.CMADS0 = 0.0f;
  st.CMDEC = 0.0f;
  st.DK = 0.0f;
  st.RHOB = 0.0f;
  st.THALF = 0.0f;
  st.DECAY = 0.0f;
  st.RF = 1.0f;
  st.REGEN = 0.0;
  st.CUMLKO = st.CUMLKI = st.CUMRCH = st.CUMPMP = 0.0;
  st.TIME = 0.0;
  st.SUMTCH = 0.0f;
  st.KPER = st.N = st.NMOV = st.IMOV = st.IREDEF = st.IPRFLG = 0;
  // These are the defaults for a deck without a subgrid card. read_subgrid never sets them back,
  // so this reset has to come before it.
  st.IXF = 1;
  st.IYF = 1;
  st.ISUBG = 0;
}

namespace {

// A size in bytes for a message, in mebibytes with one decimal.
std::string megabytes(int64_t bytes) {
  // For example, 1572864 bytes are written as "1.5 MiB".
  char b[48];
  std::snprintf(b, sizeof b, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return b;
}

// Decks beyond the usual 40 by 40 grid run, but the grid and the particle
// table must fit in memory. The absolute value of NX counts the columns
// (a negative NX announces a subgrid card).
void refuse_sizes_beyond_memory(const State& st, const CardReader& deck) {
  // NX is widened to 64 bits before its sign is changed, and the product is formed in 64 bits too,
  // so that an oversized grid is refused instead of wrapping round to a small node count.
  const int64_t nx = st.NX < 0 ? -static_cast<int64_t>(st.NX) : st.NX, ny = st.NY;
  if (nx * ny > kMaxGridNodes) {
    refuse_fields(deck,
                  "a grid of " + std::to_string(nx) + " by " + std::to_string(ny) + " nodes is too large (at most " +
                      std::to_string(kMaxGridNodes) + " nodes)",
                  Card::IntegerParameters, "NX", "NY", "");
  }
  // A negative NPMAX counts as zero here and passes this test, which is concerned with memory
  // only.
  const int64_t npmax = std::max(st.NPMAX, 0);
  if (npmax * kParticleBytes > kMaxParticleBytes) {
    refuse_field(deck,
                 "NPMAX = " + std::to_string(npmax) + " particles would need " + megabytes(npmax * kParticleBytes) +
                     " for the particle table (" + std::to_string(kParticleBytes) + " bytes a particle); at most " +
                     megabytes(kMaxParticleBytes) + " (" + std::to_string(kMaxParticleBytes / kParticleBytes) +
                     " particles) can be held",
                 Card::IntegerParameters, "NPMAX", std::to_string(npmax));
  }
}

}  // namespace

void read_integer_parameters(State& st, Streams& io) {
  start_card(io.deck, Card::IntegerParameters);
  read_card(io.deck, Card::IntegerParameters, st.NTIM, st.NPMP, st.NX, st.NY, st.NPMAX, st.NPNT, st.NITP, st.NUMOBS,
            st.ITMAX, st.NREC, st.NPTPND, st.NCODES, st.NPNTMV, st.NPNTVL, st.NPNTD, st.NPDELC, st.NPNCHV, st.KREACT);
  // The absolute value of the NX field is the number of columns.
  if (st.NX == 0 || st.NX == std::numeric_limits<int32_t>::min())
    refuse_field(io.deck, "the grid needs at least one column (NX, or -NX before a subgrid card)",
                 Card::IntegerParameters, "NX", std::to_string(st.NX));
  // Unlike NX, the sign of NY carries no meaning, so a negative value is refused along with zero.
  if (st.NY < 1)
    refuse_field(io.deck, "the grid needs at least one row", Card::IntegerParameters, "NY", std::to_string(st.NY));
  // Comes after the test of NY: a negative row count would make the node product negative and slip
  // under the limit.
  refuse_sizes_beyond_memory(st, io.deck);
}

// Without a subgrid card transport covers the whole grid; a negative NX field
// announces the card with the subgrid's corners.
void read_subgrid(State& st, Streams& io) {
  // With a negative NX the column values set here are only placeholders, replaced once the subgrid
  // card is read. Without that card, NX = 20 gives NMX = 20 but IXL = 19, the last interior
  // column, so NMX = IXL - IXF + 1 holds for a subgrid only.
  st.NMX = st.NX;
  st.NMY = st.NY;
  st.IXL = st.NX - 1;
  st.IYL = st.NY - 1;
  if (st.NX > 0) return;

  // NX must be positive before the corner checks compare against it, and later code loops up to
  // it. The negation cannot overflow, since read_integer_parameters refuses the one value that has
  // no positive counterpart.
  st.NX = -st.NX;
  st.ISUBG = 1;
  start_card(io.deck, Card::Subgrid);
  read_card(io.deck, Card::Subgrid, st.IXF, st.IYF, st.IXL, st.IYL);
  const std::string corners = std::to_string(st.IXF) + " " + std::to_string(st.IYF) + " " + std::to_string(st.IXL) +
                              " " + std::to_string(st.IYL);
  if (!(1 <= st.IXF && st.IXF <= st.IXL && st.IXL <= st.NX))
    refuse_fields(io.deck, "subgrid columns must satisfy 1 <= IXF <= IXL <= NX = " + std::to_string(st.NX),
                  Card::Subgrid, "IXF", "IXL", corners);
  if (!(1 <= st.IYF && st.IYF <= st.IYL && st.IYL <= st.NY))
    refuse_fields(io.deck, "subgrid rows must satisfy 1 <= IYF <= IYL <= NY = " + std::to_string(st.NY),
                  Card::Subgrid, "IYF", "IYL", corners);
  // Both corners belong to the subgrid: IXF = 3 and IXL = 12 give 10 columns, and subgrid column 1
  // is primary column 3.
  st.NMX = st.IXL - st.IXF + 1;
  st.NMY = st.IYL - st.IYF + 1;
}

void read_real_parameters(State& st, Streams& io) {
  constexpr Card card = Card::RealParameters;
  start_card(io.deck, card);
  read_card(io.deck, card, st.PINT, st.TOL, st.POROS, st.BETA, st.S, st.TIMX, st.TINIT, st.XDEL, st.YDEL,
            st.DLTRAT, st.CELDIS, st.ANFCTR);
  // The model divides by the spacings and by the porosity.
  if (!(st.XDEL > 0.0))
    refuse_field(io.deck, "the grid spacing in X must be positive", card, "XDEL", number_text(st.XDEL));
  // Written as a negated comparison so that a NaN is refused as well as zero and negative
  // spacings.
  if (!(st.YDEL > 0.0))
    refuse_field(io.deck, "the grid spacing in Y must be positive", card, "YDEL", number_text(st.YDEL));
  // Only zero is refused here, as it would be a divisor; a porosity below 0 or above 1 is reported
  // by warn_self_defeating_values.
  if (st.POROS == 0.0f) refuse_field(io.deck, "the effective porosity must not be zero", card, "POROS", "0");
  // The particle moves of a step are counted from the time to cross CELDIS
  // of a cell: a fraction of zero or less allows no move at all.
  if (!(st.CELDIS > 0.0f))
    refuse_field(io.deck, "the largest cell fraction of a particle move must be positive", card, "CELDIS",
                 number_text(st.CELDIS));
  // The product is formed in extended precision, then tested together with its reciprocal, because
  // the cell area and RXYDEL are both used later. Spacings of 1E200 each fail the first test,
  // spacings of 1E-200 each the second.
  const long double area = static_cast<long double>(st.XDEL) * st.YDEL;
  if (!fits_in<double>(area) || !fits_in<double>(1.0L / area))
    refuse_fields(io.deck, "a cell of XDEL by YDEL is too large or too small to compute with", card, "XDEL", "YDEL",
                  number_text(st.XDEL) + " by " + number_text(st.YDEL));
}

void read_reaction_terms(State& st, Streams& io) {
  // Any KREACT other than 1 means that the deck holds no reaction card; reading one anyway would
  // consume the card that follows.
  if (st.KREACT != 1) return;
  start_card(io.deck, Card::Reaction);
  read_card(io.deck, Card::Reaction, st.DK, st.RHOB, st.THALF);
}

// Needs the real parameters and the reaction terms already read, and the spacings and porosity
// already checked, since it divides by them without a test.
void set_derived_constants(State& st) {
  st.NP = st.NPMAX;
  st.RXDEL = 1.0 / st.XDEL;
  st.RYDEL = 1.0 / st.YDEL;
  st.RXYDEL = st.RYDEL * st.RXDEL;
  st.RPOROS = 1.0 / static_cast<double>(st.POROS);
  // DK = 0.5, RHOB = 1.8 and POROS = 0.3 give RF = 1 + 0.9 / 0.3 = 4.
  st.RF = 1.0f + st.DK * st.RHOB / st.POROS;  // 4-byte arithmetic
  // A half-life of zero or less means no decay and leaves DECAY at the 0 of reset_run_state. THALF
  // = 100 gives about 0.00693 per second.
  if (st.THALF > 0.0f) st.DECAY = std::log(2.0f) / st.THALF;
  // Only the reaction card can carry these out of range.
  if (!std::isfinite(st.RF))
    refuse_derived("the retardation factor 1 + DK x RHOB / POROS exceeds the range of a 4-byte real",
                   std::string(card_layout(Card::Reaction).name), "DK, RHOB",
                   number_text(st.DK) + ", " + number_text(st.RHOB));
  // A tiny positive half-life overflows the quotient: 1E-39 would need about 6.9E38, above the
  // largest 4-byte real.
  if (!std::isfinite(st.DECAY))
    refuse_derived("the decay constant ln 2 / THALF exceeds the range of a 4-byte real",
                   std::string(card_layout(Card::Reaction).name), "THALF", number_text(st.THALF));
}

namespace {

// These messages only go to the report; no parameter is altered and the run goes on.
void print_parameter_warnings(const State& st, Streams& io) {
  const int32_t n = st.NPTPND;
  if (!(n == 4 || n == 5 || n == 8 || n == 9 || n == 16 || n == 1))
    put(io.report, "('0',5X,'*** WARNING *** NPTPND MUST =  1,4,5,8,9, OR 16')");
  if (n == 1) put(io.report, "('0',5X,'*** CAUTION *** USE OF NPTPND=1 MAY CAUSE LOSS OF ACCURACY')");
  // Three nodes across leave a single interior line, because the outer rows and columns carry no
  // transmissivity.
  if ((st.NX == 3 || st.NY == 3) && n != 1)
    put(io.report,
        "('0',5X,'*** ONE-DIMENSIONAL *** WILL USE ONLY 1 ROW OF PARTICLES'/"
        "13X,'USE 2 PARTICLES FOR NPTPND = 4 OR 5'/"
        "13X,'USE 3 PARTICLES FOR NPTPND = 8 OR 9'/"
        "13X,'USE 4 PARTICLES FOR NPTPND = 16')");
  if (st.NITP <= 0) put(io.report, "('0',5X,'*** WARNING ***  NITP MUST BE POSITIVE')");
}

}  // namespace

// Call it after read_subgrid and set_derived_constants: it prints NX as a positive count, the
// subgrid size, RF and DECAY. In each block the values must follow the order and type of the
// layout's edit descriptors.
void print_parameter_echo(const State& st, Streams& io) {
  put(io.report, "(' ')");
  put(io.report, "('0',21X,'I N P U T     D A T A')");
  put(io.report,
      "('0',23X,'GRID DESCRIPTORS'//"
      "13X,'NX    (NUMBER OF COLUMNS)  =  ',I4/"
      "13X,'NY    (NUMBER OF ROWS)     =',I6/"
      "13X,'XDEL  (X-DISTANCE IN FEET) = ',F7.1/"
      "13X,'YDEL  (Y-DISTANCE IN FEET) = ',F7.1)",
      st.NX, st.NY, st.XDEL, st.YDEL);
  if (st.ISUBG > 0)
    put(io.report,
        "('0',18X,'SECONDARY SUBGRID FOR TRANSPORT'//"
        "16X,'NMX   (NUMBER OF COLUMNS)  =  ',I4/"
        "16X,'NMY   (NUMBER OF ROWS)     =  ',I4//"
        "16X,'CROSS-REF. TO PRIMARY GRID      IX  IY'/"
        "46X,' --- ---'/"
        "18X,'FIRST NODE (UPPER LEFT) AT: ',2I4/"
        "18X,'LAST NODE (LOWER RIGHT) AT: ',2I4)",
        st.NMX, st.NMY, st.IXF, st.IYF, st.IXL, st.IYL);
  put(io.report,
      "('0',23X,'TIME  PARAMETERS'//"
      "13X,'NTIM   (MAX. NO. OF TIME STEPS)       = ',I6/"
      "13X,'NPMP   (NO. OF PUMPING PERIODS)       = ',I6/"
      "13X,'PINT   (PUMPING PERIOD IN YEARS)      =',F11.3/"
      "13X,'TIMX   (TIME INCREMENT MULTIPLIER)    =',F10.2/"
      "13X,'TINIT  (INITIAL TIME STEP IN SEC.)    =',F8.0)",
      st.NTIM, st.NPMP, st.PINT, st.TIMX, st.TINIT);
  put(io.report,
      "('0',14X,'HYDROLOGIC AND CHEMICAL PARAMETERS'//"
      "13X,'S',7X,'(STORAGE COEFFICIENT)       =',5X,F9.6/"
      "13X,'POROS   (EFFECTIVE POROSITY)',8X,'=  ',F9.3/"
      "13X,'BETA    (LONGITUDINAL DISPERSIVITY) =  ',F7.1/"
      "13X,'DLTRAT  (RATIO OF TRANSVERSE TO'/"
      "21X,'LONGITUDINAL DISPERSIVITY)  = ',F9.2/"
      "13X,'ANFCTR  (RATIO OF T-YY TO T-XX)     =  ',F12.6)",
      st.S, st.POROS, st.BETA, st.DLTRAT, st.ANFCTR);
  put(io.report,
      "('0',21X,'EXECUTION PARAMETERS'//"
      "13X,'NITP   (NO. OF ITERATION PARAMETERS) = ',I4/"
      "13X,'TOL    (CONVERGENCE CRITERIA - ADIP) = ',E9.2/"
      "13X,'ITMAX  (MAX.NO.OF ITERATIONS - ADIP) = ',I4/"
      "13X,'CELDIS (MAX.CELL DISTANCE PER MOVE'/"
      "24X,'OF PARTICLES - M.O.C.)    = ',F8.3/"
      "13X,'NPMAX  (MAX. NO. OF PARTICLES)',7X,'= ',I4/"
      "12X,' NPTPND (NO. PARTICLES PER NODE)',6X,'=  ',I4)",
      st.NITP, st.TOL, st.ITMAX, st.CELDIS, st.NPMAX, st.NPTPND);
  // Printed before the page change so that the warnings stand directly below the execution
  // parameters they concern.
  print_parameter_warnings(st, io);
  put(io.report, "('1')");
  // The order here is that of the printout, not of the card: NUMOBS follows NPNTD, and NPNCHV
  // precedes NPDELC. A new option has to be added to the layout and the argument list at the same
  // position.
  put(io.report,
      "('0',23X,'PROGRAM OPTIONS'//"
      "13X,'NPNT   (TIME STEP INTERVAL FOR'/"
      "21X,'COMPLETE PRINTOUT)',7X,'=  ',I4/"
      "13X,'NPNTMV (MOVE INTERVAL FOR CHEM.'/"
      "21X,'CONCENTRATION PRINTOUT)  =  ',I4/"
      "13X,'NPNTVL (PRINT OPTION-VELOCITY'/"
      "21X,'0=NO; 1=FIRST TIME STEP;'/"
      "21X,'2=ALL TIME STEPS)',8X,'=  ',I4/"
      "13X,'NPNTD  (PRINT OPTION-DISP.COEF.'/"
      "21X,'0=NO; 1=FIRST TIME STEP;'/"
      "21X,'2=ALL TIME STEPS)',8X,'=  ',I4/"
      "13X,'NUMOBS (NO. OF OBSERVATION WELLS'/"
      "21X,'FOR HYDROGRAPH PRINTOUT) =  ',I4/"
      "13X,'NREC   (NO. OF PUMPING WELLS)    = ',I5/"
      "13X,'NCODES (FOR NODE IDENT.)',9X,'= ',I5/"
      "13X,'NPNCHV (PUNCH VELOCITIES)',8X,'= ',I5/"
      "13X,'NPDELC (PRINT OPT.-CONC. CHANGE) =  ',I4)",
      st.NPNT, st.NPNTMV, st.NPNTVL, st.NPNTD, st.NUMOBS, st.NREC, st.NCODES, st.NPNCHV, st.NPDELC);
  // Printed for every deck; without a reaction card it shows zeros and a retardation factor of 1.
  put(io.report,
      "('0',23X,'REACTION TERMS'//"
      "13X,'DK      (DISTRIBUTION COEFFICIENT) = ',E12.5/"
      "13X,'RHOB    (BULK DENSITY OF SOLIDS)   = ',E12.5/"
      "13X,'RF      (RETARDATION FACTOR)       = ',E12.5/"
      "13X,'THALF   (HALF LIFE OF DECAY,IN SEC)= ',E12.5/"
      "13X,'DECAY   (DECAY CONSTANT=LN 2/THALF)= ',E12.5)",
      st.DK, st.RHOB, st.RF, st.THALF, st.DECAY);
}

}  // namespace plumex::deckin

/*
 * Reads the input deck as a fixed sequence of steps, the period number choosing between the whole
 * first deck and a later redefinition. The steps share their results through the State, and some
 * also through a work object that lasts for the first deck only. The reading steps follow the
 * order of the cards, so they cannot be rearranged freely.
 */
#include "deck/deckin.h"

#include "deck/deckin_steps.h"
#include "report/reports.h"

namespace plumex {

namespace {

using namespace deckin;

// The whole first-period deck, card by card, with its echo and checks.
void read_first_deck(State& st, Streams& io, DeckWarnings* warnings) {
  FirstDeckWork w;
  print_program_heading(io);
  read_title(st, io);
  reset_run_state(st);
  read_integer_parameters(st, io);
  read_subgrid(st, io);
  allocate_arrays(st);  // every size is known now
  read_real_parameters(st, io);
  read_reaction_terms(st, io);
  set_derived_constants(st);
  print_parameter_echo(st, io);

  build_time_table(st, io);
  clear_model_arrays(st, w);
  read_observation_wells(st, io);
  read_pumping_wells(st, io);
  print_cell_area(st, io);
  read_transmissivity_map(st, io, w);
  check_anisotropy_factor(st, io);
  compute_interface_transmissivities(st, w);
  read_thickness_map(st, io, w);
  read_recharge_map(st, io);
  derive_permeability(st, io, w);
  read_node_identification_map(st, io);
  const Grid<float> well_sources = st.CSRC;  // the wells' concentrations, before the codes assign theirs
  read_node_codes(st, io);
  read_water_table_map(st, io);
  set_starting_heads(st);
  HEADPR(st, io);
  compute_iteration_parameters(st, io, w);
  read_initial_concentration_map(st, io);
  print_node_warnings(st, io);
  // Without a DeckWarnings this check is skipped. It takes the copy made before read_node_codes
  // because CSRC may by now hold the codes' values.
  if (warnings) warn_self_defeating_values(st, w, well_sources, *warnings);
  compute_interface_permeabilities(st);
}

}  // namespace

void DECKIN(State& st, Streams& io, DeckWarnings* warnings) {
  // A KPER of 0 also counts as the first period.
  if (st.KPER <= 1) {
    read_first_deck(st, io, warnings);
  } else {
    read_period_redefinition(st, io);
  }
}

}  // namespace plumex

// The model's interface: the variable table against the rules of the Basic
// Model Interface, the grids, what a value set between steps does to the run
// (checked on a small deck with figures worked out by hand), and the calls it
// refuses, each with a message naming what was wrong.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "driver/small_deck.h"
#include "library/library_support.h"
#include "support/testing.h"

namespace plumex {
namespace {

namespace fs = std::filesystem;
using testing::SmallDeck;

// A deck written to a file of its own for the model to read.
class DeckFile {
 public:
  DeckFile(const std::string& text, const std::string& tag) {
    path_ = fs::temp_directory_path() / ("plumex_interface_" + tag + "_" + std::to_string(::getpid()) + ".dat");
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~DeckFile() { fs::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

template <class T>
std::vector<T> values(const Model& m, const std::string& name) {
  std::vector<T> v(m.get_var_nbytes(name) / sizeof(T));
  m.get_value(name, std::span<T>(v));
  return v;
}

template <class T>
T scalar(const Model& m, const std::string& name) {
  return values<T>(m, name).at(0);
}

// The flattened index of node (ix, iy) on the 5 by 5 grid of the small deck.
int32_t node(int32_t ix, int32_t iy) { return (iy - 1) * 5 + (ix - 1); }

// ---- the variable table -----------------------------------------------------

TEST(Variables, EveryVariableFollowsTheInterfacesRules) {
  const fs::path deck = testing::kSource / "examples/pumping_well.dat";
  Model m;
  m.initialize(deck.string());
  const std::vector<std::string> outputs = m.get_output_var_names(), inputs = m.get_input_var_names();
  EXPECT_EQ(static_cast<int>(outputs.size()), m.get_output_item_count());
  EXPECT_EQ(static_cast<int>(inputs.size()), m.get_input_item_count());
  EXPECT_EQ(std::set<std::string>(outputs.begin(), outputs.end()).size(), outputs.size()) << "a name twice";
  for (const std::string& name : inputs)
    EXPECT_NE(std::find(outputs.begin(), outputs.end(), name), outputs.end()) << name << " is not readable";
  // Units as UDUNITS writes them, in the model's feet and seconds.
  const std::set<std::string> units = {"ft", "ft s-1", "ft3", "ft3 s-1", "s", "s-1", "mg L-1", "mg L-1 ft3", "1",
                                       "none", "percent"};
  for (const std::string& name : outputs) {
    SCOPED_TRACE(name);
    const std::string type = m.get_var_type(name);
    const int size = type == "float64" ? 8 : (type == "float32" || type == "int32") ? 4 : 0;
    EXPECT_NE(size, 0) << "type " << type;
    EXPECT_EQ(m.get_var_itemsize(name), size);
    EXPECT_EQ(m.get_var_nbytes(name), size * m.get_grid_size(m.get_var_grid(name)));
    EXPECT_TRUE(units.count(m.get_var_units(name))) << "units '" << m.get_var_units(name) << "'";
    EXPECT_EQ(m.get_var_location(name), "node");
    std::vector<unsigned char> bytes(m.get_var_nbytes(name));
    m.get_value(name, bytes.data(), bytes.size());
  }
}

// The variables a caller of the model is promised, with their types, units
// and grids (0 the flow grid, 1 a scalar, 2 the observation wells).
TEST(Variables, ThePromisedVariablesHaveTheirTypesUnitsAndGrids) {
  struct Expected {
    const char* name;
    const char* type;
    const char* units;
    int grid;
    bool input;
  };
  const Expected table[] = {
      {"head", "float64", "ft", 0, false},
      {"drawdown", "float64", "ft", 0, false},
      {"concentration", "float32", "mg L-1", 0, false},
      {"vx", "float32", "ft s-1", 0, false},
      {"vy", "float32", "ft s-1", 0, false},
      {"water_table", "float64", "ft", 0, false},
      {"well_rate", "float64", "ft3 s-1", 0, true},
      {"injection_concentration", "float32", "mg L-1", 0, true},
      {"recharge", "float64", "ft s-1", 0, true},
      {"leakance", "float64", "s-1", 0, true},
      {"observation_head", "float32", "ft", 2, false},
      {"observation_concentration", "float32", "mg L-1", 2, false},
      {"move_count", "int32", "1", 1, false},
      {"limiting_criterion", "int32", "none", 1, false},
      {"cum_pumpage_withdrawal", "float64", "ft3", 1, false},
      {"present_mass_dissolved", "float32", "mg L-1 ft3", 1, false},
  };
  Model m;
  m.initialize((testing::kSource / "examples/pumping_well.dat").string());
  const std::vector<std::string> inputs = m.get_input_var_names();
  for (const Expected& e : table) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(m.get_var_type(e.name), e.type);
    EXPECT_EQ(m.get_var_units(e.name), e.units);
    EXPECT_EQ(m.get_var_grid(e.name), e.grid);
    EXPECT_EQ(std::find(inputs.begin(), inputs.end(), e.name) != inputs.end(), e.input);
  }
  EXPECT_EQ(inputs.size(), 4u);
}

TEST(Grids, FlowGridScalarAndObservationWells) {
  // pumping_well.dat: 12 columns by 10 rows of 1000 ft by 1000 ft...
  Model m;
  m.initialize((testing::kSource / "examples/pumping_well.dat").string());
  EXPECT_EQ(m.get_grid_type(0), "uniform_rectilinear");
  EXPECT_EQ(m.get_grid_rank(0), 2);
  int shape[2] = {0, 0};
  m.get_grid_shape(0, shape);
  EXPECT_EQ(shape[0], 10);  // rows first
  EXPECT_EQ(shape[1], 12);
  EXPECT_EQ(m.get_grid_size(0), 120);
  double spacing[2], origin[2];
  m.get_grid_spacing(0, spacing);
  m.get_grid_origin(0, origin);
  EXPECT_EQ(origin[0], spacing[0] / 2);  // node (1,1) at the centre of its cell
  EXPECT_EQ(origin[1], spacing[1] / 2);
  EXPECT_EQ(m.get_grid_type(1), "scalar");
  EXPECT_EQ(m.get_grid_rank(1), 0);
  EXPECT_EQ(m.get_grid_size(1), 1);
  // Its two observation wells at nodes (6,5) and (9,5).
  EXPECT_EQ(m.get_grid_type(2), "points");
  ASSERT_EQ(m.get_grid_size(2), 2);
  double x[2], y[2];
  m.get_grid_x(2, x);
  m.get_grid_y(2, y);
  EXPECT_EQ(x[0], 5.5 * spacing[1]);
  EXPECT_EQ(x[1], 8.5 * spacing[1]);
  EXPECT_EQ(y[0], 4.5 * spacing[0]);
  // The flattened order: row IY = 5 holds the head at column IX = 6 at
  // index (5 - 1) x 12 + (6 - 1); the observation well there reads it.
  m.update();
  const std::vector<double> head = values<double>(m, "head");
  const std::vector<float> obs = values<float>(m, "observation_head");
  EXPECT_EQ(obs[0], static_cast<float>(head[4 * 12 + 5]));
  EXPECT_EQ(obs[1], static_cast<float>(head[4 * 12 + 8]));
}

// ---- what a value set between steps does --------------------------------------

// Transient flow, steps of one day (TINIT = 86400 s, TIMX = 1): the head
// solver adds each step's withdrawals times the step length to CUMPMP and its
// injections to CUMRCH. The deck's well pumps 0.001 cfs, no recharge:
//   step 1: CUMPMP = 86400 x 0.001 = 86.4 ft3;
//   the rate raised to 0.0015 and a second well of 0.0005 cfs at (2,4),
//   step 2: CUMPMP = 86.4 + 86400 x 0.002 = 259.2 ft3;
//   an injection of 0.001 cfs of water at 50 mg/L at (4,2), step 3:
//   CUMRCH = -86400 x 0.001 = -86.4 ft3, and the solute pumped in over the
//   step 0.001 x 50 x 86400 = 4320 mg/L ft3 (4-byte sums of the moves).
TEST(SetValue, WellRatesAndInjectionTakeEffectFromTheNextStep) {
  SmallDeck d;
  d.ntim = 5;
  DeckFile deck(d.text(), "transient");
  Model m;
  m.initialize(deck.path());
  m.update();
  EXPECT_EQ(m.get_time_step(), 86400.0);
  EXPECT_DOUBLE_EQ(scalar<double>(m, "cum_pumpage_withdrawal"), 86.4);

  std::vector<double> rate = values<double>(m, "well_rate");
  EXPECT_EQ(rate[node(3, 3)], 0.001);
  rate[node(3, 3)] = 0.0015;
  m.set_value("well_rate", std::span<const double>(rate));
  const int32_t second[] = {node(2, 4)};
  const double q2[] = {0.0005};
  m.set_value_at_indices("well_rate", second, q2, sizeof q2);
  m.update();
  EXPECT_DOUBLE_EQ(scalar<double>(m, "cum_pumpage_withdrawal"), 259.2);
  EXPECT_EQ(scalar<double>(m, "cum_recharge_injection"), 0.0);
  EXPECT_EQ(scalar<float>(m, "mass_pumped_in"), 0.0f);

  const int32_t injection[] = {node(4, 2)};
  const double q3[] = {-0.001};
  const float c3[] = {50.0f};
  m.set_value_at_indices("well_rate", injection, q3, sizeof q3);
  m.set_value_at_indices("injection_concentration", injection, c3, sizeof c3);
  m.update();
  EXPECT_DOUBLE_EQ(scalar<double>(m, "cum_recharge_injection"), -86.4);
  EXPECT_NEAR(scalar<float>(m, "mass_pumped_in"), 4320.0, 4320.0 * 1e-4);
  float c[1];
  m.get_value_at_indices("injection_concentration", c, sizeof c, injection);
  EXPECT_EQ(c[0], 50.0f);
}

// Steady-state flow solves the heads in the first step only; a changed rate
// marks the period as redefined, so the next step solves them again and the
// drawdown at the well grows with its rate.
TEST(SetValue, ChangedRateInSteadyFlowSolvesTheHeadsAgain) {
  SmallDeck d;
  d.s = 0.0;
  d.ntim = 4;
  DeckFile deck(d.text(), "steady");
  Model m;
  m.initialize(deck.path());
  m.update();
  const std::vector<double> first = values<double>(m, "drawdown");
  m.update();
  EXPECT_EQ(values<double>(m, "drawdown"), first) << "steady heads are solved once";
  const double q[] = {0.002};
  const int32_t well[] = {node(3, 3)};
  m.set_value_at_indices("well_rate", well, q, sizeof q);
  m.update();
  const std::vector<double> doubled = values<double>(m, "drawdown");
  EXPECT_GT(first[node(3, 3)], 0.1);
  EXPECT_GT(doubled[node(3, 3)], first[node(3, 3)] + 0.1);
}

// A rate set between two pumping periods is what a redefinition card giving
// it would do: two runs of steady flow, one whose second period's card
// redefines the well to 0.002 cfs, one whose card redefines nothing and whose
// well is set to 0.002 cfs through the model between the periods, have the
// same heads, bit for bit, in every step of the second period.
TEST(SetValue, RateSetBetweenPeriodsIsTheRedefinitionCardsRate) {
  SmallDeck d;
  d.s = 0.0;
  d.ntim = 2;
  d.npmp = 2;
  d.later = "0\n";
  DeckFile set_between(d.text(), "set_between");
  char card[80];
  std::snprintf(card, sizeof card, "%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d%5s%5s%5s", 2, 0, 3, 50, 1, 0, 0, 0, 0, 0, "1.",
                "1.", "86400");
  d.later = "1\n" + std::string(card) + "\n 3 3   0.002      0.\n";
  DeckFile by_card(d.text(), "by_card");

  Model a, b;
  a.initialize(set_between.path());
  b.initialize(by_card.path());
  for (int step = 1; step <= 2; ++step) a.update(), b.update();
  EXPECT_EQ(scalar<int32_t>(a, "pumping_period"), 2);
  const std::vector<double> period1 = values<double>(a, "drawdown");
  const double q[] = {0.002};
  const int32_t well[] = {node(3, 3)};
  a.set_value_at_indices("well_rate", well, q, sizeof q);
  for (int step = 3; step <= 4; ++step) {
    SCOPED_TRACE(step);
    a.update();
    b.update();
    EXPECT_EQ(values<double>(a, "well_rate"), values<double>(b, "well_rate"));
    EXPECT_EQ(values<double>(a, "head"), values<double>(b, "head"));
  }
  EXPECT_NE(values<double>(a, "drawdown"), period1);
  EXPECT_NE(a.report_text().find("NO PARAMETERS REDEFINED"), std::string::npos) << "the card's own words";
}

// ---- refusals -------------------------------------------------------------------

struct BadCall {
  const char* name;
  std::function<void(Model&)> call;
  const char* says;  // part of the message
};

void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<BadCall> {};

TEST_P(Refused, WithAMessageNamingTheProblem) {
  const BadCall& c = GetParam();
  Model m;
  m.initialize((testing::kSource / "examples/transport_subgrid.dat").string());
  m.update();
  const std::string report = m.report_text();
  try {
    c.call(m);
    ADD_FAILURE() << "not refused";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::BadCall);
    EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
  }
  // A refused call leaves the run as it was: it goes on and finalizes.
  if (std::string(c.name) != "SetAfterFinalize" && std::string(c.name) != "UpdateAfterFinalize") {
    EXPECT_EQ(m.report_text(), report);
    m.update();
    m.finalize();
  }
}

std::vector<double> grid_of(Model& m, const char* name) { return values<double>(m, name); }

// The first node the drawdown marks as outside the aquifer (its fill).
int32_t inactive_node(Model& m) {
  const std::vector<double> dd = grid_of(m, "drawdown");
  for (std::size_t i = 0; i < dd.size(); ++i)
    if (dd[i] > 1e36) return static_cast<int32_t>(i);
  return -1;
}

// The first node of the flow grid outside the transport subgrid.
int32_t outside_subgrid(Model& m) {
  std::vector<float> c(m.get_var_nbytes("injection_concentration") / 4);
  m.get_value("injection_concentration", c.data(), c.size() * 4);
  for (std::size_t i = 0; i < c.size(); ++i) {
    std::vector<double> dd = grid_of(m, "drawdown");
    if (c[i] > 1e36f && dd[i] < 1e36) return static_cast<int32_t>(i);
  }
  return -1;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Refused,
    ::testing::Values(
        BadCall{"UnknownVariable", [](Model& m) { m.get_var_units("hydraulic_head"); }, "'hydraulic_head'"},
        BadCall{"GetWrongSize",
                [](Model& m) {
                  std::vector<double> v(3);
                  m.get_value("head", v.data(), v.size() * 8);
                },
                "the buffer holds 24 bytes"},
        BadCall{"GetWrongType",
                [](Model& m) {
                  std::vector<float> v(m.get_var_nbytes("head") / 4);
                  m.get_value("head", std::span<float>(v));
                },
                "float64"},
        BadCall{"SetWrongSize",
                [](Model& m) {
                  const double v[2] = {1, 2};
                  m.set_value("well_rate", v, sizeof v);
                },
                "set_value of well_rate"},
        BadCall{"SetOutputOnly",
                [](Model& m) {
                  std::vector<double> h = grid_of(m, "head");
                  m.set_value("head", h.data(), h.size() * 8);
                },
                "set_value of head: the variable is not one of the settable ones"},
        BadCall{"IndexOutsideTheGrid",
                [](Model& m) {
                  const int32_t i[] = {m.get_grid_size(0)};
                  const double v[] = {0.1};
                  m.set_value_at_indices("recharge", i, v, sizeof v);
                },
                "set_value of recharge: index"},
        BadCall{"WellOutsideTheAquifer",
                [](Model& m) {
                  const int32_t i[] = {inactive_node(m)};
                  const double v[] = {0.1};
                  m.set_value_at_indices("well_rate", i, v, sizeof v);
                },
                "set_value of well_rate: node IX = "},
        BadCall{"InjectionOutsideTheSubgrid",
                [](Model& m) {
                  const int32_t i[] = {outside_subgrid(m)};
                  const float v[] = {5.0f};
                  m.set_value_at_indices("injection_concentration", i, v, sizeof v);
                },
                "lies outside the transport subgrid"},
        BadCall{"NegativeLeakance",
                [](Model& m) {
                  const int32_t i[] = {50};
                  const double v[] = {-1e-6};
                  m.set_value_at_indices("leakance", i, v, sizeof v);
                },
                "set_value of leakance: a leakance cannot be negative"},
        BadCall{"NotANumber",
                [](Model& m) {
                  const int32_t i[] = {50};
                  const double v[] = {std::nan("")};
                  m.set_value_at_indices("recharge", i, v, sizeof v);
                },
                "is not a finite number"},
        BadCall{"PointerToAGrid", [](Model& m) { m.get_value_ptr("head"); }, "get_value_ptr of head"},
        BadCall{"UpdateUntilThePast", [](Model& m) { m.update_until(-1.0); }, "is before the model time"},
        BadCall{"InitializeTwice", [](Model& m) { m.initialize("x.dat"); }, "already initialized"},
        BadCall{"GridThatIsNot", [](Model& m) { m.get_grid_rank(3); }, "no grid 3"},
        BadCall{"ShapeOfTheScalar",
                [](Model& m) {
                  int s[2];
                  m.get_grid_shape(1, s);
                },
                "not a uniform rectilinear grid"},
        BadCall{"SetAfterFinalize",
                [](Model& m) {
                  m.finalize();
                  const int32_t i[] = {50};
                  const double v[] = {0.1};
                  m.set_value_at_indices("well_rate", i, v, sizeof v);
                },
                "finalized"},
        BadCall{"UpdateAfterFinalize",
                [](Model& m) {
                  m.finalize();
                  m.finalize();  // a second finalize does nothing
                  m.update();
                },
                "update: the model has been finalized"}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return info.param.name; });

TEST(Refused, CallsBeforeInitializeAndAfterTheRunIsOver) {
  Model m;
  EXPECT_THROW(m.update(), Error);
  EXPECT_THROW(m.get_current_time(), Error);
  m.initialize((testing::kSource / "verification/decks/column_base.dat").string());
  m.update_until(m.get_end_time());
  EXPECT_EQ(m.get_current_time(), m.get_end_time());
  try {
    m.update();
    ADD_FAILURE() << "an update after the end";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("update: the run is over"), std::string::npos) << e.what();
  }
  const double v[] = {0.0};
  const int32_t i[] = {0};
  EXPECT_THROW(m.set_value_at_indices("well_rate", i, v, sizeof v), Error);
  EXPECT_NO_THROW(m.get_value("head", values<double>(m, "head").data(), m.get_var_nbytes("head")));
  m.finalize();
}

// ---- failures of the run: the program's messages ----------------------------------

// The message of a failing run is the one the program prints on its error
// stream (after "plumex: "), and the model can still be finalized.
struct FailingDeck {
  const char* name;
  std::function<std::string()> deck;
  Error::Kind kind;
};

void PrintTo(const FailingDeck& c, std::ostream* os) { *os << c.name; }

class Failing : public ::testing::TestWithParam<FailingDeck> {};

TEST_P(Failing, MessageIsTheProgramsAndFinalizeStillWorks) {
  const FailingDeck& c = GetParam();
  DeckFile deck(c.deck(), c.name);
  const fs::path dir = fs::temp_directory_path() / ("plumex_failing_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const testing::DeckRun program = testing::run_deck({}, deck.path(), dir, c.name);
  ASSERT_NE(program.status, 0);
  Model m;
  std::string message;
  try {
    m.initialize(deck.path());
    m.update_until(m.get_end_time());
    ADD_FAILURE() << "the run did not fail";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(static_cast<int>(e.kind()), program.status);
    message = e.what();
  }
  EXPECT_EQ("plumex: " + message + "\n", program.errors);
  if (c.kind == Error::Kind::IterationLimit) {
    EXPECT_TRUE(m.report_text() == program.report) << "the report up to the stop";
  }
  EXPECT_THROW(m.update(), Error);
  EXPECT_NO_THROW(m.finalize());
  fs::remove_all(dir);
}

std::string with_card2_columns(int first, const std::string& text) {
  std::string deck = SmallDeck().text();
  const std::size_t card2 = deck.find('\n') + 1;
  deck.replace(card2 + first - 1, text.size(), text);
  return deck;
}

INSTANTIATE_TEST_SUITE_P(
    Decks, Failing,
    ::testing::Values(FailingDeck{"LetterInNTIM", [] { return with_card2_columns(1, "  X5"); }, Error::Kind::BadInput},
                      FailingDeck{"IterationLimit", [] { return with_card2_columns(33, "   1"); },
                                  Error::Kind::IterationLimit}),
    [](const ::testing::TestParamInfo<FailingDeck>& info) { return info.param.name; });

TEST(Failing, DeckThatIsNotThereAndABadConfiguration) {
  const fs::path dir = fs::temp_directory_path() / ("plumex_config_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"deck = missing.dat\n", "missing.dat"},
      {"# no deck\nreport = r.out\n", "names no deck"},
      {"deck = a.dat\nthreads = 2\n", "line 2: unknown key 'threads'"},
      {"deck = a.dat\noptions = --check\n", "--check has no meaning"},
      {"deck = a.dat\noptions = --threads\n", "--threads"},
      {"deck = a.dat\noptions = b.dat\n", "options name the file 'b.dat'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(dir / "run.cfg") << c.text;
    Model m;
    try {
      m.initialize((dir / "run.cfg").string());
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::BadInput);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(m.finalize());
  }
  fs::remove_all(dir);
}

// ---- deck warnings, --strict, a deck given as text ---------------------------

// A 5 by 5 grid (3 by 3 active) with an injection well of water of 100 at node
// (3,3) whose code card then makes the water clean: the deck warns of it.
const std::string kWarnedDeck =
    "WARNING TEST\n"
    "   2   1   5   5 100   0   3   0  50   1   4   1\n"
    "   1.0.001  0.2  10. 1E-4   1.86400 100. 100.  0.3  0.5   1.\n"
    " 3 3  -0.001    100.\n"
    "0      0.01\n0       10.\n0        0.\n0        1.\n"
    " 1     1.E-6        0.        0. 0\n"
    "0      100.\n0        0.\n";

// The warnings reach the caller, not the process's error stream, each as the
// program prints it; --strict refuses the deck with the program's message and
// status, the model still finalizable.
TEST(DeckWarnings, KeptForTheCallerAndRefusedByStrictAsTheProgramDoes) {
  DeckFile deck(kWarnedDeck, "warned");
  const fs::path dir = fs::temp_directory_path() / ("plumex_warned_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const testing::DeckRun program = testing::run_deck({"--batch", "--quiet"}, deck.path(), dir, "run");
  ASSERT_EQ(program.status, 0);
  ASSERT_EQ(program.errors.rfind("plumex: warning: ", 0), 0u) << program.errors;
  const std::string warning = program.errors.substr(17, program.errors.size() - 18);

  for (const bool as_text : {false, true}) {
    SCOPED_TRACE(as_text ? "deck as text" : "deck file");
    ::testing::internal::CaptureStderr();
    Model m;
    if (as_text)
      m.initialize_text(kWarnedDeck);
    else
      m.initialize(deck.path());
    m.update_until(m.get_end_time());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(m.warnings(), std::vector<std::string>{warning});
    EXPECT_TRUE(m.report_text() == program.report);
  }

  const testing::DeckRun strict = testing::run_deck({"--batch", "--quiet", "--strict"}, deck.path(), dir, "strict");
  ASSERT_EQ(strict.status, static_cast<int>(Error::Kind::BadInput));
  Model m;
  try {
    m.initialize_text(kWarnedDeck, "options = --strict\n");
    ADD_FAILURE() << "not refused";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::BadInput);
    EXPECT_EQ("plumex: " + std::string(e.what()) + "\n", strict.errors);
  }
  EXPECT_NO_THROW(m.finalize());

  plumex_model* c = plumex_new();
  ASSERT_EQ(plumex_initialize_text(c, kWarnedDeck.data(), kWarnedDeck.size(), nullptr), PLUMEX_SUCCESS);
  EXPECT_EQ(plumex_warnings(c), warning);
  plumex_delete(c);
  fs::remove_all(dir);
}

// A configuration given as text is read as a file's is, with its own refusals.
TEST(DeckAsText, ConfigurationTextRefusals) {
  struct Case {
    const char* config;
    const char* says;
  };
  const Case cases[] = {
      {"results = disk\n", "line 1: results = 'disk': the key takes 'memory'"},
      {"results = memory\noptions = --results r.nc\n", "results = memory and --results r.nc"},
      {"report = r.out\nreport_name = s.out\n", "report_name names a report kept in memory"},
      {"# comment\n\ndeck\n", "the configuration given as text, line 3: expected 'key = value'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Model m;
    try {
      m.initialize_text(SmallDeck().text(), c.config);
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::BadInput);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(m.finalize());
  }
  // A run without results = memory has no results' bytes.
  Model m;
  m.initialize_text(SmallDeck().text(), "deck = small.dat\n");
  m.update_until(m.get_end_time());
  EXPECT_EQ(m.results_bytes(), "");
  EXPECT_GT(m.report_text().size(), 0u);
}

}  // namespace
}  // namespace plumex

namespace plumex {
namespace {

// The C functions: a status for every call, the message and kind of the last
// failure, strings joined by newlines, and no model at all refused.
TEST(CInterface, StatusesMessagesAndNames) {
  plumex_model* m = plumex_new();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(plumex_update(m), PLUMEX_FAILURE);
  EXPECT_EQ(plumex_last_failure(m), PLUMEX_BAD_CALL);
  EXPECT_NE(std::string(plumex_last_error(m)).find("not initialized"), std::string::npos);
  EXPECT_EQ(plumex_initialize(m, "/nonexistent/deck.dat"), PLUMEX_FAILURE);
  EXPECT_EQ(plumex_last_failure(m), PLUMEX_BAD_INPUT);
  EXPECT_NE(std::string(plumex_last_error(m)).find("/nonexistent/deck.dat"), std::string::npos);
  EXPECT_EQ(plumex_finalize(m), PLUMEX_SUCCESS);
  EXPECT_STREQ(plumex_last_error(m), "");
  plumex_delete(m);

  m = plumex_new();
  const std::string deck = (testing::kSource / "examples/pumping_well.dat").string();
  ASSERT_EQ(plumex_initialize(m, deck.c_str()), PLUMEX_SUCCESS) << plumex_last_error(m);
  EXPECT_STREQ(plumex_get_input_var_names(m), "well_rate\ninjection_concentration\nrecharge\nleakance");
  int n = 0;
  EXPECT_EQ(plumex_get_var_nbytes(m, "head", &n), PLUMEX_SUCCESS);
  EXPECT_EQ(n, 120 * 8);
  EXPECT_EQ(plumex_get_var_type(m, nullptr), nullptr);
  EXPECT_NE(std::string(plumex_last_error(m)).find("no variable named ''"), std::string::npos);
  std::vector<double> head(120);
  EXPECT_EQ(plumex_update(m), PLUMEX_SUCCESS);
  EXPECT_EQ(plumex_get_value(m, "head", head.data(), head.size() * 8), PLUMEX_SUCCESS);
  EXPECT_GT(head[4 * 12 + 5], 0.0);
  EXPECT_EQ(plumex_get_value(m, "head", head.data(), 8), PLUMEX_FAILURE);
  size_t bytes = 0;
  EXPECT_NE(plumex_report_text(m, &bytes), nullptr);
  EXPECT_GT(bytes, 0u);
  // No records asked for: none kept; a name that is not one of them refused.
  const void* data = nullptr;
  EXPECT_EQ(plumex_get_records(m, "head", &data, &bytes), PLUMEX_SUCCESS);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(plumex_get_records(m, "heads", &data, &bytes), PLUMEX_FAILURE);
  EXPECT_EQ(plumex_last_failure(m), PLUMEX_BAD_CALL);
  EXPECT_STREQ(plumex_last_error(m), "get_records: no records named 'heads'");
  plumex_delete(m);  // finalizes

  // Records asked for: the start and every step, each map a record.
  const std::string text = testing::slurp(deck);
  m = plumex_new();
  ASSERT_EQ(plumex_initialize_text(m, text.data(), text.size(), "records = memory"), PLUMEX_SUCCESS)
      << plumex_last_error(m);
  int steps = 0;
  double now = 0.0, end = 0.0;
  plumex_get_end_time(m, &end);
  while (now < end && plumex_update(m) == PLUMEX_SUCCESS) {
    ++steps;
    plumex_get_current_time(m, &now);
  }
  EXPECT_EQ(steps, 20);
  ASSERT_EQ(plumex_finalize(m), PLUMEX_SUCCESS);
  int rows = 0, columns = 0, wells = 0;
  EXPECT_EQ(plumex_records_shape(m, &rows, &columns, &wells), PLUMEX_SUCCESS);
  EXPECT_EQ(std::vector<int>({rows, columns, wells}), std::vector<int>({10, 12, 2}));
  ASSERT_EQ(plumex_get_records(m, "time", &data, &bytes), PLUMEX_SUCCESS);
  ASSERT_EQ(bytes, static_cast<size_t>(steps + 1) * 8);
  EXPECT_EQ(static_cast<const double*>(data)[0], 0.0);
  ASSERT_EQ(plumex_get_records(m, "head", &data, &bytes), PLUMEX_SUCCESS);
  EXPECT_EQ(bytes, static_cast<size_t>(steps + 1) * 120 * 8);
  ASSERT_EQ(plumex_get_records(m, "observation_head", &data, &bytes), PLUMEX_SUCCESS);
  EXPECT_EQ(bytes, static_cast<size_t>(steps) * 2 * 4);  // transient flow: one record a step
  plumex_delete(m);

  EXPECT_EQ(plumex_update(nullptr), PLUMEX_FAILURE);
  EXPECT_EQ(plumex_last_failure(nullptr), PLUMEX_BAD_CALL);
}

}  // namespace
}  // namespace plumex

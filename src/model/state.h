#pragma once
// The model state of one run: every scalar and array that more than one routine
// reads or writes. Plain data with the names the report prints; one instance
// lives for the whole run and every routine works on it.
//
// Widths: "integer" members are int32_t, "real" double, "short real" float.
// Values are rounded to the width of the member that receives them.
//
// Grid arrays are sized NX by NY, subgrid arrays NMX by NMY, particle arrays
// NPMAX; they are allocated once by allocate_arrays() when the deck reader
// knows those sizes, each with a zero halo so that a neighbour outside the
// grid reads as zero.

#include <cstdint>
#include <string>

#include "model/grid.h"

namespace plumex {

// One particle record of the particle table: position in grid-index units and
// concentration. X = 0 marks an empty slot; Y is held negated while the particle
// carries its home flag (it has not left the cell it was placed in).
struct Particle {
  float X = 0.0f;
  float Y = 0.0f;
  float C = 0.0f;
};

// Fixed capacities that are part of the algorithms.
inline constexpr int32_t kObsSlots = 50;    // observation record slots
inline constexpr int32_t kVacSlots = 500;   // vacated particle slots awaiting reuse
inline constexpr int32_t kTimSize = 100;    // time-interval table entries (grows for larger NTIM)
inline constexpr int32_t kItparSize = 20;   // iteration-parameter table entries (grows for larger NITP)

// The leakance (1/s) from which a confining bed makes its node a strong source
// or sink for the particles, as a well does: the 4-byte 0.09 widened to 8
// bytes, so that a leakance entered as 0.09 sits exactly on it. Particle moves,
// particle generation and the concentration update all test against it.
inline constexpr double kLeakThreshold = static_cast<double>(0.09f);

// A node with a well (rate `rec`) or a leakance `leak` above the threshold: a
// strong source or sink for the particles.
inline bool is_well_or_strong_leakage(double rec, double leak) { return rec != 0.0 || leak > kLeakThreshold; }

struct State {
  // ---- control integers --------------------------------------------------
  int32_t NTIM = 0;     // flow time steps of the current pumping period
  int32_t NPMP = 0;     // number of pumping periods
  int32_t NPNT = 0;     // time-step interval of the complete printout
  int32_t NITP = 0;     // number of iteration parameters of the head solver
  int32_t N = 0;        // flow time-step number within the pumping period
  int32_t NX = 0, NY = 0;
  int32_t NP = 0;       // particle slots in use between moves
  int32_t NPTM = 0;     // particle slots in use during a move
  int32_t NREC = 0;     // number of pumping-well cards
  int32_t KPER = 0;     // pumping period: 0 while the first deck is read
  int32_t NUMOBS = 0;   // observation wells
  int32_t NMOV = 0;     // particle moves in the current flow time step
  int32_t IMOV = 0;     // current particle move
  int32_t NPMAX = 0;    // maximum number of particles
  int32_t ITMAX = 0;    // iteration limit of the head solver
  int32_t NZCRIT = 0;   // particle-free cells above which particles are regenerated
  int32_t IPRFLG = 0;   // print request to the concentration report: 0, 1, -1
  int32_t NPTPND = 0;   // particles per node
  int32_t NPNTMV = 0;   // move interval of the concentration printout (0 stored as 999)
  int32_t NPNTVL = 0;   // velocity print option
  int32_t NPNTD = 0;    // dispersion-coefficient print option
  int32_t NPNCHV = 0;   // velocity punch option
  int32_t NPDELC = 0;   // change-in-concentration map option
  int32_t IREDEF = 0;   // redefinition flag of the current pumping period
  int32_t NCODES = 0;   // node-identification code cards
  int32_t KREACT = 0;   // reaction-card flag
  int32_t IXF = 0, IYF = 0, IXL = 0, IYL = 0;  // subgrid corners (grid numbering)
  int32_t NMX = 0, NMY = 0;                    // subgrid columns and rows
  int32_t ISUBG = 0;                           // 1 when a subgrid card was read

  // ---- scalars of the grid, time and physics -----------------------------
  double XDEL = 0.0, YDEL = 0.0;               // node spacing (ft)
  double RXDEL = 0.0, RYDEL = 0.0, RXYDEL = 0.0;  // 1/XDEL, 1/YDEL, (1/YDEL)(1/XDEL)
  double ACELL = 0.0;   // area of one cell (sq ft)
  double S = 0.0;       // storage coefficient; 0 is steady-state flow
  double TOL = 0.0;     // convergence criterion of the head solver (ft)
  double PINT = 0.0;    // pumping period (years)
  double PINTS = 0.0;   // pumping period (s)
  double TIMX = 0.0;    // time-step multiplier
  double TINIT = 0.0;   // first time step (s)
  double TIME = 0.0;    // elapsed simulation time (s)
  std::string TITLE = std::string(80, ' ');  // run title, 80 characters
  float POROS = 0.0f;   // effective porosity
  double RPOROS = 0.0;  // 1/POROS
  float BETA = 0.0f;    // longitudinal dispersivity (ft)
  float DLTRAT = 0.0f;  // transverse / longitudinal dispersivity
  float ANFCTR = 0.0f;  // ratio of Y to X transmissivity
  float CELDIS = 0.0f;  // largest fraction of a cell moved in one particle move
  float DK = 0.0f, RHOB = 0.0f, THALF = 0.0f;  // distribution coefficient, bulk density, half-life (s)
  float RF = 0.0f;      // retardation factor
  float DECAY = 0.0f;   // decay constant (1/s)
  float TIMV = 0.0f;    // length of one particle move (s)
  float SUMTCH = 0.0f;  // elapsed transport time (s)
  double REGEN = 0.0;   // regeneration request: 0, 99 (concentration update), 100 (particle mover)

  // ---- tables --------------------------------------------------------------
  Table<double> TIM;     // flow time-step lengths of the current period (s)
  Table<double> ITPAR;   // iteration parameters of the head solver
  int32_t NITP_TABLE = 0;  // number of iteration parameters computed on the first call
  // The observation tables hold NUMOBS wells (NUMOBS is read once, with the
  // first deck), and the deck reader refuses a well that is not on the grid.
  Table<int32_t> IXOBS, IYOBS;  // observation-well nodes
  Table<float> TOBS;     // time of each observation record slot (s), 50 slots
  Grid<float> HOBS;      // head per observation well and slot: HOBS(J,K)
  Grid<float> COBS;      // concentration per observation well and slot: COBS(J,K)

  // ---- grid arrays (NX by NY) ----------------------------------------------
  Grid<double> TMRX;     // interface transmissivity / spacing, planes 1 (X) and 2 (Y)
  Grid<float> THCK;      // aquifer thickness (ft); 0 marks a node outside the aquifer
  Grid<float> PERM;      // node permeability, then the X-interface mean (ft/s)
  Grid<float> PERMY;     // Y-interface permeability (ft/s)
  Grid<double> RECH;     // diffuse discharge (+) or recharge (-) per unit area (ft/s)
  Grid<double> REC;      // well rate (cfs): + withdraws, - injects
  Grid<int32_t> NODEID;  // node-identification code
  Grid<double> LEAK;     // leakance of the confining bed (1/s)
  Grid<double> WT;       // water table: head of the source bed; the starting head
  Grid<double> HEAD;     // head at the end of the last completed flow time step
  Grid<double> HINIT;    // starting heads, the drawdown reference
  Grid<double> HROW, HCOL;  // heads after the row and the column sweep
  Grid<float> VX, VY;    // seepage velocity at each node (ft/s)
  Grid<float> VXB, VYB;  // seepage velocity on the cell boundaries (ft/s)

  // ---- subgrid arrays (NMX by NMY) -----------------------------------------
  Grid<float> CONC;      // cell concentration
  Grid<float> CONCI;     // initial concentration
  Grid<float> CSRC;      // concentration of water entering the cell
  Grid<float> DCOEF;     // dispersion coefficients XX, YY, XY, YX (planes 1..4)
  Grid<int32_t> NPCELL;  // particles counted in each cell during the current move
  Grid<int32_t> NPB;     // particle count carried from the previous move
  Grid<float> SUMCP;     // sum of particle concentrations per cell during the move

  // ---- particle state --------------------------------------------------------
  Table<Particle> PTAB;  // particle table, NPMAX records
  Table<int32_t> IPOS;   // position code of each particle within its cell's pattern
  Table<int32_t> IVAC;   // vacated particle slots awaiting reuse, 500 entries

  // ---- hydraulic budget (ft3) ------------------------------------------------
  double CUMRCH = 0.0, CUMPMP = 0.0, CUMLKI = 0.0, CUMLKO = 0.0;

  // ---- chemical budget ---------------------------------------------------------
  float CMDIS = 0.0f, CMDIS0 = 0.0f, CMADS = 0.0f, CMADS0 = 0.0f;
  float CMPIN = 0.0f, CMPOUT = 0.0f, CMBIN = 0.0f, CMBOUT = 0.0f;
  float CMDEC = 0.0f, CMNET = 0.0f, CMDELT = 0.0f, CMSTOR = 0.0f;

  // ---- figures of the last flow time step, kept for the results files ----------
  // Written by the routine that forms them, read only by the results observers.
  int32_t ITER = 0;     // head-solver iterations of the last solved flow step
  int32_t LIMCRT = 0;   // what fixed TIMV in the last velocity pass (a MoveLimit)
  int32_t NREGEN = 0;   // regenerations of the particle swarm since the start
};

// The criterion that fixed the length of the particle moves (LIMCRT).
enum MoveLimit : int32_t {
  kLimitNone = 0,           // no velocity pass yet
  kLimitOneMove = 1,        // NMOV = 1: the move is the whole flow time step
  kLimitCellDistance = 2,   // CELDIS of a cell per move
  kLimitMaxInjection = 3,   // the pore volume of a source node
  kLimitDispersion = 4,     // the explicit dispersion step (BETA)
};

// Sizes every array of the state from NX, NY, NMX, NMY, NPMAX, NUMOBS, NTIM and
// NITP, all zero. Called once by the deck reader after the integer parameter
// card and the subgrid card have been read; the deck reader has refused sizes
// that do not fit in memory (kMaxGridNodes, kMaxParticleBytes in deck/deckin.h)
// on the card that asks for them. A negative size is taken as zero.
void allocate_arrays(State& st);

// TIM(N), the length of the current flow time step as the driver has fixed
// it; 0 when N has no entry in the table (before the first step).
inline double current_step_length(const State& st) {
  return (st.N >= 1 && st.N <= st.TIM.size()) ? st.TIM(st.N) : 0.0;
}

}  // namespace plumex

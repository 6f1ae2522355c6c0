#include "concentration/concup.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include <algorithm>

#include "deck/cards.h"
#include "io/codec.h"
#include "io/errors.h"
#include "parallel/workers.h"
#include "particles/particles.h"

namespace plumex {

namespace {

// A node is a strong source or sink for the particles when it holds a well or
// a leakance above the threshold.
bool holds_well_or_strong_leakage(const State& st, int32_t ix, int32_t iy) {
  return is_well_or_strong_leakage(st.REC(ix, iy), st.LEAK(ix, iy));
}

// Working storage of one concentration update.
struct UpdateWork {
  Grid<float> COLD;  // concentrations on entry
  Grid<float> CMID;  // time-centred concentrations seen by the dispersion step
  Grid<float> DELC;  // change of concentration accumulated in this call
  double E1 = 1.0;   // decay over one move
  double E2 = 1.0;   // decay over half a move (source water entering mid-move)
  float DSRC = 0.0f; // mass of source water lost by decay during its entry
};

// The node of a particle coordinate as the table stores it, Y negated while
// the particle carries its home flag: INT(|v| + 0.5) in 4-byte arithmetic.
// False for a coordinate that is not a number of grid-index size, which must
// never become an array index.
bool node_of_stored_coordinate(float v, int32_t& node) {
  const float a = std::fabs(v) + 0.5f;
  if (!(a < 1.0e9f)) return false;
  node = static_cast<int32_t>(a);
  return true;
}

// Porosity and retardation divide the inflow and dispersion terms; a deck that
// makes either zero cannot be transported. The deck reader refuses a zero
// porosity on its card already: this guards a model state set up without it.
void require_transport_divisors(const State& st) {
  if (st.POROS == 0.0f) {
    const Columns poros = columns_of(Card::RealParameters, "POROS");
    throw InputError("effective porosity is zero; the concentration update divides by it",
                     InputPlace()
                         .columns(poros.first, poros.last)
                         .on_card(std::string(card_layout(Card::RealParameters).name))
                         .in_field("POROS")
                         .with_found("0"));
  }
  if (st.RF == 0.0f)
    throw InputError("retardation factor RF = 1 + DK x RHOB / POROS is zero; the concentration update divides by it",
                     InputPlace().on_card("reaction card").in_field("DK, RHOB"));
}

// Every sweep indexes the grid through the subgrid corners; a subgrid that does
// not lie inside the grid (or whose size disagrees with its corners) would read
// outside the arrays.
void require_subgrid_inside_grid(const State& st) {
  // The subgrid arrays cover nodes IXF..IXF+NMX-1 and IYF..IYF+NMY-1. (Without
  // a subgrid card the subgrid is the whole grid while IXL, IYL stop one short.)
  const bool inside = st.IXF >= 1 && st.IYF >= 1 && st.NMX >= 0 && st.NMY >= 0 &&
                      st.IXF + st.NMX - 1 <= st.NX && st.IYF + st.NMY - 1 <= st.NY && st.IXL <= st.NX &&
                      st.IYL <= st.NY;
  if (!inside)
    throw InputError("transport subgrid from node (" + std::to_string(st.IXF) + "," + std::to_string(st.IYF) +
                         ") to node (" + std::to_string(st.IXL) + "," + std::to_string(st.IYL) +
                         ") does not lie inside the grid",
                     InputPlace().on_card("subgrid card").in_field("IXF, IYF, IXL, IYL"));
}

// Cell averages from the particles (a cell without particles keeps its
// concentration) and the count of particle-free cells, wells and strong
// leakage excepted since their particles are removed by design.
int32_t average_particles_into_cells(State& st, UpdateWork& w) {
  int32_t nzero = 0;
  for (int32_t isx = 1; isx <= st.NMX; ++isx) {
    for (int32_t isy = 1; isy <= st.NMY; ++isy) {
      const int32_t ixg = st.IXF + isx - 1, iyg = st.IYF + isy - 1;
      if (st.THCK(ixg, iyg) == 0.0f) continue;
      const int32_t np = st.NPCELL(isx, isy);
      if (np > 0) {
        st.CONC(isx, isy) = st.SUMCP(isx, isy) / static_cast<float>(np);
        w.CMID(isx, isy) = (st.CONC(isx, isy) + w.COLD(isx, isy)) * 0.5f;
      } else if (!holds_well_or_strong_leakage(st, ixg, iyg)) {
        ++nzero;
      }
    }
  }
  return nzero;
}

void report_empty_cells(State& st, Streams& io, int32_t nzero) {
  if (nzero == 0) return;
  put(io.report, "('0',5X,'NUMBER OF CELLS WITH ZERO PARTICLES  =  ',I4,5X,'IMOV  =  ',I4/)", nzero, st.IMOV);
  if (nzero <= st.NZCRIT) return;
  st.REGEN = 99.0;
  put(io.report, "('0',5X,'***   NZCRIT EXCEEDED  ---  CALL GENPT   ***'/)");
  put(io.report, "('0',2X,'NPCELL'/)");
  for (int32_t isy = 1; isy <= st.NMY; ++isy) put(io.report, "(' ',4X,20I3)", st.NPCELL.row(isy, st.NMX));
}

// Explicit dispersion of one cell from the time-centred concentrations: the
// four direct terms and the four cross terms, each only where every cell it
// reads lies in the subgrid.
float dispersion_change(const State& st, const Grid<float>& c, int32_t i, int32_t j) {
  const int32_t nmx = st.NMX, nmy = st.NMY;
  const Grid<float>& d = st.DCOEF;
  float t1 = 0.0f, t2 = 0.0f, t3 = 0.0f, t4 = 0.0f, t5 = 0.0f, t6 = 0.0f, t7 = 0.0f, t8 = 0.0f;
  if (i < nmx) t1 = (c(i + 1, j) - c(i, j)) * d(i, j, 1);
  if (i > 1) t2 = (c(i - 1, j) - c(i, j)) * d(i - 1, j, 1);
  if (j < nmy) t3 = (c(i, j + 1) - c(i, j)) * d(i, j, 2);
  if (j > 1) t4 = (c(i, j - 1) - c(i, j)) * d(i, j - 1, 2);
  const bool inner_row = 1 < j && j < nmy;
  const bool inner_col = 1 < i && i < nmx;
  if (inner_row && i < nmx) t5 = (c(i + 1, j + 1) - c(i + 1, j - 1) + c(i, j + 1) - c(i, j - 1)) * d(i, j, 3);
  if (inner_row && i > 1) t6 = (c(i - 1, j + 1) - c(i - 1, j - 1) + c(i, j + 1) - c(i, j - 1)) * d(i - 1, j, 3);
  if (inner_col && j < nmy) t7 = (c(i + 1, j + 1) - c(i - 1, j + 1) + c(i + 1, j) - c(i - 1, j)) * d(i, j, 4);
  if (inner_col && j > 1) t8 = (c(i + 1, j - 1) - c(i - 1, j - 1) + c(i + 1, j) - c(i - 1, j)) * d(i, j - 1, 4);
  return t1 + t2 + t3 + t4 + t5 - t6 + t7 - t8;
}

// Inflow of source water through leakage, wells and recharge, decay of that
// water while it enters, and dispersion, accumulated into DELC.
void apply_sources_and_dispersion(const State& st, UpdateWork& w) {
  const float timv_rf = st.TIMV / st.RF;
  const float timv_ten = st.TIMV * 10.0f;
  const double timv_acell = static_cast<double>(st.TIMV) * st.ACELL;
  bool checked = false;
  for (int32_t isx = 1; isx <= st.NMX; ++isx) {
    for (int32_t isy = 1; isy <= st.NMY; ++isy) {
      const int32_t ixg = st.IXF + isx - 1, iyg = st.IYF + isy - 1;
      const float thck = st.THCK(ixg, iyg);
      if (thck == 0.0f) continue;
      if (!checked) {
        require_transport_divisors(st);
        checked = true;
      }
      const float f = timv_rf / thck;
      const float g = f / st.POROS;
      const float cmid = w.CMID(isx, isy);
      const float csrc = st.CSRC(isx, isy);

      float cs = cmid;
      if (std::fabs(cs) < 1.0e-20f) cs = 0.0f;

      float c1 = cmid;  // leakage
      const float ql = static_cast<float>((st.HEAD(ixg, iyg) - st.WT(ixg, iyg)) * st.LEAK(ixg, iyg));
      if (ql < 0.0f) {
        c1 = static_cast<float>(csrc * w.E2);
        w.DSRC = static_cast<float>(w.DSRC + (csrc - c1) * ql * timv_acell);
      }
      float c2 = cmid;  // wells
      const float qw = static_cast<float>(st.REC(ixg, iyg) * st.RXYDEL);
      if (qw < 0.0f) {
        c2 = static_cast<float>(csrc * w.E2);
        w.DSRC = static_cast<float>(w.DSRC + (csrc - c2) * qw * timv_acell);
      }
      float c3 = cmid;  // diffuse recharge
      const double rech = st.RECH(ixg, iyg);
      if (rech < 0.0) {
        c3 = static_cast<float>(csrc * w.E2);
        w.DSRC = static_cast<float>(w.DSRC + (csrc - c3) * rech * timv_acell);
      }
      const float qt = static_cast<float>(rech + qw + ql);

      // A half-life shorter than ten moves with net inflow: the outflow leaves at
      // the geometric mean of the old and new concentrations.
      const float cold = w.COLD(isx, isy), cnew = st.CONC(isx, isy);
      if (st.THALF <= timv_ten && st.THALF != 0.0f && qt < 0.0f && cold > 0.0f && cnew > 0.0f)
        cs = static_cast<float>(std::exp((std::log(static_cast<double>(cold)) + std::log(static_cast<double>(cnew))) * 0.5));

      w.DELC(isx, isy) = static_cast<float>(w.DELC(isx, isy) + (cs * qt - rech * c3 - qw * c2 - ql * c1) * g);

      if (st.BETA != 0.0f) w.DELC(isx, isy) = w.DELC(isx, isy) + dispersion_change(st, w.CMID, isx, isy) * f;
    }
  }
}

// New cell concentrations; SUMCP now holds each cell's relative loss for the
// hand-back to the particles.
void apply_changes_to_cells(State& st, Streams& io, const UpdateWork& w) {
  for (int32_t isx = 1; isx <= st.NMX; ++isx) {
    for (int32_t isy = 1; isy <= st.NMY; ++isy) {
      const int32_t ixg = st.IXF + isx - 1, iyg = st.IYF + isy - 1;
      float& conc = st.CONC(isx, isy);
      if (st.THCK(ixg, iyg) == 0.0f) {
        if (conc > 0.0f)
          put(io.report, "(' ',5X,'***CONC.GT.0.AND.THCK.EQ.0 AT NODE = ',2I4,4X,'CONC = ',G10.4,' ***')", ixg, iyg,
              conc);
        conc = 0.0f;
        continue;
      }
      const float delc = w.DELC(isx, isy);
      const float r = conc > 0.0f ? delc / conc : 0.0f;
      conc = conc + delc;
      st.SUMCP(isx, isy) = r < 0.0f ? r : 0.0f;
    }
  }
}

// What a particle in a cell does with the cell's change, decided once per
// cell: take the new cell value (a well or strong-leakage cell), be cut in
// proportion to the cell's loss, or have the change added.
struct HandBack {
  enum Kind : int32_t { kTakeCell, kScale, kAdd } kind = kAdd;
  float value = 0.0f;  // the new CONC, the factor 1 + ratio, or DELC
};

// Particles a task of the hand-back takes at least.
constexpr int64_t kLeastParticlesPerTask = 4096;

// Each particle takes its cell's change: the new cell value in a well or
// strong-leakage cell, a proportional cut where the cell lost mass, otherwise
// the change added. Every particle is handled on its own, so the threads of
// the run share the table.
void hand_changes_to_particles(State& st, Workers* workers, const UpdateWork& w) {
  const int32_t nmx = st.NMX, nmy = st.NMY;
  std::vector<HandBack> cell(static_cast<std::size_t>(nmx) * static_cast<std::size_t>(nmy));
  for (int32_t isy = 1; isy <= nmy; ++isy)
    for (int32_t isx = 1; isx <= nmx; ++isx) {
      const int32_t ixg = st.IXF + isx - 1, iyg = st.IYF + isy - 1;
      const float conc = st.CONC(isx, isy);
      const float delc = w.DELC(isx, isy);
      const float ratio = st.SUMCP(isx, isy);
      HandBack& h = cell[static_cast<std::size_t>(isy - 1) * nmx + (isx - 1)];
      if (holds_well_or_strong_leakage(st, ixg, iyg))
        h = {HandBack::kTakeCell, conc};
      else if (delc < 0.0f && conc > 0.0f && ratio >= -1.0f)
        h = {HandBack::kScale, 1.0f + ratio};
      else
        h = {HandBack::kAdd, delc};
    }
  const int32_t np = std::min(st.NP, st.PTAB.size());
  Particle* table = np > 0 ? &st.PTAB(0) : nullptr;
  const int32_t IXF = st.IXF, IYF = st.IYF;
  auto hand_back = [&](int32_t first, int32_t end) {
    for (int32_t ip = first; ip < end; ++ip) {
      Particle& p = table[ip];
      if (p.X == 0.0f) continue;
      int32_t ixg = 0, iyg = 0;
      if (!node_of_stored_coordinate(p.X, ixg) || !node_of_stored_coordinate(p.Y, iyg)) continue;
      const int32_t isx = ixg - IXF + 1, isy = iyg - IYF + 1;
      if (isx < 1 || isx > nmx || isy < 1 || isy > nmy) continue;
      const HandBack& h = cell[static_cast<std::size_t>(isy - 1) * nmx + (isx - 1)];
      if (h.kind == HandBack::kTakeCell)
        p.C = h.value;
      else if (h.kind == HandBack::kScale)
        p.C = p.C * h.value;
      else
        p.C = p.C + h.value;
    }
  };
  const int32_t tasks = workers ? workers->tasks_for(np, kLeastParticlesPerTask) : 1;
  if (tasks <= 1) {
    hand_back(1, np + 1);
    return;
  }
  workers->run(tasks, [&](int32_t t) {
    hand_back(1 + static_cast<int32_t>(static_cast<int64_t>(np) * t / tasks),
              1 + static_cast<int32_t>(static_cast<int64_t>(np) * (t + 1) / tasks));
  });
}

// Solute mass terms after the update: present dissolved and sorbed mass, the
// cumulative mass through wells, recharge, leakage and the subgrid edges, and
// the decay loss.
void update_chemical_budget(State& st, const UpdateWork& w) {
  st.CMDELT = 0.0f;
  st.CMDIS = 0.0f;
  st.CMADS = 0.0f;
  const double timv_acell = static_cast<double>(st.TIMV) * st.ACELL;
  const double stored_volume = st.ACELL * st.POROS * st.RF;  // pore volume per foot, retarded
  const double pore_area = st.POROS * st.ACELL;

  for (int32_t isx = 1; isx <= st.NMX; ++isx) {
    for (int32_t isy = 1; isy <= st.NMY; ++isy) {
      const int32_t ixg = st.IXF + isx - 1, iyg = st.IYF + isy - 1;
      const float thck = st.THCK(ixg, iyg);
      if (thck == 0.0f) continue;
      const float cn = st.CONC(isx, isy);
      const float co = w.COLD(isx, isy);

      st.CMDEC = static_cast<float>(st.CMDEC - thck * (co - w.E1 * co) * stored_volume);
      st.SUMCP(isx, isy) = 0.0f;
      float p = 0.0f;  // share of the cell's particles that arrived during the move
      const int32_t npcell = st.NPCELL(isx, isy);
      const int32_t npb = st.NPB(isx, isy);

      st.CMDIS = static_cast<float>(st.CMDIS + (thck * cn) * pore_area);
      st.CMADS = static_cast<float>(st.CMADS + st.ACELL * st.DK * st.RHOB * (thck * cn));

      const double rec = st.REC(ixg, iyg);
      const float csrc = st.CSRC(isx, isy);
      if (rec < 0.0) st.CMPIN = static_cast<float>(st.CMPIN + csrc * rec * st.TIMV);
      if (rec > 0.0) {
        if (npcell > 0) p = static_cast<float>(npb) / static_cast<float>(npcell);
        st.CMPOUT = static_cast<float>(st.CMPOUT + rec * st.TIMV * (co * (1.0f - p) + p * cn));
      }

      const double rech = st.RECH(ixg, iyg);
      if (rech < 0.0) st.CMPIN = static_cast<float>(st.CMPIN + csrc * rech * timv_acell);
      if (rech > 0.0) st.CMPOUT = static_cast<float>(st.CMPOUT + rech * (co + cn) * (timv_acell * 0.5));

      if (st.LEAK(ixg, iyg) != 0.0) {
        const double qi = (st.WT(ixg, iyg) - st.HEAD(ixg, iyg)) * st.LEAK(ixg, iyg);
        if (qi > 0.0) st.CMBIN = static_cast<float>(st.CMBIN + csrc * timv_acell * qi);
        if (qi < 0.0) {
          if (npcell > 0) p = static_cast<float>(npb) / static_cast<float>(npcell);
          st.CMBOUT = static_cast<float>(st.CMBOUT + (co * (1.0f - p) + p * cn) * timv_acell * qi);
        }
      }

      st.NPB(isx, isy) = npcell;
      st.NPCELL(isx, isy) = 0;
    }
  }

  // Water crossing the edges of a transport subgrid carries the edge cell's
  // concentration; an edge on the grid's own border sees no head beyond it.
  if (st.ISUBG != 0) {
    const float ty = static_cast<float>(st.TIMV * st.YDEL);
    const float tx = static_cast<float>(st.TIMV * st.XDEL);
    auto add_edge_flux = [&](float c, float t, double q) {
      if (q > 0.0) st.CMBIN = static_cast<float>(st.CMBIN + c * t * q * w.E1);
      if (q < 0.0) st.CMBOUT = static_cast<float>(st.CMBOUT + c * t * q * w.E1);
    };
    for (int32_t iy = st.IYF; iy <= st.IYL; ++iy) {
      const int32_t isy = iy - st.IYF + 1;
      add_edge_flux(w.COLD(1, isy), ty, (st.HEAD(st.IXF - 1, iy) - st.HEAD(st.IXF, iy)) * st.TMRX(st.IXF - 1, iy, 1));
      add_edge_flux(w.COLD(st.NMX, isy), ty, (st.HEAD(st.IXL + 1, iy) - st.HEAD(st.IXL, iy)) * st.TMRX(st.IXL, iy, 1));
    }
    for (int32_t ix = st.IXF; ix <= st.IXL; ++ix) {
      const int32_t isx = ix - st.IXF + 1;
      add_edge_flux(w.COLD(isx, 1), tx, (st.HEAD(ix, st.IYF - 1) - st.HEAD(ix, st.IYF)) * st.TMRX(ix, st.IYF - 1, 2));
      add_edge_flux(w.COLD(isx, st.NMY), tx, (st.HEAD(ix, st.IYL + 1) - st.HEAD(ix, st.IYL)) * st.TMRX(ix, st.IYL, 2));
    }
  }

  st.CMDELT = st.CMDIS - st.CMDIS0;
  st.CMSTOR = st.CMDELT + st.CMADS - st.CMADS0;
  st.CMDEC = st.CMDEC + w.DSRC;
  st.CMNET = st.CMBIN + st.CMBOUT - st.CMPIN - st.CMPOUT;
}

// The explicit update of a move cannot go on once a cell concentration or a
// budget term has left the range of 4-byte reals: the deck's rates, leakances
// or concentrations make the transport step unstable or out of scale.
void require_finite_solute(const State& st) {
  auto refuse = [&](const std::string& what) {
    throw ModelError(what + " has left the range of 4-byte reals: the rates, leakances or concentrations of the"
                            " deck make the transport step unstable",
                     st.N, st.IMOV);
  };
  for (int32_t isx = 1; isx <= st.NMX; ++isx)
    for (int32_t isy = 1; isy <= st.NMY; ++isy)
      if (!std::isfinite(st.CONC(isx, isy)))
        refuse("the concentration of subgrid cell (" + std::to_string(isx) + "," + std::to_string(isy) + ")");
  const std::pair<const char*, float> terms[] = {
      {"CMDIS", st.CMDIS},   {"CMADS", st.CMADS},   {"CMPIN", st.CMPIN},   {"CMPOUT", st.CMPOUT},
      {"CMBIN", st.CMBIN},   {"CMBOUT", st.CMBOUT}, {"CMDEC", st.CMDEC},   {"CMNET", st.CMNET},
      {"CMDELT", st.CMDELT}, {"CMSTOR", st.CMSTOR}};
  for (const auto& [name, value] : terms)
    if (!std::isfinite(value)) refuse(std::string("the chemical budget term ") + name);
}

}  // namespace

void CONCUP(State& st, Streams& io, Workers* workers) {
  require_subgrid_inside_grid(st);
  UpdateWork w;
  w.COLD.allocate(st.NMX, st.NMY);
  w.CMID.allocate(st.NMX, st.NMY);
  w.DELC.allocate(st.NMX, st.NMY);
  for (int32_t isx = 1; isx <= st.NMX; ++isx) {
    for (int32_t isy = 1; isy <= st.NMY; ++isy) {
      w.COLD(isx, isy) = st.CONC(isx, isy);
      w.CMID(isx, isy) = st.CONC(isx, isy);
    }
  }
  if (st.DECAY != 0.0f) {
    const double decay_timv = static_cast<double>(st.DECAY) * static_cast<double>(st.TIMV);
    w.E1 = std::exp(-decay_timv);
    w.E2 = std::exp(-decay_timv * 0.5);
  }

  const int32_t nzero = average_particles_into_cells(st, w);
  report_empty_cells(st, io, nzero);
  apply_sources_and_dispersion(st, w);
  apply_changes_to_cells(st, io, w);
  hand_changes_to_particles(st, workers, w);

  put(io.report, "('   ','TIM(N)   = ',1G12.5,10X,'TIMV     = ',1G12.5,10X,'SUMTCH = ',G12.5)",
      current_step_length(st), st.TIMV, st.SUMTCH);
  update_chemical_budget(st, w);
  require_finite_solute(st);

  // Too many cells lost their particles: the swarm is rebuilt from the
  // concentrations just computed.
  if (st.REGEN > 98.0) GENPT(st, io);
  st.REGEN = 0.0;
}

}  // namespace plumex

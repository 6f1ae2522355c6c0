// Stability criteria of the method of characteristics: the length TIMV and the
// number NMOV of the particle moves of one flow time step. A particle may not
// cross more than CELDIS of a cell in one move, a source node may not take in
// more than its pore volume times RF, and the explicit dispersion step needs
// TIMV <= 0.5 / max(Dxx/XDEL^2 + Dyy/YDEL^2).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "io/codec.h"
#include "io/errors.h"
#include "velocity/veldsp_steps.h"

namespace plumex::veldsp {

namespace {

// A time limit held in 4 bytes. A limit beyond the largest 4-byte real is no
// limit at all within what the move length can hold, so it is held at that
// largest value.
float held_time_limit(double t) {
  if (t > static_cast<double>(FLT_MAX)) return FLT_MAX;
  if (t < -static_cast<double>(FLT_MAX)) return -FLT_MAX;
  return static_cast<float>(t);
}

// CELDIS x spacing / VMAX: the time a particle at the largest boundary
// velocity takes to cross the fraction CELDIS of a cell. A solute that does
// not move at all (an effective velocity of zero, left by a huge RF) sets no
// limit.
float cell_distance_limit(float celdis, double spacing, float vmax) {
  if (!(vmax > 0.0f)) return FLT_MAX;
  return held_time_limit(static_cast<double>(celdis) * spacing / static_cast<double>(vmax));
}

// The move length of the step: TIM(N) / NMOV, so that NMOV moves fill the
// step exactly.
float move_length(const State& st) {
  const double t = st.TIM(st.N) / st.NMOV;
  if (!(std::fabs(t) <= static_cast<double>(FLT_MAX))) {
    throw ModelError("the particle-move length TIM(N) / NMOV = " + number_text(t) +
                         " s is beyond the range of a 4-byte real: the step of " + number_text(st.TIM(st.N)) +
                         " s is too long",
                     st.N);
  }
  return static_cast<float>(t);
}

// A particle move of negative length cannot be taken. With positive spacings
// and a positive pore volume at every source (checked in the sweep) only a
// negative CELDIS or a negative step length leads here.
void refuse_negative_move_length(const State& st, const VelocityPass& vp) {
  if (!(st.TIMV < 0.0f)) return;
  if (vp.limit == Limit::CellDistance) {
    throw InputError("the largest cell fraction of a particle move, CELDIS, is negative: a particle move cannot"
                     " have a negative length",
                     InputPlace().on_card("real parameter card").in_field("CELDIS").with_found(number_text(st.CELDIS)));
  }
  throw InputError("flow time step N = " + std::to_string(st.N) +
                       " has a negative length: a particle move cannot have a negative length",
                   InputPlace()
                       .in_field("TIM(" + std::to_string(st.N) + ") from TINIT, TIMX and PINT")
                       .with_found(number_text(st.TIM(st.N))));
}

// The move count a criterion asks for must stay within kMostMovesPerStep.
void refuse_too_many_moves(const State& st, const VelocityPass& vp) {
  if (st.NMOV <= kMostMovesPerStep) return;
  std::string criterion, card, field, found, remedy;
  switch (vp.limit) {
    case Limit::CellDistance:
      criterion = "the cell-distance criterion (CELDIS of a cell per move at the largest velocity)";
      card = "real parameter card";
      field = "CELDIS";
      found = number_text(st.CELDIS);
      remedy = "raise CELDIS";
      break;
    case Limit::MaxInjection: {
      // TMV below the starting limit was set by a source node of the sweep.
      const int32_t ix = vp.ix_tmv, iy = vp.iy_tmv;
      const double pore = static_cast<double>(st.POROS * st.THCK(ix, iy) * st.RF);
      criterion = "the maximum-injection criterion at source node " + node_text(ix, iy) + " (TMV = POROS x THCK x RF / |QNODE| = " + number_text(pore) +
                  " ft / " + number_text(std::fabs(net_node_outflow(st, ix, iy))) + " ft/s = " + number_text(vp.TMV) +
                  " s)";
      field = node_field_text(ix, iy);
      remedy = "lower the source's inflow";
      break;
    }
    case Limit::Dispersion:
      criterion = "the dispersion criterion (BETA)";
      card = "real parameter card";
      field = "BETA";
      found = number_text(st.BETA);
      remedy = "lower BETA";
      break;
  }
  throw InputError(criterion + " asks for NMOV = " + std::to_string(st.NMOV) +
                       " particle moves in flow time step N = " + std::to_string(st.N) + " of " +
                       number_text(st.TIM(st.N)) + " s, more than the " + std::to_string(kMostMovesPerStep) +
                       " a step may take: shorten the time steps or " + remedy,
                   InputPlace().on_card(card).in_field(field).with_found(found));
}

}  // namespace

int32_t whole_moves(double tim, float limit) {
  const long double q = static_cast<long double>(tim) / static_cast<long double>(limit);
  if (!(q >= 1.0L)) return 0;  // also 0 / 0, a zero-length step over a zero limit
  if (q >= static_cast<long double>(kMostWholeMoves)) return kMostWholeMoves;
  return static_cast<int32_t>(q);  // toward zero
}

// TIM(N) x 100000 must be a 4-byte time: a step so short that the product
// falls below the normal 4-byte range would start the sweep at TMV = 0 (no
// move could be long enough), one so long that it exceeds the range would set
// no limit at all. Either is the step length's doing, not a source's.
float starting_injection_limit(const State& st) {
  const double t = st.TIM(st.N) * 100000.0;
  const double magnitude = std::fabs(t);
  if (magnitude != 0.0 && (magnitude < static_cast<double>(FLT_MIN) || magnitude > static_cast<double>(FLT_MAX))) {
    const bool too_short = magnitude < static_cast<double>(FLT_MIN);
    throw InputError("flow time step N = " + std::to_string(st.N) + " of " + number_text(st.TIM(st.N)) +
                         " s is too " + (too_short ? "short" : "long") +
                         " for the maximum-injection criterion: its starting limit TIM(N) x 100000 = " +
                         number_text(t) + " s is " + (too_short ? "below" : "beyond") +
                         " the range of a 4-byte real; give the time steps (TINIT, TIMX, PINT) a length from " +
                         number_text(static_cast<double>(FLT_MIN) / 100000.0) + " to " +
                         number_text(static_cast<double>(FLT_MAX) / 100000.0) + " s",
                     InputPlace().in_field("TIM(" + std::to_string(st.N) + ")").with_found(number_text(st.TIM(st.N))));
  }
  return static_cast<float>(t);
}

void apply_stability_criteria(State& st, Streams& io, VelocityPass& vp) {
  put(io.report, "('1',10X,'STABILITY CRITERIA --- M.O.C.'//)");
  put(io.report, "('0',5X,'MAXIMUM FLUID VELOCITIES:  X-VEL = ',1P,E9.2,5X,'Y-VEL = ',1P,E9.2)", vp.VXBMAX,
      vp.VYBMAX);
  // The solute moves RF times slower than the water.
  if (st.RF > 1.0f) {
    vp.VXBMAX = vp.VXBMAX / st.RF;
    vp.VYBMAX = vp.VYBMAX / st.RF;
    put(io.report, "('0',5X,'MAXIMUM EFFECTIVE SOLUTE VELOCITIES:  X-VEL = ',1P,E9.2,5X,'Y-VEL = ',1P,E9.2)",
        vp.VXBMAX, vp.VYBMAX);
  }

  const float TX = cell_distance_limit(st.CELDIS, st.XDEL, vp.VXBMAX);
  const float TY = cell_distance_limit(st.CELDIS, st.YDEL, vp.VYBMAX);
  vp.y_limits = TY < TX;  // on a tie the X velocity is named
  st.TIMV = vp.y_limits ? TY : TX;
  if (!(std::max(vp.VXBMAX, vp.VYBMAX) > 1.0e-10f))
    put(io.report, "('0',5X,'*** WARNING ***  DECREASE CRITERIA IN E 230-260')");
  put(io.report, "('0',' TMV (MAX. INJ.) = ',G12.5/'  TIMV (CELDIS)   = ',G12.5)", vp.TMV, st.TIMV);

  if (st.TIMV > vp.TMV) {
    st.TIMV = vp.TMV;
    vp.limit = Limit::MaxInjection;
  } else {
    vp.limit = Limit::CellDistance;
  }
  refuse_negative_move_length(st, vp);

  // One move more than the whole number of limits in the step, also when the
  // limit divides the step exactly.
  const int32_t NTIMV = whole_moves(st.TIM(st.N), st.TIMV);
  st.NMOV = NTIMV + 1;
  refuse_too_many_moves(st, vp);
  put(io.report, "('0',' TIMV = ',1P,E9.2,5X,'NTIMV = ',I5,5X,'NMOV = ',I5/)", st.TIMV, NTIMV, st.NMOV);
  st.TIMV = move_length(st);
  put(io.report, "('   ','TIM (N)  = ',1G12.5)", st.TIM(st.N));
  put(io.report, "('   ','TIMEVELO = ',1G12.5)", st.TIMV);
}

void apply_dispersion_criterion(State& st, Streams& io, VelocityPass& vp) {
  // The largest (XX + YY) / RF over the subgrid, row by row. A cell whose
  // value overflows ends the run: the one named is the first such cell of
  // the subgrid column by column.
  float DMAX = 0.0f;
  int32_t is_over = 0, js_over = 0;
  for (int32_t js = 1; js <= st.NMY; ++js) {
    const float* xx = st.DCOEF.row(js, st.NMX, 1).data();
    const float* yy = st.DCOEF.row(js, st.NMX, 2).data();
    for (int32_t is = 1; is <= st.NMX; ++is) {
      const float D = (xx[is - 1] + yy[is - 1]) / st.RF;
      if (D > DMAX) {
        if (!std::isfinite(D)) {
          if (is_over == 0 || is < is_over) is_over = is, js_over = js;
          continue;
        }
        DMAX = D;
      }
    }
  }
  if (is_over != 0) {
    const int32_t is = is_over, js = js_over;
    throw ModelError("the dispersion criterion cannot be formed at subgrid cell (" + std::to_string(is) + "," +
                         std::to_string(js) + "): (XX + YY) / RF = (" + number_text(st.DCOEF(is, js, 1)) + " + " +
                         number_text(st.DCOEF(is, js, 2)) + ") / " + number_text(st.RF) +
                         " is beyond the range of a 4-byte real",
                     st.N);
  }

  // Without dispersing cells (no moving water in the subgrid) the dispersion
  // step sets no limit on the moves. A dispersion so weak that 0.5 / DMAX
  // overflows 4 bytes is still a dispersing subgrid: its limit prints as
  // asterisks (it is no number the field can hold) and asks for no extra move.
  int32_t NTIMD = 0;
  if (DMAX > 0.0f) {
    const float TIMEDISP = 0.5f / DMAX;
    put(io.report, "('   ','TIMEDISP = ',1E12.5)", TIMEDISP);
    if (std::isfinite(TIMEDISP)) NTIMD = whole_moves(st.TIM(st.N), TIMEDISP);
  } else {
    put(io.report, "('   ','TIMEDISP = ','    NO LIMIT')");
  }
  if (st.NMOV < NTIMD + 1) {
    st.NMOV = NTIMD + 1;
    vp.limit = Limit::Dispersion;
    refuse_too_many_moves(st, vp);
    st.TIMV = move_length(st);
  }
  put(io.report, "('0',' TIMV = ',1P,E9.2,5X,'NTIMD = ',I5,5X,'NMOV = ',I5)", st.TIMV, NTIMD, st.NMOV);
}

void print_limiting_criterion(const State& st, Streams& io, const VelocityPass& vp) {
  if (st.NMOV == 1) {
    put(io.report, "('0',10X,'*TIME INCREMENT FOR SOLUTE TRANSPORT EQUALS TIME STEP FOR FLOW*')");
    return;
  }
  switch (vp.limit) {
    case Limit::CellDistance:
      put(io.report, "('0',10X,'THE LIMITING STABILITY CRITERION IS CELDIS')");
      if (vp.y_limits) {
        put(io.report,
            "(' ',4X,'MAX. Y-VEL. IS CONSTRAINT AND OCCURS BETWEEN NODES (',I2,',',I2,') AND (',I2,',',I2,')')",
            vp.ix_vyb, vp.iy_vyb, vp.ix_vyb, vp.iy_vyb + 1);
      } else {
        put(io.report,
            "(' ',4X,'MAX. X-VEL. IS CONSTRAINT AND OCCURS BETWEEN NODES (',I2,',',I2,') AND (',I2,',',I2,')')",
            vp.ix_vxb, vp.iy_vxb, vp.ix_vxb + 1, vp.iy_vxb);
      }
      break;
    case Limit::MaxInjection:
      put(io.report, "('0',10X,'THE LIMITING STABILITY CRITERION IS MAXIMUM INJECTION RATE')");
      put(io.report, "(' ',15X,'MAX. INJECTION OCCURS AT CELL IX = ',I3,'  IY = ',I3)", vp.ix_tmv, vp.iy_tmv);
      break;
    case Limit::Dispersion:
      put(io.report, "('0',10X,'THE LIMITING STABILITY CRITERION IS BETA')");
      break;
  }
}

}  // namespace plumex::veldsp

"""The verification decks and the physical parameters they stand for.

    /usr/bin/python3 verification/decks.py [--plumex build/plumex]   writes verification/decks/*.dat

Each problem is one function returning the deck text and a dict of the parameters the analytical
solution needs (in feet, seconds, cfs). verify.py regenerates every deck and refuses to run when a
committed .dat file differs from what this script writes, so the decks and the solutions they are
compared with cannot drift apart.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cards  # noqa: E402
from cards import Deck  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DECK_DIR = os.path.join(HERE, "decks")

YEAR = 31557600.0


def _border(nx, ny, inner):
    """Rows of a map with `inner(ix, iy)` at active nodes and 0 on the border."""
    return [[inner(ix, iy) if 1 < ix < nx and 1 < iy < ny else 0 for ix in range(1, nx + 1)]
            for iy in range(1, ny + 1)]


# --- flow -------------------------------------------------------------------------------------

def theis():
    """Transient drawdown around a well pumping from a confined aquifer. A 40 by 40 grid (38 by 38
    active nodes) of 100-ft cells, the well at node (20, 20); the no-flow edges lie 18.5 and 19.5
    cells from it. Geometric time steps from 50 s by 1.05; heads printed every 5 steps. The
    transport subgrid is a 3 by 3 corner without solute (no transport is being tested)."""
    p = dict(nx=40, ny=40, dx=100.0, T=0.01, b=10.0, S=0.001, Q=0.5, well=(20, 20), h0=100.0,
             first=(2, 2), last=(39, 39))
    d = Deck("VERIFICATION: THEIS - TRANSIENT DRAWDOWN, CONFINED AQUIFER, Q = 0.5 CFS")
    d.integer_card(NTIM=100, NPMP=1, NX=-p["nx"], NY=p["ny"], NPMAX=100, NPNT=5, NITP=8, NUMOBS=2,
                   ITMAX=500, NREC=1, NPTPND=4, NCODES=0)
    d.subgrid_card(2, 2, 4, 4)
    d.real_card(PINT=1.0, TOL=1e-6, POROS=0.2, BETA=0.0, S=p["S"], TIMX=1.05, TINIT=50.0, XDEL=p["dx"],
                YDEL=p["dx"], DLTRAT=0.1, CELDIS=0.5, ANFCTR=1.0)
    d.observation_well(22, 20)
    d.observation_well(25, 20)
    d.pumping_well(*p["well"], p["Q"])
    d.uniform_map(p["T"])       # transmissivity
    d.uniform_map(p["b"])       # thickness
    d.uniform_map(0.0)          # recharge
    d.uniform_map(0.0)          # node identification: no codes
    d.uniform_map(p["h0"])      # water table = starting head
    d.uniform_map(0.0)          # initial concentration
    return d.text(), p


def leaky():
    """Steady drawdown around a well in a leaky aquifer: every active node has the leakance
    T / B^2 (B = 400 ft = 4 cells) to a source bed held at the starting head. Same grid and well
    as the Theis problem, steady flow (S = 0)."""
    p = dict(nx=40, ny=40, dx=100.0, T=0.01, b=10.0, Q=0.5, B=400.0, well=(20, 20), h0=100.0,
             first=(2, 2), last=(39, 39))
    p["leak"] = p["T"] / p["B"] ** 2
    d = Deck("VERIFICATION: STEADY DRAWDOWN IN A LEAKY AQUIFER, B = 400 FT, Q = 0.5 CFS")
    d.integer_card(NTIM=1, NPMP=1, NX=-p["nx"], NY=p["ny"], NPMAX=100, NPNT=1, NITP=8, NUMOBS=0,
                   ITMAX=1000, NREC=1, NPTPND=4, NCODES=1)
    d.subgrid_card(2, 2, 4, 4)
    d.real_card(PINT=1.0, TOL=1e-8, POROS=0.2, BETA=0.0, S=0.0, TIMX=1.0, TINIT=1.0, XDEL=p["dx"],
                YDEL=p["dx"], DLTRAT=0.1, CELDIS=0.5, ANFCTR=1.0)
    d.pumping_well(*p["well"], p["Q"])
    d.uniform_map(p["T"])
    d.uniform_map(p["b"])
    d.uniform_map(0.0)
    d.uniform_map(1.0)          # every active node carries code 1
    d.code_card(1, p["leak"])
    d.uniform_map(p["h0"])
    d.uniform_map(0.0)
    return d.text(), p


# --- transport --------------------------------------------------------------------------------

def column(name, R=1.0, thalf=0.0, years=0.04):
    """One active row (NY = 3) of 18 nodes of 10 ft. Node 2 and node 19 are held near heads 104 and
    100 ft by a leakance of 0.1/s (codes 2 and 3); source water of 1000 enters at node 2. Between
    them the flow is uniform. Steady flow, ten equal steps, concentrations printed every step, four
    observation wells (concentrations in F7.1). Retardation through DK and RHOB, decay through
    THALF on the reaction card."""
    p = dict(nx=20, ny=3, dx=10.0, T=0.01, b=10.0, poros=0.25, alpha=10.0, leak=0.1, h_in=104.0,
             h_out=100.0, C0=1000.0, R=R, thalf=thalf, source=2, sink=19, obs=(4, 7, 10, 13),
             pint=years * YEAR, ntim=10)
    # Series conductances: leakance x cell area at each end, T x dy / dx between nodes.
    c_leak = p["leak"] * p["dx"] * p["dx"]
    c_int = p["T"] * p["dx"] / p["dx"]
    n_int = p["sink"] - p["source"]
    q = (p["h_in"] - p["h_out"]) / (2.0 / c_leak + n_int / c_int)      # cfs through the row
    p["v"] = q / (p["dx"] * p["b"] * p["poros"])                        # seepage velocity, ft/s
    p["head_source"] = p["h_in"] - q / c_leak
    p["head_sink"] = p["h_out"] + q / c_leak
    rhob = 2.0
    dk = (R - 1.0) * p["poros"] / rhob
    react = R != 1.0 or thalf > 0.0
    label = {"base": "ADVECTION AND DISPERSION", "retarded": "WITH RETARDATION RF = %g" % R,
             "decay": "WITH DECAY, THALF = %g S" % thalf}[name]
    d = Deck("VERIFICATION: 1-D CONTINUOUS SOURCE, UNIFORM FLOW, " + label)
    d.integer_card(NTIM=p["ntim"], NPMP=1, NX=p["nx"], NY=p["ny"], NPMAX=1000, NPNT=1, NITP=5,
                   NUMOBS=len(p["obs"]), ITMAX=200, NREC=0, NPTPND=16, NCODES=2, NPNTVL=1, NPNTD=1,
                   KREACT=1 if react else 0)
    d.real_card(PINT=years, TOL=1e-9, POROS=p["poros"], BETA=p["alpha"], S=0.0, TIMX=1.0, TINIT=1.0,
                XDEL=p["dx"], YDEL=p["dx"], DLTRAT=0.1, CELDIS=0.5, ANFCTR=1.0)
    if react:
        d.reaction_card(dk, rhob if R != 1.0 else 0.0, thalf)
    for ix in p["obs"]:
        d.observation_well(ix, 2)
    d.uniform_map(p["T"])
    d.uniform_map(p["b"])
    d.uniform_map(0.0)
    codes = _border(p["nx"], p["ny"], lambda ix, iy: 2 if ix == p["source"] else 3 if ix == p["sink"] else 0)
    d.code_map_rows(codes)
    d.code_card(2, p["leak"], p["C0"])
    d.code_card(3, p["leak"], 0.0)
    d.map_rows("water table", 1.0,
               _border(p["nx"], p["ny"], lambda ix, iy: p["h_in"] if ix == p["source"] else p["h_out"]))
    d.uniform_map(0.0)
    return d.text(), p


def column_base():
    return column("base")


def column_retarded():
    return column("retarded", R=2.0, years=0.08)


def column_decay():
    return column("decay", thalf=5.0e5)


def plume():
    """A continuous point injection into a uniform flow. The flow grid is 40 by 21 nodes of 10 ft;
    columns 2 and 39 are held near 108 and 100 ft by a leakance of 0.1/s, so the flow runs along +X.
    A well at node (13, 11) injects 2.0E-4 cfs (a tenth of the flow through one row of cells) of
    water at 10000. Transport runs on the subgrid of columns 8-27, rows 2-20: its west edge is an
    inflow edge five cells upstream of the well, its east edge an outflow edge 14 cells
    downstream. Longitudinal dispersivity 10 ft, transverse 3 ft."""
    p = dict(nx=40, ny=21, dx=10.0, T=0.01, b=10.0, poros=0.25, alphaL=10.0, dltrat=0.3, leak=0.1,
             h_in=108.0, h_out=100.0, well=(13, 11), Qinj=2.0e-4, Cinj=10000.0, sub=(8, 2, 27, 20),
             obs=((15, 11), (19, 11), (19, 13)), pint=0.06 * YEAR, ntim=6)
    p["alphaT"] = p["alphaL"] * p["dltrat"]
    nx, ny = p["nx"], p["ny"]
    # Each row is a chain of series conductances between the two fixed-head columns; the well adds
    # a tenth of one row's flow, which the solution leaves out.
    c_leak = p["leak"] * p["dx"] * p["dx"]
    q = (p["h_in"] - p["h_out"]) / (2.0 / c_leak + (nx - 3) / p["T"])
    p["v"] = q / (p["dx"] * p["b"] * p["poros"])
    d = Deck("VERIFICATION: CONTINUOUS POINT INJECTION INTO UNIFORM FLOW, TRANSPORT SUBGRID")
    d.integer_card(NTIM=p["ntim"], NPMP=1, NX=-nx, NY=ny, NPMAX=6400, NPNT=1, NITP=8,
                   NUMOBS=len(p["obs"]), ITMAX=500, NREC=1, NPTPND=9, NCODES=2)
    d.subgrid_card(*p["sub"])
    d.real_card(PINT=0.06, TOL=1e-9, POROS=p["poros"], BETA=p["alphaL"], S=0.0, TIMX=1.0, TINIT=1.0,
                XDEL=p["dx"], YDEL=p["dx"], DLTRAT=p["dltrat"], CELDIS=0.5, ANFCTR=1.0)
    for ix, iy in p["obs"]:
        d.observation_well(ix, iy)
    d.pumping_well(*p["well"], -p["Qinj"], p["Cinj"])
    d.uniform_map(p["T"])
    d.uniform_map(p["b"])
    d.uniform_map(0.0)
    d.code_map_rows(_border(nx, ny, lambda ix, iy: 2 if ix == 2 else 3 if ix == nx - 1 else 0))
    d.code_card(2, p["leak"], 0.0)
    d.code_card(3, p["leak"], 0.0)
    d.map_rows("water table", 1.0, _border(nx, ny, lambda ix, iy: p["h_in"] if ix == 2 else p["h_out"]))
    d.uniform_map(0.0)
    return d.text(), p


def decay_only():
    """Decay alone: a 9 by 9 grid (7 by 7 active nodes) without flow, initially at 1000, half-life
    1.0E6 s, sorption RF = 2 (the sorbed solute decays too, which the mass lost by decay shows).
    Twenty steps of 0.005 years, one particle move each."""
    p = dict(nx=9, ny=9, dx=50.0, T=0.01, b=10.0, poros=0.2, C0=1000.0, thalf=1.0e6, R=2.0,
             obs=((5, 5), (3, 7)), pint=0.1 * YEAR, ntim=20)
    rhob = 2.0
    dk = (p["R"] - 1.0) * p["poros"] / rhob
    d = Deck("VERIFICATION: FIRST-ORDER DECAY WITHOUT FLOW, THALF = 1.0E6 S, RF = 2")
    d.integer_card(NTIM=p["ntim"], NPMP=1, NX=p["nx"], NY=p["ny"], NPMAX=1000, NPNT=1, NITP=5,
                   NUMOBS=len(p["obs"]), ITMAX=100, NREC=0, NPTPND=4, NCODES=0, KREACT=1)
    d.real_card(PINT=0.1, TOL=1e-6, POROS=p["poros"], BETA=0.0, S=0.0, TIMX=1.0, TINIT=1.0, XDEL=p["dx"],
                YDEL=p["dx"], DLTRAT=0.1, CELDIS=0.5, ANFCTR=1.0)
    d.reaction_card(dk, rhob, p["thalf"])
    for ix, iy in p["obs"]:
        d.observation_well(ix, iy)
    d.uniform_map(p["T"])
    d.uniform_map(p["b"])
    d.uniform_map(0.0)
    d.uniform_map(0.0)
    d.uniform_map(100.0)
    d.uniform_map(p["C0"])
    return d.text(), p


DECKS = {
    "theis": theis,
    "leaky": leaky,
    "column_base": column_base,
    "column_retarded": column_retarded,
    "column_decay": column_decay,
    "plume": plume,
    "decay": decay_only,
}


def deck_path(name):
    return os.path.join(DECK_DIR, name + ".dat")


def write_all():
    os.makedirs(DECK_DIR, exist_ok=True)
    for name, make in DECKS.items():
        text, _ = make()
        with open(deck_path(name), "w", newline="\n") as f:
            f.write(text)
        print("wrote", os.path.relpath(deck_path(name)))


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description="Writes verification/decks/*.dat.")
    ap.add_argument("--plumex", help="the plumex program whose card table gives the columns (default: $PLUMEX, "
                                     "else build/plumex)")
    args = ap.parse_args()
    if args.plumex:
        cards.use_program(args.plumex)
    write_all()

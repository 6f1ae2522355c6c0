"""Writes the example decks of this folder, card by card (see README.md for what each one shows).

    /usr/bin/python3 examples/make_examples.py                          compare the committed decks
                                                                        with what this script writes
    /usr/bin/python3 examples/make_examples.py --write                  rewrite the decks
    /usr/bin/python3 examples/make_examples.py --check build/plumex     also run each one and check
                                                                        its report (no field of
                                                                        asterisks, mass balances)

pumping_well.dat is kept as written by hand; the check runs it too.
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "verification"))

import cards  # noqa: E402
from cards import Deck  # noqa: E402
import report as rp  # noqa: E402


def border(nx, ny, inner):
    """Map rows: inner(ix, iy) at the interior nodes, 0 on the border rows and columns."""
    return [[inner(ix, iy) if 1 < ix < nx and 1 < iy < ny else 0 for ix in range(1, nx + 1)]
            for iy in range(1, ny + 1)]


def confined_pumping():
    """One well pumping 0.2 cfs from a confined aquifer; four observation wells record the
    drawdown hydrographs."""
    d = Deck("EXAMPLE: WELL PUMPING 0.2 CFS FROM A CONFINED AQUIFER, FOUR OBSERVATION WELLS")
    d.integer_card(NTIM=30, NPMP=1, NX=20, NY=20, NPMAX=2000, NPNT=10, NITP=6, NUMOBS=4, ITMAX=200,
                   NREC=1, NPTPND=4, NCODES=0)
    d.real_card(PINT=0.01, TOL=1e-5, POROS=0.2, BETA=0.0, S=0.001, TIMX=1.2, TINIT=600.0, XDEL=400.0,
                YDEL=400.0, DLTRAT=0.3, CELDIS=0.5, ANFCTR=1.0)
    for ix, iy in ((11, 10), (13, 10), (16, 10), (13, 13)):
        d.observation_well(ix, iy)
    d.pumping_well(10, 10, 0.2)
    d.uniform_map(0.02)     # transmissivity, ft2/s
    d.uniform_map(50.0)     # thickness
    d.uniform_map(0.0)      # no diffuse recharge
    d.uniform_map(0.0)      # node codes: none (no leakage)
    d.uniform_map(100.0)    # water table = starting head
    d.uniform_map(0.0)      # no solute
    return d.text()


def leaky_fixed_heads():
    """Steady regional flow between two fixed-head boundaries (columns of large leakance),
    a leaky confining bed over the rest of the aquifer and a pumping well; velocities punched."""
    nx, ny = 20, 15
    d = Deck("EXAMPLE: STEADY FLOW, FIXED-HEAD BOUNDARIES, LEAKY CONFINING BED, ONE WELL")
    d.integer_card(NTIM=1, NPMP=1, NX=nx, NY=ny, NPMAX=2000, NPNT=1, NITP=6, NUMOBS=0, ITMAX=300,
                   NREC=1, NPTPND=4, NCODES=3, NPNTVL=1, NPNCHV=1)
    d.real_card(PINT=1.0, TOL=1e-5, POROS=0.25, BETA=0.0, S=0.0, TIMX=1.0, TINIT=1.0, XDEL=250.0,
                YDEL=250.0, DLTRAT=0.3, CELDIS=0.5, ANFCTR=1.0)
    d.pumping_well(10, 8, 0.5)
    d.uniform_map(0.02)
    d.uniform_map(40.0)
    d.uniform_map(0.0)
    d.code_map_rows(border(nx, ny, lambda ix, iy: 2 if ix == 2 else 3 if ix == nx - 1 else 1))
    d.code_card(1, 2e-9)        # the confining bed: B = sqrt(T / leakance) = 3160 ft
    d.code_card(2, 0.1)         # fixed head at the west edge
    d.code_card(3, 0.1)         # fixed head at the east edge
    d.map_rows("water table", 1.0, border(nx, ny, lambda ix, iy: 120 if ix == 2 else 100 if ix == nx - 1 else 110))
    d.uniform_map(0.0)
    return d.text()


def injection_plume():
    """An injection well in a uniform flow between fixed-head columns: dispersion, sorption
    (RF = 2) and first-order decay (half-life 5.0E6 s), with the change-in-concentration map."""
    nx, ny = 20, 20
    d = Deck("EXAMPLE: INJECTION PLUME WITH DISPERSION, SORPTION (RF = 2) AND DECAY")
    d.integer_card(NTIM=5, NPMP=1, NX=nx, NY=ny, NPMAX=6400, NPNT=1, NITP=6, NUMOBS=2, ITMAX=300,
                   NREC=1, NPTPND=9, NCODES=2, NPNTD=1, NPDELC=1, KREACT=1)
    d.real_card(PINT=0.5, TOL=1e-6, POROS=0.3, BETA=20.0, S=0.0, TIMX=1.0, TINIT=1.0, XDEL=20.0, YDEL=20.0,
                DLTRAT=0.3, CELDIS=0.5, ANFCTR=1.0)
    d.reaction_card(0.3, 1.0, 5.0e6)     # DK, RHOB (RF = 1 + 0.3 x 1.0 / 0.3 = 2), half-life
    d.observation_well(8, 10)
    d.observation_well(12, 10)
    d.pumping_well(5, 10, -0.002, 1000.0)
    d.uniform_map(0.01)
    d.uniform_map(20.0)
    d.uniform_map(0.0)
    d.code_map_rows(border(nx, ny, lambda ix, iy: 2 if ix == 2 else 3 if ix == nx - 1 else 0))
    d.code_card(2, 0.1)
    d.code_card(3, 0.1)
    d.map_rows("water table", 1.0, border(nx, ny, lambda ix, iy: 105 if ix == 2 else 100))
    d.uniform_map(0.0)
    return d.text()


def transport_subgrid():
    """A 36 by 30 flow grid with transport restricted to an 18 by 15 subgrid around a spill of
    concentration 500 that a pumping well draws in; one observation well lies outside the subgrid."""
    nx, ny = 36, 30
    ixf, iyf, ixl, iyl = 14, 8, 31, 22
    d = Deck("EXAMPLE: TRANSPORT SUBGRID 18 BY 15 IN A 36 BY 30 FLOW GRID, SPILL AND RECOVERY WELL")
    d.integer_card(NTIM=6, NPMP=1, NX=-nx, NY=ny, NPMAX=3000, NPNT=1, NITP=8, NUMOBS=2, ITMAX=300,
                   NREC=1, NPTPND=8, NCODES=2)
    d.subgrid_card(ixf, iyf, ixl, iyl)
    d.real_card(PINT=2.0, TOL=1e-5, POROS=0.25, BETA=30.0, S=0.0, TIMX=1.0, TINIT=1.0, XDEL=100.0,
                YDEL=100.0, DLTRAT=0.2, CELDIS=0.5, ANFCTR=1.0)
    d.observation_well(24, 15)     # inside the subgrid, between the spill and the well
    d.observation_well(8, 15)      # upstream, outside the subgrid
    d.pumping_well(27, 15, 0.1)
    d.uniform_map(0.05)
    d.uniform_map(50.0)
    d.uniform_map(0.0)
    d.code_map_rows(border(nx, ny, lambda ix, iy: 2 if ix == 2 else 3 if ix == nx - 1 else 0))
    d.code_card(2, 0.1)
    d.code_card(3, 0.1)
    d.map_rows("water table", 1.0, border(nx, ny, lambda ix, iy: 104 if ix == 2 else 100))
    spill = lambda ix, iy: 500 if 18 <= ix <= 20 and 14 <= iy <= 16 else 0
    d.map_rows("concentration", 1.0, [[spill(ix, iy) for ix in range(ixf, ixl + 1)] for iy in range(iyf, iyl + 1)])
    return d.text()


def pumping_periods():
    """Three pumping periods: a well doublet (injection of water at 200, pumping) next to a river
    (a fixed-head column), then the injection stopped by a redefinition card, then a period that
    redefines nothing."""
    nx, ny = 15, 15
    d = Deck("EXAMPLE: THREE PUMPING PERIODS - DOUBLET, INJECTION STOPPED, NO REDEFINITION")
    d.integer_card(NTIM=25, NPMP=3, NX=nx, NY=ny, NPMAX=6400, NPNT=10, NITP=6, NUMOBS=3, ITMAX=300,
                   NREC=2, NPTPND=9, NCODES=1)
    d.real_card(PINT=0.1, TOL=1e-5, POROS=0.25, BETA=10.0, S=0.0001, TIMX=1.3, TINIT=3600.0, XDEL=50.0,
                YDEL=50.0, DLTRAT=0.3, CELDIS=0.5, ANFCTR=1.0)
    for ix, iy in ((5, 8), (8, 8), (11, 8)):
        d.observation_well(ix, iy)
    d.pumping_well(5, 8, -0.2, 200.0)       # injection of water at 200
    d.pumping_well(11, 8, 0.2)              # pumping
    d.uniform_map(0.01)
    d.uniform_map(30.0)
    d.uniform_map(0.0)
    d.code_map_rows(border(nx, ny, lambda ix, iy: 1 if ix == nx - 1 else 0))
    d.code_card(1, 0.1)                     # the river: column 14 held at its starting head
    d.uniform_map(100.0)
    d.uniform_map(0.0)
    # Period 2: the same time steps again, and one well card that stops the injection well.
    d.redefinition_flag(1)
    d.redefinition_card(NTIM=25, NPNT=10, NITP=6, ITMAX=300, NREC=1, NPNTMV=0, NPNTVL=0, NPNTD=0, NPDELC=0,
                        NPNCHV=0, PINT=0.1, TIMX=1.3, TINIT=3600.0)
    d.pumping_well(5, 8, 0.0)
    # Period 3: nothing redefined; the pumping well goes on.
    d.redefinition_flag(0)
    return d.text()


EXAMPLES = {
    "confined_pumping": confined_pumping,
    "leaky_fixed_heads": leaky_fixed_heads,
    "injection_plume": injection_plume,
    "transport_subgrid": transport_subgrid,
    "pumping_periods": pumping_periods,
}


def check(plumex, names):
    """Run each deck and report what a reader of the report would look for first."""
    ok = True
    work = tempfile.mkdtemp(prefix="plumex-examples-")
    for name in names:
        deck = os.path.join(HERE, name + ".dat")
        out = os.path.join(work, name + ".out")
        punch = os.path.join(work, name + ".vel")
        proc = subprocess.run([os.path.abspath(plumex), deck, out, punch], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=300)
        if proc.returncode != 0 or "Stop - Program terminated." not in proc.stdout:
            print("%-20s FAILED: exit %d %s" % (name, proc.returncode, proc.stderr.strip()[:300]))
            ok = False
            continue
        lines = rp.lines_of(out)
        stars = [i + 1 for i, line in enumerate(lines) if "****" in line]
        if any("EXECUTION TERMINATED" in line for line in lines):
            print("%-20s FAILED: the head solver reached its iteration limit" % name)
            ok = False
        warnings = sorted({line.strip() for line in lines if "WARNING" in line or "CAUTION" in line})
        hyd = [b["error"] for b in rp.hydraulic_balances(lines) if b.get("N")]
        chem = [b for b in rp.chemical_balances(lines) if b.get("N")]
        chem_err = [b.get("err1") for b in chem]
        err2 = chem[-1].get("err2") if chem else None
        print("%-20s %5d lines; asterisk fields: %s; hydraulic error %% final %s; chemical error %% final %s"
              " (largest %s)%s" % (
                  name, len(lines), "none" if not stars else "lines %s" % stars[:5],
                  "%.3g" % hyd[-1] if hyd else "-", "%.3g" % chem_err[-1] if chem_err else "-",
                  "%.3g" % max(abs(e) for e in chem_err if e is not None) if chem_err else "-",
                  "" if err2 is None else ", against the initial mass %.3g" % err2))
        for w in warnings:
            print("%-20s   %s" % ("", w))
        if stars or (hyd and abs(hyd[-1]) > 0.1):
            ok = False
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--check", metavar="PLUMEX", help="run every example with this program and check it")
    ap.add_argument("--write", action="store_true", help="rewrite the committed decks")
    args = ap.parse_args()
    if args.check:
        cards.use_program(args.check)  # the decks are written in the columns of its card table
    stale = []
    for name, make in EXAMPLES.items():
        path = os.path.join(HERE, name + ".dat")
        if args.write:
            with open(path, "w", newline="\n") as f:
                f.write(make())
            print("wrote examples/%s.dat" % name)
            continue
        with open(path, newline="") as f:
            if f.read() != make():
                stale.append(name)
    if stale:
        print("committed decks differ from make_examples.py: " + ", ".join(stale) +
              "\nrun /usr/bin/python3 examples/make_examples.py --write and commit the decks", file=sys.stderr)
        return 1
    if args.check:
        return 0 if check(args.check, ["pumping_well"] + list(EXAMPLES)) else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Writes the decks that stress one cost each, in two sizes: the full decks the perf command runs
(tools/perf/decks/) and small versions of the same decks that the byte-identity test runs at several
thread counts (tests/perf_golden/decks/).

    /usr/bin/python3 tools/perf/make_perf_decks.py              both sizes
    /usr/bin/python3 tools/perf/make_perf_decks.py --full-only  the full decks only (what tools/perf/perf.py runs)

particle_heavy   a 40 by 40 aquifer with 6400 particles, a well doublet, a leaky strip, fixed-head
                 edges, dispersion, sorption and decay; a short move length makes thousands of moves
solver_heavy     a 999 by 999 confined aquifer in transient flow with a tight closure: the head
                 solver's iterations dominate; transport only on a small subgrid around a well
report_heavy     every print every time: heads, velocities, dispersion coefficients, the change map,
                 the punch file and a concentration map after every particle move
solver_lines     (small only) a grid just large enough for the head solver's lines to be shared
                 among threads
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "verification"))

from cards import Deck  # noqa: E402


def border(nx, ny, inner):
    """Map rows: inner(ix, iy) at the interior nodes, 0 on the border rows and columns."""
    return [[inner(ix, iy) if 1 < ix < nx and 1 < iy < ny else 0 for ix in range(1, nx + 1)]
            for iy in range(1, ny + 1)]


def particle_heavy(small):
    n = 50 if small else 40   # the small deck has enough particles to be split among threads
    ntim = 2 if small else 8
    celdis = 0.05 if small else 0.02
    d = Deck("PERF: PARTICLE-HEAVY - WELL DOUBLET, LEAKY STRIP, DISPERSION, SORPTION, DECAY")
    d.integer_card(NTIM=ntim, NPMP=1, NX=n, NY=n, NPMAX=9180 if small else 6400, NPNT=0, NITP=6, NUMOBS=2,
                   ITMAX=300, NREC=2, NPTPND=4 if small else 4, NCODES=3, KREACT=1)
    d.real_card(PINT=0.05 if small else 5.0, TOL=1e-5, POROS=0.25, BETA=10.0, S=0.0, TIMX=1.0, TINIT=1.0, XDEL=50.0,
                YDEL=50.0, DLTRAT=0.3, CELDIS=celdis, ANFCTR=1.0)
    d.reaction_card(0.1, 1.5, 3.0e7)
    d.observation_well(n // 2, n // 2)
    d.observation_well(n // 2 + 2, n // 2)
    d.pumping_well(n // 3, n // 2, -0.05, 100.0)     # injection of water at 100
    d.pumping_well(2 * n // 3, n // 2, 0.05)         # pumping
    notch = lambda ix, iy: ix == n // 2 and iy < n // 4     # an inactive notch from the north edge
    d.map_rows("transmissivity", 1.0, border(n, n, lambda ix, iy: 0 if notch(ix, iy) else 0.01))
    d.map_rows("thickness", 1.0, border(n, n, lambda ix, iy: 0 if notch(ix, iy) else 30))
    d.uniform_map(0.0)
    # fixed heads west and east, a strongly leaky strip (0.09) through the middle of the south half
    d.code_map_rows(border(n, n, lambda ix, iy: 2 if ix == 2 else 3 if ix == n - 1
                           else 1 if (iy == 3 * n // 4 and 3 < ix < n - 3) else 0))
    d.code_card(1, 0.09, 20.0)
    d.code_card(2, 0.1, 50.0)
    d.code_card(3, 0.1)
    d.map_rows("water table", 1.0, border(n, n, lambda ix, iy: 104 if ix == 2 else 101 if iy == 3 * n // 4 else 100))
    d.map_rows("concentration", 1.0, border(n, n, lambda ix, iy: 40 if abs(ix - n // 2) + abs(iy - n // 3) < 3 else 0))
    return d.text()


def solver_heavy(small):
    n = 40 if small else 999
    d = Deck("PERF: SOLVER-HEAVY - LARGE CONFINED AQUIFER, TRANSIENT, TIGHT CLOSURE")
    d.integer_card(NTIM=3, NPMP=1, NX=-n, NY=n, NPMAX=800, NPNT=0, NITP=8, NUMOBS=1, ITMAX=2000,
                   NREC=2, NPTPND=4, NCODES=1)
    c = n // 2
    d.subgrid_card(c - 5, c - 5, c + 5, c + 5)
    d.real_card(PINT=0.01, TOL=1e-7, POROS=0.2, BETA=5.0, S=0.0005, TIMX=1.5, TINIT=3600.0, XDEL=100.0,
                YDEL=100.0, DLTRAT=0.3, CELDIS=0.5, ANFCTR=1.0)
    d.observation_well(min(c + 2, 99), min(c, 99))
    d.pumping_well(min(c, 99), min(c, 99), 0.5)
    d.pumping_well(min(c // 2, 99), min(c // 2, 99), -0.2, 10.0)
    d.uniform_map(0.02)
    d.map_rows("thickness", 1.0, border(n, n, lambda ix, iy: 40))
    d.uniform_map(0.0)
    d.code_map_rows(border(n, n, lambda ix, iy: 1 if ix == n - 1 else 0))
    d.code_card(1, 0.1)
    d.uniform_map(100.0)
    d.map_rows("concentration", 1.0, [[20 if ix == c and iy == c - 2 else 0 for ix in range(c - 5, c + 6)]
                                      for iy in range(c - 5, c + 6)])
    return d.text()


def report_heavy(small):
    n = 12 if small else 48
    d = Deck("PERF: REPORT-HEAVY - EVERY PRINT IN EVERY STEP AND AFTER EVERY MOVE")
    d.integer_card(NTIM=3 if small else 60, NPMP=1, NX=n, NY=n, NPMAX=1000 if small else 9999, NPNT=1, NITP=6,
                   NUMOBS=1, ITMAX=300, NREC=1, NPTPND=1 if small else 2, NCODES=2, NPNTMV=1, NPNTVL=2,
                   NPNTD=2, NPDELC=1, NPNCHV=1)
    d.real_card(PINT=0.02, TOL=1e-5, POROS=0.25, BETA=15.0, S=0.0002, TIMX=1.2, TINIT=3600.0, XDEL=80.0,
                YDEL=80.0, DLTRAT=0.3, CELDIS=0.5, ANFCTR=1.0)
    d.observation_well(n // 2, n // 2)
    d.pumping_well(n // 3, n // 2, -0.02, 500.0)
    d.uniform_map(0.015)
    d.map_rows("thickness", 1.0, border(n, n, lambda ix, iy: 25))
    d.uniform_map(0.0)
    d.code_map_rows(border(n, n, lambda ix, iy: 1 if ix == 2 else 2 if ix == n - 1 else 0))
    d.code_card(1, 0.1, 5.0)
    d.code_card(2, 0.1)
    d.map_rows("water table", 1.0, border(n, n, lambda ix, iy: 103 if ix == 2 else 100))
    d.uniform_map(0.0)
    return d.text()


def solver_lines(small):
    """A grid just large enough (285 by 285) for the head solver's lines to be shared among
    threads; its outputs are too large to store, so the test keeps their checksums."""
    n = 285
    d = Deck("PERF: SOLVER LINES ON SEVERAL THREADS - 285 BY 285, TRANSIENT")
    d.integer_card(NTIM=2, NPMP=1, NX=-n, NY=n, NPMAX=400, NPNT=0, NITP=5, NUMOBS=0, ITMAX=500,
                   NREC=2, NPTPND=4, NCODES=0)
    d.subgrid_card(40, 40, 48, 48)
    d.real_card(PINT=0.01, TOL=1e-5, POROS=0.2, BETA=5.0, S=0.0005, TIMX=1.5, TINIT=3600.0, XDEL=100.0,
                YDEL=100.0, DLTRAT=0.3, CELDIS=0.5, ANFCTR=1.0)
    d.pumping_well(44, 44, 0.5)
    d.pumping_well(20, 70, -0.2, 10.0)
    d.uniform_map(0.02)     # every map uniform: the deck stays small (the border's thickness is warned of)
    d.uniform_map(40.0)
    d.uniform_map(0.0)
    d.uniform_map(0.0)      # no node codes
    d.uniform_map(100.0)
    d.uniform_map(0.0)
    return d.text()


DECKS = {"particle_heavy": particle_heavy, "solver_heavy": solver_heavy, "report_heavy": report_heavy}
SMALL_ONLY = {"solver_lines": solver_lines}


def main(argv):
    sizes = [(os.path.join(HERE, "decks"), False)]
    if "--full-only" not in argv:
        sizes.append((os.path.join(HERE, "..", "..", "tests", "perf_golden", "decks"), True))
    for folder, small in sizes:
        os.makedirs(folder, exist_ok=True)
        for name, make in list(DECKS.items()) + (list(SMALL_ONLY.items()) if small else []):
            path = os.path.join(folder, name + ".dat")
            with open(path, "w", newline="\n") as f:
                f.write(make(small))
            print("wrote", os.path.relpath(path, os.path.join(HERE, "..")))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

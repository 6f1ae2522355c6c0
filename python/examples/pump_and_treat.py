"""Pump and treat, decided step by step: what a batch run cannot do.

    /usr/bin/python3 python/examples/pump_and_treat.py [--out DIR] [--limit MG_L]

A spill of solute (100 mg/L over nine cells) drifts east with the regional flow between two
fixed-head columns (105 ft in the west, 100 ft in the east) of a 30 by 15 grid of 50-ft cells. A
monitoring well stands 400 ft down-gradient of the spill and an extraction well half-way between.
Before every flow time step the script reads the concentration at the monitoring well; while it
exceeds the limit (default 1 mg/L) the extraction rate is raised by 0.002 cfs (up to 0.02 cfs), and
the treated water (0 mg/L) is injected at the same rate at a well north of the spill. Once the
monitoring well is below the limit the rate is held. The same deck run without the control shows
what the monitoring well would have seen.

The deck is written by the script (pump_and_treat.dat in DIR) and run twice through plumex.Model,
in this process; the figure (pump_and_treat.png in DIR) shows the monitoring-well concentration of
both runs, the extraction rate chosen step by step, and the final plume of the controlled run.
"""
import argparse
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "verification"))

import numpy as np  # noqa: E402

import plumex  # noqa: E402
from cards import Deck  # noqa: E402

NX, NY = 30, 15
SPILL = [(ix, iy) for ix in (7, 8, 9) for iy in (7, 8, 9)]
MONITOR = (19, 8)      # monitoring well (column, row)
EXTRACTION = (14, 8)   # extraction well
INJECTION = (8, 13)    # injection of the treated water
STEP_RATE, MAX_RATE = 0.005, 0.04   # cfs


def border(inner):
    return [[inner(ix, iy) if 1 < ix < NX and 1 < iy < NY else 0 for ix in range(1, NX + 1)]
            for iy in range(1, NY + 1)]


def write_deck(path):
    """Steady regional flow, four years in 48 monthly transport steps; both wells on the deck at a
    rate of 0 so that the report lists them."""
    d = Deck("PUMP AND TREAT: SPILL, EXTRACTION RAISED WHILE THE MONITORING WELL EXCEEDS THE LIMIT")
    d.integer_card(NTIM=48, NPMP=1, NX=NX, NY=NY, NPMAX=4000, NPNT=0, NITP=6, NUMOBS=1, ITMAX=300,
                   NREC=2, NPTPND=4, NCODES=2)
    d.real_card(PINT=4.0, TOL=1e-5, POROS=0.25, BETA=10.0, S=0.0, TIMX=1.0, TINIT=1.0, XDEL=50.0, YDEL=50.0,
                DLTRAT=0.3, CELDIS=0.5, ANFCTR=1.0)
    d.observation_well(*MONITOR)
    d.pumping_well(*EXTRACTION, 0.0)
    d.pumping_well(*INJECTION, 0.0)
    d.uniform_map(0.01)     # transmissivity, ft2/s
    d.uniform_map(20.0)     # thickness, ft
    d.uniform_map(0.0)      # no diffuse recharge
    d.code_map_rows(border(lambda ix, iy: 2 if ix == 2 else 3 if ix == NX - 1 else 0))
    d.code_card(2, 0.1)     # fixed head in the west
    d.code_card(3, 0.1)     # fixed head in the east
    d.map_rows("water table", 1.0, border(lambda ix, iy: 105 if ix == 2 else 100))
    d.map_rows("concentration", 1.0, [[100 if (ix, iy) in SPILL else 0 for ix in range(1, NX + 1)]
                                      for iy in range(1, NY + 1)])
    Path(path).write_text(d.text(), encoding="latin-1")


def node(ix, iy):
    """The index of node (ix, iy) in the flattened grid (rows first)."""
    return (iy - 1) * NX + (ix - 1)


def run(deck, limit, control):
    """Steps the model to its end; returns the times (days), the monitoring-well concentration
    before each step and after the last, the extraction rate of each step and the final plume."""
    days, seen, rates = [], [], []
    rate = 0.0
    with plumex.Model() as m:
        m.initialize(str(deck))
        wells = [node(*EXTRACTION), node(*INJECTION)]
        while m.get_current_time() < m.get_end_time():
            c = float(m.value("observation_concentration")[0])
            days.append(m.get_current_time() / 86400.0)
            seen.append(c)
            if control and c > limit and rate < MAX_RATE:
                rate = min(rate + STEP_RATE, MAX_RATE)
                # Pumped out at the extraction well, the same water treated (0 mg/L) and injected.
                m.set_value_at_indices("well_rate", wells, [rate, -rate])
                m.set_value_at_indices("injection_concentration", wells[1:], [0.0])
            rates.append(rate)
            m.update()
        days.append(m.get_current_time() / 86400.0)
        seen.append(float(m.value("observation_concentration")[0]))
        plume = np.where(m.value("concentration") > 1e36, np.nan, m.value("concentration"))
        m.update_until(m.get_end_time())
    return np.array(days), np.array(seen), np.array(rates), plume


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", default=str(ROOT / "build" / "pump_and_treat"), help="folder for the deck and figure")
    ap.add_argument("--limit", type=float, default=1.0, help="concentration limit at the monitoring well (mg/L)")
    args = ap.parse_args(argv)
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    deck = out / "pump_and_treat.dat"
    write_deck(deck)

    days0, seen0, _, _ = run(deck, args.limit, control=False)
    days, seen, rates, plume = run(deck, args.limit, control=True)

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (a, b, c) = plt.subplots(3, 1, figsize=(8, 10), gridspec_kw={"height_ratios": [2, 1, 2]})
    a.plot(days0, seen0, color="0.5", label="no extraction")
    a.plot(days, seen, color="C0", label="extraction raised while above the limit")
    a.axhline(args.limit, color="C3", ls="--", label=f"limit {args.limit:g} mg/L")
    a.set_ylabel("concentration at the\nmonitoring well (mg/L)")
    a.legend()
    b.step(days[:-1], rates, where="post", color="C1")
    b.set_ylabel("extraction rate (cfs)")
    b.set_xlabel("time (days)")
    im = c.imshow(plume, extent=(0, NX * 50, NY * 50, 0), cmap="viridis")
    for (ix, iy), mark, name in ((MONITOR, "o", "monitoring"), (EXTRACTION, "v", "extraction"),
                                 (INJECTION, "^", "injection")):
        c.plot((ix - 0.5) * 50, (iy - 0.5) * 50, mark, color="w", mec="k", label=name)
    c.legend(loc="lower right", fontsize="small")
    c.set_xlabel("x (ft)")
    c.set_ylabel("y (ft)")
    c.set_title("concentration at the end of the controlled run (mg/L)")
    fig.colorbar(im, ax=c, shrink=0.8)
    fig.tight_layout()
    fig.savefig(out / "pump_and_treat.png", dpi=100)
    print(f"deck {deck}; figure {out / 'pump_and_treat.png'}")
    print(f"peak at the monitoring well: {seen0.max():.3g} mg/L without extraction, {seen.max():.3g} mg/L with; "
          f"final extraction rate {rates[-1]:g} cfs")
    return 0


if __name__ == "__main__":
    sys.exit(main())

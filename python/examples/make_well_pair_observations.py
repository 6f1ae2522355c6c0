"""Writes well_pair_observations.csv, the observations of the worked example of docs/calibration.md:
the deck well_pair.dat run with its transmissivity map times 1.25 and BETA = 26 ft (the "truth"), its
heads and concentrations at the two observation wells and drawdowns at two nodes, plus normal noise
of standard deviation 0.002 ft (heads, drawdowns) and 0.5 (concentrations), seed 20261230; each
weight is 1 / standard deviation.

    PYTHONPATH=python /usr/bin/python3 python/examples/make_well_pair_observations.py
"""
import csv
import sys
import tempfile
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

import plumex  # noqa: E402
from plumex import calibrate  # noqa: E402

SD = {"head": 0.002, "drawdown": 0.002, "concentration": 0.5}


def main():
    deck = plumex.Deck.read(HERE / "well_pair.dat")
    deck.scale_map("TNODE", 1.25)
    deck["BETA"] = 26.0
    plan = ([(w, None, None, "head", t) for w in (1, 2) for t in (5, 10, 20, 30, 40)]
            + [(w, None, None, "concentration", t) for w in (1, 2) for t in range(2, 41, 2)]
            + [(None, ix, iy, "drawdown", t) for ix, iy in ((4, 5), (7, 3)) for t in (10.5, 40)])
    with tempfile.TemporaryDirectory() as tmp:
        run = plumex.run(deck, tmp)
        sim = calibrate.simulated_values(run.dataset, plan)
    rng = np.random.default_rng(20261230)
    with open(HERE / "well_pair_observations.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["name", "well", "ix", "iy", "time_days", "quantity", "value", "weight", "group"])
        for (well, ix, iy, q, t), s in zip(plan, sim):
            where = f"w{well}" if well else f"n{ix}_{iy}"
            w.writerow([f"{q[0]}{where}_{t:g}d", well or "", ix or "", iy or "", f"{t:g}", q,
                        f"{s + rng.normal(0.0, SD[q]):.8g}", f"{1.0 / SD[q]:g}",
                        "heads" if q != "concentration" else "concentrations"])


if __name__ == "__main__":
    main()

"""The results file read by xarray: named coordinates and units, heads and
concentrations that are the report's printed digits at every print step,
CSV series that read back to the file's bits, and the plot program's
figures for two examples."""

import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np
import xarray as xr
from PIL import Image

from plumex import plot, results

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def run_example(name, folder):
    """Runs an example deck with --results and --csv; returns (results path, report lines, csv folder)."""
    nc = os.path.join(folder, name + ".nc")
    csv = os.path.join(folder, name + "_csv")
    report = os.path.join(folder, name + ".report")
    deck = os.path.join(SOURCE, "examples", name + ".dat")
    done = subprocess.run([os.environ["PLUMEX"], "--results", nc, "--csv", csv, deck, report,
                           os.path.join(folder, name + ".punch")],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("plumex failed: " + done.stderr)
    with open(report, "rb") as f:
        lines = f.read().decode("latin-1").split("\r\n")
    return nc, lines, csv


def fixed_text(value, decimals):
    """A value as an F field of the report prints it: no leading zero before the point."""
    t = "%.*f" % (decimals, value)
    if t.startswith("0."):
        t = t[1:]
    elif t.startswith("-0."):
        t = "-" + t[2:]
    if t.strip("-.0") == "":
        t = t.lstrip("-")
    return t


class ResultsFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="plumex_py_")
        cls.runs = {name: run_example(name, cls.folder) for name in ("injection_plume", "pumping_well")}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_named_coordinates_units_and_widths(self):
        with results.open_results(self.runs["pumping_well"][0]) as ds:
            for name in ("x", "y", "time"):
                self.assertIn(name, ds.coords)
            self.assertEqual(ds["x"].attrs["units"], "ft")
            self.assertEqual(ds["y"].attrs["units"], "ft")
            self.assertEqual(ds["time"].attrs["units"], "s")
            self.assertEqual(ds["head"].dims, ("time", "y", "x"))
            self.assertEqual(ds["head"].dtype, np.float64)
            self.assertEqual(ds["concentration"].dtype, np.float32)
            self.assertEqual(ds["obs_head"].dims, ("station", "obs_time"))
            self.assertEqual(ds.attrs["Conventions"], "CF-1.8")
            # 12 by 10 grid of 100-ft cells; one record at the start and one per step.
            self.assertEqual((ds.sizes["x"], ds.sizes["y"], ds.sizes["time"]), (12, 10, 21))
            np.testing.assert_array_equal(ds["x"].values[:2], [50.0, 150.0])
            np.testing.assert_array_equal(ds["y"].values[:2], [-50.0, -150.0])
            self.assertEqual(int(ds["time_step"].values[0]), 0)

    def test_heads_and_concentrations_are_the_printed_maps(self):
        for name, (nc, lines, _) in self.runs.items():
            with self.subTest(deck=name), results.open_results(nc) as ds:
                heads = ds["head"].values
                conc = ds["concentration"].values
                steps = ds["time_step"].values
                moves = ds["move_count"].values
                cells = ds["subgrid_mask"].values.astype(bool)
                rows, cols = np.where(cells)
                ny, nx = heads.shape[1:]
                compared_heads = compared_conc = 0
                record = 0
                for i, line in enumerate(lines):
                    if line == "1HEAD DISTRIBUTION - ROW" and i + 6 < len(lines):
                        n = int(lines[i + 1].split("=")[1])
                        values = []
                        j = i + 6
                        while len(values) < nx * ny and lines[j].startswith("0") or (values and len(values) % nx):
                            values.extend(lines[j][1:].split())
                            j += 1
                        if any("." not in v for v in values):
                            continue  # the rounded map
                        while record < len(steps) and steps[record] != n:
                            record += 1
                        self.assertLess(record, len(steps), "no record for the head print at line %d" % (i + 1))
                        want = [fixed_text(h, 7) for h in heads[record].ravel()]
                        self.assertEqual(values[:nx * ny], want, "head map at report line %d" % (i + 7))
                        compared_heads += 1
                    elif line == "1CONCENTRATION":
                        n = int(lines[i + 2].split("=")[1])
                        done = [k for k in range(i, i + 12) if lines[k].startswith("  NO. MOVES COMPLETED")]
                        imov = int(lines[done[0]].split("=")[1])
                        k = record
                        while k < len(steps) and not (steps[k] == n and (n == 0 or moves[k] == imov)):
                            k += 1
                        if k == len(steps):
                            continue  # a print between particle moves
                        record = k
                        printed = [[int(v) for v in lines[done[0] + 2 + r][1:].split()]
                                   for r in range(rows.max() - rows.min() + 1)]
                        block = conc[k, rows.min():rows.max() + 1, cols.min():cols.max() + 1]
                        want = np.trunc(block.astype(np.float32) + np.float32(0.5)).astype(int)
                        self.assertEqual(printed, want.tolist(), "concentration map at report line %d" % (i + 1))
                        compared_conc += 1
                self.assertGreater(compared_heads, 1)
                self.assertGreater(compared_conc, 1)

    def test_csv_series_read_back_to_the_files_bits(self):
        for name, (nc, _, csv) in self.runs.items():
            with self.subTest(deck=name), results.open_results(nc) as ds:
                budget = np.genfromtxt(os.path.join(csv, "budget.csv"), delimiter=",", names=True, dtype=None,
                                       encoding="ascii")
                wide = np.array([float(v) for v in budget["storage_release_ft3"]], dtype=np.float64)
                np.testing.assert_array_equal(wide.view(np.uint64), ds["storage_release"].values[1:].view(np.uint64))
                with open(os.path.join(csv, "budget.csv")) as f:
                    header = f.readline().strip().split(",")
                    rows = [line.rstrip("\n").split(",") for line in f]
                col = header.index("present_mass_dissolved_mg_per_l_ft3")
                narrow = np.array([np.float32(r[col]) for r in rows], dtype=np.float32)
                np.testing.assert_array_equal(narrow.view(np.uint32),
                                              ds["present_mass_dissolved"].values[1:].view(np.uint32))
                with open(os.path.join(csv, "observations.csv")) as f:
                    header = f.readline().strip().split(",")
                    rows = [line.rstrip("\n").split(",") for line in f][1:]  # after the time-zero row
                col = header.index("well1_conc_mg_per_l")
                obs = np.array([np.float32(r[col]) for r in rows], dtype=np.float32)
                np.testing.assert_array_equal(obs.view(np.uint32), ds["obs_concentration"].values[0].view(np.uint32))

    def test_hydrographs_are_the_csv_rows_from_time_zero(self):
        # The time-zero row the program writes into observations.csv opens the
        # hydrographs read from the results file, and the records follow it.
        for name, (nc, _, csv) in self.runs.items():
            with self.subTest(deck=name), results.open_results(nc) as ds:
                t, head, conc, names = results.observations(ds)
                with open(os.path.join(csv, "observations.csv")) as f:
                    header = f.readline().strip().split(",")
                    rows = [line.rstrip("\n").split(",") for line in f]
                self.assertEqual(len(names), (len(header) - 6) // 2)
                self.assertEqual(head.shape, (len(names), len(rows)))
                self.assertEqual(t[0], 0.0)
                self.assertEqual(rows[0][:6], ["0"] * 6)
                for j in range(len(names)):
                    w = "well%d" % (j + 1)
                    h = [float(r[header.index(w + "_head_ft")]) for r in rows]
                    c = [np.float32(r[header.index(w + "_conc_mg_per_l")]) for r in rows]
                    # The time-zero head is 8-byte, the records' heads 4-byte.
                    self.assertEqual(head[j][0], h[0])
                    np.testing.assert_array_equal(head[j][1:].astype(np.float32), np.float32(h[1:]))
                    np.testing.assert_array_equal(np.float32(conc[j]), np.array(c, dtype=np.float32))

    def test_plot_program_makes_every_figure(self):
        for name, (nc, _, _) in self.runs.items():
            with self.subTest(deck=name):
                out = os.path.join(self.folder, name + "_figures")
                written = plot.make_figures(nc, out)
                names = sorted(os.path.basename(p) for p in written)
                self.assertEqual(names, ["balance.png", "hydrographs.png", "plume.gif", "plume.png"])
                for p in written:
                    self.assertGreater(os.path.getsize(p), 10000, p)
                    with Image.open(p) as im:
                        self.assertGreater(im.size[0], 500)
                with Image.open(os.path.join(out, "plume.gif")) as gif, xr.open_dataset(nc) as ds:
                    self.assertEqual(gif.n_frames, ds.sizes["time"])

    def test_plot_program_from_the_command_line(self):
        nc = self.runs["injection_plume"][0]
        out = os.path.join(self.folder, "cli_figures")
        env = dict(os.environ, PYTHONPATH=os.path.dirname(HERE))
        done = subprocess.run(["/usr/bin/python3", "-m", "plumex.plot", nc, out, "--days", "70"], env=env,
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.exists(os.path.join(out, "plume.png")))
        bad = subprocess.run(["/usr/bin/python3", "-m", "plumex.plot", os.path.join(out, "none.nc"), out], env=env,
                             capture_output=True, text=True)
        self.assertEqual(bad.returncode, 2)
        self.assertIn("no results file", bad.stderr)


if __name__ == "__main__":
    unittest.main()

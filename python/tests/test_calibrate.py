"""plumex.Calibration: observations in time, bad input, and the synthetic problem of the well pair.

The synthetic problem: python/examples/well_pair.dat (an injection and a pumping well 500 ft apart in a
leaky aquifer, 40 daily steps, one particle move a step over the parameter range used here) run with
the transmissivity map times 1.25 and BETA = 26 ft is the truth; its heads, drawdowns and
concentrations are the observations; the calibration starts from the deck's values (multiplier 1,
BETA = 20 ft). The runs go to a LocalCluster of two workers on 127.0.0.1, started once for the module.
"""
import csv
import json
import os
import shutil
import stat
import subprocess
import sys
import time
import unittest
from pathlib import Path

import numpy as np

from support import EXE, ROOT, ScratchTest, plumex
from plumex import calibrate
from plumex.calibrate import Calibration, CalibrationInputError, Observation

DECK = ROOT / "python" / "examples" / "well_pair.dat"
TRUTH = {"TNODE": 1.25, "BETA": 26.0}
PARAMETERS = {"TNODE": {"low": 0.2, "high": 5.0, "transform": "log", "multiplier": True},
              "BETA": {"low": 5.0, "high": 60.0}}
# Heads at both observation wells, concentrations every other day, drawdowns at two nodes (one of them
# between two records: 10.5 d).
PLAN = ([(w, None, None, "head", t) for w in (1, 2) for t in (5, 10, 20, 30, 40)]
        + [(w, None, None, "concentration", t) for w in (1, 2) for t in range(2, 41, 2)]
        + [(None, ix, iy, "drawdown", t) for ix, iy in ((4, 5), (7, 3)) for t in (10.5, 40)])
# The noise of the noisy problem (standard deviations; the weights are their inverses).
SD = {"head": 0.002, "drawdown": 0.002, "concentration": 0.5}

client = cluster = None


def setUpModule():
    global client, cluster
    from distributed import Client
    cluster = calibrate.local_cluster(2)   # on 127.0.0.1, no dashboard
    client = Client(cluster)
    client.wait_for_workers(2, timeout=120)


def tearDownModule():
    if client is not None:
        client.close()
    if cluster is not None:
        cluster.close()


_truth_cache = {}


def truth_dataset():
    """The truth run's results (run once)."""
    if "ds" not in _truth_cache:
        import tempfile
        deck = plumex.Deck.read(DECK)
        deck.scale_map("TNODE", TRUTH["TNODE"])
        deck["BETA"] = TRUTH["BETA"]
        with tempfile.TemporaryDirectory(prefix="plumex-truth-") as tmp:
            _truth_cache["ds"] = plumex.run(deck, tmp).dataset
    return _truth_cache["ds"]


def observations(noise_seed=None):
    """The synthetic problem's observations: the truth's values, with seeded normal noise of SD
    (weights 1/SD) when `noise_seed` is given, else weights 1 (concentrations 0.1)."""
    sim = calibrate.simulated_values(truth_dataset(), PLAN)
    rng = np.random.default_rng(noise_seed) if noise_seed is not None else None
    out = []
    for k, ((well, ix, iy, q, t), s) in enumerate(zip(PLAN, sim)):
        if rng is None:
            value, weight = s, (0.1 if q == "concentration" else 1.0)
        else:
            value, weight = s + rng.normal(0.0, SD[q]), 1.0 / SD[q]
        out.append(Observation(f"o{k + 1}", q, t, value, weight, well=well, ix=ix, iy=iy, line=f"row {k + 1}"))
    return out


def write_csv(path, rows, header=("well", "ix", "iy", "time_days", "quantity", "value", "weight", "group")):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(header)
        w.writerows(rows)


class TimeInterpolation(unittest.TestCase):
    def test_on_a_record_between_records_and_outside(self):
        t = [0.0, 1.0, 3.0]
        v = [10.0, 12.0, 8.0]
        cases = [
            (0.0, 10.0),      # the first record
            (1.0, 12.0),      # on a record
            (2.0, 10.0),      # halfway between 12 and 8
            (2.5, 9.0),       # three quarters of the way: 12 - 0.75 x 4
            (3.0, 8.0),       # the last record
        ]
        for want_t, want in cases:
            with self.subTest(t=want_t):
                self.assertAlmostEqual(calibrate.interpolate(t, v, want_t), want, places=12)
        for bad in (-0.5, 3.5):
            with self.subTest(t=bad):
                with self.assertRaisesRegex(calibrate.OutsideRun, "outside the run's records"):
                    calibrate.interpolate(t, v, bad)

    def test_simulated_values_agree_with_the_programs_csv_series(self):
        # The program's own observations.csv (one row per record, time zero first) gives the values at the
        # wells; the results file is read by another path (NetCDF) in simulated_values.
        tmp = Path(__import__("tempfile").mkdtemp(prefix="plumex-test-"))
        self.addCleanup(shutil.rmtree, tmp, True)
        r = plumex.run(DECK, tmp / "run", options=["--csv", "csv"])
        self.assertTrue(r.ok, r.message)
        rows = list(csv.DictReader(open(tmp / "run" / "csv" / "observations.csv")))
        day = {float(row["time_days"]): row for row in rows}
        # The series' columns are 4-byte values: read as float32 they are the model's bits.
        h1 = lambda d: float(np.float32(day[d]["well1_head_ft"]))
        c2 = lambda d: float(np.float32(day[d]["well2_conc_mg_per_l"]))
        targets = [(1, None, None, "head", 7.0), (2, None, None, "concentration", 30.0),
                   (2, None, None, "concentration", 30.25), (1, None, None, "drawdown", 12.0),
                   (None, 6, 5, "head", 0.0)]
        got = calibrate.simulated_values(r.dataset, targets)
        want = [h1(7.0), c2(30.0), 0.75 * c2(30.0) + 0.25 * c2(31.0), h1(0.0) - h1(12.0), h1(0.0)]
        np.testing.assert_allclose(got, want, rtol=1e-15, atol=0.0)
        # The drawdown map (8-byte heads) at well 1's node, (6,5): within one 4-byte step at 100 ft
        # (2**-17 = 7.6e-6 ft) of the well's drawdown.
        node = calibrate.simulated_values(r.dataset, [(None, 6, 5, "drawdown", 12.0)])[0]
        self.assertAlmostEqual(node, h1(0.0) - h1(12.0), delta=2.0 ** -17)


class BadInput(ScratchTest):
    """Refused with a message naming the line or key, exit status 1, nothing written."""

    def _folder(self, rows=None, header=None, parameters=None, extra=""):
        folder = self.tmp / "cal"
        folder.mkdir()
        rows = rows if rows is not None else [[1, "", "", 5, "head", 100.4, 1, ""]]
        if header is None:
            write_csv(folder / "obs.csv", rows)
        else:
            write_csv(folder / "obs.csv", rows, header)
        params = parameters or '[parameters.BETA]\nlow = 5.0\nhigh = 60.0\n'
        (folder / "cal.toml").write_text(f'deck = "{DECK}"\nobservations = "obs.csv"\noutput = "out"\n{extra}{params}')
        return folder

    def _refused(self, folder, message):
        before = sorted(p.name for p in folder.iterdir())
        proc = subprocess.run([sys.executable, "-m", "plumex.calibrate", str(folder / "cal.toml"), "--workers", "2"],
                              capture_output=True, text=True, cwd=self.tmp, timeout=600,
                              env=dict(os.environ, PYTHONPATH=str(ROOT / "python"), PLUMEX_EXE=EXE))
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertRegex(proc.stderr, message)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), before, "something was written")
        self.assertEqual(proc.stdout, "")

    def test_bad_observations(self):
        cases = [
            ("a missing column", dict(header=("well", "time_days", "quantity", "weight"),
                                      rows=[[1, 5, "head", 1]]), r"obs\.csv line 1: the header has no column 'value'"),
            ("an unknown well", dict(rows=[[1, "", "", 5, "head", 100.4, 1, ""], [3, "", "", 5, "head", 100.4, 1, ""]]),
             r"obs\.csv line 3: well 3 is not one of the deck's 2 observation wells"),
            ("a node outside the grid", dict(rows=[["", 13, 2, 5, "head", 100.0, 1, ""]]),
             r"obs\.csv line 2: node \(13,2\) is outside the deck's 12 by 10 grid"),
            ("an unknown quantity", dict(rows=[[1, "", "", 5, "stage", 100.0, 1, ""]]),
             r"obs\.csv line 2: quantity 'stage' is not one of head, drawdown, concentration"),
            ("a value that is not a number", dict(rows=[[1, "", "", 5, "head", "n/a", 1, ""]]),
             r"obs\.csv line 2: column 'value' holds 'n/a', not a number"),
            ("a time outside the run", dict(rows=[[1, "", "", 5, "head", 100.4, 1, ""],
                                                  [2, "", "", 41.5, "concentration", 1.0, 1, ""]]),
             r"obs\.csv line 3: time_days 41\.5 is outside the run"),
        ]
        for what, kw, message in cases:
            with self.subTest(what):
                self._refused(self._folder(**kw), message)
                shutil.rmtree(self.tmp / "cal")

    def test_bad_parameters(self):
        cases = [
            ("a parameter not in the deck", '[parameters.BETTA]\nlow = 1.0\nhigh = 2.0\n',
             r"parameters\.BETTA: the deck has no field BETTA"),
            ("low >= high", '[parameters.BETA]\nlow = 30.0\nhigh = 30.0\n',
             r"parameters\.BETA: low \(30\) must be below high \(30\)"),
            ("a log transform with low <= 0", '[parameters.BETA]\nlow = 0.0\nhigh = 60.0\ntransform = "log"\n',
             r"parameters\.BETA: a log transform needs low above 0"),
            ("a map without multiplier", '[parameters.TNODE]\nlow = 0.1\nhigh = 10.0\n',
             r"parameters\.TNODE: TNODE is a map; estimate its multiplier"),
            ("an initial value outside the bounds", '[parameters.BETA]\nlow = 25.0\nhigh = 60.0\n',
             r"parameters\.BETA: initial value 20 is outside \[25, 60\]"),
            ("an unknown key", '[parameters.BETA]\nlow = 5.0\nhigh = 60.0\nlog = true\n',
             r"parameters\.BETA: unknown keys log"),
            ("tied to nothing", '[parameters.DLTRAT]\nlow = 0.01\nhigh = 1.0\ntied = "BETA"\n',
             r"parameters\.DLTRAT: tied to 'BETA', which is not an adjustable parameter"),
        ]
        for what, params, message in cases:
            with self.subTest(what):
                self._refused(self._folder(parameters=params), message)
                shutil.rmtree(self.tmp / "cal")
        with self.subTest("an unknown key of the file"):
            self._refused(self._folder(extra='members = 3\n'), r"unknown keys members")


def _relative_errors(result):
    values = result.values()
    return {k: abs(values[k] - v) / v for k, v in TRUTH.items()}


class SyntheticProblem(ScratchTest):
    """The truth recovered; the intervals; the anchor; bounds, fixed and tied parameters."""

    def test_truth_recovered_without_noise(self):
        # Forward and central differences, from the deck's values (30 % and 20 % off the truth).
        for derivatives in ("forward", "central"):
            with self.subTest(derivatives=derivatives):
                cal = Calibration(DECK, observations(), PARAMETERS, glm={"derivatives": derivatives})
                t0 = time.perf_counter()
                res = cal.run(client)
                wall = time.perf_counter() - t0
                err = _relative_errors(res)
                print(f"\n  no noise, {derivatives}: {res.iterations} iterations, {res.runs} runs, {wall:.1f} s, "
                      f"errors TNODE {err['TNODE']:.2e} BETA {err['BETA']:.2e}, phi {res.phi:.3g}; {res.reason}",
                      file=sys.stderr)
                self.assertEqual(res.status, "converged", res.reason)
                self.assertLessEqual(res.iterations, 10)
                for k, e in err.items():
                    self.assertLess(e, 0.005, k)
                # Runs: one a parameter (forward) or two (central) per Jacobian, the lambda trials, the start.
                per_jac = 2 if derivatives == "central" else 1
                self.assertGreaterEqual(res.runs, 1 + res.iterations * (2 * per_jac + 1))
                self.assertEqual(res.history[0]["runs"], 1)

    def test_with_noise_the_truth_is_inside_the_intervals_and_scipy_finds_the_same_optimum(self):
        from scipy.optimize import least_squares
        obs = observations(noise_seed=20261230)
        cal = Calibration(DECK, obs, PARAMETERS)
        t0 = time.perf_counter()
        res = cal.run(client)
        wall = time.perf_counter() - t0
        rep = res.report()
        for name, truth in TRUTH.items():
            lo, hi = rep["parameters"][name]["ci95"]
            with self.subTest(name):
                self.assertLess(lo, truth)
                self.assertGreater(hi, truth)
        # The reduced chi-square of weights 1/sd at the optimum is near 1 (54 observations, 2 parameters).
        self.assertLess(abs(res.error_variance - 1.0), 0.6)

        # The anchor: scipy's trust-region least squares on the same weighted residuals of the same
        # transformed parameters (log10 of the multiplier, BETA), each evaluation a model run.
        free = cal.space.free
        calls = [0]

        def residuals(b):
            x = np.array([p.from_estimate(v) for p, v in zip(free, b)])
            changes, _ = cal.space.plan(x)
            calls[0] += 1
            rec = client.submit(calibrate.simulate, cal.deck, changes, cal.targets, cal.exe, pure=False).result()
            self.assertEqual(rec["status"], 0, rec["message"])
            return cal.weighted_residuals(rec["simulated"])

        b0 = [p.to_estimate(p.initial) for p in free]
        t1 = time.perf_counter()
        ls = least_squares(residuals, b0, bounds=([p.to_estimate(p.low) for p in free],
                                                  [p.to_estimate(p.high) for p in free]),
                           diff_step=0.01, xtol=1e-10, ftol=1e-10, gtol=1e-10)
        wall_ls = time.perf_counter() - t1
        x_ls = np.array([p.from_estimate(v) for p, v in zip(free, ls.x)])
        rel = np.abs(res.x - x_ls) / np.abs(x_ls)
        print(f"\n  noise: GLM {res.iterations} iterations, {res.runs} runs, {wall:.1f} s, estimates "
              f"{dict(zip([p.name for p in free], res.x.round(6)))}, ci95 "
              f"{ {k: [round(v, 5) for v in rep['parameters'][k]['ci95']] for k in TRUTH} }, phi {res.phi:.5g}; "
              f"scipy {calls[0]} runs, {wall_ls:.1f} s, {dict(zip([p.name for p in free], x_ls.round(6)))}, "
              f"phi {2 * ls.cost:.5g}; relative differences {rel}", file=sys.stderr)
        np.testing.assert_array_less(rel, 1e-3)

    def test_a_bound_holds_and_fixed_and_tied_parameters_follow(self):
        # BETA's truth (26) is above its upper bound here: the estimate stops at the bound and says so,
        # while the multiplier is still found.
        params = dict(PARAMETERS, BETA={"low": 5.0, "high": 24.0})
        res = Calibration(DECK, observations(), params).run(client)
        rep = res.report()
        self.assertEqual(rep["parameters"]["BETA"]["estimate"], 24.0)
        self.assertTrue(rep["parameters"]["BETA"]["at_bound"])
        self.assertFalse(rep["parameters"]["TNODE"]["at_bound"])
        self.assertLess(abs(rep["parameters"]["TNODE"]["estimate"] - 1.25) / 1.25, 0.01)
        # BETA fixed at the truth and DLTRAT tied to it: only the multiplier is estimated, DLTRAT keeps the
        # deck's ratio to BETA (0.3 / 26), and the calibrated deck holds the three.
        params = {"TNODE": PARAMETERS["TNODE"], "BETA": {"low": 5.0, "high": 60.0, "initial": 26.0, "fixed": True}}
        res = Calibration(DECK, observations(), params).run(client)
        self.assertEqual([p.name for p in res.calibration.space.free], ["TNODE"])
        self.assertLess(abs(res.values()["TNODE"] - 1.25) / 1.25, 0.005)
        self.assertEqual(res.values()["BETA"], 26.0)
        params = dict(PARAMETERS, DLTRAT={"low": 0.001, "high": 1.0, "tied": "BETA"})
        res = Calibration(DECK, observations(), params, glm={"max_iterations": 1}).run(client)
        self.assertEqual(res.status, "iteration limit")
        deck = res.calibrated_deck()
        self.assertAlmostEqual(deck["DLTRAT"], 0.3 / 20.0 * deck["BETA"], delta=0.0051)  # DLTRAT has 5 columns

    def test_outputs(self):
        res = Calibration(DECK, observations(noise_seed=7), PARAMETERS).run(client)
        paths = res.write(self.tmp / "out")
        names = sorted(p.relative_to(self.tmp / "out").as_posix() for p in paths)
        self.assertEqual(names, ["calibration.json", "plots/objective.png", "plots/observed_simulated.png",
                                 "plots/residuals.png", "plots/series.png", "residuals.csv", "well_pair.calibrated.dat"])
        for p in paths:
            if p.suffix == ".png":
                self.assertEqual(p.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
        # The calibrated deck: only BETA's columns (line 3, 16-20) and the multiplier's factor (line 8,
        # 2-11) differ from the deck; it holds the estimates.
        old = DECK.read_bytes().split(b"\n")
        new = (self.tmp / "out" / "well_pair.calibrated.dat").read_bytes().split(b"\n")
        self.assertEqual(len(old), len(new))
        for i, (a, b) in enumerate(zip(old, new), start=1):
            if i == 3:
                self.assertEqual(a[:15] + a[20:], b[:15] + b[20:])
            elif i == 8:
                self.assertEqual(a[:1] + a[11:], b[:1] + b[11:])
            else:
                self.assertEqual(a, b, f"line {i}")
        deck = plumex.Deck.read(self.tmp / "out" / "well_pair.calibrated.dat")
        rep = json.loads((self.tmp / "out" / "calibration.json").read_text())
        self.assertEqual(deck["BETA"], rep["parameters"]["BETA"]["estimate"])
        self.assertAlmostEqual(deck.map_factor("TNODE") / 0.1, rep["parameters"]["TNODE"]["estimate"], places=12)
        self.assertAlmostEqual(sum(rep["phi_by_group"].values()), rep["phi"], delta=1e-9 * rep["phi"])
        self.assertEqual(sorted(rep["phi_by_group"]), ["concentration", "drawdown", "head"])
        self.assertEqual(set(rep), {"deck", "method", "status", "reason", "iterations", "runs", "seconds", "phi", "phi_by_group",
                                    "objective", "observations", "degrees_of_freedom", "error_variance", "parameters",
                                    "correlation", "composite_scaled_sensitivities", "settings"})
        self.assertEqual(rep["runs"], res.runs)
        self.assertEqual([o["phi"] for o in rep["objective"]], [h["phi"] for h in res.history])
        corr = np.array(rep["correlation"]["matrix"])
        np.testing.assert_allclose(np.diag(corr), 1.0, rtol=1e-9)
        np.testing.assert_allclose(corr, corr.T)
        # residuals.csv from a run of the calibrated deck itself: simulated, residual, weighted residual.
        run = plumex.run(deck, self.tmp / "check")
        sim = calibrate.simulated_values(run.dataset, res.calibration.targets)
        rows = list(csv.DictReader(open(self.tmp / "out" / "residuals.csv")))
        self.assertEqual(len(rows), len(PLAN))
        for row, s in zip(rows, sim):
            self.assertEqual(float(row["simulated"]), s)
            self.assertEqual(float(row["residual"]), float(row["observed"]) - s)
            self.assertAlmostEqual(float(row["weighted_residual"]), float(row["weight"]) * (float(row["observed"]) - s),
                                   places=9)
        # Composite scaled sensitivity of BETA by hand from the Jacobian: sqrt(sum (w dy/dx x)^2 / m).
        j = [p.name for p in res.calibration.space.free].index("BETA")
        css = np.sqrt(np.sum((res.jacobian[:, j] * res.x[j] * res.calibration.weights) ** 2) / len(PLAN))
        self.assertAlmostEqual(rep["composite_scaled_sensitivities"]["BETA"], css, places=9)


class FailedRuns(ScratchTest):
    """A Jacobian run that fails is repeated once with half the increment; a second failure stops the
    calibration and names the parameter. The failures are made by a wrapper of the program that stops
    with status 3 when the deck's BETA (line 3, columns 16-20) holds one of the listed texts."""

    def _wrapper(self, texts):
        path = self.tmp / "plumex-failing"
        cases = "|".join(f'"{t}"' for t in texts)
        path.write_text("#!/bin/sh\n"
                        "b=$(sed -n 3p deck.dat 2>/dev/null | cut -c16-20)\n"
                        f"case \"$b\" in {cases}) echo 'forced failure' >&2; exit 3;; esac\n"
                        f"exec '{EXE}' \"$@\"\n")
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
        return str(path)

    def test_repeated_once_then_reported_by_name(self):
        # BETA = 20 and the relative increment 0.01: the first Jacobian run has BETA 20.2, the repeat 20.1.
        ok = Calibration(DECK, observations(), PARAMETERS, glm={"max_iterations": 1}).run(client)
        retried = Calibration(DECK, observations(), PARAMETERS, exe=self._wrapper([" 20.2"]),
                              glm={"max_iterations": 1}).run(client)
        self.assertEqual(retried.status, "iteration limit", retried.reason)
        self.assertEqual(retried.runs, ok.runs + 1)
        failed = Calibration(DECK, observations(), PARAMETERS, exe=self._wrapper([" 20.2", " 20.1"]),
                             glm={"max_iterations": 3}).run(client)
        self.assertEqual(failed.status, "failed")
        self.assertRegex(failed.reason, r"iteration 1: the Jacobian run of BETA at 20\.2 failed \(status 3: forced "
                                        r"failure\) and failed again at half the increment")
        self.assertEqual(failed.x.tolist(), [1.0, 20.0])


class LibraryEngine(ScratchTest):
    """engine = "library": every run through the model library in the worker's process, with the
    program path's numbers, statuses and messages."""

    def setUp(self):
        super().setUp()
        from test_run import library_or_skip
        library_or_skip(self)

    def test_run_model_gives_the_program_paths_results_status_and_message(self):
        import tempfile
        from test_run import refusing_program
        deck = plumex.Deck.read(DECK)
        elsewhere = Path(tempfile.mkdtemp(prefix="plumex-test-"))
        self.addCleanup(shutil.rmtree, elsewhere, True)
        self.refusing = refusing_program(elsewhere)   # the library path never starts the program
        cases = [("a good run", {"BETA": ("value", 26.0)}, 0), ("bad input", {"CELDIS": ("value", 0.0)}, 1)]
        for name, changes, status in cases:
            with self.subTest(case=name):
                a = calibrate.run_model(deck, changes, workdir=self.tmp)
                b = calibrate.run_model(deck, changes, exe=self.refusing, workdir=self.tmp, engine="library")
                self.assertEqual(a[0], status, a[1])
                self.assertEqual(b[:2], a[:2])
                self.assertEqual(os.listdir(self.tmp), [])   # the temporary folders are gone
                if status == 0:
                    self.assertEqual(sorted(a[2].variables), sorted(b[2].variables))
                    for v in a[2].variables:
                        self.assertTrue(a[2][v].identical(b[2][v]), v)
                    np.testing.assert_array_equal(calibrate.simulated_values(b[2], PLAN),
                                                  calibrate.simulated_values(a[2], PLAN))
                else:
                    self.assertIsNone(b[2])
                    self.assertRegex(b[1], r"^plumex: bad input: .*CELDIS")

    def test_an_iteration_on_the_library_path_is_the_program_paths(self):
        from test_run import refusing_program
        # The library path never starts the program: it is given one that fails every run.
        res = {engine: Calibration(DECK, observations(), PARAMETERS, glm={"max_iterations": 1}, engine=engine,
                                   exe=refusing_program(self.tmp) if engine == "library" else None).run(client)
               for engine in ("program", "library")}
        a, b = res["program"], res["library"]
        self.assertEqual((b.status, b.runs), (a.status, a.runs), b.reason)
        self.assertEqual(b.x.tolist(), a.x.tolist())
        self.assertEqual(b.phi, a.phi)
        self.assertNotEqual(b.x.tolist(), [1.0, 20.0])   # the iteration moved the parameters

    def test_the_engine_key_of_the_calibration_file(self):
        folder = self.tmp
        write_csv(folder / "obs.csv", [[1, "", "", 5, "head", 100.4, 1, ""]])
        cases = [('engine = "library"\n', "library"), ("", "program"),
                 ('engine = "libary"\n', r"^engine: 'libary' is not one of 'program', 'library'$"),
                 ("engine = 1\n", r"^engine: 1 is not one of 'program', 'library'$")]
        for text, want in cases:
            with self.subTest(text=text):
                (folder / "cal.toml").write_text(f'deck = "{DECK}"\nobservations = "obs.csv"\n{text}'
                                                 '[parameters.BETA]\nlow = 5.0\nhigh = 60.0\n')
                if want in ("library", "program"):
                    self.assertEqual(Calibration.from_file(folder / "cal.toml").engine, want)
                else:
                    with self.assertRaisesRegex(CalibrationInputError, want):
                        Calibration.from_file(folder / "cal.toml")


class EnsembleSmoother(ScratchTest):
    def test_posterior_mean_within_its_spread_of_the_truth(self):
        # The noisy observations; priors as an ensemble file gives them: the multiplier log-normal with
        # median 1 and ln-sd 0.4, BETA uniform over 10 to 40 ft; 20 members, 3 iterations.
        params = {"TNODE": dict(PARAMETERS["TNODE"], prior={"distribution": "lognormal", "median": 1.0, "sigma": 0.4}),
                  "BETA": dict(PARAMETERS["BETA"], prior={"distribution": "uniform", "low": 10.0, "high": 40.0})}
        cal = Calibration(DECK, observations(noise_seed=20261230), params, method="ies",
                          ies={"members": 20, "seed": 11, "iterations": 3, "threshold": 10.0})
        t0 = time.perf_counter()
        res = cal.run(client)
        wall = time.perf_counter() - t0
        rep = res.report()
        print(f"\n  ies: {res.iterations} iterations, {res.runs} runs, {wall:.1f} s, " + ", ".join(
            f"{k} prior {rep['parameters'][k]['prior_mean']:.4g} +- {rep['parameters'][k]['prior_sd']:.3g}, posterior "
            f"{rep['parameters'][k]['posterior_mean']:.6g} +- {rep['parameters'][k]['posterior_sd']:.3g}" for k in TRUTH)
            + f"; mean phi {[round(h['phi_mean'], 4) for h in res.history]}", file=sys.stderr)
        self.assertEqual(res.status, "done", res.reason)
        self.assertEqual(rep["good_members"], 20)
        # Runs: the prior, three trial lambdas a member an iteration, the posterior mean, the posterior
        # ensemble (20 + 3 x 3 x 20 + 1 + 20).
        self.assertEqual(res.runs, 20 + 3 * 3 * 20 + 1 + 20)
        for name, truth in TRUTH.items():
            with self.subTest(name):
                mean, sd = rep["parameters"][name]["posterior_mean"], rep["parameters"][name]["posterior_sd"]
                self.assertLess(abs(mean - truth), 2.0 * sd)       # within two posterior sd of the truth
                self.assertLess(sd, 0.2 * rep["parameters"][name]["prior_sd"])  # and conditioned by the data
        self.assertLess(res.history[-1]["phi_mean"], 0.01 * res.history[0]["phi_mean"])
        # The posterior as an ensemble Dataset: its members hold the posterior values, and the ensemble
        # summaries apply to it.
        from plumex import summary
        ds = res.dataset
        self.assertEqual(ds.sizes["member"], 20)
        self.assertTrue(bool((ds["status"] == 0).all()))
        np.testing.assert_allclose(np.sort(ds["BETA"].values), np.sort(res.member_values()["BETA"]))
        np.testing.assert_allclose(np.sort(ds["TNODE_multiplier"].values), np.sort(res.member_values()["TNODE"]),
                                   rtol=1e-12)
        p = summary.exceedance_probability(ds, 10.0)
        self.assertEqual(float(p.max()), 1.0)   # the injection node's 100 is above 10 in every member
        paths = res.write(self.tmp / "out")
        self.assertIn(self.tmp / "out" / "posterior.nc", paths)
        self.assertIn(self.tmp / "out" / "plots" / "posterior_exceedance.png", paths)


    def test_a_member_that_fails_is_left_out(self):
        # A program that stops with status 3 when BETA (line 3, columns 16-20) is above 37 ft: the prior
        # members drawn there fail and are left out; the others go on to the posterior.
        wrapper = self.tmp / "plumex-failing"
        wrapper.write_text("#!/bin/sh\n"
                           "b=$(sed -n 3p deck.dat 2>/dev/null | cut -c16-20)\n"
                           "if [ -n \"$b\" ] && awk -v b=\"$b\" 'BEGIN { exit !(b + 0 > 37) }'; then\n"
                           "  echo 'forced failure' >&2; exit 3\nfi\n"
                           f"exec '{EXE}' \"$@\"\n")
        wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
        params = {"TNODE": PARAMETERS["TNODE"],
                  "BETA": dict(PARAMETERS["BETA"], prior={"distribution": "uniform", "low": 10.0, "high": 40.0})}
        cal = Calibration(DECK, observations(noise_seed=20261230), params, method="ies", exe=str(wrapper),
                          ies={"members": 12, "seed": 11, "iterations": 2})
        from plumex.ies import draw_prior
        drawn = draw_prior(cal.space, cal.ies_settings)[1]
        above = sorted(int(i) for i in np.nonzero(drawn > 37.0)[0])
        self.assertTrue(above, "the seed draws no BETA above 37: choose another")
        res = cal.run(client)
        rep = res.report()
        self.assertEqual(sorted(f["member"] for f in rep["failed_members"]), above)
        for f in rep["failed_members"]:
            self.assertEqual(f["iteration"], 0)
            self.assertRegex(f["message"], r"^status 3: forced failure")
        self.assertEqual(rep["good_members"], 12 - len(above))
        self.assertEqual(res.dataset.sizes["member"], 12 - len(above))
        self.assertTrue(bool((res.dataset["status"] == 0).all()))
        # The members left still learn from the data: BETA's spread shrinks from the prior's.
        self.assertLess(rep["parameters"]["BETA"]["posterior_sd"], 0.2 * rep["parameters"]["BETA"]["prior_sd"])


def fill_template(text, values):
    """A PEST template filled by the rule of its format: every marker C...C is replaced by the named
    parameter's value (PARVAL x SCALE + OFFSET) in the marker's full width, with as many significant
    digits as fit and a decimal point, right-justified."""
    first, rest = text.split("\n", 1)
    c = first.split()[1]
    out = []
    for line in rest.split("\n"):
        while c in line:
            a = line.index(c)
            b = line.index(c, a + 1)
            width = b - a + 1
            v = values[line[a + 1:b].strip()]
            for digits in range(15, 0, -1):
                t = f"{v:.{digits}g}"
                if "." not in t and "e" not in t:
                    t += "."
                if len(t) <= width:
                    break
            line = line[:a] + t.rjust(width) + line[b + 1:]
        out.append(line)
    return "\n".join(out)


def read_instructions(ins, output):
    """The observations an instruction file reads from a model output: 'l N' moves N lines down (l1 from
    the start reads the first line), '!name!' reads the next blank-delimited number, '!dum!' skips one."""
    lines = output.split("\n")
    got, at, tokens = {}, -1, []
    for instruction_line in ins.split("\n")[1:]:
        for item in instruction_line.split():
            if item.startswith("l"):
                at += int(item[1:])
                tokens = lines[at].split()
            elif item.startswith("!") and item.endswith("!"):
                value = float(tokens.pop(0))
                if item != "!dum!":
                    got[item[1:-1]] = value
    return got


def read_pst(text):
    """{section: [lines]} of a PEST control file."""
    sections, name = {}, None
    for line in text.splitlines()[1:]:
        if line.startswith("*"):
            name = line[1:].strip()
            sections[name] = []
        else:
            sections[name].append(line.split())
    return sections


class PestFiles(ScratchTest):
    """python3 -m plumex.pest: the template filled by its own rule gives the deck back; the instruction
    file reads the observations from a real run through the model command."""

    def _calibration(self, rows):
        folder = self.tmp / "cal"
        folder.mkdir(exist_ok=True)
        write_csv(folder / "obs.csv", rows, ("name", "well", "ix", "iy", "time_days", "quantity", "value", "weight"))
        (folder / "cal.toml").write_text(f'deck = "{DECK}"\nobservations = "obs.csv"\n'
                                         '[parameters.TNODE]\nmultiplier = true\nlow = 0.2\nhigh = 5.0\ntransform = "log"\n'
                                         '[parameters.BETA]\nlow = 5.0\nhigh = 60.0\n'
                                         '[parameters.DLTRAT]\nlow = 0.01\nhigh = 1.0\ntied = "BETA"\n')
        return folder / "cal.toml"

    def _pest(self, toml, outdir):
        return subprocess.run([sys.executable, "-m", "plumex.pest", str(toml), str(outdir)], capture_output=True,
                              text=True, timeout=300, env=dict(os.environ, PYTHONPATH=str(ROOT / "python"), PLUMEX_EXE=EXE))

    def test_template_instructions_and_control_file(self):
        rows = [["h1_5", 1, "", "", 5, "head", 100.35, 2.0], ["c1_12", 1, "", "", 12, "concentration", 30.0, 0.1],
                ["c2_40", 2, "", "", 40, "concentration", 0.3, 0.1], ["d2_40", 2, "", "", 40, "drawdown", 3.05, 1.0],
                ["h2_0", 2, "", "", 0, "head", 100.0, 1.0]]
        proc = self._pest(self._calibration(rows), self.tmp / "pest")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        out = self.tmp / "pest"
        tpl = (out / "well_pair.tpl").read_text()
        pst = read_pst((out / "cal.pst").read_text())
        pars = {r[0]: r for r in pst["parameter data"] if len(r) == 10}
        self.assertEqual(sorted(pars), ["p2", "p3", "tnode"])   # BETA's and DLTRAT's 5 columns: short names
        self.assertEqual([r[1] for r in (pars["tnode"], pars["p2"], pars["p3"])], ["log", "none", "tied"])
        self.assertIn(["p3", "p2"], pst["parameter data"])
        # The deck back from the template at the initial values: the same cards and values.
        value = lambda name, x: x * float(pars[name][7]) + float(pars[name][8])
        initial = {n: value(n, float(r[3])) for n, r in pars.items()}
        (self.tmp / "back.dat").write_text(fill_template(tpl, initial))
        back, deck = plumex.Deck.read(self.tmp / "back.dat"), plumex.Deck.read(DECK)
        self.assertEqual([[f.value for f in c.fields] for c in back.cards], [[f.value for f in c.fields] for c in deck.cards])
        # Filled with the truth (the tied DLTRAT follows BETA at the initial ratio 0.3 / 20), run by the
        # model command; the instruction file reads what simulated_values gives from the results file.
        truth = {"tnode": value("tnode", 1.25), "p2": 26.0, "p3": 26.0 * 0.3 / 20.0}
        run = self.tmp / "run"
        run.mkdir()
        shutil.copy(out / "run_model.sh", run)
        (run / "well_pair.dat").write_text(fill_template(tpl, truth))
        d = plumex.Deck.read(run / "well_pair.dat")
        self.assertEqual((d.map_factor("TNODE"), d["BETA"], d["DLTRAT"]), (0.125, 26.0, 0.39))
        done = subprocess.run(["sh", str(run / "run_model.sh")], capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        got = read_instructions((out / "observations.ins").read_text(), (run / "observations.txt").read_text())
        self.assertEqual(sorted(got), sorted(r[0] for r in rows))
        res = plumex.run(run / "well_pair.dat", self.tmp / "check")
        quantity = lambda q: "head" if q == "drawdown" else q   # PEST compares the head a drawdown implies
        want = calibrate.simulated_values(res.dataset, [(r[1], None, None, quantity(r[5]), r[4]) for r in rows])
        for r, w in zip(rows, want):
            # The CSV holds the shortest digits of the 4-byte records: read as float32 they are the bits.
            self.assertEqual(float(np.float32(got[r[0]])), w, r[0])
        obs = {r[0]: r for r in pst["observation data"]}
        self.assertEqual(float(obs["d2_40"][1]), 100.0 - 3.05)   # initial head 100 ft minus the drawdown
        self.assertEqual([float(obs[r[0]][2]) for r in rows], [r[7] for r in rows])
        self.assertEqual(pst["model input/output"], [["well_pair.tpl", "well_pair.dat"], ["observations.ins", "observations.txt"]])

    def test_what_pest_cannot_read_is_refused(self):
        cases = [
            ([["n", "", 4, 5, 10, "head", 100.0, 1.0]], r"obs\.csv line 2: PEST reads the observation wells' records; node \(4,5\)"),
            ([["h", 1, "", "", 10.5, "head", 100.0, 1.0]], r"obs\.csv line 2: time_days 10\.5 is not on a record of the run"),
        ]
        for rows, message in cases:
            with self.subTest(message):
                proc = self._pest(self._calibration(rows), self.tmp / "pest")
                self.assertEqual(proc.returncode, 1)
                self.assertRegex(proc.stderr, message)
                self.assertFalse((self.tmp / "pest").exists())


class CommandLine(ScratchTest):
    def test_the_cluster_listens_on_127_0_0_1_only(self):
        info = client.scheduler_info()
        addresses = [client.scheduler.address] + list(info["workers"])
        for a in addresses:
            self.assertTrue(a.startswith("tcp://127.0.0.1:"), a)
        # The workers' HTTP servers too (no dashboard): their listening sockets, read from /proc/net/tcp.
        ports = set(p for w in info["workers"].values() for p in w.get("services", {}).values())
        self.assertEqual(len(ports), 2)
        listening = {}
        for line in Path("/proc/net/tcp").read_text().splitlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            if state == "0A":
                host, port = local.split(":")
                listening[int(port, 16)] = host
        for port in ports:
            self.assertEqual(listening.get(port), "0100007F", f"port {port}")   # 127.0.0.1


    def test_the_shipped_example(self):
        src = ROOT / "python" / "examples" / "well_pair_calibration.toml"
        proc = subprocess.run([sys.executable, "-m", "plumex.calibrate", str(src), "--workers", "2",
                               "--output", str(self.tmp / "out")], capture_output=True, text=True, timeout=600,
                              env=dict(os.environ, PYTHONPATH=str(ROOT / "python"), PLUMEX_EXE=EXE))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertRegex(proc.stdout, r"converged: .*; phi .* after \d+ iterations, \d+ runs")
        rep = json.loads((self.tmp / "out" / "calibration.json").read_text())
        self.assertEqual(rep["status"], "converged")
        for name, truth in TRUTH.items():
            lo, hi = rep["parameters"][name]["ci95"]
            self.assertLess(lo, truth, name)
            self.assertGreater(hi, truth, name)


if __name__ == "__main__":
    unittest.main()

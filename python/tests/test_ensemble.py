"""plumex.Ensemble on a local Dask cluster, its distributions, and the ensemble command line."""
import subprocess
import sys
import unittest
from pathlib import Path

import numpy as np
import xarray as xr

from support import EXAMPLES, ROOT, ScratchTest, plumex, report_line
from plumex import distributions
from plumex.ensemble import Ensemble
from plumex.member import member_name


class Distributions(unittest.TestCase):
    def test_draws_repeat_with_the_seed_and_each_field_has_its_own_stream(self):
        u = plumex.Uniform(10.0, 40.0)
        a = u.sample(50, 7, "BETA")
        np.testing.assert_array_equal(a, u.sample(50, 7, "BETA"))
        self.assertFalse(np.array_equal(a, u.sample(50, 8, "BETA")))
        self.assertFalse(np.array_equal(a, u.sample(50, 7, "DLTRAT")))
        self.assertTrue(np.all((a >= 10.0) & (a < 40.0)))
        ln = plumex.LogNormal(sigma=0.5, median=2.0).sample(20000, 1, "T")
        self.assertAlmostEqual(float(np.median(ln)), 2.0, delta=0.05)
        self.assertAlmostEqual(float(np.std(np.log(ln))), 0.5, delta=0.01)
        n = plumex.Normal(0.3, 0.2, low=0.05).sample(5000, 1, "POROS")
        self.assertGreaterEqual(float(n.min()), 0.05)

    def test_the_members_draws_do_not_depend_on_the_other_fields(self):
        deck = plumex.Deck.read(EXAMPLES / "injection_plume.dat")
        one = Ensemble(deck, {"BETA": plumex.Uniform(10, 40)}, members=8, seed=3)
        two = Ensemble(deck, {"BETA": plumex.Uniform(10, 40), "DLTRAT": plumex.Uniform(0.1, 0.5)}, members=8, seed=3)
        np.testing.assert_array_equal(one.values()["BETA"], two.values()["BETA"])
        # The values are those the deck holds: rounded to BETA's five columns.
        for v in one.values()["BETA"]:
            self.assertLessEqual(len(f"{v:g}"), 5)

    def test_distribution_tables(self):
        good = [
            ([1.0, 2.0], distributions.Values),
            ({"distribution": "uniform", "low": 1, "high": 2}, distributions.Uniform),
            ({"distribution": "normal", "mean": 1, "sd": 0.1, "low": 0}, distributions.Normal),
            ({"distribution": "log-normal", "median": 1, "sigma": 0.3}, distributions.LogNormal),
            ({"distribution": "lognormal", "mu": 0, "sigma": 0.3, "multiplier": True}, distributions.Multiplier),
        ]
        for conf, kind in good:
            with self.subTest(conf=conf):
                self.assertIsInstance(distributions.from_table("F", conf), kind)
        bad = [
            ({"distribution": "uniform", "low": 2}, "needs high"),
            ({"distribution": "uniform", "low": 2, "high": 1}, "must be above"),
            ({"distribution": "gamma"}, "must be uniform, normal or lognormal"),
            ({"distribution": "lognormal", "sigma": 1}, "one of mu and median"),
            ({"distribution": "normal", "mean": 1, "sd": 1, "sdev": 2}, "unknown keys"),
            ("text", "a list of values or a table"),
        ]
        for conf, message in bad:
            with self.subTest(conf=conf):
                with self.assertRaisesRegex(ValueError, message):
                    distributions.from_table("F", conf)

    def test_lists_without_a_member_count_make_the_full_grid(self):
        deck = plumex.Deck.read(EXAMPLES / "injection_plume.dat")
        ens = Ensemble(deck, {"BETA": [10.0, 20.0], "DLTRAT": [0.1, 0.3, 0.5]})
        self.assertEqual(ens.members, 6)
        pairs = sorted(zip(ens.values()["BETA"], ens.values()["DLTRAT"]))
        self.assertEqual(pairs, [(b, d) for b in (10.0, 20.0) for d in (0.1, 0.3, 0.5)])
        with self.assertRaisesRegex(ValueError, "2 values listed for 3 members"):
            Ensemble(deck, {"BETA": [10.0, 20.0]}, members=3)
        with self.assertRaisesRegex(ValueError, "TNODE is a map: vary it with a Multiplier"):
            Ensemble(deck, {"TNODE": plumex.Uniform(1, 2)}, members=3)


class ObservationTimes(unittest.TestCase):
    def test_a_members_records_are_put_onto_the_common_times_without_losing_either_end(self):
        from plumex.member import onto_times
        end = 15778800.0
        common = np.array([0.0, 5259600.0, 10519200.0, end])
        series = np.array([[1.0, 2.0, 3.0, 4.0]])
        nan = np.nan
        cases = [
            # The same times: the values as they are.
            ("the same times", common, series, [1.0, 2.0, 3.0, 4.0]),
            # The last record 3 s short of the end, as a 4-byte time holds it: still the end.
            ("4-byte end", [0.0, 5259600.0, 10519200.0, 15778797.0], series, [1.0, 2.0, 3.0, 4.0]),
            ("4-byte inner", [0.0, 5259603.0, 10519195.0, end], series, [1.0, 2.0, 3.0, 4.0]),
            # Other record times: linear in time between the member's own records.
            ("other times", [0.0, 7889400.0, end], np.array([[0.0, 3.0, 6.0]]), [0.0, 2.0, 4.0, 6.0]),
            # A run that ends (well) before the others: NaN only after its own end.
            ("a shorter run", [0.0, 5259600.0, 10519200.0], np.array([[1.0, 2.0, 3.0]]), [1.0, 2.0, 3.0, nan]),
        ]
        for name, t, values, want in cases:
            with self.subTest(case=name):
                got = onto_times(common, t, values)
                self.assertEqual(got.shape, (1, 4))
                np.testing.assert_array_equal(got[0], want)
        # Several stations at once keep their own values.
        two = onto_times(common, [0.0, 5259600.0, 10519200.0, 15778797.0], np.array([[1, 2, 3, 4], [5, 6, 7, 8]]))
        np.testing.assert_array_equal(two, [[1, 2, 3, 4], [5, 6, 7, 8]])


class ProgressLine(unittest.TestCase):
    def test_one_updating_line_with_the_counts_and_only_when_asked(self):
        import io
        from plumex.ensemble import Progress
        out = io.StringIO()
        bar = Progress(3, stream=out, enabled=True)
        for ok in (True, False, True):
            bar.update(ok)
        text = out.getvalue()
        self.assertTrue(text.startswith("\r["))
        self.assertNotIn("\n", text[:-1])          # one line, rewritten in place, ended once at the end
        self.assertTrue(text.endswith("\n"))
        self.assertIn("[##############################] 3/3 members  1 failed", text)
        quiet = io.StringIO()                        # not a terminal: nothing
        bar = Progress(3, stream=quiet)
        bar.update(True)
        self.assertEqual(quiet.getvalue(), "")


class OnALocalCluster(ScratchTest):
    @classmethod
    def setUpClass(cls):
        from distributed import Client, LocalCluster
        cls.cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                   dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                                   silence_logs=40)
        cls.client = Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def test_the_varied_values_reach_the_members_reports_and_results(self):
        beta = [12.0, 25.5, 31.0, 40.0]
        mult = [0.5, 1.0, 2.0, 1.5]
        ens = Ensemble(EXAMPLES / "injection_plume.dat",
                       {"BETA": beta, "TNODE": plumex.Multiplier(plumex.Values(mult))},
                       members=4, seed=1, times=("end", 0.25 * 31557600.0), workdir=self.tmp / "ens")
        ds = ens.run(self.client, progress=False)
        self.assertEqual(ds["status"].values.tolist(), [0, 0, 0, 0])
        self.assertEqual(ds["BETA"].values.tolist(), beta)
        self.assertEqual(ds["TNODE_multiplier"].values.tolist(), mult)
        self.assertEqual(ds["concentration"].dims, ("member", "time", "y", "x"))
        self.assertEqual(ds.sizes["time"], 2)
        self.assertEqual(ds["obs_concentration"].dims, ("member", "station", "obs_time"))
        for i in range(4):
            folder = self.tmp / "ens" / member_name(i)
            report = folder / "report.out"
            self.assertRegex(report_line(report, r"BETA +\(LONGITUDINAL"), rf"=\s+{beta[i]:.1f}$")
            tmap = report.read_text(encoding="latin-1").split("TRANSMISSIVITY MAP")[1].splitlines()
            self.assertIn(f"  0.00E+00  {0.01 * mult[i]:.2E}", tmap[4])   # row 2 from column 1
            # The member's numbers are its own run's: the results file at the last time.
            with xr.open_dataset(folder / "results.nc") as own:
                np.testing.assert_array_equal(ds["concentration"].isel(member=i, time=0).values,
                                              own["concentration"].isel(time=-1).values.astype(np.float64))
                np.testing.assert_array_equal(ds["head"].isel(member=i, time=0).values,
                                              own["head"].isel(time=-1).values)
        # Different dispersivities and transmissivities give different plumes.
        c = ds["concentration"].isel(time=0).values
        self.assertFalse(np.array_equal(c[0], c[2]))
        # No attempt folder is left behind and no member shares a folder.
        self.assertEqual(sorted(p.name for p in (self.tmp / "ens").iterdir()), [member_name(i) for i in range(4)])

    def test_the_worked_examples_observation_envelopes_have_no_nan(self):
        # The worked example's fields and seed, 40 of its 200 members.
        import tomllib
        from plumex import summary
        from plumex.distributions import from_table
        with open(ROOT / "python" / "examples" / "injection_plume.toml", "rb") as f:
            conf = tomllib.load(f)
        fields = {k: from_table(k, v) for k, v in conf["fields"].items()}
        ens = Ensemble(EXAMPLES / "injection_plume.dat", fields, members=40, seed=conf["seed"],
                       workdir=self.tmp / "ens")
        ds = ens.run(self.client, progress=False)
        self.assertEqual(ds["status"].values.tolist(), [0] * 40)
        common = ds["obs_time"].values
        self.assertEqual(common[0], 0.0)
        own_ends, own_starts = [], []
        for i in range(40):
            with xr.open_dataset(self.tmp / "ens" / member_name(i) / "results.nc") as own:
                t = own["obs_time"].values
                own_ends.append(t[-1])
                own_starts.append(t[0])
                # Each member's last value is its own last record, its first the time-zero row.
                np.testing.assert_array_equal(ds["obs_concentration"].values[i, :, -1],
                                              own["obs_concentration"].values[:, -1])
                np.testing.assert_array_equal(ds["obs_head"].values[i, :, 0], own["station_initial_head"].values)
        # The fault this guards against is present: members whose records end off the common end
        # (4-byte times) and begin at other times than the first member's.
        self.assertTrue(any(e != common[-1] for e in own_ends), own_ends)
        self.assertGreater(len(set(own_starts)), 1)
        for var in ("obs_head", "obs_concentration"):
            self.assertFalse(np.isnan(ds[var].values).any(), var)
            env = summary.observation_envelope(ds, var)
            for k in env.data_vars:
                self.assertFalse(np.isnan(env[k].values).any(), f"{var} {k}")

    def test_members_run_on_one_thread_unless_the_ensemble_says_otherwise(self):
        exe = self.tmp / "logging-plumex"
        real = plumex.find_program()
        exe.write_text(f'#!/bin/sh\ncase "$1" in --explain) exec "{real}" "$@";; esac\n'
                       f'echo "$@" >> args.txt\nexec "{real}" "$@"\n')
        exe.chmod(0o755)
        cases = [({}, "--threads 1 "), ({"threads": 2}, "--threads 2 "),
                 ({"options": ["--threads", "3"]}, "--threads 3 ")]
        for k, (given, want) in enumerate(cases):
            with self.subTest(given=given):
                ens = Ensemble(EXAMPLES / "injection_plume.dat", {"BETA": [10.0, 30.0]}, exe=exe,
                               workdir=self.tmp / f"ens{k}", **given)
                ds = ens.run(self.client, progress=False)
                self.assertEqual(ds["status"].values.tolist(), [0, 0], ds["message"].values)
                for i in range(2):
                    args = (self.tmp / f"ens{k}" / member_name(i) / "args.txt").read_text()
                    self.assertTrue(args.startswith("--batch --quiet "), args)
                    self.assertEqual(args.count("--threads"), 1, args)
                    self.assertIn(want, args)

    def test_a_failed_member_is_recorded_and_the_others_run(self):
        ens = Ensemble(EXAMPLES / "injection_plume.dat", {"CELDIS": [0.5, 0.0, 0.4]}, members=3,
                       workdir=self.tmp / "ens", keep="failed")
        ds = ens.run(self.client, progress=False)
        self.assertEqual(ds["status"].values.tolist(), [0, 1, 0])
        self.assertRegex(str(ds["message"].values[1]), r"bad input: .*CELDIS")
        self.assertEqual(ds["message"].values[0], "")
        self.assertTrue(np.all(np.isnan(ds["concentration"].isel(member=1).values)))
        # The good members have a head at every active node (an inactive node has none).
        active = ds["inactive_mask"].values == 0
        self.assertTrue(np.isfinite(ds["head"].isel(member=[0, 2]).values[..., active]).all())
        # keep="failed": only the failed member's folder stays.
        self.assertEqual([p.name for p in (self.tmp / "ens").iterdir()], [member_name(1)])


    def test_the_library_path_gives_the_program_paths_ensemble(self):
        # The worked example's fields and seed, a few members, two times (one between records).
        import tomllib
        from plumex.distributions import from_table
        from test_run import library_or_skip, refusing_program
        library_or_skip(self)
        with open(ROOT / "python" / "examples" / "injection_plume.toml", "rb") as f:
            conf = tomllib.load(f)
        fields = {k: from_table(k, v) for k, v in conf["fields"].items()}
        got = {}
        for engine in ("program", "library"):
            ens = Ensemble(EXAMPLES / "injection_plume.dat", fields, members=4, seed=conf["seed"], keep="none",
                           times=("end", 0.3 * 31557600.0), workdir=self.tmp / engine, engine=engine,
                           # the library path never starts the program: one that fails every run
                           exe=refusing_program(self.tmp) if engine == "library" else None,
                           verify="none" if engine == "library" else "extremes",
                           batch=3 if engine == "library" else None)   # two tasks: 3 members and 1
            got[engine] = ens.run(self.client, progress=False)
            # keep="none": nothing of a member is left, on either path.
            self.assertEqual(list((self.tmp / engine).iterdir()), [])
        a, b = got["program"], got["library"]
        self.assertEqual(a["status"].values.tolist(), [0] * 4)
        self.assertEqual((a.attrs.pop("engine"), b.attrs.pop("engine")), ("program", "library"))
        timing = ("seconds", "task_seconds", "host")
        self.assertTrue(a.drop_vars(timing).identical(b.drop_vars(timing)))
        self.assertGreater(float(np.nanmax(b["concentration"].values)), 0.0)

    def test_a_failed_members_status_and_message_are_the_same_on_the_library_path(self):
        from test_run import library_or_skip
        library_or_skip(self)
        got = {}
        for engine in ("program", "library"):
            ens = Ensemble(EXAMPLES / "injection_plume.dat", {"CELDIS": [0.5, 0.0]}, members=2,
                           workdir=self.tmp / engine, keep="failed", engine=engine)
            got[engine] = ens.run(self.client, progress=False)
        for engine, ds in got.items():
            with self.subTest(engine=engine):
                self.assertEqual(ds["status"].values.tolist(), [0, 1])
                self.assertRegex(str(ds["message"].values[1]), r"^plumex: bad input: .*CELDIS")
                self.assertTrue(np.all(np.isnan(ds["concentration"].isel(member=1).values)))
                self.assertEqual([p.name for p in (self.tmp / engine).iterdir()], [member_name(1)])
        self.assertEqual(got["program"]["message"].values.tolist(), got["library"]["message"].values.tolist())
        # The kept member's folder holds the program path's files, written from memory.
        self.assertEqual(sorted(p.name for p in (self.tmp / "program" / member_name(1)).iterdir()),
                         sorted(p.name for p in (self.tmp / "library" / member_name(1)).iterdir()))
        self.assertEqual((self.tmp / "program" / member_name(1) / "report.out").read_bytes(),
                         (self.tmp / "library" / member_name(1) / "report.out").read_bytes())

    def test_the_grid_comes_from_the_first_good_member_when_the_first_one_fails(self):
        # On the library path only member 0's run makes a results file for the grid's static
        # variables; with member 0 refused, the ensemble takes them from member 1 run again.
        from test_run import library_or_skip
        library_or_skip(self)
        got = {}
        for engine in ("program", "library"):
            ens = Ensemble(EXAMPLES / "injection_plume.dat", {"CELDIS": [0.0, 0.5, 0.4]}, members=3,
                           workdir=self.tmp / engine, keep="none", engine=engine, verify="none")
            got[engine] = ens.run(self.client, progress=False)
        a, b = got["program"], got["library"]
        self.assertEqual(b["status"].values.tolist(), [1, 0, 0])
        self.assertIn("inactive_mask", b)
        self.assertEqual((a.attrs.pop("engine"), b.attrs.pop("engine")), ("program", "library"))
        timing = ("seconds", "task_seconds", "host")
        self.assertTrue(a.drop_vars(timing).identical(b.drop_vars(timing)))


class WorkedExampleFile(unittest.TestCase):
    def test_the_worked_examples_outputs_stay_out_of_the_sources(self):
        import shutil
        import tomllib
        if not shutil.which("git") or not (ROOT / ".git").exists():
            self.skipTest("not a git checkout")
        path = ROOT / "python" / "examples" / "injection_plume.toml"
        with open(path, "rb") as f:
            conf = tomllib.load(f)
        out = (path.parent / conf["output"]).resolve()
        for inside in ("ensemble.nc", "members/member-00000/report.out", "plots/exceedance.png"):
            with self.subTest(file=inside):
                target = out / inside
                if ROOT in target.parents:
                    proc = subprocess.run(["git", "-C", str(ROOT), "check-ignore", "-q", str(target)])
                    self.assertEqual(proc.returncode, 0, f"{target} is not ignored by git")


class OwnCluster(ScratchTest):
    def test_the_ensembles_own_cluster_listens_on_the_loopback_only(self):
        import os
        from distributed import default_client
        from test_cluster import listening
        seen = {}

        def on_result(rec, done):
            if not seen:
                client = default_client()
                pids = [os.getpid(), *client.run(os.getpid).values()]
                seen["pids"] = pids
                seen["found"] = listening(pids)

        ens = Ensemble(EXAMPLES / "injection_plume.dat", {"BETA": [10.0, 30.0]}, workdir=self.tmp / "ens")
        ds = ens.run(workers=2, progress=False, on_result=on_result)
        self.assertEqual(ds["status"].values.tolist(), [0, 0])
        self.assertEqual(len(seen["pids"]), 3)
        self.assertEqual(set(seen["found"]), set(seen["pids"]), seen)   # each process listens
        for pid, addresses in seen["found"].items():
            for a in addresses:
                self.assertTrue(a.startswith("127.0.0.1:"), f"process {pid} listens on {a}")


class CommandLine(ScratchTest):
    def test_an_ensemble_file_gives_the_dataset_the_summary_and_the_plots(self):
        conf = self.tmp / "ensemble.toml"
        conf.write_text(f"""
deck = "{EXAMPLES / 'injection_plume.dat'}"
members = 6
seed = 11
output = "out"
times_days = ["end"]

[fields.BETA]
distribution = "uniform"
low = 10.0
high = 40.0

[fields.TNODE]
distribution = "lognormal"
median = 1.0
sigma = 0.3
multiplier = true

[summary]
threshold = 10.0
percentiles = [5, 50, 95]
""")
        proc = subprocess.run([sys.executable, "-m", "plumex.ensemble", str(conf), "--workers", "2", "--no-progress"],
                              cwd=ROOT / "python", capture_output=True, text=True, timeout=600)
        self.assertEqual(proc.returncode, 0, proc.stderr[-3000:])
        self.assertIn("6 members in", proc.stdout)
        out = self.tmp / "out"
        with xr.open_dataset(out / "ensemble.nc") as ds:
            self.assertEqual(ds.sizes["member"], 6)
            self.assertEqual(ds["status"].values.tolist(), [0] * 6)
            self.assertEqual(len(set(ds["BETA"].values.tolist())), 6)
        with xr.open_dataset(out / "summary.nc") as st:
            p = st["exceedance_probability"].values
            self.assertTrue(np.nanmax(p) > 0.0 and np.nanmin(p) >= 0.0 and np.nanmax(p) <= 1.0)
        for png in ("exceedance.png", "observation_envelopes.png"):
            data = (out / "plots" / png).read_bytes()
            self.assertTrue(data.startswith(b"\x89PNG") and len(data) > 20000, png)

    def test_every_value_of_the_ensemble_file_is_checked_by_its_key(self):
        from plumex.ensemble import DEFAULT_MEMBER_TIMEOUT, check_ensemble_file
        good = {"deck": "d.dat", "members": 3, "fields": {"BETA": {"distribution": "uniform", "low": 1, "high": 2}}}
        cases = [
            ({"timeout": -5}, r"^timeout: a number above 0 is needed, not -5$"),
            ({"timeout": "x"}, r"^timeout: a number is needed, not 'x'$"),
            ({"timeout": True}, r"^timeout: a number is needed"),
            ({"members": 0}, r"^members: a whole number of at least 1"),
            ({"members": 2.5}, r"^members: a whole number"),
            ({"seed": "1"}, r"^seed: a whole number"),
            ({"threads": 0}, r"^threads: a whole number from 1 to 1024"),
            ({"options": "--quiet"}, r"^options: a list of strings"),
            ({"keep": "some"}, r"^keep: one of 'all', 'failed', 'none'"),
            ({"verify": 1}, r"^verify: one of"),
            ({"engine": "libary"}, r"^engine: one of 'program', 'library'"),
            ({"engine": True}, r"^engine: one of 'program', 'library'"),
            ({"batch": 0}, r"^batch: a whole number of at least 1"),
            ({"times_days": ["end", -1]}, r"^times_days\[1\]: a number from 0"),
            ({"times_days": []}, r"^times_days: at least one time"),
            ({"deck": 3}, r"^deck: a string is needed"),
            ({"memebers": 3}, r"^memebers: not a key of the ensemble file"),
            ({"summary": {"threshold": "ten"}}, r"^summary.threshold: a number is needed, not 'ten'"),
            ({"summary": {"percentiles": [5, 150]}}, r"^summary.percentiles\[1\]: a number from 0 to 100"),
            ({"summary": {"treshold": 1}}, r"^treshold: not a key of the ensemble file in \[summary\]"),
            ({"outputs": {"dataset": 1}}, r"^outputs.dataset: a string is needed"),
            ({"fields": {"TNODE": {"distribution": "lognormal", "median": 1.0, "sigma": "x", "multiplier": True}}},
             r"^fields.TNODE.sigma: a number is needed, not 'x'$"),
            ({"fields": {"TNODE": {"distribution": "lognormal", "median": 1.0, "sigma": -1.0}}},
             r"^fields.TNODE: lognormal: sigma \(-1.0\) must be positive"),
            ({"fields": {"BETA": {"distribution": "uniform", "low": 1}}}, r"^fields.BETA: uniform needs high$"),
            ({"fields": {"BETA": [1.0, "2"]}}, r"^fields.BETA\[1\]: a number is needed"),
            ({"fields": {"BETA": {"values": [1.0], "multiplier": "yes"}}}, r"^fields.BETA.multiplier: true or false"),
        ]
        for change, message in cases:
            with self.subTest(change=change):
                with self.assertRaisesRegex(ValueError, message):
                    check_ensemble_file({**good, **change})
        conf = check_ensemble_file(good)
        self.assertEqual((conf["timeout"], conf["threads"], conf["keep"], conf["times_days"], conf["engine"]),
                         (DEFAULT_MEMBER_TIMEOUT, 1, "all", ["end"], "program"))
        self.assertEqual(check_ensemble_file({**good, "engine": "library"})["engine"], "library")
        self.assertEqual((conf["batch"], check_ensemble_file({**good, "batch": 4})["batch"]), (None, 4))

    def test_an_interrupted_ensemble_ends_its_members_runs(self):
        import os
        import signal
        import time
        pids = self.tmp / "pids"
        pids.mkdir()
        exe = self.tmp / "hanging-plumex"
        exe.write_text(f'#!/bin/sh\ncase "$1" in --explain) exec "{plumex.find_program()}" "$@";; esac\n'
                       f'sleep 300 &\necho $$ $! > "{pids}/$$"\nwait\n')
        exe.chmod(0o755)
        conf = self.tmp / "ensemble.toml"
        conf.write_text(f'deck = "{EXAMPLES / "injection_plume.dat"}"\nmembers = 4\noutput = "out"\n'
                        f'exe = "{exe}"\n[fields.BETA]\nvalues = [10.0, 20.0, 30.0, 40.0]\n')
        proc = subprocess.Popen([sys.executable, "-m", "plumex.ensemble", str(conf), "--workers", "2", "--no-progress"],
                                cwd=ROOT / "python", stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                start_new_session=True)

        def stop():
            if proc.poll() is None:
                os.kill(proc.pid, signal.SIGKILL)
                proc.wait()
        self.addCleanup(stop)
        deadline = time.monotonic() + 120
        while len(list(pids.iterdir())) < 2:
            self.assertIsNone(proc.poll(), proc.stderr.read() if proc.poll() is not None else "")
            self.assertLess(time.monotonic(), deadline, "the members did not start")
            time.sleep(0.05)
        started = [int(x) for f in pids.iterdir() for x in f.read_text().split()]
        os.kill(proc.pid, signal.SIGINT)
        out, err = proc.communicate(timeout=120)
        from plumex.ensemble import ENSEMBLE_EXIT_INTERRUPTED
        self.assertEqual(proc.returncode, ENSEMBLE_EXIT_INTERRUPTED, err[-3000:])
        self.assertIn("interrupted: the members' runs were ended", err)
        self.assertFalse((self.tmp / "out" / "ensemble.nc").exists())
        deadline = time.monotonic() + 30
        for pid in started:   # the members' programs and what they started
            while Path(f"/proc/{pid}").exists() and "Z" != Path(f"/proc/{pid}/stat").read_text().split(")")[-1].split()[0]:
                self.assertLess(time.monotonic(), deadline, f"process {pid} of a member still runs")
                time.sleep(0.05)

    def test_a_bad_ensemble_file_is_a_message_and_status_1(self):
        conf = self.tmp / "ensemble.toml"
        conf.write_text(f'deck = "{EXAMPLES / "injection_plume.dat"}"\nmembers = 3\n[fields.BETA]\ndistribution = "beta"\n')
        proc = subprocess.run([sys.executable, "-m", "plumex.ensemble", str(conf)], cwd=ROOT / "python",
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("fields.BETA: distribution must be uniform, normal or lognormal", proc.stderr)


if __name__ == "__main__":
    unittest.main()

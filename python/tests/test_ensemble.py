"""plumex.Ensemble on a local Dask cluster, its distributions, and the ensemble command line."""
import subprocess
import sys
import unittest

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
        cls.cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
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

    def test_a_bad_ensemble_file_is_a_message_and_status_1(self):
        conf = self.tmp / "ensemble.toml"
        conf.write_text(f'deck = "{EXAMPLES / "injection_plume.dat"}"\nmembers = 3\n[fields.BETA]\ndistribution = "beta"\n')
        proc = subprocess.run([sys.executable, "-m", "plumex.ensemble", str(conf)], cwd=ROOT / "python",
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("fields.BETA: distribution must be uniform, normal or lognormal", proc.stderr)


if __name__ == "__main__":
    unittest.main()

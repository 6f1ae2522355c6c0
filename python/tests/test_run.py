"""plumex.run: a run in batch mode in its own folder, its results, and each way a run can fail."""
import re
import subprocess
import unittest

import numpy as np

from support import EXAMPLES, ROOT, ScratchTest, plumex


class Run(ScratchTest):
    def test_a_good_run_gives_the_results_dataset(self):
        deck = plumex.Deck.read(EXAMPLES / "confined_pumping.dat")
        result = plumex.run(deck, self.tmp / "good")
        self.assertTrue(result.ok)
        self.assertEqual((result.status, result.message), (0, ""))
        self.assertEqual(sorted(p.name for p in (self.tmp / "good").iterdir()),
                         ["deck.dat", "report.out", "results.nc"])
        self.assertEqual(result.deck.read_bytes(), (EXAMPLES / "confined_pumping.dat").read_bytes())
        ds = result.dataset
        self.assertEqual(ds["head"].dims, ("time", "y", "x"))
        self.assertEqual(ds["head"].attrs["units"], "ft")
        self.assertEqual(ds.sizes["x"], 20)
        # The start and every time step: the period of 0.01 year ends in step 26.
        self.assertEqual(ds.sizes["time"], 27)
        self.assertAlmostEqual(float(ds["time"][-1]), 0.01 * 31557600.0, places=3)
        # The pumped node (10,10) has the deepest head at the end, as the report's map shows.
        final = ds["head"].isel(time=-1).values
        self.assertEqual(np.unravel_index(np.nanargmin(np.where(final > 0, final, np.nan)), final.shape), (9, 9))

    def test_a_deck_given_by_path_runs_the_same_as_a_deck(self):
        a = plumex.run(EXAMPLES / "pumping_well.dat", self.tmp / "a")
        b = plumex.run(plumex.Deck.read(EXAMPLES / "pumping_well.dat"), self.tmp / "b")
        self.assertEqual((a.status, b.status), (0, 0))
        self.assertEqual(a.report.read_bytes(), b.report.read_bytes())
        np.testing.assert_array_equal(a.dataset["concentration"].values, b.dataset["concentration"].values)

    def test_each_way_a_run_fails_is_a_status_and_a_message(self):
        bad_text = (EXAMPLES / "injection_plume.dat").read_text().replace("   .3   20   0.", "   .3   2x   0.", 1)
        (self.tmp / "bad.dat").write_text(bad_text)

        def iteration_limit():
            d = plumex.Deck.read(EXAMPLES / "confined_pumping.dat")
            d["ITMAX"] = 1
            d["TOL"] = 1e-9
            return d

        def model_failure():
            d = plumex.Deck.read(EXAMPLES / "injection_plume.dat")
            d.card("pumping-well")["rate"] = -2.0   # far more injection than the cells can take
            return d

        cases = [
            ("bad input", lambda: self.tmp / "bad.dat", 1,
             r"bad input: character 'x' not allowed .*deck line 3, columns 16-20.*field: BETA"),
            ("iteration limit", iteration_limit, 2, r"iteration limit ITMAX = 1 .*flow time step N = 1"),
            ("model failure", model_failure, 3, r"model failure: .*flow time step N = \d+"),
            ("missing deck", lambda: self.tmp / "no-such-deck.dat", None, None),
        ]
        for name, make, status, message in cases:
            with self.subTest(case=name):
                if status is None:
                    with self.assertRaises(FileNotFoundError):
                        plumex.run(make(), self.tmp / name)
                    continue
                result = plumex.run(make(), self.tmp / name.replace(" ", "_"))
                self.assertFalse(result.ok)
                self.assertEqual(result.status, status, result.message)
                self.assertRegex(result.message, message)
                self.assertTrue(result.report.is_file())   # the report written so far stays

    def test_a_run_over_its_timeout_is_stopped_and_recorded(self):
        slow = self.tmp / "slow-plumex"
        slow.write_text("#!/bin/sh\nexec sleep 60\n")
        slow.chmod(0o755)
        result = plumex.run(EXAMPLES / "pumping_well.dat", self.tmp / "slow", exe=slow, timeout=0.5)
        self.assertEqual(result.status, -1)
        self.assertEqual(result.status_name, "timed out")
        self.assertLess(result.seconds, 10.0)

    def test_a_missing_program_is_a_status_not_a_crash(self):
        result = plumex.run(EXAMPLES / "pumping_well.dat", self.tmp / "x", exe=self.tmp / "no-plumex")
        self.assertEqual(result.status, -2)
        self.assertIn("no-plumex", result.message)

    def test_the_exit_statuses_are_the_programs(self):
        # The program's --help lists its exit statuses, one "  CODE  meaning" line each.
        from plumex import _program
        text = subprocess.run([_program.find_program(), "--help"], capture_output=True, text=True,
                              check=True).stdout
        listed = text.split("Exit status:\n", 1)[1]
        codes = {int(m.group(1)): m.group(2) for m in re.finditer(r"^  (\d+)  (.+)$", listed, re.M)}
        self.assertEqual(set(codes), set(_program.STATUS_NAMES))
        self.assertIn("iteration limit", codes[_program.EXIT_ITERATION_LIMIT])
        self.assertIn("arithmetic failed", codes[_program.EXIT_MODEL_FAILURE])
        self.assertIn("bad input", codes[_program.EXIT_BAD_INPUT])


if __name__ == "__main__":
    unittest.main()

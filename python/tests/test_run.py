"""plumex.run: a run in batch mode in its own folder, its results, and each way a run can fail."""
import re
import subprocess
import unittest
import warnings
from pathlib import Path

import numpy as np

from support import EXAMPLES, ROOT, ScratchTest, plumex


_LIBRARY = []


def library_or_skip(test):
    """Skips `test` when the model library cannot be loaded into this Python (not built, or built
    with the sanitizers); tried once, in a process of its own, since a sanitized library aborts the
    process that loads it."""
    if not _LIBRARY:
        import os
        import sys
        probe = subprocess.run([sys.executable, "-c", "import plumex; plumex.Model()"], cwd=ROOT / "python",
                               capture_output=True, text=True, env=dict(os.environ))
        _LIBRARY.append(probe.returncode == 0)
    if not _LIBRARY[0]:
        test.skipTest("the model library cannot be loaded into this Python")


def refusing_program(folder):
    """A program that reads decks (--explain) but fails every run with status 3: a run that still
    succeeds with it went through the library."""
    exe = Path(folder) / "refusing-plumex"
    exe.write_text(f'#!/bin/sh\ncase "$1" in --explain) exec "{plumex.find_program()}" "$@";; esac\n'
                   f'echo "the program was run" >&2\nexit 3\n')
    exe.chmod(0o755)
    return str(exe)


def same_dataset(test, a, b, folders):
    """Asserts that the Datasets `a` (program path) and `b` (library path) hold the same variables,
    values, dimensions and attributes. The global attributes naming the deck and the report name
    them as the program was given them (relative to its folder) and as the library opened them
    (the folders `folders` of the two runs): the same files."""
    test.assertEqual(sorted(a.variables), sorted(b.variables))
    for name in a.variables:
        with test.subTest(variable=name):
            test.assertTrue(a[name].identical(b[name]), name)
    named = ("deck_file", "report_file", "history")
    test.assertEqual({k: v for k, v in a.attrs.items() if k not in named},
                     {k: v for k, v in b.attrs.items() if k not in named})
    for k in named:
        test.assertEqual(a.attrs[k], b.attrs[k].replace(str(folders[1]) + "/", ""))


def failing_decks(tmp):
    """Writes tmp/bad.dat (a letter in BETA's field) and returns the makers of two decks that
    fail in the run: one stopped at the head solver's iteration limit, one whose model fails."""
    bad_text = (EXAMPLES / "injection_plume.dat").read_text().replace("   .3   20   0.", "   .3   2x   0.", 1)
    (tmp / "bad.dat").write_text(bad_text)

    def iteration_limit():
        d = plumex.Deck.read(EXAMPLES / "confined_pumping.dat")
        d["ITMAX"] = 1
        d["TOL"] = 1e-9
        return d

    def model_failure():
        d = plumex.Deck.read(EXAMPLES / "injection_plume.dat")
        d.card("pumping-well")["rate"] = -2.0   # far more injection than the cells can take
        return d

    return iteration_limit, model_failure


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

    def test_a_balance_warning_is_a_good_run_whose_dataset_records_the_worst_error(self):
        result = plumex.run(EXAMPLES / "injection_plume.dat", self.tmp / "w")
        self.assertTrue(result.ok)
        self.assertEqual((result.status, result.message), (0, ""))
        self.assertIn("plumex: warning: the chemical mass balance error reached -7.1 % at flow time step N = 5",
                      result.stderr)
        attrs = result.dataset.attrs
        self.assertAlmostEqual(float(attrs["chemical_balance_worst_error_percent"]), -7.1253, places=4)
        self.assertEqual((int(attrs["chemical_balance_worst_step"]), int(attrs["chemical_balance_worst_period"])),
                         (5, 1))
        self.assertEqual(float(attrs["chemical_balance_worst_time"]), float(result.dataset["time"][5]))
        # No solute in the run: no warning, no record.
        dry = plumex.run(EXAMPLES / "confined_pumping.dat", self.tmp / "dry")
        self.assertEqual((dry.status, dry.stderr), (0, ""))
        self.assertNotIn("chemical_balance_worst_error_percent", dry.dataset.attrs)

    def test_a_deck_given_by_path_runs_the_same_as_a_deck(self):
        a = plumex.run(EXAMPLES / "pumping_well.dat", self.tmp / "a")
        b = plumex.run(plumex.Deck.read(EXAMPLES / "pumping_well.dat"), self.tmp / "b")
        self.assertEqual((a.status, b.status), (0, 0))
        self.assertEqual(a.report.read_bytes(), b.report.read_bytes())
        np.testing.assert_array_equal(a.dataset["concentration"].values, b.dataset["concentration"].values)

    def test_each_way_a_run_fails_is_a_status_and_a_message(self):
        iteration_limit, model_failure = failing_decks(self.tmp)

        cases = [
            ("bad input", lambda: self.tmp / "bad.dat", 1,
             r"bad input: character 'x' not allowed .*deck line 3, columns 16-20.*field: BETA"),
            ("iteration limit", iteration_limit, 2, r"iteration limit ITMAX = 1 .*flow time step N = 1"),
            ("model failure", model_failure, 3, r"model failure: .*flow time step N = \d+"),
            ("missing deck", lambda: self.tmp / "no-such-deck.dat", -2, r"the deck .*no-such-deck.dat does not exist"),
            ("a folder as the deck", lambda: self.tmp, -2, r"the deck .* is not a file"),
        ]
        for name, make, status, message in cases:
            with self.subTest(case=name):
                result = plumex.run(make(), self.tmp / name.replace(" ", "_"))
                self.assertFalse(result.ok)
                self.assertEqual(result.status, status, result.message)
                self.assertRegex(result.message, message)
                if status > 0:
                    self.assertTrue(result.report.is_file())   # the report written so far stays
                else:
                    self.assertFalse(result.report.exists())
                    with self.assertRaisesRegex(FileNotFoundError, "wrote no results file"):
                        result.dataset

    def test_a_deck_the_program_refuses_is_run_as_it_is_not_an_older_deck(self):
        good = plumex.run(EXAMPLES / "injection_plume.dat", self.tmp / "w")
        self.assertTrue(good.ok, good.message)
        deck = plumex.Deck.read(EXAMPLES / "injection_plume.dat")
        deck["NUMOBS"] = 1
        result = plumex.run(deck, self.tmp / "w")
        self.assertEqual(result.status, 1, result.message)
        self.assertRegex(result.message, r"bad input")
        self.assertEqual(result.deck.read_text(encoding="latin-1"), deck.text())

    def test_an_incomplete_results_file_is_handed_back_with_a_warning_naming_it(self):
        import warnings
        import netCDF4
        from plumex.run import IncompleteResults
        result = plumex.run(EXAMPLES / "injection_plume.dat", self.tmp / "w")
        self.assertTrue(result.ok, result.message)
        cases = [(None, False), ("complete", False), ("incomplete: stopped by SIGTERM", True)]
        for status, warned in cases:
            with self.subTest(run_status=status):
                with netCDF4.Dataset(result.results, "a") as nc:
                    if status is None:
                        if "run_status" in nc.ncattrs():
                            nc.delncattr("run_status")
                    else:
                        nc.setncattr("run_status", status)
                again = plumex.RunResult(result.status, result.message, result.workdir)
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    ds = again.dataset
                self.assertEqual(ds.sizes["time"], 6)
                got = [w for w in caught if issubclass(w.category, IncompleteResults)]
                self.assertEqual(len(got), 1 if warned else 0, [str(w.message) for w in caught])
                if warned:
                    self.assertIn(str(result.results), str(got[0].message))
                    self.assertIn("stopped by SIGTERM", str(got[0].message))

    def test_a_run_over_its_timeout_is_stopped_and_recorded(self):
        slow = self.tmp / "slow-plumex"
        slow.write_text("#!/bin/sh\nexec sleep 60\n")
        slow.chmod(0o755)
        result = plumex.run(EXAMPLES / "pumping_well.dat", self.tmp / "slow", exe=slow, timeout=0.5)
        self.assertEqual(result.status, -1)
        self.assertEqual(result.status_name, "timed out")
        self.assertLess(result.seconds, 10.0)

    def test_a_stopped_run_ends_every_process_it_started(self):
        import os
        import time
        # A program that leaves a process of its own behind (its id in a file) and waits for it.
        pid_file = self.tmp / "child.pid"
        script = self.tmp / "leaving-plumex"
        script.write_text(f"#!/bin/sh\nsleep 300 &\necho $! > {pid_file}\nwait\n")
        script.chmod(0o755)
        start = time.monotonic()
        result = plumex.run(EXAMPLES / "pumping_well.dat", self.tmp / "w", exe=script, timeout=1.0)
        self.assertEqual(result.status, -1)
        self.assertLess(time.monotonic() - start, 30.0)
        child = int(pid_file.read_text())
        deadline = time.monotonic() + 30.0
        while self._alive(child):
            self.assertLess(time.monotonic(), deadline, f"process {child} of the stopped run still runs")
            time.sleep(0.05)
        # A run ended by a signal from outside is named so, with the signal.
        script.write_text("#!/bin/sh\nkill -TERM $$\nsleep 5\n")
        result = plumex.run(EXAMPLES / "pumping_well.dat", self.tmp / "w", exe=script, timeout=30.0)
        self.assertEqual((result.status, result.status_name), (-4, "stopped by a signal"))
        self.assertIn("SIGTERM", result.message)

    @staticmethod
    def _alive(pid):
        import os
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().split(")")[-1].split()[0] != "Z"
        except FileNotFoundError:
            return False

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


class LibraryEngine(ScratchTest):
    """engine="library": the run through the model library in this process."""

    from plumex.run import IncompleteResults

    def setUp(self):
        super().setUp()
        library_or_skip(self)

    def test_the_library_path_runs_in_memory_and_gives_the_programs_bytes_and_dataset(self):
        cases = [("the worked example", EXAMPLES / "injection_plume.dat", ()),
                 ("a pumping well, --csv", EXAMPLES / "pumping_well.dat", ("--csv", "csv"))]
        for name, path, options in cases:
            with self.subTest(deck=name):
                deck = plumex.Deck.read(path)
                deck["BETA"] = deck["BETA"] * 2   # a changed deck, checked outside the run's folder
                a = plumex.run(deck, self.tmp / name / "program", options=options)
                b = plumex.run(deck, self.tmp / name / "library", options=options, engine="library")
                self.assertEqual((a.status, a.message), (0, ""))
                self.assertEqual((b.status, b.message), (0, ""))
                # Nothing in the run's folder but what the options name (the CSV folder).
                self.assertEqual(sorted(p.name for p in b.workdir.iterdir()), ["csv"] if options else [])
                for f in sorted(p.name for p in (a.workdir / "csv").glob("*")) if options else ():
                    self.assertEqual((a.workdir / "csv" / f).read_bytes(), (b.workdir / "csv" / f).read_bytes(), f)
                self.assertEqual(b.deck_text, a.deck.read_bytes())
                self.assertEqual(b.report_text, a.report.read_bytes())
                self.assertEqual(b.punch_text, a.punch.read_bytes() if a.punch.is_file() else b"")
                self.assertEqual(b.results_bytes, a.results.read_bytes())
                same_dataset(self, a.dataset, b.dataset, (a.workdir.resolve(), b.workdir.resolve()))
                self.assertTrue(a.dataset.identical(b.dataset))
                self.assertGreater(b.dataset.sizes["time"], 1)
                # Asked for, the files are the program path's.
                c = plumex.run(deck, self.tmp / name / "kept", options=options, engine="library", keep_files=True)
                self.assertEqual(sorted(p.name for p in c.workdir.iterdir()),
                                 sorted(p.name for p in a.workdir.iterdir()))
                for f in ("deck.dat", "report.out", "punch.vel", "results.nc"):
                    self.assertEqual((a.workdir / f).is_file(), (c.workdir / f).is_file(), f)
                    if (a.workdir / f).is_file():
                        self.assertEqual((a.workdir / f).read_bytes(), (c.workdir / f).read_bytes(), f)

    def test_each_way_a_run_fails_is_the_file_paths_status_and_message(self):
        iteration_limit, model_failure = failing_decks(self.tmp)

        cases = [("bad input", lambda: self.tmp / "bad.dat", 1), ("iteration limit", iteration_limit, 2),
                 ("model failure", model_failure, 3), ("missing deck", lambda: self.tmp / "none.dat", -2),
                 ("a refused option", lambda: EXAMPLES / "pumping_well.dat", 1)]
        for name, make, status in cases:
            with self.subTest(case=name):
                options = ["--origin", "nowhere"] if name == "a refused option" else []
                a = plumex.run(make(), self.tmp / name / "program", options=options)
                b = plumex.run(make(), self.tmp / name / "library", options=options, engine="library")
                self.assertEqual(a.status, status, a.message)
                self.assertEqual((b.status, b.message), (a.status, a.message))
                self.assertEqual(b.stderr, a.stderr)
                if a.report.is_file():   # the report written up to the failure
                    self.assertEqual(b.report_text, a.report.read_bytes())
                self.assertEqual(b.results_bytes is not None, a.results.is_file())
                self.assertEqual(b.incomplete_results_bytes,
                                 a.incomplete_results.read_bytes() if a.incomplete_results.is_file() else None)
                if a.results.is_file():  # an incomplete results file, the same on both paths
                    self.assertEqual(b.results_bytes, a.results.read_bytes())
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore", self.IncompleteResults)
                        same_dataset(self, a.dataset, b.dataset, (a.workdir.resolve(), b.workdir.resolve()))
                if b.workdir.is_dir():
                    self.assertEqual(list(b.workdir.iterdir()), [])

    def test_deck_warnings_reach_the_result_as_the_program_prints_them(self):
        deck = plumex.Deck.read(EXAMPLES / "injection_plume.dat")
        deck["BETA"] = -20.0
        a = plumex.run(deck, self.tmp / "program")
        b = plumex.run(deck, self.tmp / "library", engine="library")
        self.assertEqual((a.status, b.status), (0, 0))
        self.assertIn("warning: the longitudinal dispersivity is negative", a.stderr)
        self.assertEqual(b.stderr, a.stderr)
        # the deck's warning, then the balance warning of a run that dispersion turned inside out
        self.assertEqual(len(b.warnings), 2)
        self.assertIn("the chemical mass balance error reached", b.warnings[1])
        strict = plumex.run(deck, self.tmp / "strict", options=["--strict"], engine="library")
        program = plumex.run(deck, self.tmp / "strict-program", options=["--strict"])
        self.assertEqual((strict.status, strict.message), (program.status, program.message))
        self.assertEqual(strict.status, 1)

    def test_a_library_run_over_its_timeout_stops_between_steps(self):
        deck = plumex.Deck.read(EXAMPLES / "injection_plume.dat")
        result = plumex.run(deck, self.tmp / "w", timeout=1e-9, engine="library")
        self.assertEqual((result.status, result.status_name), (-1, "timed out"))
        self.assertEqual(result.message, "the run was stopped after 1e-09 s")
        self.assertIn(b"TIME  PARAMETERS", result.report_text)   # the report of the run so far
        with self.assertWarns(self.IncompleteResults):
            self.assertIn("incomplete", result.dataset.attrs["run_status"])
        with self.assertRaisesRegex(ValueError, "engine must be 'program' or 'library'"):
            plumex.run(deck, self.tmp / "x", engine="libary")


class PlotProgram(ScratchTest):
    """python3 -m plumex.plot on files that are not complete results files: one sentence, exit 1,
    no figure; on a complete file (with or without run_status) the four figures."""

    def plot(self, path):
        import os
        import sys
        env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), MPLBACKEND="Agg")
        return subprocess.run([sys.executable, "-m", "plumex.plot", str(path), str(self.tmp / "figures")],
                              capture_output=True, text=True, env=env, timeout=300)

    def test_an_incomplete_or_foreign_file_is_refused_with_one_sentence(self):
        import netCDF4
        good = plumex.run(EXAMPLES / "injection_plume.dat", self.tmp / "good")
        self.assertTrue(good.ok, good.message)
        (self.tmp / "text.dat").write_text("a title only\n")
        failed = plumex.run(self.tmp / "text.dat", self.tmp / "failed")   # the program's bad input
        self.assertEqual(failed.status, 1)
        # A run that fails while reading its deck leaves no results file under its name, only its
        # own file marked incomplete.
        self.assertFalse(failed.results.exists())
        failed_file = failed.results.with_name("results.incomplete.nc")
        self.assertTrue(failed_file.is_file())
        incomplete = self.tmp / "incomplete.nc"
        incomplete.write_bytes(good.results.read_bytes())
        with netCDF4.Dataset(incomplete, "a") as nc:
            nc.setncattr("run_status", "incomplete: model failure in flow time step N = 3")
        foreign = self.tmp / "foreign.nc"
        with netCDF4.Dataset(foreign, "w") as nc:
            nc.createDimension("time", 2)
            nc.createVariable("time", "f8", ("time",))[:] = [0.0, 1.0]
            nc.setncattr("source", "another model")
        no_head = self.tmp / "no_head.nc"
        with netCDF4.Dataset(no_head, "w") as nc:
            nc.createDimension("time", 1)
            nc.createVariable("time", "f8", ("time",))[:] = [0.0]
            nc.setncattr("source", "plumex 2.5")
        (self.tmp / "text.nc").write_text("not a NetCDF file\n")
        cases = [
            ("a failed run's file", failed_file, r"did not complete \(run_status: incomplete: bad input"),
            ("an incomplete run", incomplete, r"did not complete \(run_status: incomplete: model failure"),
            ("another program's file", foreign, r"is not a plumex results file"),
            ("variables missing", no_head, r"is not a complete plumex results file: it has no 'period'"),
            ("not NetCDF", self.tmp / "text.nc", r"text.nc is not a NetCDF file"),
        ]
        for name, path, message in cases:
            with self.subTest(case=name):
                proc = self.plot(path)
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertEqual(proc.stdout, "")
                lines = proc.stderr.splitlines()
                self.assertEqual(len(lines), 1, proc.stderr)
                self.assertRegex(lines[0], r"^python3 -m plumex.plot: .*\.$")
                self.assertRegex(lines[0], message)
                self.assertIn(str(path), lines[0])
                self.assertFalse((self.tmp / "figures").exists())
        proc = self.plot(self.tmp / "none.nc")
        self.assertEqual(proc.returncode, 2, proc.stderr)
        self.assertIn("no results file", proc.stderr)
        for status in (None, "complete"):
            with self.subTest(run_status=status):
                path = self.tmp / f"good-{status}.nc"
                path.write_bytes(good.results.read_bytes())
                if status:
                    with netCDF4.Dataset(path, "a") as nc:
                        nc.setncattr("run_status", status)
                proc = self.plot(path)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stderr, "")
                self.assertEqual(sorted(p.name for p in (self.tmp / "figures").iterdir()),
                                 ["balance.png", "hydrographs.png", "plume.gif", "plume.png"])


if __name__ == "__main__":
    unittest.main()

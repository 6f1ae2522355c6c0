"""plumex.Model: the model in this process through the shared library, step by step."""
import subprocess
import threading
import unittest

import numpy as np

from support import EXAMPLES, EXE, ROOT, ScratchTest, plumex

GOLDEN = ROOT / "tests" / "driver" / "golden"


def run_to_end(m):
    steps = 0
    while m.get_current_time() < m.get_end_time():
        m.update()
        steps += 1
    m.update_until(m.get_end_time())
    return steps


class Model(ScratchTest):
    def test_a_run_that_changes_nothing_writes_the_programs_report_and_punch_file(self):
        for name in ("injection_plume", "leaky_fixed_heads"):
            with self.subTest(name), plumex.Model() as m:
                m.initialize(str(EXAMPLES / f"{name}.dat"))
                self.assertGreater(run_to_end(m), 0)
                self.assertEqual(m.report_text, (GOLDEN / f"{name}.report").read_bytes())
                punch = GOLDEN / f"{name}.punch"
                self.assertEqual(m.punch_text, punch.read_bytes() if punch.exists() else b"")

    def test_a_deck_given_as_text_keeps_its_results_file_in_memory(self):
        from plumex.results import open_results_bytes
        text = (EXAMPLES / "injection_plume.dat").read_bytes()
        m = plumex.Model()
        m.initialize_text(text, "deck = plume.dat\nresults = memory\n")
        self.assertEqual(m.results_bytes, b"")   # there once the run has ended
        steps = run_to_end(m)
        m.finalize()
        self.assertEqual(m.report_text, (GOLDEN / "injection_plume.report").read_bytes())
        # no deck warning; the run's end adds the balance warning the program prints for this deck
        self.assertEqual(tuple(f"plumex: warning: {w}\n" for w in m.warnings()),
                         ((GOLDEN / "injection_plume.errors").read_text(),))
        with open_results_bytes(m.results_bytes) as ds:
            self.assertEqual(ds.sizes["time"], steps + 1)   # the start and every step
            self.assertEqual((ds.attrs["deck_file"], ds.attrs["run_status"]), ("plume.dat", "complete"))

    def test_the_records_kept_in_memory_are_what_the_results_file_holds(self):
        # Every example and verification deck: transient and steady flow (a record a move), wells
        # outside the subgrid, decks without observation wells.
        import netCDF4
        decks = sorted(EXAMPLES.glob("*.dat")) + sorted((ROOT / "verification" / "decks").glob("*.dat"))
        self.assertGreater(len(decks), 10)
        pairs = (("time", "time", False), ("head", "head", False), ("concentration", "concentration", False),
                 ("observation_time", "obs_time", False), ("observation_head", "obs_head", True),
                 ("observation_concentration", "obs_concentration", True),
                 ("initial_observation_head", "station_initial_head", False),
                 ("initial_observation_concentration", "station_initial_concentration", False))
        for deck in decks:
            with self.subTest(deck.name), plumex.Model() as m:
                m.initialize_text(deck.read_bytes(), "records = memory\nresults = memory\n")
                m.update_until(m.get_end_time())
                m.finalize()
                got = m.records()
                with netCDF4.Dataset("run", memory=m.results_bytes) as nc:
                    nc.set_auto_mask(False)
                    for ours, theirs, across in pairs:
                        if theirs not in nc.variables:   # no observation wells
                            self.assertEqual(got[ours].size, 0, ours)
                            continue
                        want = nc[theirs][:]
                        self.assertEqual(got[ours].dtype, want.dtype, ours)
                        np.testing.assert_array_equal(got[ours].T if across else got[ours], want, err_msg=ours)

    def test_two_models_in_two_threads_each_write_their_own_report(self):
        reports = {}

        def run(name):
            with plumex.Model() as m:
                m.initialize(str(EXAMPLES / f"{name}.dat"))
                run_to_end(m)
                reports[name] = m.report_text

        threads = [threading.Thread(target=run, args=(n,)) for n in ("pumping_periods", "transport_subgrid")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for name in ("pumping_periods", "transport_subgrid"):
            self.assertEqual(reports[name], (GOLDEN / f"{name}.report").read_bytes(), name)

    def test_variables_have_their_grids_shapes_and_types(self):
        with plumex.Model() as m:
            m.initialize(str(EXAMPLES / "pumping_well.dat"))  # 12 columns by 10 rows, 2 observation wells
            self.assertEqual(m.get_component_name(), "plumex")
            self.assertEqual(set(m.get_input_var_names()),
                             {"well_rate", "injection_concentration", "recharge", "leakance"})
            self.assertEqual(m.get_input_item_count(), 4)
            self.assertEqual(len(m.get_output_var_names()), m.get_output_item_count())
            self.assertEqual(list(m.get_grid_shape(0, np.zeros(2, np.int32))), [10, 12])
            self.assertEqual(m.get_time_units(), "s")
            m.update()
            head = m.value("head")
            self.assertEqual((head.shape, head.dtype), ((10, 12), np.float64))
            self.assertEqual(m.value("concentration").dtype, np.float32)
            self.assertEqual(m.value("observation_head").shape, (2,))
            self.assertEqual(m.value("move_count").shape, ())
            # The flattened order is the grid's: row IY = 5, column IX = 6 is head[4, 5], where the
            # first observation well stands.
            self.assertEqual(m.value("observation_head")[0], np.float32(head[4, 5]))
            flat = m.get_value("head", np.empty(120))
            np.testing.assert_array_equal(flat.reshape(10, 12), head)
            picked = m.get_value_at_indices("head", np.empty(2), [0, 4 * 12 + 5])
            self.assertEqual(list(picked), [head[0, 0], head[4, 5]])

    def test_a_raised_well_rate_is_pumped_from_the_next_step(self):
        # Transient flow: the head solver adds each step's withdrawals (the positive well rates; the
        # deck has no recharge) times the step length to the cumulative pumpage.
        with plumex.Model() as m:
            m.initialize(str(EXAMPLES / "confined_pumping.dat"))
            m.update()
            rates = m.value("well_rate")
            before = float(m.value("cum_pumpage_withdrawal"))
            rates[rates > 0] *= 2.0
            m.set_value("well_rate", rates)
            m.update()
            pumped = float(m.value("cum_pumpage_withdrawal")) - before
            self.assertAlmostEqual(pumped / (rates[rates > 0].sum() * m.get_time_step()), 1.0, places=12)
            np.testing.assert_array_equal(m.value("well_rate"), rates)

    def test_the_pointer_of_a_scalar_is_a_view_of_the_models_own_value(self):
        with plumex.Model() as m:
            m.initialize(str(EXAMPLES / "pumping_well.dat"))
            period = m.get_value_ptr("pumping_period")
            self.assertEqual(period.dtype, np.int32)
            run_to_end(m)
            self.assertEqual(period[0], 2)  # one past the deck's only period, seen through the view
            with self.assertRaisesRegex(plumex.ModelError, "get_value_ptr of head"):
                m.get_value_ptr("head")

    def test_bad_calls_are_refused_naming_the_variable(self):
        with plumex.Model() as m:
            m.initialize(str(EXAMPLES / "transport_subgrid.dat"))
            cases = [
                (lambda: m.get_var_units("hydraulic_head"), "no variable named 'hydraulic_head'"),
                (lambda: m.get_value("head", np.empty(3)), "holds 3 values"),
                (lambda: m.get_value("head", np.empty(m.get_grid_size(0), np.float32)), "float64"),
                (lambda: m.set_value("head", m.value("head")), "set_value of head"),
                (lambda: m.set_value("leakance", -m.value("leakance") - 1.0), "set_value of leakance"),
                (lambda: m.update_until(-1.0), "before the model time"),
            ]
            for call, says in cases:
                with self.subTest(says):
                    with self.assertRaisesRegex(plumex.ModelError, says) as caught:
                        call()
                    self.assertEqual(caught.exception.kind, plumex.model.BAD_CALL)
        # After the context, the model is finalized.
        with self.assertRaisesRegex(plumex.ModelError, "finalized"):
            m.update()
        with self.assertRaisesRegex(plumex.ModelError, "finalized"):
            m.set_value("well_rate", np.zeros(1))

    def test_the_pump_and_treat_example_lowers_the_peak_at_the_monitoring_well(self):
        import importlib.util
        found = importlib.util.spec_from_file_location("pump_and_treat",
                                                      ROOT / "python" / "examples" / "pump_and_treat.py")
        example = importlib.util.module_from_spec(found)
        found.loader.exec_module(example)
        deck = self.tmp / "pump_and_treat.dat"
        example.write_deck(deck)
        _, alone, _, _ = example.run(deck, 1.0, control=False)
        _, controlled, rates, plume = example.run(deck, 1.0, control=True)
        self.assertGreater(alone.max(), 10.0)
        self.assertLess(controlled.max(), 0.75 * alone.max())
        self.assertTrue(np.all(np.diff(rates) >= 0) and rates[-1] > 0)
        self.assertEqual(plume.shape, (example.NY, example.NX))

    def test_a_failing_deck_raises_the_programs_message(self):
        deck = self.tmp / "bad.dat"
        text = (EXAMPLES / "pumping_well.dat").read_text(encoding="latin-1").split("\n")
        text[1] = "  2X" + text[1][4:]
        deck.write_text("\n".join(text), encoding="latin-1")
        program = subprocess.run([EXE, "--batch", "--quiet", str(deck), str(self.tmp / "r.out")],
                                 capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(program.returncode, 1)
        m = plumex.Model()
        with self.assertRaises(plumex.ModelError) as caught:
            m.initialize(str(deck))
        self.assertEqual(caught.exception.kind, plumex.model.BAD_INPUT)
        self.assertEqual("plumex: " + str(caught.exception) + "\n", program.stderr)
        m.finalize()


if __name__ == "__main__":
    unittest.main()

"""plumex.summary on a hand-made ensemble dataset, whose statistics are worked out by hand."""
import math
import unittest

import numpy as np
import xarray as xr

from support import plumex  # noqa: F401  (puts the package on the path)
from plumex import summary


def hand_made():
    """Five members, member 3 failed; two times; a 2 x 3 grid whose node (1,2) lies outside the
    transport subgrid (NaN in every member)."""
    conc = np.zeros((5, 2, 2, 3))
    # time 200 s, node (0,0): the good members hold 1, 2, 3, 4; the failed one 1000.
    conc[:, 1, 0, 0] = [1.0, 2.0, 3.0, 1000.0, 4.0]
    # time 200 s, node (0,1): every good member 7.
    conc[:, 1, 0, 1] = [7.0, 7.0, 7.0, 1000.0, 7.0]
    # time 100 s, node (0,0): 10, 20, 30, 40.
    conc[:, 0, 0, 0] = [10.0, 20.0, 30.0, 1000.0, 40.0]
    conc[:, :, 1, 2] = np.nan
    conc[3] = np.where(np.isnan(conc[3]), np.nan, 1000.0)
    obs = np.zeros((5, 1, 3))
    obs[:, 0, :] = [[0, 1, 2], [0, 2, 4], [0, 3, 6], [9, 9, 9], [0, 4, 8]]
    return xr.Dataset(
        {
            "concentration": (("member", "time", "y", "x"), conc, {"units": "mg/L"}),
            "head": (("member", "time", "y", "x"), np.ones((5, 2, 2, 3))),
            "obs_concentration": (("member", "station", "obs_time"), obs),
            "status": ("member", np.array([0, 0, 0, 3, 0], dtype=np.int32)),
        },
        coords={"member": np.arange(5), "time": [100.0, 200.0], "y": [-10.0, -30.0], "x": [10.0, 30.0, 50.0],
                "obs_time": [0.0, 50.0, 100.0]},
    )


class Statistics(unittest.TestCase):
    def test_statistics_over_the_good_members_at_the_last_time(self):
        st = summary.statistics(hand_made(), percentiles=(5, 50, 95))
        self.assertEqual(st.attrs["members"], 4)
        self.assertEqual(st.attrs["time_s"], 200.0)
        self.assertEqual(float(st["mean"][0, 0]), 2.5)
        self.assertAlmostEqual(float(st["std"][0, 0]), math.sqrt(5.0 / 3.0), places=12)   # ddof 1
        # Linear interpolation between the sorted members 1, 2, 3, 4 (positions 0..3).
        np.testing.assert_allclose(st["percentile_value"][:, 0, 0].values, [1.15, 2.5, 3.85], rtol=1e-12)
        self.assertEqual((float(st["min"][0, 0]), float(st["max"][0, 0])), (1.0, 4.0))
        self.assertEqual((float(st["mean"][0, 1]), float(st["std"][0, 1])), (7.0, 0.0))
        self.assertEqual(st["count"].values.tolist(), [[4, 4, 4], [4, 4, 0]])
        for v in ("mean", "std", "min", "max"):
            self.assertTrue(math.isnan(float(st[v][1, 2])), v)
        self.assertTrue(np.all(np.isnan(st["percentile_value"][:, 1, 2].values)))
        self.assertEqual(st["mean"].attrs["units"], "mg/L")

    def test_statistics_at_a_chosen_time(self):
        st = summary.statistics(hand_made(), time=100.0, percentiles=(50,))
        self.assertEqual(float(st["mean"][0, 0]), 25.0)
        self.assertEqual(float(st["percentile_value"][0, 0, 0]), 25.0)

    def test_exceedance_probability_counts_good_members_strictly_above(self):
        ds = hand_made()
        cases = [(2.5, 0.5), (0.5, 1.0), (4.0, 0.0), (3.999, 0.25)]
        for threshold, p in cases:
            with self.subTest(threshold=threshold):
                da = summary.exceedance_probability(ds, threshold)
                self.assertEqual(float(da[0, 0]), p)
                self.assertTrue(math.isnan(float(da[1, 2])))
                self.assertEqual(da.attrs["members"], 4)
        self.assertEqual(float(summary.exceedance_probability(ds, 25.0, time=100.0)[0, 0]), 0.5)
        # A failed member's values never count: no good member exceeds 999.
        self.assertEqual(float(summary.exceedance_probability(ds, 999.0).max()), 0.0)

    def test_observation_envelope(self):
        env = summary.observation_envelope(hand_made(), percentiles=(50,))
        np.testing.assert_array_equal(env["min"].values, [[0, 1, 2]])
        np.testing.assert_array_equal(env["max"].values, [[0, 4, 8]])
        np.testing.assert_array_equal(env["mean"].values, [[0, 2.5, 5.0]])
        np.testing.assert_array_equal(env["percentile_value"].values, [[[0, 2.5, 5.0]]])


if __name__ == "__main__":
    unittest.main()

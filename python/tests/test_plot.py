"""The plot program's figures and the ensemble plots, checked on the figures themselves: a run with
solute, one without, one in a metre coordinate system and one that failed. Each figure is caught
as it is saved (Figure.savefig recorded), so its legend, axes and labels can be read back."""

import contextlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

import numpy as np
import xarray as xr
from matplotlib.figure import Figure
from mpl_toolkits.axes_grid1.anchored_artists import AnchoredSizeBar
from PIL import Image

from plumex import ensemble_plot, plot, results

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
ENV = dict(os.environ, PYTHONPATH=os.path.dirname(HERE), MPLBACKEND="Agg")


def run_deck(name, folder, options=(), punch=True):
    """Runs an example deck with --results; returns (completed process, results path as written)."""
    nc = os.path.join(folder, name + ".nc")
    args = [os.environ["PLUMEX"], "--results", nc] + list(options)
    args += [os.path.join(SOURCE, "examples", name + ".dat"), os.path.join(folder, name + ".report")]
    if punch:
        args.append(os.path.join(folder, name + ".punch"))
    done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return done, nc


@contextlib.contextmanager
def saved_figures():
    """Records every (figure, path) saved inside the block; the files are still written."""
    saved = []
    original = Figure.savefig

    def record(fig, fname, *args, **kwargs):
        saved.append((fig, fname if isinstance(fname, str) else None))
        return original(fig, fname, *args, **kwargs)

    with mock.patch.object(Figure, "savefig", record):
        yield saved


def figure_saved_as(saved, path):
    figs = [f for f, p in saved if p == path]
    assert len(figs) == 1, (path, [p for _, p in saved if p])
    return figs[0]


def map_axes(fig):
    """The map's axes: the one with an aspect of 1 (the colour bar's is not)."""
    return [a for a in fig.axes if a.get_aspect() == 1.0][0]


def legend_labels(fig):
    return [t.get_text() for leg in fig.legends for t in leg.get_texts()] + \
           [t.get_text() for a in fig.axes if a.get_legend() for t in a.get_legend().get_texts()]


def contour_labels(ax):
    """The map's contour labels (one decimal; the observation wells' numbers have none)."""
    return [t for t in ax.texts if re.fullmatch(r"-?\d+\.\d", t.get_text())]


def label_values(axis):
    """(tick location, the value its label reads) for every labelled tick."""
    pairs = []
    for loc, label in zip(axis.get_ticklocs(), axis.get_ticklabels()):
        text = label.get_text().replace("\u2212", "-")
        if text:
            pairs.append((loc, float(text)))
    return pairs


class PlotProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="plumex_plot_")
        cls.nc = {}
        for key, deck, options in (("solute", "injection_plume", ()),
                                   ("no_solute", "confined_pumping", ()),
                                   ("metres", "injection_plume", ("--crs", "EPSG:32614",
                                                                  "--origin", "500000,3500000"))):
            sub = os.path.join(cls.folder, key)
            os.makedirs(sub)
            done, cls.nc[key] = run_deck(deck, sub, options)
            if done.returncode != 0:
                raise AssertionError(f"plumex failed on {deck}: {done.stderr}")
        # Without a punch file this deck's run stops on its console dialogue: an incomplete file.
        sub = os.path.join(cls.folder, "failed")
        os.makedirs(sub)
        done, nc = run_deck("leaky_fixed_heads", sub, punch=False)
        assert done.returncode != 0, "the failed run completed"
        cls.nc["failed"] = nc.replace(".nc", ".incomplete.nc")
        assert os.path.exists(cls.nc["failed"]), os.listdir(sub)
        cls.observed = os.path.join(cls.folder, "observed.csv")
        with open(cls.observed, "w") as f:
            f.write("well,time_days,quantity,value\n"
                    "1,30,head,100.2\n"
                    "1,90,drawdown,0.5\n"
                    "2,60,concentration,40\n")
        cls.figures = {}
        for key in ("solute", "no_solute", "metres"):
            out = os.path.join(cls.folder, key + "_figures")
            with saved_figures() as saved:
                written = plot.make_figures(cls.nc[key], out, observed=cls.observed)
            cls.figures[key] = (out, written, saved)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def open(self, key):
        return results.open_results(self.nc[key])

    def test_each_run_writes_its_figures(self):
        expected = {"solute": ["balance.png", "hydrographs.png", "plume.gif", "plume.png"],
                    "no_solute": ["balance.png", "drawdown.gif", "drawdown.png", "hydrographs.png"],
                    "metres": ["balance.png", "hydrographs.png", "plume.gif", "plume.png"]}
        for key, names in expected.items():
            out, written, _ = self.figures[key]
            with self.subTest(run=key), self.open(key) as ds:
                self.assertEqual(sorted(os.path.basename(p) for p in written), names)
                self.assertEqual(sorted(os.listdir(out)), names)
                for p in written:
                    self.assertGreater(os.path.getsize(p), 10000, p)
                    with Image.open(p) as im:
                        self.assertGreater(im.size[0], 500, p)
                with Image.open([p for p in written if p.endswith(".gif")][0]) as gif:
                    self.assertEqual(gif.n_frames, ds.sizes["time"])

    def test_the_map_legend_names_what_the_map_marks(self):
        cases = (("solute", "plume.png", ["injection well", "observation well", "fixed-head node",
                                          "inactive cell", "head contour (ft)", "no solute"], []),
                 ("no_solute", "drawdown.png", ["pumping well", "observation well", "head contour (ft)"],
                  ["no solute", "fixed-head node"]))
        for key, name, present, absent in cases:
            out, _, saved = self.figures[key]
            fig = figure_saved_as(saved, os.path.join(out, name))
            labels = legend_labels(fig)
            with self.subTest(run=key):
                for label in present:
                    self.assertIn(label, labels)
                for label in absent:
                    self.assertNotIn(label, labels)
                if key == "solute":
                    self.assertTrue(any(t.startswith("below the scale (0 to ") for t in labels), labels)
                ax = map_axes(fig)
                # The fixed-head markers sit on the mask's nodes.
                with self.open(key) as ds:
                    fixed = [ln for ln in ax.get_lines() if ln.get_label() == "fixed-head node"]
                    count = int(ds["fixed_head_mask"].values.sum())
                    self.assertEqual(sum(len(ln.get_xdata()) for ln in fixed), count)
                    if count:
                        rows, cols = np.nonzero(ds["fixed_head_mask"].values)
                        np.testing.assert_array_equal(fixed[0].get_xdata(), ds["x"].values[cols])
                        np.testing.assert_array_equal(fixed[0].get_ydata(), ds["y"].values[rows])

    def test_below_the_scale_and_no_solute_are_different_colours(self):
        out, _, saved = self.figures["solute"]
        ax = map_axes(figure_saved_as(saved, os.path.join(out, "plume.png")))
        mesh = ax.collections[0]
        cmap = mesh.get_cmap()
        self.assertNotEqual(tuple(cmap.get_under()), tuple(cmap.get_bad()))
        with self.open("solute") as ds:
            c = ds["concentration"].values[-1]
            low = mesh.norm.vmin
        shown = mesh.get_array()
        # "No solute" (the bad colour) exactly where the concentration is zero or does not exist.
        np.testing.assert_array_equal(np.ma.getmaskarray(shown).reshape(c.shape), ~(np.isfinite(c) & (c > 0)))
        below = np.isfinite(c) & (c > 0) & (c < low)
        self.assertTrue(below.any(), "the last record has no value below the scale")

    def test_a_run_without_solute_maps_the_drawdown(self):
        out, _, saved = self.figures["no_solute"]
        fig = figure_saved_as(saved, os.path.join(out, "drawdown.png"))
        ax = map_axes(fig)
        self.assertTrue(ax.get_title().startswith("drawdown at "), ax.get_title())
        with self.open("no_solute") as ds:
            d = ds["drawdown"].values[-1]
        shown = ax.collections[0].get_array()
        np.testing.assert_allclose(np.ma.filled(shown, np.nan).reshape(d.shape), d, equal_nan=True)
        self.assertGreater(np.nanmax(d), 1.0)
        bar = [a for a in fig.axes if a is not ax][0]
        self.assertEqual(bar.get_ylabel(), "drawdown (ft)")
        # The balance figure has no chemical panel.
        balance = figure_saved_as(saved, os.path.join(out, "balance.png"))
        self.assertEqual([a.get_ylabel() for a in balance.axes], ["hydraulic error (%)"])

    def test_map_axes_plain_with_the_crs_a_scale_bar_and_a_north_arrow(self):
        cases = (("solute", "plume.png", "x (ft), model coordinates", "y (ft)"),
                 ("no_solute", "drawdown.png", "x (ft), model coordinates", "y (ft)"),
                 ("metres", "plume.png", "easting (m), EPSG:32614, WGS 84 / UTM zone 14N", "northing (m)"))
        for key, name, xlabel, ylabel in cases:
            out, _, saved = self.figures[key]
            ax = map_axes(figure_saved_as(saved, os.path.join(out, name)))
            with self.subTest(run=key):
                self.assertEqual((ax.get_xlabel(), ax.get_ylabel()), (xlabel, ylabel))
                self.assertEqual(ax.xaxis.get_offset_text().get_text(), "")
                self.assertEqual(ax.yaxis.get_offset_text().get_text(), "")
                # Every tick label is its tick's full value.
                for axis in (ax.xaxis, ax.yaxis):
                    pairs = label_values(axis)
                    self.assertGreaterEqual(len(pairs), 3)
                    np.testing.assert_allclose([v for _, v in pairs], [loc for loc, _ in pairs], rtol=0, atol=1e-6)
                bars = [a for a in ax.artists if isinstance(a, AnchoredSizeBar)]
                self.assertEqual(len(bars), 1)
                text = bars[0].txt_label.get_text()
                length, units = text.split()
                self.assertEqual(units, xlabel.split("(")[1].split(")")[0])
                width = abs(np.diff(ax.get_xlim())[0])
                self.assertTrue(width / 10 < float(length) <= width / 5, (text, width))
                self.assertIn(float(length) / 10 ** np.floor(np.log10(float(length))), (1.0, 2.0, 5.0))
                self.assertIn("N", [t.get_text() for t in ax.texts])

    def test_contour_labels_spread_along_the_contours(self):
        for key, name in (("solute", "plume.png"), ("no_solute", "drawdown.png"), ("metres", "plume.png")):
            out, _, saved = self.figures[key]
            ax = map_axes(figure_saved_as(saved, os.path.join(out, name)))
            labels = contour_labels(ax)
            with self.subTest(run=key):
                self.assertGreaterEqual(len(labels), 4)
                y = np.array([t.get_position()[1] for t in labels])
                x = np.array([t.get_position()[0] for t in labels])
                # Not in one row (nor one column): the labels cover a third of the map both ways.
                self.assertGreater(np.ptp(y), abs(np.diff(ax.get_ylim())[0]) / 3)
                self.assertGreater(np.ptp(x), abs(np.diff(ax.get_xlim())[0]) / 3)

    def test_a_level_first_state_draws_no_contours_and_says_so(self):
        # The injection example starts level at 100 ft apart from its fixed-head columns.
        with self.open("solute") as ds, saved_figures() as saved:
            first = os.path.join(self.folder, "first.png")
            plot.plot_plume(ds, first, days=0.0)
            later = os.path.join(self.folder, "later.png")
            plot.plot_plume(ds, later, days=40.0)
            head = ds["head"].values[1]
        fig = figure_saved_as(saved, first)
        ax = map_axes(fig)
        self.assertIn("heads level at 100.00 ft", legend_labels(fig))
        self.assertEqual(contour_labels(ax), [])
        fig = figure_saved_as(saved, later)
        self.assertIn("head contour (ft)", legend_labels(fig))
        levels = [float(t.get_text()) for t in contour_labels(map_axes(fig))]
        self.assertTrue(levels and all(np.nanmin(head) < v < np.nanmax(head) for v in levels), levels)

    def test_the_gif_holds_the_scale_classes_exactly(self):
        for key, name, solute in (("solute", "plume.gif", True), ("no_solute", "drawdown.gif", False)):
            out = self.figures[key][0]
            with self.subTest(run=key), self.open(key) as ds, Image.open(os.path.join(out, name)) as gif:
                norm = plot._concentration_norm(ds) if solute else plot._drawdown_norm(ds)
                cmap = plot._colormap(solute, plot.GIF_CLASSES, norm)
                classes = {tuple(int(round(255 * v)) for v in cmap(i)[:3]) for i in range(plot.GIF_CLASSES)}
                gif.seek(0)
                first = np.asarray(gif.convert("RGB"))
                gif.seek(gif.n_frames - 1)
                last = np.asarray(gif.convert("RGB"))
                self.assertFalse(np.array_equal(first, last))
                # The colour bar shows every class, and the map's cells are drawn in the classes'
                # own colours: most of the last frame's classes are there pixel for pixel.
                colours = {tuple(int(v) for v in p) for p in last.reshape(-1, 3)}
                self.assertGreaterEqual(len(classes & colours), plot.GIF_CLASSES - 1, sorted(classes - colours))

    def test_hydrographs_start_at_the_first_record_and_show_the_observed_points(self):
        out, _, saved = self.figures["solute"]
        fig = figure_saved_as(saved, os.path.join(out, "hydrographs.png"))
        head_ax, conc_ax = fig.axes
        self.assertEqual(head_ax.get_ylabel(), "head (ft)")
        self.assertEqual(conc_ax.get_ylabel(), "concentration (mg/L)")
        labels = legend_labels(fig)
        self.assertIn("initial state (time zero)", labels)
        self.assertIn("observed", labels)
        with self.open("solute") as ds:
            t, head, conc, names = results.observations(ds)
            initial_head = float(ds["station_initial_head"].values[0])
        for ax, series in ((head_ax, head), (conc_ax, conc)):
            joined = [ln for ln in ax.get_lines() if ln.get_label() in names]
            self.assertEqual(len(joined), len(names))
            for ln, s in zip(joined, series):
                np.testing.assert_array_equal(ln.get_xdata(), t[1:])
                np.testing.assert_array_equal(ln.get_ydata(), s[1:])
            alone = [ln for ln in ax.get_lines() if list(ln.get_xdata()) == [0.0]]
            self.assertEqual(len(alone), len(names))
            self.assertTrue(all(ln.get_linestyle() == "None" for ln in alone))
        observed = {ax: [(list(ln.get_xdata()), list(ln.get_ydata())) for ln in ax.get_lines()
                         if ln.get_marker() == "D"] for ax in (head_ax, conc_ax)}
        # A drawdown is drawn as the head it means: the initial head less the drawdown.
        self.assertEqual(observed[head_ax], [([30.0, 90.0], [100.2, initial_head - 0.5])])
        self.assertEqual(observed[conc_ax], [([60.0], [40.0])])
        # Without solute only the head panel, unless concentrations were observed.
        with self.open("no_solute") as ds, saved_figures() as saved:
            alone = os.path.join(self.folder, "hydrographs_alone.png")
            plot.plot_hydrographs(ds, alone)
            observed = os.path.join(self.folder, "hydrographs_observed.png")
            plot.plot_hydrographs(ds, observed, plot.read_observed(self.observed))
        fig = figure_saved_as(saved, alone)
        self.assertEqual([a.get_ylabel() for a in fig.axes], ["head (ft)"])
        self.assertNotIn("observed", legend_labels(fig))
        fig = figure_saved_as(saved, observed)
        self.assertEqual([a.get_ylabel() for a in fig.axes], ["head (ft)", "concentration (mg/L)"])
        self.assertIn("observed", legend_labels(fig))

    def test_balance_in_plain_percent(self):
        for key in ("solute", "no_solute"):
            out, _, saved = self.figures[key]
            fig = figure_saved_as(saved, os.path.join(out, "balance.png"))
            with self.subTest(run=key):
                for ax in fig.axes:
                    self.assertTrue(ax.get_ylabel().endswith("(%)"))
                    self.assertEqual(ax.yaxis.get_offset_text().get_text(), "")
                    for tick in ax.get_yticklabels():
                        self.assertNotIn("e", tick.get_text().lower())
                    pairs = label_values(ax.yaxis)
                    self.assertGreaterEqual(len(pairs), 3)
                    np.testing.assert_allclose([v for _, v in pairs], [loc for loc, _ in pairs], rtol=0, atol=1e-12)
        # The injection example's hydraulic error is some 1e-5 percent: its ticks must show it.
        out, _, saved = self.figures["solute"]
        labels = [t.get_text() for t in figure_saved_as(saved, os.path.join(out, "balance.png")).axes[0]
                  .get_yticklabels()]
        self.assertTrue(any(t.startswith("-0.0000") for t in labels), labels)

    def test_the_command_line_on_each_run(self):
        for key in ("solute", "no_solute", "metres"):
            out = os.path.join(self.folder, key + "_cli")
            done = subprocess.run(["/usr/bin/python3", "-m", "plumex.plot", self.nc[key], out, "--days", "20",
                                   "--observed", self.observed], env=ENV, capture_output=True, text=True)
            with self.subTest(run=key):
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, "")
                self.assertEqual(sorted(done.stdout.split()), sorted(os.path.join(out, n) for n in os.listdir(out)))

    def test_refusals_are_one_sentence_and_write_nothing(self):
        bad = os.path.join(self.folder, "bad_observed.csv")
        with open(bad, "w") as f:
            f.write("well,time_days,quantity,value\n1,30,level,100.2\n")
        nodes = os.path.join(self.folder, "node_observed.csv")
        with open(nodes, "w") as f:
            f.write("well,ix,iy,time_days,quantity,value\n1,,,30,head,100.2\n,3,4,30,head,100.0\n")
        cases = (("failed run", [self.nc["failed"]], 1, "did not complete"),
                 ("bad observations", [self.nc["solute"], "--observed", bad], 1, "quantity 'level'"),
                 ("no observations file", [self.nc["solute"], "--observed", bad + ".none"], 1,
                  "cannot read the observations file"))
        for what, args, status, words in cases:
            out = os.path.join(self.folder, "refused_" + what.replace(" ", "_"))
            done = subprocess.run(["/usr/bin/python3", "-m", "plumex.plot", args[0], out] + args[1:], env=ENV,
                                  capture_output=True, text=True)
            with self.subTest(what):
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                self.assertIn(words, done.stderr)
                self.assertTrue(done.stderr.rstrip().endswith("."))
                self.assertFalse(os.path.exists(out) and os.listdir(out))
        # Observations at nodes are left out with a note; the figures are written.
        out = os.path.join(self.folder, "node_observed")
        done = subprocess.run(["/usr/bin/python3", "-m", "plumex.plot", self.nc["solute"], out, "--observed", nodes],
                              env=ENV, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("1 of the 2 observations", done.stderr)
        self.assertIn("plume.png", os.listdir(out))


class EnsemblePlots(unittest.TestCase):
    """The ensemble plots on an ensemble made of one run's file and a copy at half its concentrations
    (a metre coordinate system, so the axes name it)."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="plumex_ensemble_plot_")
        done, nc = run_deck("injection_plume", cls.folder, ("--crs", "EPSG:32614", "--origin", "500000,3500000"))
        if done.returncode != 0:
            raise AssertionError("plumex failed: " + done.stderr)
        with results.open_results(nc) as ds:
            ds = ds.load()
        # The ensemble's series open with the time-zero row, as the ensemble's common time axis does.
        first = ds.isel(obs_time=[0]).assign_coords(obs_time=[0.0])
        first["obs_head"] = ds["station_initial_head"].astype(np.float32).expand_dims(obs_time=[0.0], axis=1)
        first["obs_concentration"] = ds["station_initial_concentration"].expand_dims(obs_time=[0.0], axis=1)
        ds = xr.concat([first, ds], dim="obs_time", data_vars="minimal", coords="minimal", compat="override")
        half = ds.assign(concentration=ds["concentration"] * 0.5, obs_concentration=ds["obs_concentration"] * 0.5)
        members = ["concentration", "head", "obs_head", "obs_concentration"]
        cls.ds = xr.concat([ds, half], dim="member", data_vars=members, coords="minimal", compat="override")
        cls.ds["status"] = ("member", np.zeros(2, np.int32))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_units_on_every_axis(self):
        with saved_figures() as saved:
            exceed = ensemble_plot.exceedance_map(self.ds, 10.0, os.path.join(self.folder, "exceedance.png"))
            env = ensemble_plot.observation_envelopes(self.ds, os.path.join(self.folder, "envelopes.png"))
        fig = figure_saved_as(saved, exceed)
        ax = map_axes(fig)
        bar = [a for a in fig.axes if a is not ax][0]
        self.assertEqual(bar.get_ylabel(), "probability that concentration > 10 mg/L")
        self.assertIn("P(concentration > 10 mg/L)", ax.get_title())
        self.assertEqual((ax.get_xlabel(), ax.get_ylabel()),
                         ("easting (m), EPSG:32614, WGS 84 / UTM zone 14N", "northing (m)"))
        self.assertEqual(ax.yaxis.get_offset_text().get_text(), "")
        self.assertIn("injection well", legend_labels(fig))
        fig = figure_saved_as(saved, env)
        self.assertEqual(sorted({a.get_ylabel() for a in fig.axes}), ["concentration (mg/L)", "head (ft)"])
        self.assertEqual({a.get_xlabel() for a in fig.axes[len(fig.axes) // 2:]}, {"time (days)"})
        # The initial state is a point of its own; the median's line starts at the first record.
        days = self.ds["obs_time"].values / results.SECONDS_PER_DAY
        self.assertEqual(days[0], 0.0)
        head_ax = fig.axes[0]
        median = [ln for ln in head_ax.get_lines() if ln.get_label() == "median"][0]
        np.testing.assert_array_equal(median.get_xdata(), days[1:])
        points = [ln for ln in head_ax.get_lines() if list(ln.get_xdata()) == [0.0] and ln.get_marker() == "o"]
        self.assertEqual([float(ln.get_ydata()[0]) for ln in points],
                         [float(self.ds["station_initial_head"].values[0])])
        for path in (exceed, env):
            self.assertGreater(os.path.getsize(path), 20000)


if __name__ == "__main__":
    unittest.main()

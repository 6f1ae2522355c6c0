"""The results file read by xarray: named coordinates and units, heads and
concentrations that are the report's printed digits at every print step,
CSV series that read back to the file's bits, and the plot program's
figures for two examples."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import numpy as np
import xarray as xr
from PIL import Image
import netCDF4

from plumex import plot, results
from plumex.zones import zone_budget

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def run_example(name, folder, options=(), tag=""):
    """Runs an example deck with --results and --csv (and `options`); returns (results path, report
    lines, csv folder)."""
    nc = os.path.join(folder, name + tag + ".nc")
    csv = os.path.join(folder, name + tag + "_csv")
    report = os.path.join(folder, name + tag + ".report")
    deck = os.path.join(SOURCE, "examples", name + ".dat")
    done = subprocess.run([os.environ["PLUMEX"], "--results", nc, "--csv", csv] + list(options) +
                          [deck, report, os.path.join(folder, name + tag + ".punch")],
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
            # Plain seconds for the package's callers; the unit names time zero.
            self.assertEqual(ds["time"].attrs["units"], "seconds since 1970-01-01 00:00:00")
            self.assertEqual(ds["time"].dtype, np.float64)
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
                # An inactive node has no head (NaN); the report prints the model's zero there.
                heads = np.nan_to_num(ds["head"].values, nan=0.0)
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


# The standard names this file may use: the entries of the CF standard-name
# table for time and for the coordinates of a projected grid.
CF_STANDARD_NAMES = {"time", "projection_x_coordinate", "projection_y_coordinate"}
# The UDUNITS units the data variables are written in.
UNITS = {"ft", "m", "US_survey_foot", "s", "1", "ft s-1", "ft3", "ft3 s-1", "mg L-1", "mg L-1 ft3", "percent"}
TIME_UNITS = re.compile(r"^seconds since \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")


def coordinate_names(nc):
    """Dimension coordinates and every name listed in a `coordinates` attribute."""
    names = {d for d in nc.dimensions if d in nc.variables}
    for v in nc.variables.values():
        names.update(getattr(v, "coordinates", "").split())
    return names


def cf_violations(nc):
    """The CF rules the results file keeps, as a table of (rule, applies to, holds), checked on every
    variable of an open netCDF4.Dataset; returns the (rule, variable) pairs that fail."""
    nc.set_auto_mask(False)
    coords = coordinate_names(nc)
    mappings = {getattr(v, "grid_mapping", None) for v in nc.variables.values()} - {None}

    def data(v):
        return v.name not in coords and v.name not in mappings and v.dtype != "S1"

    def attr(v, name, default=None):
        return v.getncattr(name) if name in v.ncattrs() else default

    def fill_of(v):
        return netCDF4.default_fillvals[v.dtype.str[1:]]

    def holds_fill(v):
        return bool(np.any(v[:] == fill_of(v)))

    rules = [
        ("a long_name on every variable", lambda v: True, lambda v: bool(attr(v, "long_name", "").strip())),
        ("a standard_name only from the CF table", lambda v: "standard_name" in v.ncattrs(),
         lambda v: v.standard_name in CF_STANDARD_NAMES),
        ("time coordinates in seconds since a date, with a calendar",
         lambda v: attr(v, "standard_name") == "time",
         lambda v: bool(TIME_UNITS.match(v.units)) and attr(v, "calendar") == "proleptic_gregorian"
         and attr(v, "axis") == "T"),
        ("UDUNITS units on every numeric variable but flags", lambda v: data(v) and "flag_values" not in v.ncattrs()
         and v.name not in mappings, lambda v: attr(v, "units") in UNITS),
        ("flags: no units, one meaning per value, values of the variable's type",
         lambda v: "flag_values" in v.ncattrs(),
         lambda v: "units" not in v.ncattrs() and len(v.flag_meanings.split()) == len(np.atleast_1d(v.flag_values))
         and np.asarray(v.flag_values).dtype == v.dtype),
        ("_FillValue, where given, the NetCDF default of the variable's own type",
         lambda v: "_FillValue" in v.ncattrs(),
         lambda v: np.asarray(v._FillValue).dtype == v.dtype and v._FillValue == fill_of(v)),
        ("coordinates never hold or declare a fill value", lambda v: v.name in coords,
         lambda v: "_FillValue" not in v.ncattrs() and not holds_fill(v)),
        ("a data variable holds the fill value only when it declares it",
         lambda v: data(v) and v.dtype.kind in "fi" and "_FillValue" not in v.ncattrs(),
         lambda v: not holds_fill(v)),
        ("dimension coordinates strictly monotonic", lambda v: v.name in nc.dimensions and v.ndim == 1
         and v.name in ("x", "y", "time", "obs_time"),
         lambda v: v.size < 2 or bool(np.all(np.diff(v[:]) > 0) or np.all(np.diff(v[:]) < 0))),
        ("every name in `coordinates` is a variable", lambda v: "coordinates" in v.ncattrs(),
         lambda v: all(n in nc.variables for n in v.coordinates.split())),
        ("a grid_mapping names a variable with the system's WKT", lambda v: "grid_mapping" in v.ncattrs(),
         lambda v: v.grid_mapping in nc.variables and "crs_wkt" in nc[v.grid_mapping].ncattrs()),
    ]
    failed = []
    for rule, applies, holds in rules:
        for v in nc.variables.values():
            if applies(v) and not holds(v):
                failed.append((rule, v.name))
    return failed


class CfAndGis(unittest.TestCase):
    """The results file as CF and GIS tools take it: the rules of the conventions as a table on real
    files, times that xarray decodes into dates, the fill value exactly where a value does not exist,
    and the grid placed by GDAL in a system in metres and one in feet."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="plumex_cf_")
        cls.plain = run_example("injection_plume", cls.folder)
        cls.placed = run_example("transport_subgrid", cls.folder,
                                 ["--crs", "EPSG:32614", "--origin", "500000,3000000",
                                  "--start-date", "2024-03-01T06:00:00", "--results-flows"], "_utm")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_cf_rules_on_real_files(self):
        for nc_path in (self.plain[0], self.placed[0]):
            with self.subTest(file=os.path.basename(nc_path)), netCDF4.Dataset(nc_path) as nc:
                self.assertEqual(cf_violations(nc), [])
                # The table bites: a variable without its long_name, a name the CF table lacks and
                # a fill of the wrong type are each found.
        broken = os.path.join(self.folder, "broken.nc")
        shutil.copy(self.plain[0], broken)
        with netCDF4.Dataset(broken, "a") as nc:
            nc["thickness"].delncattr("long_name")
            nc["head"].setncattr("standard_name", "hydraulic_head_of_ground_water")
            nc["time"].setncattr("units", "s")
            nc["solver_iterations"].delncattr("_FillValue")
        with netCDF4.Dataset(broken) as nc:
            found = cf_violations(nc)
        self.assertIn(("a long_name on every variable", "thickness"), found)
        self.assertIn(("a standard_name only from the CF table", "head"), found)
        self.assertIn(("time coordinates in seconds since a date, with a calendar", "time"), found)
        self.assertIn(("a data variable holds the fill value only when it declares it", "solver_iterations"), found)

    def test_fill_exactly_where_a_value_does_not_exist(self):
        for nc_path in (self.plain[0], self.placed[0]):
            with self.subTest(file=os.path.basename(nc_path)), netCDF4.Dataset(nc_path) as nc:
                nc.set_auto_mask(False)
                inactive = nc["inactive_mask"][:].astype(bool)
                outside = ~nc["subgrid_mask"][:].astype(bool)
                solved = nc["flow_solved"][:].astype(bool)
                self.assertTrue(inactive.any() and solved.any() and not solved.all())
                nt = solved.size
                head_fill = nc["head"][:] == netCDF4.default_fillvals["f8"]
                np.testing.assert_array_equal(head_fill, np.broadcast_to(inactive, head_fill.shape))
                conc_fill = nc["concentration"][:] == netCDF4.default_fillvals["f4"]
                np.testing.assert_array_equal(conc_fill, np.broadcast_to(outside, conc_fill.shape))
                for name in ("vx", "vy"):
                    fill = nc[name][:] == netCDF4.default_fillvals["f4"]
                    want = inactive[None, :, :] | ~solved[:, None, None]
                    np.testing.assert_array_equal(fill, np.broadcast_to(want, (nt,) + inactive.shape), name)
                # An observation well outside the subgrid has no concentration, inside it always one.
                inside = nc["station_in_subgrid"][:].astype(bool)
                obs_fill = nc["obs_concentration"][:] == netCDF4.default_fillvals["f4"]
                np.testing.assert_array_equal(obs_fill.all(axis=1), ~inside)
                np.testing.assert_array_equal(obs_fill.any(axis=1), ~inside)
        with netCDF4.Dataset(self.placed[0]) as nc:
            self.assertFalse(nc["station_in_subgrid"][:].all(), "the deck has a well outside the subgrid")
            self.assertFalse(nc["subgrid_mask"][:].all(), "the deck has nodes outside the subgrid")
        # In the CSV series the same values are empty fields.
        with open(os.path.join(self.placed[2], "observations.csv")) as f:
            header = f.readline().strip().split(",")
            rows = [line.rstrip("\n").split(",") for line in f]
        self.assertEqual({r[header.index("well2_conc_mg_per_l")] for r in rows}, {""})
        self.assertNotIn("", {r[header.index("well1_conc_mg_per_l")] for r in rows})

    def test_xarray_decodes_the_times_into_dates(self):
        with xr.open_dataset(self.plain[0]) as ds:
            self.assertEqual(ds["time"].dtype.kind, "M")
            self.assertEqual(ds["time"].values[0], np.datetime64("1970-01-01T00:00:00"))
            self.assertEqual(ds["obs_time"].dtype.kind, "M")
        with xr.open_dataset(self.placed[0]) as ds, results.open_results(self.placed[0]) as raw:
            self.assertEqual(ds["time"].values[0], np.datetime64("2024-03-01T06:00:00"))
            # Every record's date is time zero plus its seconds, to the millisecond.
            want = np.datetime64("2024-03-01T06:00:00", "ms") + np.round(raw["time"].values * 1000).astype("timedelta64[ms]")
            np.testing.assert_array_equal(ds["time"].values.astype("datetime64[ms]"), want)
            # The CSV date column is the same date.
            with open(os.path.join(self.placed[2], "steps.csv")) as f:
                header = f.readline().strip().split(",")
                rows = [line.rstrip("\n").split(",") for line in f]
            dates = np.array([r[header.index("date")] for r in rows], dtype="datetime64[ms]")
            np.testing.assert_array_equal(dates, want[1:])

    def gdal_corners(self, nc_path):
        done = subprocess.run(["gdalinfo", "-json", "NETCDF:%s:head" % nc_path], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        import json
        info = json.loads(done.stdout)
        return info["cornerCoordinates"], info["coordinateSystem"]["wkt"], info["size"], info["geoTransform"]

    def test_gdal_places_the_grid_in_metres_and_in_feet(self):
        if shutil.which("gdalinfo") is None:
            self.skipTest("gdalinfo is missing (apt-get install gdal-bin): the grid's placement is not checked")
        # The grid placed by hand: the corner is --origin, the far corner NX x XDEL feet east and
        # NY x YDEL feet south of it (NX, XDEL, ... from the deck's parameters in the file),
        # in the system's units: 0.3048 m a foot (UTM 14N), 0.3048 x 3937 / 1200 survey feet a foot
        # (California zone 3).
        cases = [("EPSG:32614", (500000.0, 3000000.0), 0.3048, "32614"),
                 ("EPSG:2227", (6000000.0, 2100000.0), 0.3048 * 3937.0 / 1200.0, "2227")]
        for code, (x0, y0), per_foot, epsg in cases:
            with self.subTest(crs=code):
                nc_path, _, _ = run_example("transport_subgrid", self.folder,
                                            ["--crs", code, "--origin", "%r,%r" % (x0, y0)], "_" + epsg)
                with netCDF4.Dataset(nc_path) as nc:
                    nx, ny, xdel, ydel = int(nc.NX), int(nc.NY), float(nc.XDEL), float(nc.YDEL)
                corners, wkt, size, transform = self.gdal_corners(nc_path)
                self.assertEqual(size, [nx, ny])
                # The cell size GDAL takes from the node centres, at full precision; the corners
                # gdalinfo prints to three decimals.
                self.assertAlmostEqual(transform[1], xdel * per_foot, delta=1e-9 * xdel)
                self.assertAlmostEqual(transform[5], -ydel * per_foot, delta=1e-9 * ydel)
                x1, y1 = x0 + nx * xdel * per_foot, y0 - ny * ydel * per_foot
                for corner, (x, y) in (("upperLeft", (x0, y0)), ("lowerRight", (x1, y1)),
                                       ("upperRight", (x1, y0)), ("lowerLeft", (x0, y1))):
                    self.assertAlmostEqual(corners[corner][0], x, delta=6e-4, msg=corner)
                    self.assertAlmostEqual(corners[corner][1], y, delta=6e-4, msg=corner)
                self.assertIn('ID["EPSG",%s]' % epsg, wkt)


def node_residuals(ds, t):
    """Each active node's water balance in record t from its cell-by-cell flows (ft3/s):
    leakage + storage - well - recharge + what enters across the west and upper faces - what leaves
    across its own right and lower faces."""
    def grid(name):
        return ds[name].isel(time=t).values
    right = np.nan_to_num(grid("flow_right_face"))
    lower = np.nan_to_num(grid("flow_lower_face"))
    enter = np.zeros_like(right)
    enter[:, 1:] += right[:, :-1]
    enter[1:, :] += lower[:-1, :]
    return grid("flow_leakage") + grid("flow_storage") - grid("flow_well") - grid("flow_recharge") + enter - right - lower


def last_printed_budget(lines):
    """The report's last value of each hydraulic budget line, with the size of its last printed
    digit: {label: (value, digit)} from lines such as "NET LEAKAGE    (QNET)      =   .12345E-02"."""
    found = {}
    for line in lines:
        m = re.match(r"^\s+(\S.*?\S)\s+=\s+(-?)\.(\d{5})E([+-]\d\d)\s*$", line)
        if m:
            exponent = int(m.group(4)) - 5
            value = int(m.group(3)) * 10.0 ** exponent * (-1 if m.group(2) else 1)
            found[m.group(1)] = (value, 10.0 ** exponent)
    return found


class CellByCellFlows(unittest.TestCase):
    """--results-flows: every node's flows sum to the hydraulic budget and close each node's balance;
    zone budgets from them add up to the run's."""

    DECKS = ("confined_pumping", "leaky_fixed_heads", "pumping_periods")

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="plumex_flows_")
        cls.runs = {name: run_example(name, cls.folder, ["--results-flows"]) for name in cls.DECKS}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_flows_sum_to_the_hydraulic_budget(self):
        for name in self.DECKS:
            with self.subTest(deck=name), results.open_results(self.runs[name][0]) as ds:
                solved = ds["flow_solved"].values.astype(bool)
                self.assertTrue(solved.any())
                released = 0.0
                gross = 0.0
                for t in range(ds.sizes["time"]):
                    if not solved[t]:
                        # No flow solution, no flows: every value filled.
                        self.assertTrue(np.isnan(ds["flow_leakage"].isel(time=t).values).all())
                        continue
                    leak = ds["flow_leakage"].isel(time=t).values
                    well = ds["flow_well"].isel(time=t).values
                    rech = ds["flow_recharge"].isel(time=t).values
                    budget = {k: float(ds[k].values[t]) for k in
                              ("leakage_in_rate", "leakage_out_rate", "net_leakage_rate", "pumpage_withdrawal_rate",
                               "recharge_injection_rate", "net_withdrawal_rate")}
                    sums = {"leakage_in_rate": np.nansum(np.where(leak > 0, leak, 0)),
                            "leakage_out_rate": np.nansum(np.where(leak < 0, leak, 0)),
                            "net_leakage_rate": np.nansum(leak),
                            "pumpage_withdrawal_rate": np.nansum(np.where(well > 0, well, 0))
                            + np.nansum(np.where(rech > 0, rech, 0)),
                            "recharge_injection_rate": np.nansum(np.where(well < 0, well, 0))
                            + np.nansum(np.where(rech < 0, rech, 0)),
                            "net_withdrawal_rate": np.nansum(well + rech)}
                    scale = max(np.nansum(np.abs(leak)), np.nansum(np.abs(well)), 1e-30)
                    for k in sums:
                        self.assertAlmostEqual(sums[k], budget[k], delta=1e-12 * scale, msg="%s record %d" % (k, t))
                    storage = ds["flow_storage"].isel(time=t).values * float(ds["step_length"].values[t])
                    released += np.nansum(storage)
                    gross += np.nansum(np.abs(storage))
                    # The storage volumes of the solved steps add up to the budget's release so far.
                    self.assertAlmostEqual(released, float(ds["storage_release"].values[t]),
                                           delta=1e-9 * max(gross, 1.0), msg="storage record %d" % t)
                    last = sums
                # The report's last printed budget (the run's end) within its five printed digits.
                printed = last_printed_budget(self.runs[name][1])
                last["storage"] = released
                for label, key in (("NET LEAKAGE    (QNET)", "net_leakage_rate"),
                                   ("NET WITHDRAWAL   (TPUM)", "net_withdrawal_rate"),
                                   ("WATER RELEASE FROM STORAGE", "storage")):
                    value, digit = printed[label]
                    self.assertLessEqual(abs(last[key] - value), 0.5 * digit + 1e-12 * abs(value),
                                         "%s: %r printed %r" % (label, last[key], value))

    def test_each_node_balances_and_inactive_nodes_have_no_flows(self):
        for name in self.DECKS:
            with self.subTest(deck=name), results.open_results(self.runs[name][0]) as ds:
                inactive = ds["inactive_mask"].values.astype(bool)
                for t in np.where(ds["flow_solved"].values.astype(bool))[0]:
                    res = node_residuals(ds, t)
                    self.assertTrue(np.isnan(res[inactive]).all())
                    scale = max(np.nanmax(np.abs(ds[v].isel(time=t).values)) for v in
                                ("flow_right_face", "flow_lower_face", "flow_well", "flow_leakage", "flow_storage"))
                    # Within the head solver's tolerance: a face counted with the wrong sign or
                    # conductance leaves residuals of the order of the flows themselves.
                    self.assertLess(np.nanmax(np.abs(res[~inactive])), 1e-4 * scale, "record %d" % t)
        # Without the option the file has no flows.
        with tempfile.TemporaryDirectory(prefix="plumex_noflows_") as folder:
            nc, _, _ = run_example("confined_pumping", folder)
            with results.open_results(nc) as ds:
                self.assertNotIn("flow_right_face", ds)
                with self.assertRaisesRegex(ValueError, "--results-flows"):
                    zone_budget(ds, np.zeros((ds.sizes["y"], ds.sizes["x"]), dtype=int))

    def test_zone_budgets_add_up_to_the_run(self):
        for name in self.DECKS:
            with self.subTest(deck=name), results.open_results(self.runs[name][0]) as ds:
                ny, nx = ds.sizes["y"], ds.sizes["x"]
                # Three zones: the west third, the rest of the upper half and the rest of the lower half.
                zones = np.full((ny, nx), 7)
                zones[: ny // 2, :] = 3
                zones[:, : nx // 3] = -1
                zb = zone_budget(ds, zones)
                solved = np.where(ds["flow_solved"].values.astype(bool))[0]
                self.assertEqual(zb.sizes["time"], solved.size)
                self.assertEqual(zb["zone"].values.tolist(), [-1, 3, 7])
                whole = ds.isel(time=solved)
                # The zones' totals are the run's budget.
                np.testing.assert_allclose(zb["leakage"].sum("zone").values, whole["net_leakage_rate"].values,
                                           rtol=1e-12, atol=1e-15)
                np.testing.assert_allclose((zb["well"] + zb["recharge"]).sum("zone").values,
                                           whole["net_withdrawal_rate"].values, rtol=1e-12, atol=1e-15)
                np.testing.assert_allclose(zb["storage"].sum("zone").values,
                                           np.nansum(whole["flow_storage"].values, axis=(1, 2)), rtol=1e-12, atol=1e-15)
                between = zb["flow_between"].values
                np.testing.assert_array_equal(between, -np.transpose(between, (0, 2, 1)))
                np.testing.assert_allclose(zb["inflow_from_zones"].sum("zone").values, 0.0, atol=1e-12)
                # The flow from the west zone into zone 3 worked out from the faces themselves: the
                # right faces of column nx//3 - 1 in the upper half.
                right = np.nan_to_num(whole["flow_right_face"].values)
                by_hand = right[:, : ny // 2, nx // 3 - 1].sum(axis=1)
                np.testing.assert_allclose(between[:, 0, 1], by_hand, rtol=1e-12, atol=1e-18)
                scale = max(float(np.abs(zb[v]).max()) for v in ("well", "leakage", "storage", "flow_between"))
                self.assertLess(float(np.abs(zb["residual"]).max()), 1e-4 * scale)
        with self.assertRaisesRegex(ValueError, "shape"):
            with results.open_results(self.runs["confined_pumping"][0]) as ds:
                zone_budget(ds, np.zeros((2, 2), dtype=int))


def hand_grid(head, conc=None):
    """A results Dataset of 3 x 3 nodes 100 ft apart (x 50, 150, 250; y -50, -150, -250) with one
    record of `head` (3 x 3, row 1 first) and `conc`."""
    head = np.asarray(head, dtype=np.float64)[None]
    conc = head.astype(np.float32) if conc is None else np.asarray(conc, dtype=np.float32)[None]
    return xr.Dataset({"head": (("time", "y", "x"), head, {"units": "ft", "long_name": "hydraulic head"}),
                       "concentration": (("time", "y", "x"), conc, {"units": "mg L-1"})},
                      coords={"time": ("time", [0.0]), "x": ("x", [50.0, 150.0, 250.0]),
                              "y": ("y", [-50.0, -150.0, -250.0])}, attrs={"XDEL": 100.0, "YDEL": 100.0})


class Interpolation(unittest.TestCase):
    """results.at: bilinear between node centres, the outer half cell carried out, NaN outside."""

    def test_values_worked_out_by_hand(self):
        # Heads 10 20 30 / 40 50 60 / 70 80 90 (rows top to bottom).
        ds = hand_grid([[10, 20, 30], [40, 50, 60], [70, 80, 90]])
        cases = [
            ((50.0, -50.0), 10.0),     # on a node
            ((100.0, -100.0), 30.0),   # the middle of four nodes: (10 + 20 + 40 + 50) / 4
            ((75.0, -50.0), 12.5),     # a quarter of the way from 10 to 20 along row 1
            ((150.0, -175.0), 57.5),   # between 50 and 80, a quarter of the way: 50 + 0.25 x 30
            # (80, -120): wx = 0.3, wy = 0.7 from node (50,-50): 10 + 0.3 x 10 + 0.7 x 30 = 34
            ((80.0, -120.0), 34.0),
            ((10.0, -50.0), 10.0),     # the outer half cell west of node 1: its value carried out
            ((0.0, -300.0), 70.0),     # the lower-left corner of the grid itself
            ((300.0, -100.0), 45.0),   # east edge, halfway between 30 and 60
            ((-0.001, -50.0), np.nan),  # outside the grid
            ((150.0, 0.5), np.nan),
        ]
        got = results.at(ds, [c[0][0] for c in cases], [c[0][1] for c in cases])
        np.testing.assert_allclose(got["head"].values[0], [c[1] for c in cases], rtol=0, atol=1e-12)
        one = results.at(ds, 80.0, -120.0)
        self.assertEqual(one["head"].dims, ("time",))
        self.assertAlmostEqual(float(one["head"].values[0]), 34.0, places=12)

    def test_nodes_without_a_value(self):
        # The centre node has no head (inactive): a point leaning on it is NaN, a point on a line of
        # nodes that gives it no weight is not.
        ds = hand_grid([[10, 20, 30], [40, np.nan, 60], [70, 80, 90]])
        got = results.at(ds, [100.0, 150.0, 50.0, 200.0], [-100.0, -50.0, -100.0, -250.0])["head"].values[0]
        np.testing.assert_array_equal(np.isnan(got), [True, False, False, False])
        np.testing.assert_allclose(got[1:], [20.0, 25.0, 85.0])

    def test_nodes_of_a_real_file(self):
        with tempfile.TemporaryDirectory(prefix="plumex_at_") as folder:
            nc, _, _ = run_example("injection_plume", folder)
            with results.open_results(nc) as ds:
                x, y = ds["x"].values, ds["y"].values
                got = results.at(ds, x[[3, 8]], y[[5, 12]])
                np.testing.assert_array_equal(got["head"].values[:, 0], ds["head"].values[:, 5, 3])
                np.testing.assert_array_equal(got["concentration"].values[:, 1],
                                              ds["concentration"].values[:, 12, 8].astype(np.float64))
                # Halfway between two nodes of a row: their mean, at every record.
                mid = results.at(ds, (x[3] + x[4]) / 2, y[5])["head"].values
                np.testing.assert_allclose(mid, (ds["head"].values[:, 5, 3] + ds["head"].values[:, 5, 4]) / 2,
                                           rtol=1e-15)


if __name__ == "__main__":
    unittest.main()

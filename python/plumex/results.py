"""Reading a plumex results file (``plumex --results FILE.nc``).

The file is CF NetCDF; this module opens it as an :class:`xarray.Dataset`
with the model's values at their own width (heads 8-byte, concentrations
4-byte) and adds small helpers for the quantities people plot.
"""

import numpy as np
import xarray as xr

SECONDS_PER_DAY = 86400.0


def open_results(path):
    """Open a results file as an xarray Dataset.

    Times stay plain seconds (``time`` in s since the start of the run);
    nothing is decoded into dates or time deltas, and no value is scaled.
    """
    return xr.open_dataset(path, decode_times=False, decode_timedelta=False, mask_and_scale=True)


def open_results_bytes(data, name="results"):
    """Open a results file held in memory (bytes, e.g. ``Model.results_bytes``) as an xarray
    Dataset, read as :func:`open_results` reads a file; `name` names it in messages."""
    import netCDF4
    store = xr.backends.NetCDF4DataStore(netCDF4.Dataset(name, mode="r", memory=bytes(data)))
    return xr.open_dataset(store, decode_times=False, decode_timedelta=False, mask_and_scale=True)


def incomplete(ds):
    """Why the run that wrote the results file did not complete (str), or None when it did.

    The program records the outcome last, in the global attribute ``run_status``: "complete", or
    "incomplete: <reason>" for a run stopped early (its records end there). A file without the
    attribute (an older program's) counts as complete.
    """
    status = ds.attrs.get("run_status")
    if status is None or str(status).strip() == "complete":
        return None
    return str(status).strip()


def time_days(ds):
    """The ``time`` coordinate in days (float64)."""
    return ds["time"].values / SECONDS_PER_DAY


def time_index(ds, days=None):
    """Index of the record nearest ``days`` (days since the start); the last record when None."""
    if days is None:
        return ds.sizes["time"] - 1
    return int(np.argmin(np.abs(time_days(ds) - float(days))))


def cell_edges(centres):
    """Edges (ft) of the cells around equally spaced node centres (ft)."""
    c = np.asarray(centres, dtype=float)
    if c.size == 1:
        return np.array([c[0] - 0.5, c[0] + 0.5])
    step = c[1] - c[0]
    return np.concatenate([c - step / 2.0, [c[-1] + step / 2.0]])


def wells_at(ds, period):
    """The wells in force in a pumping period: (x ft, y ft, rate cfs) arrays.

    Each period's wells are listed once, from its first step; a period
    without its own entries keeps the wells of the latest earlier one.
    """
    if "well_period" not in ds or ds.sizes.get("well", 0) == 0:
        return np.array([]), np.array([]), np.array([])
    periods = ds["well_period"].values
    known = periods[periods <= max(int(period), 1)]
    if known.size == 0:
        known = periods
    pick = periods == known.max()
    return ds["well_x"].values[pick], ds["well_y"].values[pick], ds["well_rate"].values[pick]


def observations(ds):
    """Observation-well hydrographs with the time-zero row first.

    The time-zero row is the one the program writes (``station_initial_head``
    and ``station_initial_concentration``, the first row of observations.csv
    and of the report's hydrograph tables), at time 0; the records follow.

    Returns (time_days, head_ft, conc_mg_per_l, names): time as a 1-D array,
    head and concentration as (station, record) arrays; empty when the deck
    names no observation wells.
    """
    if "station" not in ds.sizes or ds.sizes["station"] == 0:
        return np.array([]), np.empty((0, 0)), np.empty((0, 0)), []
    t = np.concatenate([[0.0], ds["obs_time"].values.astype(float) / SECONDS_PER_DAY])
    head = np.column_stack([ds["station_initial_head"].values, ds["obs_head"].values.astype(float)])
    conc = np.column_stack([ds["station_initial_concentration"].values.astype(float),
                            ds["obs_concentration"].values.astype(float)])
    names = []
    for j in range(ds.sizes["station"]):
        names.append("well %d (%d,%d)" % (j + 1, int(ds["station_column"].values[j]),
                                          int(ds["station_row"].values[j])))
    return t, head, conc, names


def _bracket(centres, points, half_cell):
    """For each point along one axis: the two node indices around it, the weight of the second,
    and whether the point lies inside the grid (within half a cell of the outer nodes)."""
    order = np.argsort(centres)
    c = np.asarray(centres, dtype=np.float64)[order]
    inside = (points >= c[0] - half_cell) & (points <= c[-1] + half_cell)
    if c.size == 1:
        zero = np.zeros(points.shape, dtype=int)
        return order[zero], order[zero], np.zeros(points.shape), inside
    q = np.clip(points, c[0], c[-1])
    i = np.clip(np.searchsorted(c, q, side="right") - 1, 0, c.size - 2)
    w = (q - c[i]) / (c[i + 1] - c[i])
    return order[i], order[i + 1], w, inside


def at(ds, x, y, names=("head", "concentration")):
    """Heads and concentrations at any point of the grid, at every record.

    ``x`` and ``y`` are in the file's coordinates (feet, or the units of the
    run's ``--crs``); scalars or arrays of one shape (the points). The value
    is the bilinear interpolation between the four node centres around the
    point. Between the outermost node centres and the grid's edge (the outer
    half cell) the value is carried out from the outer nodes unchanged along
    the axis that leaves them. A point outside the grid, or one whose
    interpolation leans on a node without a value (an inactive node for the
    head, a node outside the transport subgrid for the concentration), gets
    NaN; a node with zero weight (the point on a line of nodes) does not count.

    Returns an xarray Dataset with the named variables over ``time`` (and
    ``point`` for arrays), in float64 and the variables' units.
    """
    px, py = np.broadcast_arrays(np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64))
    shape = px.shape
    px, py = px.ravel(), py.ravel()
    per_foot = float(ds.attrs.get("coordinate_units_per_model_foot", 1.0))
    xs, ys = ds["x"].values, ds["y"].values
    half_x = abs(xs[1] - xs[0]) / 2.0 if xs.size > 1 else float(ds.attrs["XDEL"]) * per_foot / 2.0
    half_y = abs(ys[1] - ys[0]) / 2.0 if ys.size > 1 else float(ds.attrs["YDEL"]) * per_foot / 2.0
    ix0, ix1, wx, in_x = _bracket(xs, px, half_x)
    iy0, iy1, wy, in_y = _bracket(ys, py, half_y)
    inside = in_x & in_y
    corners = [(iy0, ix0, (1.0 - wy) * (1.0 - wx)), (iy0, ix1, (1.0 - wy) * wx),
               (iy1, ix0, wy * (1.0 - wx)), (iy1, ix1, wy * wx)]
    out = {}
    for name in names:
        field = ds[name].transpose("time", "y", "x").values.astype(np.float64)
        total = np.zeros((field.shape[0], px.size))
        for iy, ix, w in corners:
            values = field[:, iy, ix]
            total += np.where(w > 0.0, w * values, 0.0)
        total[:, ~inside] = np.nan
        attrs = {k: ds[name].attrs[k] for k in ("units",) if k in ds[name].attrs}
        attrs["long_name"] = ds[name].attrs.get("long_name", name) + ", interpolated bilinearly between node centres"
        if shape == ():
            out[name] = (("time",), total[:, 0], attrs)
        else:
            out[name] = (("time",) + tuple("point" if len(shape) == 1 else "point_%d" % k for k in range(len(shape))),
                         total.reshape((field.shape[0],) + shape), attrs)
    coords = {"time": ds["time"]}
    if shape == ():
        coords.update(point_x=((), float(px[0])), point_y=((), float(py[0])))
    elif len(shape) == 1:
        coords.update(point_x=(("point",), px), point_y=(("point",), py))
    return xr.Dataset(out, coords=coords)

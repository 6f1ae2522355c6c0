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

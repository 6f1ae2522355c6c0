"""Summary products of an ensemble Dataset (see plumex.ensemble): per-node statistics at a time,
the probability that a value exceeds a threshold, and envelopes of the observation series.

Only the members with status 0 count; a node where no good member has a value (outside the
transport subgrid, for concentrations) is NaN.
"""
import warnings

import numpy as np
import xarray as xr


def good_members(ds):
    """The members whose run ended normally."""
    return ds.isel(member=np.nonzero(ds["status"].values == 0)[0])


def at_time(da, time=None):
    """The field at the ensemble time nearest to `time` (s); the last time when None."""
    if "time" not in da.dims:
        return da
    if time is None:
        return da.isel(time=-1)
    return da.sel(time=float(time), method="nearest")


def statistics(ds, var="concentration", time=None, percentiles=(5, 50, 95)):
    """Per node mean, standard deviation (over members, ddof = 1), minimum, maximum and
    `percentiles` (percent, linear interpolation between members) of `var` at `time` (s; the last
    ensemble time when None). Returns a Dataset with dimensions (percentile, y, x)."""
    g = good_members(ds)
    a = at_time(g[var], time)
    vals = np.asarray(a.values, dtype=np.float64)
    n = np.isfinite(vals).sum(axis=0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # nodes without any value give NaN
        mean = np.nanmean(vals, axis=0)
        std = np.where(n > 1, np.nanstd(vals, axis=0, ddof=1), np.nan)
        lo = np.nanmin(vals, axis=0)
        hi = np.nanmax(vals, axis=0)
        pct = np.nanpercentile(vals, list(percentiles), axis=0)
    dims = a.dims[1:]
    coords = {d: a[d] for d in dims if d in a.coords}
    units = a.attrs.get("units")
    out = xr.Dataset(
        {
            "mean": (dims, mean, {"long_name": f"ensemble mean of {var}"}),
            "std": (dims, std, {"long_name": f"ensemble standard deviation of {var} (ddof 1)"}),
            "min": (dims, lo, {"long_name": f"ensemble minimum of {var}"}),
            "max": (dims, hi, {"long_name": f"ensemble maximum of {var}"}),
            "percentile_value": (("percentile",) + dims, pct, {"long_name": f"ensemble percentiles of {var}"}),
            "count": (dims, n.astype(np.int32), {"long_name": "good members with a value"}),
        },
        coords={**coords, "percentile": ("percentile", np.asarray(percentiles, dtype=np.float64), {"units": "percent"})},
    )
    if units:
        for v in ("mean", "std", "min", "max", "percentile_value"):
            out[v].attrs["units"] = units
    if "time" in a.coords:
        out.attrs["time_s"] = float(a["time"])
    out.attrs["members"] = int(g.sizes["member"])
    return out


def exceedance_probability(ds, threshold, var="concentration", time=None):
    """Per node, the fraction of good members whose `var` at `time` exceeds `threshold`
    (strictly greater); NaN where no good member has a value."""
    g = good_members(ds)
    a = at_time(g[var], time)
    vals = a.values
    finite = np.isfinite(vals)
    count = finite.sum(axis=0)
    with np.errstate(invalid="ignore", divide="ignore"):
        p = np.where(count > 0, (np.where(finite, vals, -np.inf) > threshold).sum(axis=0) / count, np.nan)
    dims = a.dims[1:]
    da = xr.DataArray(p, dims=dims, coords={d: a[d] for d in dims if d in a.coords},
                      attrs={"long_name": f"probability that {var} exceeds {threshold:g}", "units": "1",
                             "threshold": float(threshold), "members": int(g.sizes["member"])})
    if "time" in a.coords:
        da.attrs["time_s"] = float(a["time"])
    return da


def observation_envelope(ds, var="obs_concentration", percentiles=(5, 50, 95)):
    """Per observation well and record time: mean, min, max and `percentiles` of `var` over the
    good members. Returns a Dataset with dimensions (station, obs_time) and (percentile, ...)."""
    g = good_members(ds)
    vals = np.asarray(g[var].values, dtype=np.float64)
    dims = g[var].dims[1:]
    coords = {d: g[d] for d in dims if d in g.coords}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        out = xr.Dataset({
            "mean": (dims, np.nanmean(vals, axis=0)),
            "min": (dims, np.nanmin(vals, axis=0)),
            "max": (dims, np.nanmax(vals, axis=0)),
            "percentile_value": (("percentile",) + dims, np.nanpercentile(vals, list(percentiles), axis=0)),
        }, coords={**coords, "percentile": ("percentile", np.asarray(percentiles, dtype=np.float64))})
    out.attrs["members"] = int(g.sizes["member"])
    return out

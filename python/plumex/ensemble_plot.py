"""Plots of an ensemble Dataset: the exceedance-probability map over the mean head contours, and the
observation-well envelopes against time. Both write a PNG and return its path."""
import numpy as np

from . import summary
from .results import SECONDS_PER_DAY


def _pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


# The units of the quantities an ensemble holds, where a member's file does not name them.
UNITS = {"concentration": "mg/L", "obs_concentration": "mg/L", "head": "ft", "obs_head": "ft",
         "drawdown": "ft"}


def units(ds, var):
    """The unit of `var` as the figures print it ("mg/L" for the file's "mg L-1")."""
    u = ds[var].attrs.get("units") if var in ds.variables else None
    return {"mg L-1": "mg/L", "ft s-1": "ft/s"}.get(u, u) if u else UNITS.get(var, "")


def _plain_axes(ax, ds):
    """Coordinates without offsets, in the file's unit, the coordinate system named when it has one."""
    from matplotlib import ticker
    from .plot import crs_name, unit_text
    u = unit_text(ds["x"].attrs.get("units", "ft"))
    name = crs_name(ds)
    ax.set_xlabel(f"easting ({u}), {name}" if name else f"x ({u})")
    ax.set_ylabel(f"northing ({u})" if name else f"y ({u})")
    for axis in (ax.xaxis, ax.yaxis):
        axis.set_major_locator(ticker.MaxNLocator(6))
        axis.set_major_formatter(ticker.ScalarFormatter(useOffset=False))
    ax.ticklabel_format(style="plain", useOffset=False)


def xr_zeros(ds):
    """A rate of zero for every well (an ensemble without the wells' rates)."""
    import xarray as xr
    return xr.DataArray(np.zeros(ds.sizes["well"]), dims=("well",))


def _edges(c):
    """Cell edges around node centres `c` (evenly spaced)."""
    c = np.asarray(c, dtype=np.float64)
    if c.size == 1:
        return np.array([c[0] - 0.5, c[0] + 0.5])
    d = np.diff(c)
    return np.concatenate([[c[0] - d[0] / 2], c[:-1] + d / 2, [c[-1] + d[-1] / 2]])


def _outline_subgrid(ax, ds, x, y):
    """Draws the transport subgrid's outline at its cells' edges, unless it is the whole grid but
    its last column and row (the subgrid of a deck without a subgrid card)."""
    from matplotlib.patches import Rectangle
    rows, cols = np.nonzero(ds["subgrid_mask"].values == 1)
    if rows.size == 0:
        return
    r0, r1, c0, c1 = rows.min(), rows.max(), cols.min(), cols.max()
    ny, nx = ds["subgrid_mask"].shape
    if (r0, c0) == (0, 0) and (r1, c1) in ((ny - 2, nx - 2), (ny - 1, nx - 1)):
        return
    xe, ye = _edges(x), _edges(y)
    left, right = sorted((xe[c0], xe[c1 + 1]))
    low, high = sorted((ye[r0], ye[r1 + 1]))
    ax.add_patch(Rectangle((left, low), right - left, high - low, fill=False, ec="#2a9d3a", lw=1.6, ls="--",
                           label="transport subgrid"))


def exceedance_map(ds, threshold, path, time=None, var="concentration", dpi=130):
    """The probability that `var` exceeds `threshold` at `time` (s; the last ensemble time when
    None), per node, with the ensemble-mean head contours, inactive nodes greyed, the transport
    subgrid outlined and the observation wells and wells marked."""
    plt = _pyplot()
    from matplotlib.colors import ListedColormap
    p = summary.exceedance_probability(ds, threshold, var=var, time=time)
    head = summary.statistics(ds, var="head", time=time, percentiles=(50,))["mean"]
    x, y = ds["x"].values, ds["y"].values
    fig, ax = plt.subplots(figsize=(8.2, 6.6))
    mesh = ax.pcolormesh(_edges(x), _edges(y), np.ma.masked_invalid(p.values), cmap="magma_r",
                         vmin=0.0, vmax=1.0, shading="flat")
    cb = fig.colorbar(mesh, ax=ax, shrink=0.9)
    u = units(ds, var)
    cb.set_label(f"probability that {var} > {threshold:g} {u}".rstrip())
    if "inactive_mask" in ds:
        inactive = np.where(ds["inactive_mask"].values == 1, 1.0, np.nan)
        ax.pcolormesh(_edges(x), _edges(y), np.ma.masked_invalid(inactive),
                      cmap=ListedColormap(["#b0b0b0"]), shading="flat")
    hv = np.ma.masked_invalid(head.values)
    if "inactive_mask" in ds:
        hv = np.ma.masked_where(ds["inactive_mask"].values == 1, hv)
    if hv.count() > 3 and float(hv.max() - hv.min()) > 0:
        from .plot import spread_contour_labels
        cs = ax.contour(x, y, hv, levels=12, colors="#1f4e9a", linewidths=0.9)
        for label in spread_contour_labels(ax, cs, float(abs(x[-1] - x[0]))):
            label.set_bbox(dict(facecolor="white", alpha=0.75, edgecolor="none", pad=0.6))
    if "subgrid_mask" in ds:
        _outline_subgrid(ax, ds, x, y)
    if "station_x" in ds.coords:
        ax.plot(ds["station_x"].values, ds["station_y"].values, "o", mfc="none", mec="#0b7a0b", mew=1.8,
                ms=9, label="observation well")
    if "well_x" in ds.coords:
        rate = ds["well_rate"] if "well_rate" in ds.variables else xr_zeros(ds)
        rate = (rate.isel(member=0) if "member" in rate.dims else rate).values
        inj = rate < 0
        if inj.any():
            ax.plot(ds["well_x"].values[inj], ds["well_y"].values[inj], "v", color="#d62728", ms=9,
                    label="injection well")
        if (~inj).any():
            ax.plot(ds["well_x"].values[~inj], ds["well_y"].values[~inj], "^", color="#1f77b4", ms=9,
                    label="pumping well")
    ax.plot([], [], color="#1f4e9a", lw=0.9, label="mean head (ft)")
    ax.legend(loc="upper right", fontsize=8, framealpha=0.85)
    t = float(p.attrs.get("time_s", np.nan))
    limit = f"{threshold:g} {u}".rstrip()
    ax.set_title(f"P({var} > {limit}) at {t / SECONDS_PER_DAY:.1f} days, "
                 f"{p.attrs['members']} of {ds.sizes['member']} members")
    _plain_axes(ax, ds)
    ax.set_aspect("equal")
    fig.tight_layout()
    fig.savefig(path, dpi=dpi)
    plt.close(fig)
    return path


def observation_envelopes(ds, path, percentiles=(5, 95), dpi=130):
    """For each observation well, head and concentration against time (days): the members' range,
    the band between `percentiles` and the median."""
    plt = _pyplot()
    days = ds["obs_time"].values / SECONDS_PER_DAY
    n = ds.sizes["station"]
    fig, axes = plt.subplots(2, n, figsize=(max(4.2 * n, 6.0), 6.4), squeeze=False, sharex=True)
    lo, hi = percentiles
    rows = (("obs_head", f"head ({units(ds, 'obs_head')})"),
            ("obs_concentration", f"concentration ({units(ds, 'obs_concentration')})"))
    for row, (var, label) in enumerate(rows):
        env = summary.observation_envelope(ds, var=var, percentiles=(lo, 50, hi))
        for s in range(n):
            ax = axes[row][s]
            pv = env["percentile_value"].isel(station=s).values
            low, high = env["min"].isel(station=s).values, env["max"].isel(station=s).values
            # The time-zero row (the initial state) is a point of its own: a line from it to the first
            # computed value would draw a change in time that no step computed.
            k = 1 if days.size > 1 and days[0] == 0.0 else 0
            ax.fill_between(days[k:], low[k:], high[k:], color="#c6dbef", label="range of the members")
            ax.fill_between(days[k:], pv[0][k:], pv[2][k:], color="#6baed6", label=f"{lo:g}-{hi:g} percentile")
            ax.plot(days[k:], pv[1][k:], color="#08306b", lw=1.6, label="median")
            if k:
                ax.errorbar(days[:1], pv[1][:1], yerr=[pv[1][:1] - low[:1], high[:1] - pv[1][:1]], fmt="o",
                            mfc="white", mec="#08306b", ecolor="#6baed6", capsize=3,
                            label="initial state (median, range)")
            ax.set_ylabel(label)
            ax.grid(alpha=0.3)
            if row == 0:
                where = ""
                if "station_column" in ds.coords:
                    where = f" (node {int(ds['station_column'][s])},{int(ds['station_row'][s])})"
                ax.set_title(f"observation well {s + 1}{where}")
            if row == 1 and "station_in_subgrid" in ds.coords and int(ds["station_in_subgrid"][s]) == 0:
                ax.text(0.5, 0.5, "outside the transport subgrid:\nno concentration", transform=ax.transAxes,
                        ha="center", va="center", color="#555555")
            if row == 1:
                ax.set_xlabel("time (days)")
    axes[0][0].legend(fontsize=8, loc="best")
    fig.suptitle(f"observation wells, {env.attrs['members']} of {ds.sizes['member']} members")
    fig.tight_layout()
    fig.savefig(path, dpi=dpi)
    plt.close(fig)
    return path

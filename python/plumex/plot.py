"""Figures of a plumex results file.

    python3 -m plumex.plot RESULTS.nc OUTDIR [--days T] [--observed FILE.csv]

writes into OUTDIR:

* ``plume.png``: the concentration at the chosen time (default the last) as a
  filled map over head contours, with wells, observation wells, fixed-head
  nodes, inactive cells and the transport subgrid marked, a scale bar and a
  north arrow; a run without solute (no concentration above zero in any
  record) draws ``drawdown.png`` instead, the drawdown over head contours;
* ``hydrographs.png``: head and concentration at the observation wells
  against time in days (when the deck names observation wells), the initial
  state as a separate point, and observed values as points with
  ``--observed FILE.csv`` (the calibration's observations file: columns
  well, time_days, quantity, value);
* ``balance.png``: the hydraulic and chemical mass-balance errors (percent)
  against time in days;
* ``plume.gif`` (``drawdown.gif`` without solute): the map over time, one
  frame per record, each frame with its own head contours.

A file that is not a plumex results file, or one whose run did not complete (its ``run_status``
attribute is not "complete"), is refused with one sentence and exit status 1; no figure is written.
A name that names no file is a usage error (exit status 2).
"""

import argparse
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib import lines, patches, patheffects, ticker  # noqa: E402
from mpl_toolkits.axes_grid1.anchored_artists import AnchoredSizeBar  # noqa: E402
from PIL import Image  # noqa: E402

from plumex import results  # noqa: E402


def _grid(ds):
    x = ds["x"].values
    y = ds["y"].values
    return x, y, results.cell_edges(x), results.cell_edges(y)


def has_solute(ds):
    """True when some record holds a concentration above zero."""
    c = ds["concentration"].values
    return bool(np.any(c[np.isfinite(c)] > 0.0))


# The map's colours for the values off the concentration scale.
BELOW_SCALE = "#cfdbe6"   # above zero, below the scale's lowest value
NO_SOLUTE = "white"       # zero, and the cells outside the transport subgrid
HEAD_COLOUR = "#1f4e9c"
# The GIF's maps use this many colours, so its palette holds each of them exactly.
GIF_CLASSES = 12


def _concentration_norm(ds):
    """A logarithmic scale over four decades below the run's highest concentration.

    The plume's fringe, far below its peak, stays visible; values above zero below the scale
    are drawn in BELOW_SCALE, zero and the cells outside the subgrid in NO_SOLUTE.
    """
    c = ds["concentration"].values
    finite = c[np.isfinite(c)]
    top = float(finite.max()) if finite.size else 0.0
    if not top > 0.0:
        top = 1.0
    return matplotlib.colors.LogNorm(vmin=top * 1e-4, vmax=top)


def _drawdown_norm(ds):
    """A scale from zero to the run's largest drawdown; symmetric about zero when heads also rose."""
    d = ds["drawdown"].values
    finite = d[np.isfinite(d)]
    low = float(finite.min()) if finite.size else 0.0
    high = float(finite.max()) if finite.size else 0.0
    span = max(abs(low), abs(high)) or 1.0
    if low < -1e-6 * span:
        return matplotlib.colors.Normalize(vmin=-span, vmax=span)
    return matplotlib.colors.Normalize(vmin=0.0, vmax=span)


def _colormap(solute, classes=None, norm=None):
    """YlOrRd for concentrations; for drawdowns Blues, or RdBu_r when the scale reaches below zero."""
    if solute:
        name = "YlOrRd"
    else:
        name = "RdBu_r" if norm is not None and norm.vmin < 0.0 else "Blues"
    cmap = matplotlib.colormaps[name]
    cmap = cmap.resampled(classes) if classes else cmap.copy()
    if solute:
        cmap.set_under(BELOW_SCALE)
        cmap.set_bad(NO_SOLUTE)
    return cmap


def unit_text(units):
    return {"m": "m", "ft": "ft", "US_survey_foot": "US survey ft", "mg L-1": "mg/L"}.get(units, units)


def crs_name(ds):
    """The coordinate system's EPSG code and name (from its WKT), or None without a `crs` variable."""
    if "crs" not in ds.variables:
        return None
    a = ds["crs"].attrs
    m = re.match(r'\s*\w+\s*\[\s*"([^"]+)"', str(a.get("crs_wkt", a.get("spatial_ref", ""))))
    parts = [str(a["epsg_code"])] if a.get("epsg_code") else []
    if m:
        parts.append(m.group(1))
    return ", ".join(parts) or None


def _nice_length(span):
    """A round length near a fifth of `span`: 1, 2 or 5 times a power of ten."""
    raw = span / 5.0
    power = 10.0 ** np.floor(np.log10(raw))
    return max(m for m in (1.0, 2.0, 5.0) if m * power <= raw) * power


def _map_furniture(ax, ds, xe):
    """Axis labels in the coordinates' unit with the CRS named, plain tick values, a scale bar and a
    north arrow (the grid's rows run west to east, y grows northward)."""
    units = unit_text(ds["x"].attrs.get("units", "ft"))
    name = crs_name(ds)
    if name:
        ax.set_xlabel(f"easting ({units}), {name}")
        ax.set_ylabel(f"northing ({units})")
    else:
        ax.set_xlabel(f"x ({units}), model coordinates")
        ax.set_ylabel(f"y ({units})")
    for axis in (ax.xaxis, ax.yaxis):
        axis.set_major_locator(ticker.MaxNLocator(6))
        axis.set_major_formatter(ticker.ScalarFormatter(useOffset=False))
    ax.ticklabel_format(style="plain", useOffset=False)
    length = _nice_length(abs(xe[-1] - xe[0]))
    bar = AnchoredSizeBar(ax.transData, length, f"{length:g} {units}", loc="lower left", pad=0.4,
                          borderpad=0.6, sep=3, frameon=True, size_vertical=0, fontproperties={"size": 8})
    bar.patch.set_alpha(0.8)
    ax.add_artist(bar)
    ax.annotate("", xy=(0.95, 0.91), xytext=(0.95, 0.79), xycoords="axes fraction",
                arrowprops=dict(facecolor="black", edgecolor="white", width=3, headwidth=10, headlength=9))
    ax.text(0.95, 0.92, "N", transform=ax.transAxes, ha="center", va="bottom", fontsize=10, fontweight="bold",
            path_effects=[patheffects.withStroke(linewidth=2.5, foreground="white")])


def spread_contour_labels(ax, cs, span):
    """Labels each contour once, at a point that moves along the contour from level to level, so the
    labels do not line up; contours shorter than a tenth of `span` stay unlabelled."""
    points = []
    for i, segments in enumerate(cs.allsegs):
        for seg in segments:
            if len(seg) < 3:
                continue
            along = np.concatenate([[0.0], np.cumsum(np.hypot(*np.diff(seg, axis=0).T))])
            if along[-1] < 0.1 * span:
                continue
            where = 0.15 + 0.7 * ((i * 0.618034) % 1.0)
            points.append(tuple(seg[min(np.searchsorted(along, where * along[-1]), len(seg) - 1)]))
    if not points:
        return []
    labels = ax.clabel(cs, fmt="%.1f", fontsize=7, manual=points, inline=True)
    for t in labels:
        t.set_path_effects([patheffects.withStroke(linewidth=2, foreground="white")])
    return labels


def _head_contours(ax, ds, k, inactive, span):
    """Head contours of record k at levels of its own; none where the heads of the nodes not held
    at a fixed head are flat (a level water table, as at the start of many runs: contours there
    would all crowd into the gap next to the fixed-head nodes), which the legend then states."""
    x, y = ds["x"].values, ds["y"].values
    active_head = np.ma.masked_where(inactive | ~np.isfinite(ds["head"].values[k]), ds["head"].values[k])
    values = active_head.compressed()
    if not values.size:
        return
    fixed = ds["fixed_head_mask"].values.astype(bool) if "fixed_head_mask" in ds.variables else False
    free = np.ma.masked_where(fixed, active_head).compressed()
    if free.size and np.ptp(free) <= 1e-6 * max(1.0, abs(float(free.max()))):
        ax.plot([], [], color=HEAD_COLOUR, linewidth=0.8, label="heads level at %.2f ft" % float(free.max()))
        return
    low, high = float(values.min()), float(values.max())
    if high - low <= 1e-6 * max(1.0, abs(high)):
        ax.plot([], [], color=HEAD_COLOUR, linewidth=0.8, label="heads level at %.2f ft" % high)
        return
    levels = ticker.MaxNLocator(10).tick_values(low, high)
    levels = levels[(levels > low) & (levels < high)]
    if levels.size == 0:
        levels = [0.5 * (low + high)]
    cs = ax.contour(x, y, active_head, levels=levels, colors=HEAD_COLOUR, linewidths=0.8)
    spread_contour_labels(ax, cs, span)
    ax.plot([], [], color=HEAD_COLOUR, linewidth=0.8, label="head contour (ft)")


def _draw_map(ax, ds, k, norm, solute, colorbar=True, classes=None):
    """Draws record k on ax: the concentration (or without solute the drawdown) over head contours,
    with the grid's features marked; returns the mappable of the filled map."""
    x, y, xe, ye = _grid(ds)
    inactive = ds["inactive_mask"].values.astype(bool)
    if solute:
        c = ds["concentration"].values[k]
        # Zero and the cells outside the transport subgrid are "no solute"; values above zero
        # below the scale take the colour below it.
        values = np.ma.masked_where(~(np.isfinite(c) & (c > 0.0)), c)
        label = "concentration (%s, log scale)" % unit_text(ds["concentration"].attrs.get("units", "mg L-1"))
    else:
        values = np.ma.masked_invalid(ds["drawdown"].values[k])
        label = "drawdown (ft)" if norm.vmin >= 0.0 else "drawdown (ft; below zero the head rose)"
    mesh = ax.pcolormesh(xe, ye, values, cmap=_colormap(solute, classes, norm), norm=norm, shading="flat")
    if colorbar:
        ax.figure.colorbar(mesh, ax=ax, label=label, extend="min" if solute else "neither", shrink=0.8)

    if inactive.any():
        ax.pcolormesh(xe, ye, np.ma.masked_where(~inactive, np.ones(inactive.shape)),
                      cmap=matplotlib.colors.ListedColormap(["#b0b0b0"]), shading="flat")
    span = abs(xe[-1] - xe[0])
    _head_contours(ax, ds, k, inactive, span)

    sub = ds["subgrid_mask"].values.astype(bool)
    if solute and sub.any() and not sub.all():
        rows, cols = np.where(sub)
        x0, x1 = xe[cols.min()], xe[cols.max() + 1]
        y0, y1 = ye[rows.max() + 1], ye[rows.min()]
        ax.add_patch(patches.Rectangle((x0, y0), x1 - x0, y1 - y0, fill=False, edgecolor="orange",
                                       linewidth=1.5, linestyle="--", label="transport subgrid"))

    if "fixed_head_mask" in ds.variables:
        rows, cols = np.nonzero(ds["fixed_head_mask"].values.astype(bool))
        if rows.size:
            ax.plot(x[cols], y[rows], "s", mfc="none", mec="#2a7f62", mew=1.2, markersize=5,
                    label="fixed-head node")

    wx, wy, rate = results.wells_at(ds, int(ds["period"].values[k]))
    if rate.size:
        inj = rate < 0
        if inj.any():
            ax.plot(wx[inj], wy[inj], "v", color="red", markersize=9, markeredgecolor="black",
                    label="injection well")
        if (~inj).any():
            ax.plot(wx[~inj], wy[~inj], "^", color="deepskyblue", markersize=9, markeredgecolor="black",
                    label="pumping well")
    if "station" in ds.sizes and ds.sizes["station"] > 0:
        ax.plot(ds["station_x"].values, ds["station_y"].values, "o", color="white", markeredgecolor="black",
                markersize=6, label="observation well")
        for j in range(ds.sizes["station"]):
            ax.annotate(str(j + 1), (ds["station_x"].values[j], ds["station_y"].values[j]),
                        textcoords="offset points", xytext=(5, 4), fontsize=8, color="black")

    ax.set_xlim(xe[0], xe[-1])
    ax.set_ylim(min(ye[0], ye[-1]), max(ye[0], ye[-1]))
    ax.set_aspect("equal")
    _map_furniture(ax, ds, xe)
    days = ds["time"].values[k] / results.SECONDS_PER_DAY
    ax.set_title("%s at %.5g days (period %d, step %d)"
                 % ("concentration" if solute else "drawdown", days, int(ds["period"].values[k]),
                    int(ds["time_step"].values[k])))
    return mesh


def _legend(fig, ax, ds, solute, norm):
    """One legend under the map: wells, observation wells, fixed-head nodes, contours, subgrid,
    inactive cells and the concentrations off the scale."""
    handles, labels = ax.get_legend_handles_labels()
    if ds["inactive_mask"].values.any():
        handles.append(patches.Patch(color="#b0b0b0"))
        labels.append("inactive cell")
    if solute:
        handles.append(patches.Patch(facecolor=BELOW_SCALE, edgecolor="#888888"))
        labels.append("below the scale (0 to %.3g %s)"
                      % (norm.vmin, unit_text(ds["concentration"].attrs.get("units", "mg L-1"))))
        handles.append(patches.Patch(facecolor=NO_SOLUTE, edgecolor="#888888"))
        labels.append("no solute")
    if handles:
        fig.legend(handles, labels, loc="lower center", ncol=min(len(handles), 4), fontsize=8, frameon=False)


def _title(ds):
    return str(ds.attrs.get("title", "")).strip()


def map_name(ds):
    """The map figures' name: "plume", or "drawdown" for a run without solute."""
    return "plume" if has_solute(ds) else "drawdown"


def plot_plume(ds, path, days=None):
    """Writes the map of the record nearest ``days`` (default the last): the plume, or the drawdown
    for a run without solute."""
    k = results.time_index(ds, days)
    solute = has_solute(ds)
    norm = _concentration_norm(ds) if solute else _drawdown_norm(ds)
    fig, ax = plt.subplots(figsize=(9, 8.4), dpi=110)
    _draw_map(ax, ds, k, norm, solute)
    _legend(fig, ax, ds, solute, norm)
    fig.suptitle(_title(ds), fontsize=10)
    fig.tight_layout(rect=(0, 0.09, 1, 1))
    fig.savefig(path)
    plt.close(fig)


def _observed_points(ds, observed):
    """The observations (calibrate.Observation) at observation wells as {(quantity, station index):
    (days, values)}, drawdowns turned into heads (the well's initial head minus the drawdown), and
    the number of observations left out (at nodes, or at wells the deck does not name)."""
    points, left_out = {}, 0
    n = ds.sizes.get("station", 0)
    for o in observed or ():
        if o.well is None or not 1 <= o.well <= n:
            left_out += 1
            continue
        j = o.well - 1
        if o.quantity == "drawdown":
            key, value = ("head", j), float(ds["station_initial_head"].values[j]) - o.value
        else:
            key, value = (o.quantity, j), o.value
        t, v = points.setdefault(key, ([], []))
        t.append(o.time_days)
        v.append(value)
    return points, left_out


def plot_hydrographs(ds, path, observed=None):
    """Writes head and concentration against time at every observation well, from the first computed
    value, the initial state as a separate point and `observed` (calibrate.Observation) as points;
    the concentration panel only with solute or observed concentrations. Returns the number of
    observations left out, or None when the deck names no observation wells (nothing written)."""
    t, head, conc, names = results.observations(ds)
    if not names:
        return None
    points, left_out = _observed_points(ds, observed)
    with_conc = has_solute(ds) or any(q == "concentration" for q, _ in points)
    fig, axes = plt.subplots(2 if with_conc else 1, 1, sharex=True, figsize=(9, 7 if with_conc else 4.5),
                             dpi=110, squeeze=False)
    panels = [("head", head, axes[0][0])]
    if with_conc:
        panels.append(("concentration", conc, axes[1][0]))
    for quantity, series, ax in panels:
        for j, name in enumerate(names):
            colour = "C%d" % (j % 10)
            ax.plot(t[1:], series[j][1:], marker=".", color=colour, label=name)
            ax.plot(t[:1], series[j][:1], "o", mfc="white", mec=colour, mew=1.5, ls="none")
            if (quantity, j) in points:
                pt, pv = points[(quantity, j)]
                ax.plot(pt, pv, "D", color=colour, mec="black", ms=5, ls="none")
        ax.grid(True, alpha=0.3)
        ax.ticklabel_format(axis="y", style="plain", useOffset=False)
    a1 = axes[0][0]
    handles, _ = a1.get_legend_handles_labels()
    handles = handles + [lines.Line2D([], [], marker="o", mfc="white", mec="gray", mew=1.5, ls="none",
                                      label="initial state (time zero)")]
    if points:
        handles.append(lines.Line2D([], [], marker="D", color="gray", mec="black", ms=5, ls="none",
                                    label="observed"))
    a1.legend(handles=handles, fontsize=8)
    a1.set_ylabel("head (ft)")
    if with_conc:
        axes[1][0].set_ylabel("concentration (%s)"
                              % unit_text(ds["concentration"].attrs.get("units", "mg L-1")))
    axes[-1][0].set_xlabel("time (days)")
    a1.set_title("observation wells")
    fig.suptitle(_title(ds), fontsize=10)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)
    return left_out


def plot_balance(ds, path):
    """Writes the hydraulic and (with solute) chemical mass-balance errors, in plain percent, against
    time in days."""
    t = results.time_days(ds)[1:]
    solute = has_solute(ds)
    fig, axes = plt.subplots(2 if solute else 1, 1, sharex=True, figsize=(9, 6 if solute else 3.8), dpi=110,
                             squeeze=False)
    a1 = axes[0][0]
    a1.plot(t, ds["water_error_percent"].values[1:], marker=".", color="tab:blue")
    a1.set_ylabel("hydraulic error (%)")
    if solute:
        a2 = axes[1][0]
        a2.plot(t, ds["solute_error_percent"].values[1:], marker=".", color="tab:red",
                label="against the inflow")
        second = ds["solute_error_initial_percent"].values[1:]
        if np.isfinite(second).any():
            a2.plot(t, second, marker=".", color="tab:purple", label="against the initial mass")
        a2.legend(fontsize=8)
        a2.set_ylabel("chemical error (%)")
    axes[-1][0].set_xlabel("time (days)")
    for (a,) in axes:
        a.axhline(0.0, color="gray", linewidth=0.6)
        a.grid(True, alpha=0.3)
        # Percent as plain numbers: no offset and no power of ten in the corner.
        a.yaxis.set_major_formatter(ticker.FuncFormatter(_plain_number))
    a1.set_title("mass-balance errors")
    fig.suptitle(_title(ds), fontsize=10)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def _plain_number(value, _pos=None):
    """A tick value in positional notation with the digits it needs (up to 8 decimals)."""
    text = ("%.8f" % value).rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def animate_plume(ds, path, fps=3):
    """Writes the map over time as a GIF, one frame per record, each frame with its own head contours.
    The map's colours are GIF_CLASSES classes, and the GIF's one palette holds each of them (and the
    colours off the scale) exactly, so the colour bar and the map do not band; the palette's other
    entries are the last frame's most frequent colours (lines, text and their anti-aliasing)."""
    solute = has_solute(ds)
    norm = _concentration_norm(ds) if solute else _drawdown_norm(ds)
    fig, ax = plt.subplots(figsize=(8, 7.4), dpi=80)
    _draw_map(ax, ds, 0, norm, solute, classes=GIF_CLASSES)
    _legend(fig, ax, ds, solute, norm)
    fig.suptitle(_title(ds), fontsize=9)
    fig.tight_layout(rect=(0, 0.1, 1, 1))

    frames = []
    for k in range(ds.sizes["time"]):
        if k:
            # The colour bar's axes stays; the map's axes is drawn afresh, and the legend with it
            # (its head-contour entry may change).
            ax.clear()
            _draw_map(ax, ds, k, norm, solute, colorbar=False, classes=GIF_CLASSES)
            for old in list(fig.legends):
                old.remove()
            _legend(fig, ax, ds, solute, norm)
        fig.canvas.draw()
        frames.append(Image.frombuffer("RGBA", fig.canvas.get_width_height(), fig.canvas.buffer_rgba())
                      .convert("RGB"))
    cmap = _colormap(solute, GIF_CLASSES, norm)
    exact = [cmap(i) for i in range(GIF_CLASSES)] + [cmap.get_under(), cmap.get_bad(), "#b0b0b0", "white",
                                                     "black", HEAD_COLOUR]
    exact = list(dict.fromkeys(tuple(int(round(255 * v)) for v in matplotlib.colors.to_rgb(c)) for c in exact))
    rest = frames[-1].quantize(colors=256 - len(exact), method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    others = np.array(rest.getpalette()[:3 * (256 - len(exact))]).reshape(-1, 3)
    palette = exact + [tuple(c) for c in others if tuple(c) not in exact]
    palette = (palette + [(0, 0, 0)] * 256)[:256]
    holder = Image.new("P", (1, 1))
    holder.putpalette([v for c in palette for v in c])
    frames = [f.quantize(palette=holder, dither=Image.Dither.NONE) for f in frames]
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=int(round(1000 / fps)), loop=0,
                   optimize=False)
    plt.close(fig)


# What the figures read from a results file.
NEEDED = ("time", "period", "time_step", "x", "y", "head", "concentration", "inactive_mask")


class NotPlottable(ValueError):
    """A file the figures cannot be drawn from; the message is one sentence naming the file."""


def check_results(ds, path):
    """Raises NotPlottable when `ds` (opened from `path`) is not a complete plumex results file."""
    if not ds.variables and not ds.attrs:
        raise NotPlottable(f"{path} is an empty NetCDF file (the run that made it wrote nothing into it)")
    if not str(ds.attrs.get("source", "")).startswith("plumex"):
        raise NotPlottable(f"{path} is not a plumex results file (its 'source' attribute does not "
                           f"name plumex)")
    why = results.incomplete(ds)
    if why:
        raise NotPlottable(f"{path} is the results file of a run that did not complete "
                           f"(run_status: {why}), so its figures would end where the run stopped")
    missing = [v for v in NEEDED if v not in ds.variables]
    if missing:
        raise NotPlottable(f"{path} is not a complete plumex results file: it has no "
                           f"{', '.join(repr(m) for m in missing)}")
    if ds.sizes["time"] == 0:
        raise NotPlottable(f"{path} holds no time record")


def open_checked(results_path):
    """The results file as a loaded Dataset, checked by check_results (NotPlottable otherwise)."""
    try:
        with open(results_path, "rb") as f:
            magic = f.read(8)
    except FileNotFoundError:
        raise NotPlottable(f"there is no results file {results_path}") from None
    except OSError as e:
        raise NotPlottable(f"{results_path} cannot be read ({e.strerror or e})") from None
    if not (magic[:3] == b"CDF" or magic == b"\x89HDF\r\n\x1a\n"):
        raise NotPlottable(f"{results_path} is not a NetCDF file")
    try:
        ds = results.open_results(results_path)
    except (OSError, ValueError) as e:
        first = str(e).strip().splitlines()[0] if str(e).strip() else type(e).__name__
        raise NotPlottable(f"{results_path} cannot be read as a NetCDF file ({first})") from None
    with ds:
        check_results(ds, results_path)
        return ds.load()


def read_observed(path):
    """The observations of a calibration observations file (calibrate.read_observations), or
    NotPlottable with its one sentence."""
    from plumex import calibrate
    try:
        return calibrate.read_observations(path)
    except calibrate.CalibrationInputError as e:
        raise NotPlottable(str(e).rstrip(".")) from None


def make_figures(results_path, outdir, days=None, observed=None, notes=None):
    """Writes every figure of a results file into outdir; returns the paths written. `observed` names
    an observations file whose values at observation wells the hydrographs show; a sentence on
    what they leave out is appended to the list `notes`. NotPlottable when the file is not a
    complete plumex results file or the observations cannot be read (nothing is written then)."""
    ds = open_checked(results_path)
    observations = read_observed(observed) if observed else None
    os.makedirs(outdir, exist_ok=True)
    written = []
    with ds:
        name = map_name(ds)
        p = os.path.join(outdir, name + ".png")
        plot_plume(ds, p, days)
        written.append(p)
        p = os.path.join(outdir, "hydrographs.png")
        left_out = plot_hydrographs(ds, p, observations)
        if left_out is not None:
            written.append(p)
        if observations and notes is not None:
            if left_out is None:
                notes.append(f"the deck names no observation wells, so the {len(observations)} observations "
                             f"of {observed} are not drawn")
            elif left_out:
                notes.append(f"{left_out} of the {len(observations)} observations of {observed} are not at an "
                             f"observation well of the deck and are not drawn")
        p = os.path.join(outdir, "balance.png")
        plot_balance(ds, p)
        written.append(p)
        p = os.path.join(outdir, name + ".gif")
        animate_plume(ds, p)
        written.append(p)
    return written


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m plumex.plot", description=__doc__.split("\n")[1].strip())
    parser.add_argument("results", help="results file written by plumex --results")
    parser.add_argument("outdir", help="folder for the figures (made when missing)")
    parser.add_argument("--days", type=float, default=None,
                        help="time of the plume figure in days since the start (default: the last record)")
    parser.add_argument("--observed", metavar="FILE.csv", default=None,
                        help="observed values drawn as points on the hydrographs: a CSV file with the columns "
                             "well, time_days, quantity (head, drawdown or concentration) and value, as the "
                             "calibration reads it")
    args = parser.parse_args(argv)
    if not os.path.exists(args.results):
        parser.error("no results file %r" % args.results)   # a usage error: exit status 2
    notes = []
    try:
        written = make_figures(args.results, args.outdir, args.days, args.observed, notes)
    except NotPlottable as e:
        print(f"{parser.prog}: {e}.", file=sys.stderr)
        return 1
    for note in notes:
        print(f"{parser.prog}: {note}.", file=sys.stderr)
    for p in written:
        print(p)
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Figures of a plumex results file.

    python3 -m plumex.plot RESULTS.nc OUTDIR [--days T]

writes into OUTDIR:

* ``plume.png``: the concentration at the chosen time (default the last) as a
  filled map over head contours, with wells, observation wells, inactive
  cells and the transport subgrid marked;
* ``hydrographs.png``: head and concentration at the observation wells
  against time in days (when the deck names observation wells);
* ``balance.png``: the hydraulic and chemical mass-balance errors (percent)
  against time in days;
* ``plume.gif``: the plume over time, one frame per record.

A file that is not a plumex results file, or one whose run did not complete (its ``run_status``
attribute is not "complete"), is refused with one sentence and exit status 1; no figure is written.
A name that names no file is a usage error (exit status 2).
"""

import argparse
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib import animation, patches, patheffects  # noqa: E402

from plumex import results  # noqa: E402


def _grid(ds):
    x = ds["x"].values
    y = ds["y"].values
    return x, y, results.cell_edges(x), results.cell_edges(y)


def _concentration_norm(ds):
    """A logarithmic scale over four decades below the run's highest concentration.

    The plume's fringe, far below its peak, stays visible; concentrations
    below the scale (zero included) are drawn white.
    """
    c = ds["concentration"].values
    finite = c[np.isfinite(c)]
    top = float(finite.max()) if finite.size else 0.0
    if not top > 0.0:
        top = 1.0
    return matplotlib.colors.LogNorm(vmin=top * 1e-4, vmax=top)


def _colormap():
    cmap = matplotlib.colormaps["YlOrRd"].copy()
    cmap.set_under("white")
    cmap.set_bad("white")
    return cmap


def _draw_plume(ax, ds, k, norm, colorbar=True):
    """Draws record k on ax; returns the mappable of the concentration."""
    x, y, xe, ye = _grid(ds)
    conc = np.ma.masked_invalid(ds["concentration"].values[k])
    # Zero and the cells outside the transport subgrid fall below the scale.
    mesh = ax.pcolormesh(xe, ye, np.ma.filled(conc, 0.0), cmap=_colormap(), norm=norm, shading="flat")
    if colorbar:
        ax.figure.colorbar(mesh, ax=ax, label="concentration (mg/L, log scale)", extend="min", shrink=0.8)

    inactive = ds["inactive_mask"].values.astype(bool)
    if inactive.any():
        ax.pcolormesh(xe, ye, np.ma.masked_where(~inactive, np.ones(inactive.shape)),
                      cmap=matplotlib.colors.ListedColormap(["#b0b0b0"]), shading="flat")

    head = ds["head"].values[k]
    active_head = np.ma.masked_where(inactive, head)
    values = active_head.compressed()
    if values.size and np.ptp(values) > 0.0:
        cs = ax.contour(x, y, active_head, levels=10, colors="#1f4e9c", linewidths=0.8)
        labels = ax.clabel(cs, fmt="%.1f", fontsize=7)
        for t in labels:
            t.set_path_effects([patheffects.withStroke(linewidth=2, foreground="white")])
        ax.plot([], [], color="#1f4e9c", linewidth=0.8, label="head contour (ft)")

    sub = ds["subgrid_mask"].values.astype(bool)
    if sub.any() and not sub.all():
        rows, cols = np.where(sub)
        x0, x1 = xe[cols.min()], xe[cols.max() + 1]
        y0, y1 = ye[rows.max() + 1], ye[rows.min()]
        ax.add_patch(patches.Rectangle((x0, y0), x1 - x0, y1 - y0, fill=False, edgecolor="orange",
                                       linewidth=1.5, linestyle="--", label="transport subgrid"))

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
    ax.set_xlabel("x (ft)")
    ax.set_ylabel("y (ft)")
    days = ds["time"].values[k] / results.SECONDS_PER_DAY
    ax.set_title("concentration at %.5g days (period %d, step %d)"
                 % (days, int(ds["period"].values[k]), int(ds["time_step"].values[k])))
    return mesh


def _legend(fig, ax, ds):
    """One legend under the map: wells, observation wells, contours, subgrid, inactive cells."""
    handles, labels = ax.get_legend_handles_labels()
    if ds["inactive_mask"].values.any():
        handles.append(patches.Patch(color="#b0b0b0"))
        labels.append("inactive cell")
    if handles:
        fig.legend(handles, labels, loc="lower center", ncol=min(len(handles), 6), fontsize=8, frameon=False)


def _title(ds):
    return str(ds.attrs.get("title", "")).strip()


def plot_plume(ds, path, days=None):
    """Writes the plume figure of the record nearest ``days`` (default the last)."""
    k = results.time_index(ds, days)
    fig, ax = plt.subplots(figsize=(9, 8), dpi=110)
    _draw_plume(ax, ds, k, _concentration_norm(ds))
    _legend(fig, ax, ds)
    fig.suptitle(_title(ds), fontsize=10)
    fig.tight_layout(rect=(0, 0.06, 1, 1))
    fig.savefig(path)
    plt.close(fig)


def plot_hydrographs(ds, path):
    """Writes head and concentration against time at every observation well; False when there are none."""
    t, head, conc, names = results.observations(ds)
    if not names:
        return False
    fig, (a1, a2) = plt.subplots(2, 1, sharex=True, figsize=(9, 7), dpi=110)
    for j, name in enumerate(names):
        a1.plot(t, head[j], marker=".", label=name)
        a2.plot(t, conc[j], marker=".", label=name)
    a1.set_ylabel("head (ft)")
    a2.set_ylabel("concentration (mg/L)")
    a2.set_xlabel("time (days)")
    a1.legend(fontsize=8)
    a1.grid(True, alpha=0.3)
    a2.grid(True, alpha=0.3)
    a1.set_title("observation wells")
    fig.suptitle(_title(ds), fontsize=10)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)
    return True


def plot_balance(ds, path):
    """Writes the hydraulic and chemical mass-balance errors (percent) against time in days."""
    t = results.time_days(ds)[1:]
    fig, (a1, a2) = plt.subplots(2, 1, sharex=True, figsize=(9, 6), dpi=110)
    a1.plot(t, ds["water_error_percent"].values[1:], marker=".", color="tab:blue")
    a1.set_ylabel("hydraulic error (%)")
    a2.plot(t, ds["solute_error_percent"].values[1:], marker=".", color="tab:red",
            label="against the inflow")
    second = ds["solute_error_initial_percent"].values[1:]
    if np.isfinite(second).any():
        a2.plot(t, second, marker=".", color="tab:purple", label="against the initial mass")
    a2.legend(fontsize=8)
    a2.set_ylabel("chemical error (%)")
    a2.set_xlabel("time (days)")
    for a in (a1, a2):
        a.axhline(0.0, color="gray", linewidth=0.6)
        a.grid(True, alpha=0.3)
    a1.set_title("mass-balance errors")
    fig.suptitle(_title(ds), fontsize=10)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def animate_plume(ds, path, fps=3):
    """Writes the plume over time as a GIF, one frame per record."""
    norm = _concentration_norm(ds)
    fig, ax = plt.subplots(figsize=(8, 7), dpi=80)
    _draw_plume(ax, ds, 0, norm)
    _legend(fig, ax, ds)
    fig.suptitle(_title(ds), fontsize=9)
    fig.tight_layout(rect=(0, 0.06, 1, 1))

    def frame(k):
        # The colour bar's axes stays; the map's axes is drawn afresh.
        ax.clear()
        _draw_plume(ax, ds, k, norm, colorbar=False)
        return []

    anim = animation.FuncAnimation(fig, frame, frames=ds.sizes["time"], blit=False)
    anim.save(path, writer=animation.PillowWriter(fps=fps))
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


def make_figures(results_path, outdir, days=None):
    """Writes every figure of a results file into outdir; returns the paths written. NotPlottable
    when the file is not a complete plumex results file (nothing is written then)."""
    ds = open_checked(results_path)
    os.makedirs(outdir, exist_ok=True)
    written = []
    with ds:
        p = os.path.join(outdir, "plume.png")
        plot_plume(ds, p, days)
        written.append(p)
        p = os.path.join(outdir, "hydrographs.png")
        if plot_hydrographs(ds, p):
            written.append(p)
        p = os.path.join(outdir, "balance.png")
        plot_balance(ds, p)
        written.append(p)
        p = os.path.join(outdir, "plume.gif")
        animate_plume(ds, p)
        written.append(p)
    return written


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m plumex.plot", description=__doc__.split("\n")[1].strip())
    parser.add_argument("results", help="results file written by plumex --results")
    parser.add_argument("outdir", help="folder for the figures (made when missing)")
    parser.add_argument("--days", type=float, default=None,
                        help="time of the plume figure in days since the start (default: the last record)")
    args = parser.parse_args(argv)
    if not os.path.exists(args.results):
        parser.error("no results file %r" % args.results)   # a usage error: exit status 2
    try:
        written = make_figures(args.results, args.outdir, args.days)
    except NotPlottable as e:
        print(f"{parser.prog}: {e}.", file=sys.stderr)
        return 1
    for p in written:
        print(p)
    return 0


if __name__ == "__main__":
    sys.exit(main())

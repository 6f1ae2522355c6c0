"""Plots of a calibration (plumex.calibrate): observed against simulated, residuals by place and time,
the simulated hydrographs and breakthrough curves with the observations as points, and the objective
by iteration. Each function writes one PNG and returns its path."""
from pathlib import Path

import numpy as np

UNITS = {"head": "head (ft)", "drawdown": "drawdown (ft)", "concentration": "concentration"}


def _pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def _label(place):
    quantity, a, b = place
    return f"well {b}" if a == "well" else f"node ({a},{b})"


def _quantities(result):
    seen = []
    for o in result.calibration.observations:
        if o.quantity not in seen:
            seen.append(o.quantity)
    return seen


def one_to_one(result, path):
    """Observed against simulated, one panel per quantity, with the 1:1 line."""
    plt = _pyplot()
    qs = _quantities(result)
    fig, axes = plt.subplots(1, len(qs), figsize=(4.5 * len(qs), 4.2), squeeze=False)
    obs = result.calibration.observations
    for ax, q in zip(axes[0], qs):
        pick = [i for i, o in enumerate(obs) if o.quantity == q]
        o = np.array([obs[i].value for i in pick])
        s = result.simulated[pick]
        ax.scatter(o, s, s=14)
        lo, hi = float(min(o.min(), s.min())), float(max(o.max(), s.max()))
        pad = 0.05 * (hi - lo or 1.0)
        ax.plot([lo - pad, hi + pad], [lo - pad, hi + pad], "k-", lw=0.8)
        ax.set_xlabel(f"observed {UNITS[q]}")
        ax.set_ylabel(f"simulated {UNITS[q]}")
        ax.set_title(q)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return Path(path)


def residuals(result, path):
    """Residuals (observed - simulated) against time, one panel per quantity, one colour per place."""
    plt = _pyplot()
    qs = _quantities(result)
    fig, axes = plt.subplots(len(qs), 1, figsize=(7, 3.0 * len(qs)), squeeze=False)
    obs = result.calibration.observations
    for ax, q in zip(axes[:, 0], qs):
        places = []
        for o in obs:
            if o.quantity == q and o.place() not in places:
                places.append(o.place())
        for pl in places:
            pick = [i for i, o in enumerate(obs) if o.place() == pl]
            t = [obs[i].time_days for i in pick]
            r = [obs[i].value - result.simulated[i] for i in pick]
            ax.plot(t, r, "o", ms=4, label=_label(pl))
        ax.axhline(0.0, color="k", lw=0.8)
        ax.set_xlabel("time (d)")
        ax.set_ylabel(f"residual, {UNITS[q]}")
        ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return Path(path)


def series(result, path):
    """The simulated series at the estimates (lines) with the observations (points): hydrographs
    and breakthrough curves, one panel per quantity."""
    plt = _pyplot()
    qs = _quantities(result)
    fig, axes = plt.subplots(len(qs), 1, figsize=(7, 3.2 * len(qs)), squeeze=False)
    obs = result.calibration.observations
    for ax, q in zip(axes[:, 0], qs):
        places = []
        for o in obs:
            if o.quantity == q and o.place() not in places:
                places.append(o.place())
        for pl in places:
            key = next(o.target()[:4] for o in obs if o.place() == pl)
            line = None
            if key in result.series:
                t, v = result.series[key]
                line, = ax.plot(t, v, "-", lw=1.2, label=_label(pl))
            pick = [o for o in obs if o.place() == pl]
            ax.plot([o.time_days for o in pick], [o.value for o in pick], "o", ms=4,
                    color=line.get_color() if line else None, label=None if line else _label(pl))
        ax.set_xlabel("time (d)")
        ax.set_ylabel(UNITS[q])
        ax.set_title("hydrographs" if q != "concentration" else "breakthrough curves")
        ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return Path(path)


def objective(result, path):
    """The objective by iteration (logarithmic scale)."""
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(5.5, 3.8))
    it = [h["iteration"] for h in result.history]
    phi = [max(h["phi"], 1e-300) for h in result.history]
    ax.semilogy(it, phi, "o-")
    ax.set_xlabel("iteration")
    ax.set_ylabel("objective phi (weighted sum of squares)")
    ax.set_xticks(it)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return Path(path)


def all_plots(result, folder):
    """Every plot of a calibration into `folder`; the list of paths."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    return [one_to_one(result, folder / "observed_simulated.png"),
            residuals(result, folder / "residuals.png"),
            series(result, folder / "series.png"),
            objective(result, folder / "objective.png")]

"""Plots of the verification runs against their analytical solutions (drawn by verify.py --plots)."""
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import analytic as an  # noqa: E402
import verify as vf  # noqa: E402

DPI = 110


def _save(fig, out_dir, name):
    path = os.path.join(out_dir, name + ".png")
    fig.tight_layout()
    fig.savefig(path, dpi=DPI)
    plt.close(fig)
    return path


def theis(data, out_dir):
    p = data["p"]
    fig, (a, b) = plt.subplots(1, 2, figsize=(11, 4.3))
    rr = np.linspace(0.3, 18.5, 300)
    colors = plt.cm.viridis(np.linspace(0, 0.9, len(data["maps"])))
    for (t, r, s), col in zip(data["maps"], colors):
        r = np.asarray(r)
        s = np.asarray(s)
        a.plot(rr, an.theis_drawdown(rr * p["dx"], t, p["Q"], p["T"], p["S"]), color=col, lw=1)
        a.plot(r, s, "o", color=col, ms=3.5, label="t = %.0f s" % t)
        b.plot(r, s - an.theis_drawdown(r * p["dx"], t, p["Q"], p["T"], p["S"]), "o-", color=col, ms=3, lw=0.8)
    a.axvspan(2, 12, color="0.92", zorder=0)
    a.set_xlabel("distance from the well along the row (cells of 100 ft)")
    a.set_ylabel("drawdown (ft)")
    a.set_title("Theis: report (points) and Q/(4 pi T) W(u) (lines)")
    a.legend(fontsize=7, ncol=2)
    b.axhline(0, color="k", lw=0.5)
    b.axvspan(2, 12, color="0.92", zorder=0)
    b.set_xlabel("distance from the well (cells); shaded: compared")
    b.set_ylabel("report - solution (ft)")
    b.set_title("error; the last maps feel the no-flow edges")
    return _save(fig, out_dir, "theis")


def leaky(data, out_dir):
    p = data["p"]
    r = np.asarray(data["r"])
    s = np.asarray(data["s"])
    diag = np.asarray(data["diag"], bool)
    fig, (a, b) = plt.subplots(1, 2, figsize=(11, 4.3))
    rr = np.linspace(0.3, 26, 300)
    a.plot(rr, an.leaky_drawdown(rr * p["dx"], p["Q"], p["T"], p["B"]), "k-", lw=1, label="Q/(2 pi T) K0(r/B)")
    a.plot(r[~diag], s[~diag], ".", color="tab:blue", ms=3, label="report, all nodes")
    a.plot(r[diag], s[diag], "s", color="tab:red", ms=3, label="report, diagonals")
    a.set_yscale("log")
    a.set_ylim(1e-3, 30)
    a.axvspan(2, 10, color="0.92", zorder=0)
    a.set_xlabel("distance from the well (cells of 100 ft), B = 4 cells")
    a.set_ylabel("drawdown (ft)")
    a.set_title("Leaky aquifer, steady drawdown")
    a.legend(fontsize=8)
    err = s - an.leaky_drawdown(r * p["dx"], p["Q"], p["T"], p["B"])
    b.plot(r[~diag], err[~diag], ".", color="tab:blue", ms=3)
    b.plot(r[diag], err[diag], "s", color="tab:red", ms=3)
    b.axhline(0, color="k", lw=0.5)
    b.axvspan(2, 10, color="0.92", zorder=0)
    b.set_xlabel("distance (cells); shaded: compared")
    b.set_ylabel("report - solution (ft)")
    b.set_title("error: 5-point lattice near the well, edges beyond 12 cells")
    return _save(fig, out_dir, "leaky")


def column(name, data, out_dir):
    p = data["p"]
    nodes = np.asarray(data["nodes"])
    fig, axes = plt.subplots(1, 3, figsize=(15, 4.3))
    a, b, c = axes
    xx = np.linspace(p["source"] - 0.5, p["sink"] + 0.5, 300)
    colors = plt.cm.plasma(np.linspace(0, 0.85, len(data["maps"])))
    for (t, conc), col in zip(data["maps"], colors):
        sol = vf._column_solution(p, None, xx, t)
        a.plot(xx, sol, color=col, lw=1)
        a.plot(nodes, conc, "o", color=col, ms=3.5, label="t = %.3g s" % t)
        err = np.asarray(conc) - vf._column_solution(p, None, nodes, t)
        early = p["v"] * t / p["R"] / p["dx"] < 3.0
        b.plot(nodes, err, "o--" if early else "o-", color=col, ms=3, lw=0.8)
    a.axvline(p["source"] - 0.5, color="0.5", lw=0.8, ls=":")
    a.set_xlabel("node IX (10-ft cells); inlet face at %.1f" % (p["source"] - 0.5))
    a.set_ylabel("concentration")
    a.set_title({"column_base": "1-D: advection and dispersion",
                 "column_retarded": "1-D: retardation RF = %g" % p["R"],
                 "column_decay": "1-D: decay, THALF = %g s" % p["thalf"]}[name])
    a.legend(fontsize=6, ncol=2)
    b.axhline(0, color="k", lw=0.5)
    b.set_xlabel("node IX")
    b.set_ylabel("map - solution")
    b.set_title("error per map (dashed: front within 3 cells of the inlet)")
    for (ix, t, conc) in data["obs"]:
        t = np.asarray(t)
        tt = np.linspace(t[0] * 0.2, t[-1], 200)
        line, = c.plot(tt, [vf._column_solution(p, None, [ix], x)[0] for x in tt], lw=1)
        c.plot(t, conc, "o", ms=3, color=line.get_color(), label="node %d" % ix)
    c.set_xlabel("time (s)")
    c.set_ylabel("concentration (F7.1)")
    c.set_title("observation wells: report (points), solution (lines)")
    c.legend(fontsize=8)
    return _save(fig, out_dir, name)


def plume(data, out_dir):
    p = data["p"]
    ixf, iyf, ixl, iyl = p["sub"]
    IX, IY = np.meshgrid(np.arange(ixf, ixl + 1), np.arange(iyf, iyl + 1))
    t, conc = data["maps"][-1]
    conc = np.asarray(conc)
    sol = vf._plume_solution(p, None, IX, IY, t)
    fig, axes = plt.subplots(1, 3, figsize=(16, 4.6))
    a, b, c = axes
    levels = [5, 10, 20, 50, 100, 200]
    cs1 = a.contour(IX, IY, conc, levels=levels, colors="tab:blue", linewidths=1.2)
    a.contour(IX, IY, np.where(np.isfinite(sol), sol, 1e4), levels=levels, colors="k", linewidths=0.8,
              linestyles="--")
    a.clabel(cs1, fontsize=7, fmt="%g")
    a.plot(*p["well"], "r*", ms=10)
    a.set_xlim(ixf, ixl)
    a.set_ylim(iyl, iyf)
    a.set_aspect("equal")
    a.set_xlabel("IX (10-ft cells; the transport subgrid)")
    a.set_ylabel("IY")
    a.set_title("t = %.3g s: report (blue), solution (dashed)" % t)
    xs = np.arange(p["well"][0] + 1, ixl + 1)
    row = conc[p["well"][1] - iyf]
    xx = np.linspace(p["well"][0] + 0.6, ixl, 200)
    b.plot(xx, vf._plume_solution(p, None, xx, np.full_like(xx, p["well"][1]), t), "k-", lw=1, label="solution")
    b.plot(xs, row[xs - ixf], "o", color="tab:blue", ms=4, label="report, centre line")
    for k, col in ((3, "tab:green"), (8, "tab:orange")):
        ys = np.arange(iyf, iyl + 1)
        yy = np.linspace(iyf, iyl, 200)
        c.plot(yy, vf._plume_solution(p, None, np.full_like(yy, p["well"][0] + k), yy, t), "-", color=col, lw=1)
        c.plot(ys, conc[:, p["well"][0] + k - ixf], "o", color=col, ms=4, label="%d cells downstream" % k)
    b.set_xlabel("IX")
    b.set_ylabel("concentration")
    b.set_title("centre line: the core is too peaked")
    b.legend(fontsize=8)
    c.set_xlabel("IY")
    c.set_ylabel("concentration")
    c.set_title("across the plume")
    c.legend(fontsize=8)
    return _save(fig, out_dir, "plume")


def decay(data, out_dir):
    p = data["p"]
    fig, (a, b) = plt.subplots(1, 2, figsize=(11, 4.3))
    tt = np.linspace(0, max(data["t"]), 200)
    a.plot(tt, an.decay(tt, p["C0"], p["thalf"]), "k-", lw=1, label="1000 exp(-ln 2 t / THALF)")
    a.plot(data["t"], data["c"], "o", ms=4, label="map, mean of the active cells")
    for j, ser in data["obs"].items():
        ser = np.asarray(ser)
        a.plot(ser[:, 0], ser[:, 2], "x", ms=5, label="observation well %s" % j)
        b.plot(ser[:, 0], ser[:, 2] - an.decay(ser[:, 0], p["C0"], p["thalf"]), "x-", ms=5, lw=0.8,
               label="observation well %s (F7.1)" % j)
    b.plot(data["t"], np.asarray(data["c"]) - an.decay(np.asarray(data["t"]), p["C0"], p["thalf"]), "o-", ms=4,
           lw=0.8, label="map mean (integers)")
    a.set_xlabel("time (s)")
    a.set_ylabel("concentration")
    a.set_title("Decay alone, THALF = %g s" % p["thalf"])
    a.legend(fontsize=8)
    b.axhline(0, color="k", lw=0.5)
    b.set_xlabel("time (s)")
    b.set_ylabel("report - solution")
    b.set_title("error: printing resolution only")
    b.legend(fontsize=8)
    return _save(fig, out_dir, "decay")


def mass_balance(results, out_dir):
    fig, a = plt.subplots(figsize=(7.5, 4.3))
    for res in results:
        ser = res.get("balances", {}).get("chemical_series") or []
        ser = [(t, e) for t, e, _ in ser if t and e is not None]
        if not ser or all(e == 0.0 for _, e in ser):
            continue
        t, e = zip(*ser)
        a.plot(t, e, "o-", ms=3, lw=1, label=res["name"])
    a.axhline(0, color="k", lw=0.5)
    a.set_xscale("log")
    a.set_xlabel("time (s)")
    a.set_ylabel("chemical mass-balance error (%)")
    a.set_title("Particle method: the mass balance is worst early in a run")
    a.legend(fontsize=8)
    return _save(fig, out_dir, "mass_balance")


def draw_all(plot_data, results, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    paths = []
    if "theis" in plot_data:
        paths.append(theis(plot_data["theis"], out_dir))
    if "leaky" in plot_data:
        paths.append(leaky(plot_data["leaky"], out_dir))
    for name in ("column_base", "column_retarded", "column_decay"):
        if name in plot_data:
            paths.append(column(name, plot_data[name], out_dir))
    if "plume" in plot_data:
        paths.append(plume(plot_data["plume"], out_dir))
    if "decay" in plot_data:
        paths.append(decay(plot_data["decay"], out_dir))
    paths.append(mass_balance(results, out_dir))
    for path in paths:
        print("drew", os.path.relpath(path))
    return paths

"""Runs the verification decks and compares the reports with analytical solutions.

    /usr/bin/python3 verification/verify.py --plumex build/plumex            run, compare, print
    /usr/bin/python3 verification/verify.py --plumex build/plumex --plots    also redraw verification/plots/
    /usr/bin/python3 verification/verify.py --plumex build/plumex --perturb  also compare every run with
                                                  deliberately wrong solutions, each of which must fail
    ... --markdown FILE                                                      write the tables as Markdown
    ... --results verification/results.json                                  record the figures (JSON)

Writes no file unless asked (--results, --markdown, --plots). Exits 1 when a measured error exceeds its tolerance (or a run
fails, or a committed deck differs from what decks.py writes), 0 otherwise.

Errors are report minus solution. "Peak" is the largest magnitude of the solution over the
points compared; the relative figures are errors divided by it.
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import analytic as an  # noqa: E402
import cards  # noqa: E402
import decks  # noqa: E402
import report as rp  # noqa: E402


# --- comparison helpers ------------------------------------------------------------------------

def measure(label, sim, ana, tol=None, note=""):
    """Errors of `sim` against `ana` (flat arrays). tol: dict with any of max_rel, rms_rel (of the
    peak) and max_abs; None makes the row informational."""
    sim = np.asarray(sim, float).ravel()
    ana = np.asarray(ana, float).ravel()
    err = sim - ana
    peak = float(np.max(np.abs(ana))) if ana.size else 0.0
    bad = ~np.isfinite(sim)
    max_abs = float(np.max(np.abs(err))) if sim.size and not bad.any() else float("inf")
    rms_abs = float(np.sqrt(np.mean(err ** 2))) if sim.size and not bad.any() else float("inf")
    row = {
        "label": label, "points": int(sim.size), "peak": peak,
        "max_abs": max_abs, "rms_abs": rms_abs,
        "max_rel": max_abs / peak if peak else float("inf"),
        "rms_rel": rms_abs / peak if peak else float("inf"),
        "tol": tol, "note": note,
    }
    if tol is None:
        row["ok"] = None
    else:
        ok = sim.size > 0 and not bad.any()
        reasons = []
        for key in ("max_rel", "rms_rel", "max_abs"):
            if key in tol and not row[key] <= tol[key]:
                ok = False
                reasons.append(key)
        row["ok"] = bool(ok)
        row["failed"] = reasons
    return row


def measure_maps(label, pairs, tol=None, note=""):
    """Errors over several maps, each map judged against its own peak: the relative figures are
    those of the worst map (largest max/peak, largest rms/peak), the absolute ones of all points."""
    if not pairs:
        return measure(label, [], [], tol, note)
    row = measure(label, np.concatenate([np.ravel(s) for s, _ in pairs]),
                  np.concatenate([np.ravel(a) for _, a in pairs]), None, note)
    per = [measure("", s, a) for s, a in pairs]
    row["max_rel"] = max(r["max_rel"] for r in per)
    row["rms_rel"] = max(r["rms_rel"] for r in per)
    row["peak"] = max(r["peak"] for r in per)
    row["tol"] = tol
    if tol is None:
        row["ok"] = None
    else:
        reasons = [k for k in ("max_rel", "rms_rel", "max_abs") if k in tol and not row[k] <= tol[k]]
        row["ok"] = not reasons and all(math.isfinite(r["max_abs"]) for r in per)
        row["failed"] = reasons
    return row


def deviation_check(label, values, target, tol_abs, note=""):
    """A list of figures (one per map) that must each lie within tol_abs of target."""
    values = np.asarray(values, float)
    dev = np.abs(values - target)
    worst = float(np.max(dev)) if values.size else float("inf")
    return {"label": label, "points": int(values.size), "peak": float(target), "max_abs": worst,
            "rms_abs": float(np.sqrt(np.mean(dev ** 2))) if values.size else float("inf"),
            "max_rel": worst / abs(target) if target else float("nan"),
            "rms_rel": float(np.sqrt(np.mean(dev ** 2))) / abs(target) if target else float("nan"),
            "values": values.tolist(), "tol": {"max_abs": tol_abs}, "note": note,
            "ok": bool(values.size and worst <= tol_abs), "failed": [] if worst <= tol_abs else ["max_abs"]}


def scalar_check(label, sim, ana, tol_rel, note=""):
    """A single figure (for example the mass lost by decay) against its solution."""
    rel = abs(sim - ana) / abs(ana) if ana else float("inf")
    return {"label": label, "points": 1, "peak": abs(ana), "max_abs": abs(sim - ana),
            "rms_abs": abs(sim - ana), "max_rel": rel, "rms_rel": rel,
            "tol": {"max_rel": tol_rel}, "note": note, "ok": bool(rel <= tol_rel),
            "failed": [] if rel <= tol_rel else ["max_rel"]}


def conc_maps(lines, nmx, nmy):
    """The concentration maps after time step 0. Their "time" is the transport time of the map
    (CHEM.TIME), which is also right for a map printed between the moves of a step."""
    maps = [m for m in rp.concentration_maps(lines, nmx, nmy) if m.get("N")]
    for m in maps:
        m["time"] = m["chem_time"]
    return maps


def balances(lines):
    hyd = [b for b in rp.hydraulic_balances(lines) if b.get("N")]
    chem = [b for b in rp.chemical_balances(lines)]
    out = {
        "hydraulic_final": hyd[-1]["error"] if hyd else None,
        "hydraulic_max_abs": max((abs(b["error"]) for b in hyd), default=None),
        "chemical_final": chem[-1].get("err1") if chem else None,
        "chemical_max_abs": max((abs(b["err1"]) for b in chem if b.get("err1") is not None), default=None),
        "chemical_err2_final": chem[-1].get("err2") if chem else None,
        "chemical_series": [(b.get("chem_time"), b.get("err1"), b.get("err2")) for b in chem if b.get("N")],
    }
    return out


# --- the problems ------------------------------------------------------------------------------
#
# Each problem: evaluate(lines, p, pert) -> (rows, plot data). `pert` names a deliberate error in
# the solution (used by --perturb); None is the true solution.

def eval_theis(lines, p, pert=None):
    pert = pert or {}
    nx, ny, dx = p["nx"], p["ny"], p["dx"]
    Q = p["Q"] * pert.get("Q", 1.0)
    T = p["T"] * pert.get("T", 1.0)
    S = p["S"] * pert.get("S", 1.0)
    wx, wy = p["well"]
    IX, IY = np.meshgrid(np.arange(1, nx + 1), np.arange(1, ny + 1))
    r = np.hypot(IX - wx, IY - wy) * dx
    ring = (r >= 2 * dx) & (r <= 12 * dx)
    r_sol = r + pert.get("dr", 0.0) * dx
    maps = [m for m in rp.head_maps(lines, nx, ny) if m["N"] > 0]
    checked, early, late = [], [], []
    for m in maps:
        t = m["time"]
        s_sim = (p["h0"] - m["head"])[ring]
        s_ana = an.theis_drawdown(r_sol[ring], t, Q, T, S)
        # how far the edges are felt: the drawdown of the image wells, true parameters
        s_true = an.theis_drawdown(r[ring], t, p["Q"], p["T"], p["S"])
        img = an.theis_images(IX[ring], IY[ring], t, p["Q"], p["T"], p["S"], dx, p["well"], p["first"], p["last"])
        u2 = (2 * dx) ** 2 * p["S"] / (4 * p["T"] * t)
        entry = (m, s_sim, s_ana)
        if u2 > 0.5:
            early.append(entry)
        elif np.max(img) > 0.005 * np.max(s_true):
            late.append(entry)
        else:
            checked.append(entry)

    def cat(entries, k):
        return np.concatenate([e[k] for e in entries]) if entries else np.array([])

    rows = [
        measure_maps("drawdown, 2-12 cells from the well, %d maps t = %.0f-%.0f s (worst map)" %
                     (len(checked), checked[0][0]["time"], checked[-1][0]["time"]) if checked else "drawdown",
                     [(e[1], e[2]) for e in checked], tol={"max_rel": 0.08, "rms_rel": 0.015},
                     note="grid resolution: the cone is 3 to 10 cells wide; 5-point lattice near the well"),
    ]
    for m, ss, sa in checked:
        rows.append(measure("  t = %.0f s (N = %d)" % (m["time"], m["N"]), ss, sa))
    if early:
        rows.append(measure("early maps, cone narrower than 3 cells (u at 2 cells > 0.5)",
                            cat(early, 1), cat(early, 2), note="not a check: grid too coarse for the cone"))
    if late:
        rows.append(measure("late maps, edges felt (image wells > 0.5 % of the peak)", cat(late, 1), cat(late, 2),
                            note="not a check: the infinite-aquifer solution no longer applies"))
    axis = (IY == wy) & (IX > wx) & (IX <= p["last"][0])
    shown = (checked[::3] + late[-1:]) if checked else late
    plot = {"maps": [(m["time"], (r[axis] / dx).tolist(), (p["h0"] - m["head"])[axis].tolist())
                     for m, _, _ in shown], "p": p}
    return rows, plot


def eval_leaky(lines, p, pert=None):
    pert = pert or {}
    nx, ny, dx = p["nx"], p["ny"], p["dx"]
    Q = p["Q"] * pert.get("Q", 1.0)
    T = p["T"] * pert.get("T", 1.0)
    B = p["B"] * pert.get("B", 1.0)
    wx, wy = p["well"]
    IX, IY = np.meshgrid(np.arange(1, nx + 1), np.arange(1, ny + 1))
    r = np.hypot(IX - wx, IY - wy) * dx
    r_sol = r + pert.get("dr", 0.0) * dx
    m = [m for m in rp.head_maps(lines, nx, ny) if m["N"] > 0][-1]
    s = p["h0"] - m["head"]
    sel = (r >= 2 * dx) & (r <= 10 * dx)
    near = (r > 0) & (r < 2 * dx)
    far = (r > 10 * dx) & (IX > 1) & (IX < nx) & (IY > 1) & (IY < ny)
    sol = lambda mask: an.leaky_drawdown(r_sol[mask], Q, T, B)
    rows = [
        measure("drawdown, 2-10 cells from the well (%d nodes)" % sel.sum(), s[sel], sol(sel),
                tol={"max_rel": 0.03, "rms_rel": 0.01},
                note="5-point lattice: +2 % on the axes, -1.4 % on the diagonals at 2 cells"),
        measure("nodes next to the well (r < 2 cells)", s[near], sol(near), note="not a check: lattice near the well"),
        measure("nodes beyond 10 cells", s[far], sol(far), note="not a check: the no-flow edges 18.5 cells out"),
    ]
    active = (IX > 1) & (IX < nx) & (IY > 1) & (IY < ny) & (r > 0)
    plot = {"r": (r[active] / dx).tolist(), "s": s[active].tolist(),
            "diag": (np.abs(IX - wx) == np.abs(IY - wy))[active].tolist(), "p": p}
    return rows, plot


def _column_solution(p, pert, x_nodes, t):
    pert = pert or {}
    v = p["v"] * pert.get("v", 1.0)
    D = p["alpha"] * p["v"] * pert.get("D", 1.0)
    R = p["R"] if "R" not in pert else pert["R"]
    lam = math.log(2.0) / p["thalf"] if p["thalf"] else 0.0
    lam *= pert.get("lam", 1.0)
    x_in = p["source"] - 0.5 + pert.get("dx", 0.0)
    return an.column_flux_inlet((np.asarray(x_nodes, float) - x_in) * p["dx"], t, v, D, R, lam, p["C0"])


def eval_column(lines, p, pert=None):
    nodes = np.arange(p["source"], p["sink"])        # the source node up to the node before the sink
    maps = [m for m in conc_maps(lines, p["nx"], p["ny"]) if m["N"] > 0]
    front = lambda t: p["v"] * t / p["R"] / p["dx"]  # cells travelled from the inlet face
    checked = [m for m in maps if front(m["time"]) >= 3.0]
    early = [m for m in maps if front(m["time"]) < 3.0]

    def stack(ms, which):
        sim = [m["conc"][1, nodes - 1] for m in ms]
        ana = [_column_solution(p, pert, nodes, m["time"]) for m in ms]
        return (np.concatenate(sim) if sim else np.array([])), (np.concatenate(ana) if ana else np.array([]))

    rows = []
    rows.append(measure_maps("concentration map, nodes %d-%d, %d maps, front 3 cells or more out (worst map)"
                             % (nodes[0], nodes[-1], len(checked)),
                             [(m["conc"][1, nodes - 1], _column_solution(p, pert, nodes, m["time"])) for m in checked],
                             tol={"max_rel": 0.05, "rms_rel": 0.02},
                             note="particles and cell-average dispersion, 1-cell dispersivity; map integers"))
    for m in checked:
        rows.append(measure("  t = %.4g s (N = %d)" % (m["time"], m["N"]), m["conc"][1, nodes - 1],
                            _column_solution(p, pert, nodes, m["time"])))
    series = rp.steady_observation_series(lines)
    sim_o, ana_o = [], []
    obs_plot = []
    for j, ix in enumerate(p["obs"], start=1):
        ser = series.get(j)
        if ser is None:
            continue
        keep = front(ser[:, 0]) >= 3.0
        sim_o.append(ser[keep, 2])
        ana_o.append(np.array([_column_solution(p, pert, [ix], t)[0] for t in ser[keep, 0]]))
        obs_plot.append((ix, ser[:, 0].tolist(), ser[:, 2].tolist()))
    rows.append(measure("observation wells at nodes %s, every move (F7.1)" % ",".join(map(str, p["obs"])),
                        np.concatenate(sim_o) if sim_o else [], np.concatenate(ana_o) if ana_o else [],
                        tol={"max_rel": 0.05, "rms_rel": 0.02}, note="as the map, without its rounding"))
    s, a = stack(early, 0)
    if early:
        rows.append(measure("early maps, front within 3 cells of the inlet", s, a,
                            note="not a check: a sharp front on a 10-ft grid (numerical dispersion)"))
    # heads: the two fixed-head nodes and a straight line between them
    hm = [m for m in rp.head_maps(lines, p["nx"], p["ny"]) if m["N"] > 0][-1]["head"][1]
    ix = np.arange(p["source"], p["sink"] + 1)
    h_lin = p["head_source"] + (p["head_sink"] - p["head_source"]) * (ix - p["source"]) / (p["sink"] - p["source"])
    rows.append(measure("heads along the row (uniform flow between the fixed-head nodes)", hm[ix - 1], h_lin,
                        tol={"max_abs": 1e-5}, note="series conductances: leakance x area, T between nodes"))
    plot = {"maps": [(m["time"], m["conc"][1, nodes - 1].tolist()) for m in maps], "nodes": nodes.tolist(),
            "obs": obs_plot, "p": p}
    return rows, plot


def _moments(c, IX, IY):
    m = c.sum()
    xc = (c * IX).sum() / m
    yc = (c * IY).sum() / m
    return (m, xc, yc, math.sqrt((c * (IX - xc) ** 2).sum() / m), math.sqrt((c * (IY - yc) ** 2).sum() / m))


def _plume_solution(p, pert, ix, iy, t, singular=np.nan):
    """The solution at nodes (ix, iy); at the source point itself it is infinite: `singular`."""
    pert = pert or {}
    ix = np.asarray(ix, float)
    iy = np.asarray(iy, float)
    if np.ndim(ix) == 2:
        return _plume_solution(p, pert, ix.ravel(), iy.ravel(), t, singular).reshape(ix.shape)
    v = p["v"]
    DL = p["alphaL"] * v * pert.get("DL", 1.0)
    DT = p["alphaT"] * v * pert.get("DT", 1.0)
    mass = p["Qinj"] * p["Cinj"] * pert.get("mass", 1.0)
    x = (np.asarray(ix, float) - p["well"][0] - pert.get("dx", 0.0)) * p["dx"]
    y = (np.asarray(iy, float) - p["well"][1] - pert.get("dy", 0.0)) * p["dx"]
    at_source = (x == 0.0) & (y == 0.0)
    out = np.full(x.shape, float(singular))
    if (~at_source).any():
        out[~at_source] = an.plume_point_source(x[~at_source], y[~at_source], t, v, DL, DT, mass, p["poros"], p["b"])
    return out


def eval_plume(lines, p, pert=None):
    ixf, iyf, ixl, iyl = p["sub"]
    nmx, nmy = ixl - ixf + 1, iyl - iyf + 1
    IX, IY = np.meshgrid(np.arange(ixf, ixl + 1), np.arange(iyf, iyl + 1))
    r = np.hypot(IX - p["well"][0], IY - p["well"][1])
    sel = r >= 2.0
    maps = [m for m in conc_maps(lines, nmx, nmy) if m["N"] > 0]
    checked, early = maps[1:], maps[:1]
    rows = []

    def stack(ms):
        if not ms:
            return np.array([]), np.array([])
        return (np.concatenate([m["conc"][sel] for m in ms]),
                np.concatenate([_plume_solution(p, pert, IX[sel], IY[sel], m["time"]) for m in ms]))

    rows.append(measure_maps("concentration map, cells 2 or more cells from the well, %d maps (worst map)"
                             % len(checked),
                             [(m["conc"][sel], _plume_solution(p, pert, IX[sel], IY[sel], m["time"])) for m in checked],
                             tol={"max_rel": 0.14, "rms_rel": 0.025},
                             note="plume core 1-3 cells wide; particle mass-balance error ~4 %"))
    # Moments of the maps (the well's own cell left out of both, the solution being singular there):
    # the dissolved mass, the centroid and the spreads along and across the flow.
    mom_s, mom_a = [], []
    off = ~((IX == p["well"][0]) & (IY == p["well"][1]))
    for m in checked:
        mom_s.append(_moments(np.where(off, m["conc"], 0.0), IX, IY))
        mom_a.append(_moments(np.where(off, _plume_solution(p, pert, IX, IY, m["time"], singular=0.0), 0.0), IX, IY))
    mom_s, mom_a = np.array(mom_s), np.array(mom_a)
    rows.append(deviation_check("  mass in the map / solution, per map", mom_s[:, 0] / mom_a[:, 0], 1.0, 0.12,
                                note="the particle mass-balance error: 4-6 % gained"))
    rows.append(deviation_check("  centroid along the flow, report - solution (cells)", mom_s[:, 1] - mom_a[:, 1],
                                0.0, 0.45, note="upstream excess next to the inflow edge pulls it back"))
    rows.append(deviation_check("  spread along the flow sigma_x / solution", mom_s[:, 3] / mom_a[:, 3], 1.0, 0.10))
    rows.append(deviation_check("  spread across the flow sigma_y / solution", mom_s[:, 4] / mom_a[:, 4], 1.0, 0.08))
    for m in checked:
        rows.append(measure("  t = %.4g s (N = %d)" % (m["time"], m["N"]), m["conc"][sel],
                            _plume_solution(p, pert, IX[sel], IY[sel], m["time"])))
    centre = (IY == p["well"][1]) & (IX > p["well"][0] + 1)
    rows.append(measure("  centre line downstream, last map", maps[-1]["conc"][centre],
                        _plume_solution(p, pert, IX[centre], IY[centre], maps[-1]["time"]),
                        note="the largest errors: the core is too peaked"))
    series = rp.steady_observation_series(lines)
    sim_o, ana_o, obs_plot = [], [], []
    for j, (ox, oy) in enumerate(p["obs"], start=1):
        ser = series.get(j)
        if ser is None:
            continue
        keep = ser[:, 0] > checked[0]["time"] - 1.0 if checked else ser[:, 0] > 0
        sim_o.append(ser[keep, 2])
        ana_o.append(np.array([_plume_solution(p, pert, [ox], [oy], t)[0] for t in ser[keep, 0]]))
        obs_plot.append(((ox, oy), ser[:, 0].tolist(), ser[:, 2].tolist()))
    rows.append(measure("observation wells %s, every move after the first step" %
                        " ".join("(%d,%d)" % o for o in p["obs"]),
                        np.concatenate(sim_o) if sim_o else [], np.concatenate(ana_o) if ana_o else [],
                        tol={"max_rel": 0.15, "rms_rel": 0.07}, note="two of them on the too-peaked core"))
    s, a = stack(early)
    if early:
        rows.append(measure("first map (t = %.4g s)" % early[0]["time"], s, a,
                            note="not a check: the plume is 4 cells long"))
    plot = {"maps": [(m["time"], m["conc"].tolist()) for m in maps], "obs": obs_plot, "p": p}
    return rows, plot


def eval_decay(lines, p, pert=None):
    pert = pert or {}
    thalf = p["thalf"] * pert.get("thalf", 1.0)
    lag = pert.get("lag", 0.0)
    sol = lambda t: an.decay(np.asarray(t) - lag, p["C0"], thalf) if not pert.get("ln2") else \
        p["C0"] * np.exp(-np.asarray(t) / thalf)
    maps = [m for m in conc_maps(lines, p["nx"], p["ny"]) if m["N"] > 0]
    act = np.zeros((p["ny"], p["nx"]), bool)
    act[1:-1, 1:-1] = True
    s = np.concatenate([m["conc"][act] for m in maps])
    a = np.concatenate([np.full(act.sum(), sol(m["time"])) for m in maps])
    rows = [measure("concentration map, all 49 cells, %d maps" % len(maps), s, a, tol={"max_abs": 0.51},
                    note="integer map: half a unit of rounding")]
    series = rp.steady_observation_series(lines)
    so = np.concatenate([series[j][:, 2] for j in sorted(series)])
    ao = np.concatenate([sol(series[j][:, 0]) for j in sorted(series)])
    rows.append(measure("observation wells, every move (F7.1)", so, ao, tol={"max_abs": 0.06},
                        note="F7.1: 0.05 of rounding"))
    chem = rp.chemical_balances(lines)[-1]
    stored0 = chem["dissolved0"] + chem["adsorbed0"]
    lost = -stored0 * (1.0 - sol(chem["chem_time"]) / p["C0"])
    rows.append(scalar_check("mass lost by decay at the end, dissolved and sorbed", chem["decay"], lost, 2e-4,
                             note="printed E12.5"))
    plot = {"t": [m["time"] for m in maps], "c": [float(np.mean(m["conc"][act])) for m in maps],
            "obs": {j: series[j].tolist() for j in series}, "p": p}
    return rows, plot


PROBLEMS = [
    # name, title, evaluate, perturbations (label, pert)
    ("theis", "Theis: transient drawdown, confined aquifer", eval_theis,
     [("Q x 2", {"Q": 2.0}), ("Q x -1 (recharge for pumping)", {"Q": -1.0}), ("T x 2", {"T": 2.0}),
      ("S x 2", {"S": 2.0}), ("r + half a cell", {"dr": 0.5}), ("r - half a cell", {"dr": -0.5})]),
    ("leaky", "Leaky aquifer: steady drawdown s = Q/(2 pi T) K0(r/B)", eval_leaky,
     [("Q x 2", {"Q": 2.0}), ("Q x -1", {"Q": -1.0}), ("B x 2 (leakance / 4)", {"B": 2.0}),
      ("B / 2 (leakance x 4)", {"B": 0.5}), ("r + half a cell", {"dr": 0.5})]),
    ("column_base", "1-D continuous source, uniform flow", eval_column,
     [("D x 2", {"D": 2.0}), ("D / 2", {"D": 0.5}), ("inlet half a cell downstream", {"dx": 0.5}),
      ("inlet half a cell upstream", {"dx": -0.5}), ("v x 1.1", {"v": 1.1})]),
    ("column_retarded", "1-D continuous source with retardation (RF = 2)", eval_column,
     [("RF = 1 (retardation ignored)", {"R": 1.0}), ("RF = 4", {"R": 4.0}), ("D x 2", {"D": 2.0}),
      ("inlet half a cell downstream", {"dx": 0.5})]),
    ("column_decay", "1-D continuous source with first-order decay", eval_column,
     [("no decay", {"lam": 0.0}), ("half-life x 2", {"lam": 0.5}), ("half-life / 2", {"lam": 2.0}),
      ("D x 2", {"D": 2.0}), ("inlet half a cell downstream", {"dx": 0.5})]),
    ("plume", "Point injection into uniform 2-D flow, transport subgrid", eval_plume,
     [("DL x 2", {"DL": 2.0}), ("DT x 2", {"DT": 2.0}), ("DT / 2", {"DT": 0.5}), ("mass rate x 2", {"mass": 2.0}),
      ("source half a cell downstream", {"dx": 0.5}), ("source half a cell across", {"dy": 0.5})]),
    ("decay", "Decay alone, no flow", eval_decay,
     [("half-life x 2", {"thalf": 2.0}), ("half-life x 1.01", {"thalf": 1.01}), ("exp(-t/THALF), no ln 2", {"ln2": True}),
      ("one step late", {"lag": 0.005 * decks.YEAR})]),
]


# --- running ------------------------------------------------------------------------------------

def check_decks():
    """Every committed deck must be what decks.py writes."""
    stale = []
    for name, make in decks.DECKS.items():
        text, _ = make()
        path = decks.deck_path(name)
        try:
            with open(path, newline="") as f:
                committed = f.read()
        except FileNotFoundError:
            committed = None
        if committed != text:
            stale.append(os.path.relpath(path))
    return stale


def run_plumex(plumex, deck, workdir, name):
    out = os.path.join(workdir, name + ".out")
    proc = subprocess.run([plumex, deck, out], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=300, cwd=workdir)
    if proc.returncode != 0 or "Stop - Program terminated." not in proc.stdout:
        raise RuntimeError(f"{name}: plumex exited {proc.returncode}: {proc.stderr.strip()[:400]}")
    return rp.lines_of(out), out


def fmt(x, pct=False):
    if x is None:
        return "-"
    if isinstance(x, float) and math.isnan(x):
        return "-"
    if isinstance(x, float) and not math.isfinite(x):
        return "inf"
    return ("%.2f %%" % (100 * x)) if pct else ("%.4g" % x)


def tol_text(tol):
    if not tol:
        return "(info)"
    parts = []
    if "max_rel" in tol:
        parts.append("max %.3g %%" % (100 * tol["max_rel"]))
    if "rms_rel" in tol:
        parts.append("rms %.3g %%" % (100 * tol["rms_rel"]))
    if "max_abs" in tol:
        parts.append("max %.3g" % tol["max_abs"])
    return ", ".join(parts)


def print_table(results):
    head = "%-78s %6s %9s %10s %10s %9s %9s  %-22s %s" % ("comparison", "points", "peak", "max err", "rms err",
                                                          "max/peak", "rms/peak", "tolerance", "")
    for res in results:
        print()
        print("== %s  [%s]" % (res["title"], res["name"]))
        print(head)
        for row in res["rows"]:
            status = "" if row["ok"] is None else ("ok" if row["ok"] else "FAIL")
            print("%-78s %6d %9s %10s %10s %9s %9s  %-22s %s" % (
                row["label"][:78], row["points"], fmt(row["peak"]), fmt(row["max_abs"]), fmt(row["rms_abs"]),
                fmt(row["max_rel"], True), fmt(row["rms_rel"], True), tol_text(row["tol"]), status))
        b = res["balances"]
        print("   mass balance errors (%%): hydraulic final %s (largest %s); chemical final %s (largest %s)%s" % (
            fmt(b["hydraulic_final"]), fmt(b["hydraulic_max_abs"]), fmt(b["chemical_final"]),
            fmt(b["chemical_max_abs"]),
            "" if b["chemical_err2_final"] is None else "; second comparison final %s" % fmt(b["chemical_err2_final"])))


def markdown(results, perturbations=None):
    """The tables of VERIFICATION.md."""
    out = []
    for res in results:
        out.append("### %s (`verification/decks/%s.dat`)\n" % (res["title"], res["name"]))
        out.append("| comparison | points | peak | max error | rms error | max / peak | rms / peak | tolerance | |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---|---|")
        for row in res["rows"]:
            if row["label"].startswith("  t = "):
                continue  # the maps one by one: in results.json and on the console
            status = "" if row["ok"] is None else ("pass" if row["ok"] else "FAIL")
            out.append("| %s | %d | %s | %s | %s | %s | %s | %s | %s |" % (
                row["label"].strip(), row["points"], fmt(row["peak"]), fmt(row["max_abs"]), fmt(row["rms_abs"]),
                fmt(row["max_rel"], True), fmt(row["rms_rel"], True), tol_text(row["tol"]), status))
        b = res["balances"]
        out.append("")
        out.append("Mass-balance errors (percent): hydraulic %s at the end (largest %s); chemical %s at the end "
                   "(largest %s)%s.\n" % (
                       fmt(b["hydraulic_final"]), fmt(b["hydraulic_max_abs"]), fmt(b["chemical_final"]),
                       fmt(b["chemical_max_abs"]),
                       "" if b["chemical_err2_final"] is None else
                       "; against the initial mass %s" % fmt(b["chemical_err2_final"])))
    if perturbations:
        out.append("| problem | wrong solution | result | first check: max / peak | rms / peak | checks failed |")
        out.append("|---|---|---|---:|---:|---|")
        for x in perturbations:
            out.append("| %s | %s | %s | %s | %s | %s |" % (
                x["problem"], x["perturbation"], "caught" if x["caught"] else "MISSED",
                fmt(x["first_row"]["max_rel"], True), fmt(x["first_row"]["rms_rel"], True),
                "; ".join(sorted({re.split(r", | \(", r.strip())[0] for r in x["rows_failed"]}))))
    return "\n".join(out) + "\n"


def perturbation_experiment(runs):
    """Compare each run with deliberately wrong solutions: every one must fail a checked row."""
    out = []
    print()
    print("== Perturbation experiment: each wrong solution must fail at least one checked comparison")
    for name, title, evaluate, perts in PROBLEMS:
        lines, p = runs[name]
        for label, pert in perts:
            rows, _ = evaluate(lines, p, pert)
            checked = [r for r in rows if r["ok"] is not None]
            failed = [r for r in checked if not r["ok"]]
            worst = max(checked, key=lambda r: max(r["max_rel"] / r["tol"].get("max_rel", float("inf"))
                                                   if "max_rel" in r["tol"] else 0.0,
                                                   r["max_abs"] / r["tol"]["max_abs"] if "max_abs" in r["tol"] else 0.0))
            caught = bool(failed)
            print("  %-16s %-32s %-7s first row: max/peak %8s, rms/peak %8s; failed %d of %d checks: %s" % (
                name, label, "caught" if caught else "MISSED", fmt(checked[0]["max_rel"], True),
                fmt(checked[0]["rms_rel"], True), len(failed), len(checked),
                "; ".join(r["label"].strip()[:28] for r in failed)))
            out.append({"problem": name, "perturbation": label, "caught": caught,
                        "rows_failed": [r["label"] for r in failed],
                        "first_row": {k: checked[0][k] for k in ("max_abs", "rms_abs", "max_rel", "rms_rel")},
                        "worst_row": worst["label"]})
    return out


def _clean(o):
    """JSON has no NaN or infinity: write null."""
    if isinstance(o, float):
        return o if math.isfinite(o) else None
    if isinstance(o, dict):
        return {k: _clean(v) for k, v in o.items()}
    if isinstance(o, (list, tuple)):
        return [_clean(v) for v in o]
    if isinstance(o, np.generic):
        return _clean(o.item())
    return o


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--plumex", required=True, help="the plumex program to verify")
    ap.add_argument("--plots", action="store_true", help="redraw verification/plots/*.png")
    ap.add_argument("--perturb", action="store_true", help="also run the perturbation experiment")
    ap.add_argument("--keep", metavar="DIR", help="keep the reports in DIR")
    ap.add_argument("--markdown", metavar="FILE", help="write the tables as Markdown to FILE")
    ap.add_argument("--results", metavar="FILE",
                    help="write the figures as JSON to FILE (verification/results.json is the committed record)")
    args = ap.parse_args(argv)

    cards.use_program(args.plumex)  # the decks are written in the columns of its card table
    stale = check_decks()
    if stale:
        print("committed decks differ from verification/decks.py: " + ", ".join(stale) +
              "\nrun /usr/bin/python3 verification/decks.py and commit the decks", file=sys.stderr)
        return 1
    plumex = os.path.abspath(args.plumex)
    workdir = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="plumex-verify-")
    os.makedirs(workdir, exist_ok=True)

    results, runs, plots = [], {}, {}
    failed_runs = []
    for name, title, evaluate, _ in PROBLEMS:
        _, p = decks.DECKS[name]()
        try:
            lines, _ = run_plumex(plumex, decks.deck_path(name), workdir, name)
        except (RuntimeError, subprocess.TimeoutExpired) as e:
            failed_runs.append(str(e))
            results.append({"name": name, "title": title, "rows": [], "error": str(e),
                            "balances": {k: None for k in ("hydraulic_final", "hydraulic_max_abs", "chemical_final",
                                                           "chemical_max_abs", "chemical_err2_final")}})
            continue
        runs[name] = (lines, p)
        rows, plot = evaluate(lines, p)
        plots[name] = plot
        results.append({"name": name, "title": title, "deck": os.path.relpath(decks.deck_path(name), HERE),
                        "rows": rows, "balances": balances(lines)})

    print_table(results)
    perturbations = perturbation_experiment(runs) if args.perturb else None

    ok = not failed_runs and all(r["ok"] is not False for res in results for r in res["rows"])
    if perturbations is not None:
        ok = ok and all(x["caught"] for x in perturbations)
    summary = {"plumex": args.plumex, "passed": ok, "problems": results}
    if perturbations is not None:
        summary["perturbations"] = perturbations
    if args.results:
        with open(args.results, "w") as f:
            json.dump(_clean(summary), f, indent=1)
            f.write("\n")
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(markdown(results, perturbations))
    if args.plots:
        import plots as pl
        pl.draw_all(plots, results, os.path.join(HERE, "plots"))
    for e in failed_runs:
        print("RUN FAILED:", e, file=sys.stderr)
    print()
    print("verification %s (%d comparisons checked%s)" % (
        "PASSED" if ok else "FAILED", sum(1 for res in results for r in res["rows"] if r["ok"] is not None),
        ", results in %s" % os.path.relpath(args.results) if args.results else ""))
    if not args.keep:
        import shutil
        shutil.rmtree(workdir, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

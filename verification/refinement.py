"""Grid-refinement study: how the errors of three verification problems fall as the grid is refined.

    /usr/bin/python3 verification/refinement.py --plumex build/plumex               the default study
    /usr/bin/python3 verification/refinement.py --plumex build/plumex --long        one refinement more each
    /usr/bin/python3 verification/refinement.py --plumex build/plumex --out verification/refinement
                                                        write the tables, results and plots there

Problems (each the verification problem of the same name in decks.py, on a grid refined by halving the
spacing while the physical model stays the same):

- Theis: drawdown of a well pumping 0.5 cfs from a confined aquifer of 3800 by 3800 ft, h = 100, 50,
  25, 12.5 ft (6.25 with --long); compared at the nodes of the 100-ft grid 2 to 12 of its cells from
  the well, at the printed maps before the no-flow edges are felt.
- 1-D column: a continuous source through a 170-ft column, dispersivity 10 ft, h = 10 to 0.625 ft
  (0.3125 with --long), with 2, 3 and 4 particles a cell, and with dispersion off.
- 2-D point injection into a uniform flow on a transport subgrid, 4, 9 and 16 particles a cell, with
  dispersion and without, h = 10, 5, 2.5 ft (1.25 with --long): the centre line downstream of the well,
  the plume's width, the solute flux carried past two cross-sections against the injected flux, the well
  cell against a mixing cell, the mass balance and the mass that enters across the subgrid's inflow edge.
- Decay bookkeeping: a block of solute in the 1-D column with sorption (RF = 2) and decay, moves of 0.5,
  0.05 and 0.01 of a cell, dispersion on and off: the printed MASS LOST BY DECAY against the exact loss
  M0 (1 - exp(-lambda t)) of the initial stored mass, and the balance error.

The refined decks are free form (plumex --free-form): their particle tables, well nodes and grid sizes
go past the fixed columns' limits. Every run's wall time and particle count is recorded.

Without --out the study writes nothing into the repository: its tables go to standard output and its
files into a temporary directory (or --keep DIR).
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import analytic as an  # noqa: E402
import cards  # noqa: E402
import report as rp  # noqa: E402

YEAR = 31557600.0


# --- free-form decks -----------------------------------------------------------------------------

def _num(v):
    """A value as free-form text: an integer as written, a real as the shortest text that reads back
    as the same 8-byte value."""
    if isinstance(v, (int, np.integer)):
        return str(int(v))
    return repr(float(v))


class FreeDeck:
    """A deck in free form: one line a card, one line a map row (runs of equal values as r*v)."""

    def __init__(self, title):
        self.lines = [title[:80]]

    def card(self, *values):
        self.lines.append(" ".join(_num(v) for v in values))

    def rows(self, factor, rows):
        self.card(1, factor)
        for row in rows:
            items, k = [], 0
            texts = [_num(v) for v in row]
            while k < len(texts):
                run = 1
                while k + run < len(texts) and texts[k + run] == texts[k]:
                    run += 1
                items.append(texts[k] if run == 1 else "%d*%s" % (run, texts[k]))
                k += run
            self.lines.append(" ".join(items))

    def uniform(self, value):
        self.card(0, value)

    def text(self):
        return "\n".join(self.lines) + "\n"


def named_card(d, card, convert, k):
    """A card of named fields in the order of the program's card table; a field left out 0."""
    names = cards.field_names(card)
    unknown = set(k) - set(names)
    if unknown:
        raise ValueError(f"the {card} has no field {', '.join(sorted(unknown))}")
    d.card(*[convert(k.get(n, 0)) for n in names])


def integer_card(d, **k):
    named_card(d, "integer parameter card", int, k)


def real_card(d, **k):
    named_card(d, "real parameter card", float, k)


def _cells(length, h):
    """Number of spacings h in a length (h divides every length of the study)."""
    n = length / h
    if abs(n - round(n)) > 1e-9:
        raise ValueError("spacing %g does not divide %g" % (h, length))
    return int(round(n))


# --- the problems ---------------------------------------------------------------------------------

def theis_deck(h, steps_with_h=True):
    """The Theis problem of decks.py on spacing h: 3800 ft of active aquifer each way, the well 1900 ft
    from the first node. On the 100-ft grid 60 steps from 50 s by 1.05, heads printed every 20 steps
    (t = 1653, 6040, 17679 s: the no-flow edges are not felt yet). With steps_with_h the steps shrink with h^2 (TINIT
    and TIMX - 1 times (h/100)^2, (100/h)^2 times as many steps), so that the time-stepping error
    falls as fast as the spatial one and the prints fall at nearly the same times; otherwise every
    grid takes the 100-ft grid's steps."""
    f = (h / 100.0) ** 2 if steps_with_h else 1.0
    ntim = int(round(60 / f))
    n = _cells(3800.0, h) + 2
    iw = 1 + _cells(1900.0, h)
    p = dict(h=h, n=n, well=(iw, iw), T=0.01, S=0.001, Q=0.5, h0=100.0, first=(2, 2), last=(n - 1, n - 1))
    d = FreeDeck("REFINEMENT: THEIS, H = %g FT, %d BY %d NODES, %d STEPS" % (h, n, n, ntim))
    integer_card(d, NTIM=ntim, NPMP=1, NX=-n, NY=n, NPMAX=100, NPNT=ntim // 3, NITP=8, ITMAX=2000, NREC=1,
                 NPTPND=4)
    d.card(2, 2, 4, 4)
    real_card(d, PINT=1.0, TOL=1e-7, POROS=0.2, BETA=0.0, S=p["S"], TIMX=1.0 + 0.05 * f, TINIT=50.0 * f, XDEL=h, YDEL=h,
              DLTRAT=0.1, CELDIS=0.5, ANFCTR=1.0)
    d.card(iw, iw, p["Q"], 0.0)
    for v in (p["T"], 10.0, 0.0, 0.0, p["h0"], 0.0):
        d.uniform(v)
    return d.text(), p


def eval_theis(lines, p):
    n, h = p["n"], p["h"]
    iw = p["well"][0]
    k = _cells(100.0, h)
    # the nodes of the 100-ft grid 2 to 12 cells (200 to 1200 ft) from the well
    off = [(a, b) for a in range(-12, 13) for b in range(-12, 13) if 2.0 <= math.hypot(a, b) <= 12.0]
    ix = np.array([iw + a * k for a, b in off])
    iy = np.array([iw + b * k for a, b in off])
    r = np.array([math.hypot(a, b) * 100.0 for a, b in off])
    out = []
    for m in rp.head_maps(lines, n, n):
        if m["N"] <= 0:
            continue
        t = m["time"]
        s = p["h0"] - m["head"][iy - 1, ix - 1]
        ana = an.theis_drawdown(r, t, p["Q"], p["T"], p["S"])
        img = an.theis_images(ix, iy, t, p["Q"], p["T"], p["S"], h, p["well"], p["first"], p["last"])
        out.append({"N": m["N"], "time": t, "max_err": float(np.max(np.abs(s - ana))),
                    "max_rel": float(np.max(np.abs(s - ana)) / np.max(ana)),
                    "edges_felt": bool(np.max(img) > 0.005 * np.max(ana))})
    return out


def column_deck(h, nptpnd, beta=10.0):
    """The 1-D column of decks.py on spacing h: the source node 2 and the sink node 170 ft downstream,
    held by leakances of 1/h per second (so the conductance per foot of width, and the flow, are those
    of the 10-ft column); source water at 10000 (the integer map then has five digits); ten steady
    steps over 0.04 years, the concentrations printed every step."""
    sink = 2 + _cells(170.0, h)
    nx = sink + 1
    leak = 1.0 / h
    p = dict(h=h, nx=nx, source=2, sink=sink, T=0.01, b=10.0, poros=0.25, alpha=beta, leak=leak, h_in=104.0,
             h_out=100.0, C0=10000.0, nptpnd=nptpnd, years=0.04)
    c_leak = leak * h * h
    q = (p["h_in"] - p["h_out"]) / (2.0 / c_leak + (sink - 2) / p["T"])
    p["v"] = q / (h * p["b"] * p["poros"])
    ppc = {4: 2, 5: 2, 8: 3, 9: 3, 16: 4}[nptpnd]
    cells = (nx - 2)
    p["particles"] = cells * ppc
    d = FreeDeck("REFINEMENT: 1-D COLUMN, H = %g FT, NPTPND = %d, BETA = %g" % (h, nptpnd, beta))
    integer_card(d, NTIM=10, NPMP=1, NX=nx, NY=3, NPMAX=3 * p["particles"] + 100, NPNT=1, NITP=5, ITMAX=400,
                 NPTPND=nptpnd, NCODES=2)
    real_card(d, PINT=p["years"], TOL=1e-9, POROS=p["poros"], BETA=beta, S=0.0, TIMX=1.0, TINIT=1.0, XDEL=h,
              YDEL=h, DLTRAT=0.1, CELDIS=0.5, ANFCTR=1.0)
    d.uniform(p["T"])
    d.uniform(p["b"])
    d.uniform(0.0)
    codes = [[0] * nx, [0] + [2] + [0] * (sink - 3) + [3] + [0] * (nx - sink), [0] * nx]
    d.rows(1, codes)
    d.card(2, leak, p["C0"], 0.0, 0)
    d.card(3, leak, 0.0, 0.0, 0)
    wt = [[0.0] * nx, [0.0, p["h_in"]] + [p["h_out"]] * (nx - 3) + [0.0], [0.0] * nx]
    d.rows(1.0, wt)
    d.uniform(0.0)
    return d.text(), p


def pulse_deck(h, nptpnd, lo, hi, length=400.0, beta=10.0, celdis=0.5, reaction=None, years=0.04):
    """The column's flow through 400 ft (the head drop scaled with the length, so the velocity is the
    column's) with clean source water and an initial block of solute at 10000 from `lo` to `hi` ft
    downstream of the inlet face: a block far downstream lies where every cell holds the initial
    particles; a block at the inlet lies where the particles the source node adds meet them. `reaction`
    (DK, RHOB, THALF) adds the reaction card."""
    sink = 2 + _cells(length, h)
    nx = sink + 1
    leak = 1.0 / h
    p = dict(h=h, nx=nx, sink=sink, nptpnd=nptpnd, block=(lo, hi), years=years, reaction=reaction)
    d = FreeDeck("REFINEMENT: 1-D BLOCK FROM %g TO %g FT, H = %g FT, NPTPND = %d" % (lo, hi, h, nptpnd))
    integer_card(d, NTIM=10, NPMP=1, NX=nx, NY=3, NPMAX=12 * (nx - 2) + 100, NPNT=1, NITP=5, ITMAX=400,
                 NPTPND=nptpnd, NCODES=2, KREACT=1 if reaction else 0)
    real_card(d, PINT=years, TOL=1e-9, POROS=0.25, BETA=beta, S=0.0, TIMX=1.0, TINIT=1.0, XDEL=h, YDEL=h,
              DLTRAT=0.1, CELDIS=celdis, ANFCTR=1.0)
    if reaction:
        d.card(*[float(v) for v in reaction])
    for v in (0.01, 10.0, 0.0):
        d.uniform(v)
    d.rows(1, [[0] * nx, [0, 2] + [0] * (sink - 3) + [3] + [0] * (nx - sink), [0] * nx])
    d.card(2, leak, 0.0, 0.0, 0)
    d.card(3, leak, 0.0, 0.0, 0)
    d.rows(1.0, [[0.0] * nx, [0.0, 100.0 + 4.0 * length / 170.0] + [100.0] * (nx - 3) + [0.0], [0.0] * nx])
    x = (np.arange(1, nx + 1) - 1.5) * h
    d.rows(1.0, [[0.0] * nx, [10000.0 if 1 < n < sink and lo <= x[n - 1] <= hi else 0.0 for n in range(1, nx + 1)],
                 [0.0] * nx])
    return d.text(), p


def eval_pulse(lines, p):
    """The balance against the initial mass stored (the second comparison of the report) at every step."""
    chem = [b for b in rp.chemical_balances(lines) if b.get("N")]
    return {"series": [(b.get("chem_time"), b.get("err2")) for b in chem], "final": chem[-1].get("err2"),
            "out": chem[-1].get("out_boundaries"), "initial": chem[-1].get("dissolved0")}


def eval_decay(lines, p):
    """The printed mass lost by decay against the exact loss of the initial stored mass, M0 (1 -
    exp(-lambda t)) with M0 = dissolved + adsorbed at the start (the block stays far from the outflow
    node: the mass out across the boundaries is kept too), the mass present against M0 exp(-lambda t),
    and the balance against the initial mass."""
    chem = [b for b in rp.chemical_balances(lines) if b.get("N")]
    last = chem[-1]
    lam = math.log(2.0) / p["reaction"][2]
    t = p["years"] * YEAR
    m0 = last["dissolved0"] + last["adsorbed0"]
    present = last["dissolved"] + last["adsorbed"]
    exact_lost = m0 * (1.0 - math.exp(-lam * t))
    return {"decay_printed": -last["decay"], "decay_exact": exact_lost,
            "decay_ratio": -last["decay"] / exact_lost, "present": present, "present_exact": m0 * math.exp(-lam * t),
            "out": last.get("out_boundaries"), "balance": last.get("err2")}


def eval_column(lines, p):
    nodes = np.arange(p["source"], p["sink"])
    x_in = p["source"] - 0.5
    maps = [m for m in rp.concentration_maps(lines, p["nx"], 3) if m.get("N")]
    chem = rp.chemical_balances(lines)
    last = maps[-1]
    t = last["chem_time"]
    D = p["alpha"] * p["v"]
    err = None
    if p["alpha"] > 0:
        # the nodes up to 130 ft from the inlet: the semi-infinite solution does not hold next to the
        # outflow node at 170 ft
        x = (nodes - x_in) * p["h"]
        near = x <= 130.0
        ana = an.column_flux_inlet(x[near], t, p["v"], D, 1.0, 0.0, p["C0"])
        e = last["conc"][1, nodes[near] - 1] - ana
        err = {"max_rel": float(np.max(np.abs(e)) / p["C0"]), "rms_rel": float(np.sqrt(np.mean(e * e)) / p["C0"])}
    series = [b.get("err1") for b in chem if b.get("N")]
    return {"time": t, "error": err, "balance_final": chem[-1].get("err1"),
            "balance_max_abs": max(abs(v) for v in series if v is not None),
            "profile": (((nodes - x_in) * p["h"]).tolist(), last["conc"][1, nodes - 1].tolist())}


def plume_deck(h, nptpnd=4, beta=10.0):
    """The point injection of decks.py on spacing h: fixed-head columns 370 ft apart held by leakances
    of 1/h per second, 180 ft of active rows, the well 110 ft downstream of the first fixed-head column
    and 90 ft from the first active row; the transport subgrid covers the nodes from 55 to 255 ft
    downstream (the cells of the 10-ft subgrid, columns 8 to 27) and every active row. `beta` = 0 turns
    dispersion off."""
    nx = _cells(370.0, h) + 3
    ny = _cells(180.0, h) + 3
    xw, yw = 2 + _cells(110.0, h), 2 + _cells(90.0, h)
    ixf = 2 + int(math.ceil((55.0 + h / 2) / h - 1e-9))
    ixl = 2 + int(math.floor((255.0 - h / 2) / h + 1e-9))
    sub = (ixf, 2, ixl, ny - 1)
    leak = 1.0 / h
    p = dict(h=h, nx=nx, ny=ny, well=(xw, yw), sub=sub, T=0.01, b=10.0, poros=0.25, alphaL=beta, dltrat=0.3,
             h_in=108.0, h_out=100.0, Qinj=2.0e-4, Cinj=10000.0, years=0.06, nptpnd=nptpnd)
    p["alphaT"] = p["alphaL"] * p["dltrat"]
    c_leak = leak * h * h
    q = (p["h_in"] - p["h_out"]) / (2.0 / c_leak + (nx - 3) / p["T"])
    p["v"] = q / (h * p["b"] * p["poros"])
    cells = (ixl - ixf + 1) * (ny - 2)
    p["particles"] = cells * {4: 4, 5: 5, 8: 8, 9: 9, 16: 16}[nptpnd]
    d = FreeDeck("REFINEMENT: POINT INJECTION, H = %g FT, NPTPND = %d, BETA = %g" % (h, nptpnd, beta))
    integer_card(d, NTIM=6, NPMP=1, NX=-nx, NY=ny, NPMAX=2 * p["particles"], NPNT=1, NITP=8, ITMAX=2000, NREC=1,
                 NPTPND=nptpnd, NCODES=2)
    d.card(*sub)
    real_card(d, PINT=p["years"], TOL=1e-9, POROS=p["poros"], BETA=p["alphaL"], S=0.0, TIMX=1.0, TINIT=1.0,
              XDEL=h, YDEL=h, DLTRAT=p["dltrat"], CELDIS=0.5, ANFCTR=1.0)
    d.card(xw, yw, -p["Qinj"], p["Cinj"])
    d.uniform(p["T"])
    d.uniform(p["b"])
    d.uniform(0.0)
    border = lambda f: [[f(ix) if 1 < ix < nx and 1 < iy < ny else 0 for ix in range(1, nx + 1)]
                        for iy in range(1, ny + 1)]
    d.rows(1, border(lambda ix: 2 if ix == 2 else 3 if ix == nx - 1 else 0))
    d.card(2, leak, 0.0, 0.0, 0)
    d.card(3, leak, 0.0, 0.0, 0)
    d.rows(1.0, border(lambda ix: p["h_in"] if ix == 2 else p["h_out"]))
    d.uniform(0.0)
    return d.text(), p


def eval_plume(lines, p):
    h = p["h"]
    ixf, iyf, ixl, iyl = p["sub"]
    nmx, nmy = ixl - ixf + 1, iyl - iyf + 1
    maps = [m for m in rp.concentration_maps(lines, nmx, nmy) if m.get("N")]
    last = maps[-1]
    t = last["chem_time"]
    xw, yw = p["well"]
    # the solute carried past the cross-sections 50 and 100 ft downstream (behind the front, which is
    # near 160 ft at the end): the sum over the column of cells of C x (the water crossing a cell face,
    # v n b h), against the injected flux Q x Cinj
    face_flow = p["v"] * p["poros"] * p["b"] * h
    flux = {int(x): float(np.sum(last["conc"][:, xw + _cells(x, h) - ixf]) * face_flow / (p["Qinj"] * p["Cinj"]))
            for x in (50.0, 100.0)}
    # the well cell against a mixing cell: the injected water mixed with the water crossing the cell
    mixing = p["Qinj"] * p["Cinj"] / (p["Qinj"] + face_flow)
    well_cell = float(last["conc"][yw - iyf, xw - ixf])
    chem = rp.chemical_balances(lines)[-1]
    common = {"time": t, "flux_ratio": flux, "well_cell": well_cell, "mixing_cell": mixing,
              "balance_final": chem.get("err1"), "pumped_in": chem.get("pumped_in"),
              "in_boundaries": chem.get("in_boundaries"), "dissolved": chem.get("dissolved"),
              "edge_share": (chem.get("in_boundaries") / abs(chem.get("pumped_in")) if chem.get("pumped_in") else None)}
    if p["alphaL"] == 0:
        return common
    DL, DT = p["alphaL"] * p["v"], p["alphaT"] * p["v"]
    mass = p["Qinj"] * p["Cinj"]
    sol = lambda x, y: an.plume_point_source(x, y, t, p["v"], DL, DT, mass, p["poros"], p["b"])
    # the centre line 20 to 120 ft downstream, at the nodes of the 10-ft grid
    xs = np.arange(20.0, 121.0, 10.0)
    sim = np.array([last["conc"][yw - iyf, xw + _cells(x, h) - ixf] for x in xs])
    ana = sol(xs, np.zeros_like(xs))
    excess = sim / ana - 1.0
    # the width across the flow 50 ft downstream: second moment of the column of cells there
    widths = {}
    for x in (50.0, 100.0):
        col = last["conc"][:, xw + _cells(x, h) - ixf]
        y = (np.arange(iyf, iyl + 1) - yw) * h
        a = sol(np.full_like(y, x), y)
        widths[int(x)] = math.sqrt(np.sum(col * y * y) / np.sum(col)) / math.sqrt(np.sum(a * y * y) / np.sum(a))
    return dict(common, centre_excess_max=float(np.max(excess)),
                centre_excess_mean=float(np.sum(sim - ana) / np.sum(ana)),
                centre=(xs.tolist(), sim.tolist(), ana.tolist()), width_ratio=widths)


# --- running ----------------------------------------------------------------------------------------

def run(plumex, text, workdir, name):
    deck = os.path.join(workdir, name + ".dat")
    out = os.path.join(workdir, name + ".out")
    with open(deck, "w") as f:
        f.write(text)
    start = time.perf_counter()
    proc = subprocess.run([plumex, "--free-form", deck, out], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=3600, cwd=workdir)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError("%s: plumex exited %d: %s" % (name, proc.returncode, proc.stderr.strip()[:400]))
    lines = rp.lines_of(out)
    moves = sum(int(rp._value_after(l, "NO. OF PARTICLE MOVES REQUIRED TO COMPLETE THIS TIME STEP  ="))
                for l in lines if "NO. OF PARTICLE MOVES REQUIRED" in l)
    return lines, seconds, moves


def orders(hs, errs):
    """Observed orders log(e1/e2)/log(h1/h2) between successive refinements."""
    out = []
    for (h1, e1), (h2, e2) in zip(zip(hs, errs), zip(hs[1:], errs[1:])):
        out.append(math.log(e1 / e2) / math.log(h1 / h2) if e1 and e2 and e1 > 0 and e2 > 0 else None)
    return out


def study(plumex, workdir, long_runs, log=print):
    res = {"theis": [], "theis_same_steps": [], "column": [], "column_nodisp": [], "pulse": [], "plume": [],
           "decay": []}
    th = [100.0, 50.0, 25.0, 12.5] + ([6.25] if long_runs else [])
    for h in th:
        text, p = theis_deck(h)
        lines, sec, _ = run(plumex, text, workdir, "theis_%g" % h)
        maps = eval_theis(lines, p)
        res["theis"].append({"h": h, "nodes": p["n"] ** 2, "seconds": sec, "maps": maps})
        log("theis       h = %7g  %6d nodes  %7.1f s  max error %s ft" % (
            h, p["n"] ** 2, sec, ", ".join("%.4f" % m["max_err"] for m in maps if not m["edges_felt"])))
    for h in th[:4]:
        text, p = theis_deck(h, steps_with_h=False)
        lines, sec, _ = run(plumex, text, workdir, "theis_same_steps_%g" % h)
        maps = eval_theis(lines, p)
        res["theis_same_steps"].append({"h": h, "nodes": p["n"] ** 2, "seconds": sec, "maps": maps})
        log("theis, the 100-ft grid's steps, h = %7g  %7.1f s  max error %s ft" % (
            h, sec, ", ".join("%.4f" % m["max_err"] for m in maps)))
    ch = [10.0, 5.0, 2.5, 1.25, 0.625] + ([0.3125] if long_runs else [])
    for nptpnd in (4, 8, 16):
        for h in ch:
            text, p = column_deck(h, nptpnd)
            lines, sec, moves = run(plumex, text, workdir, "column_%g_%d" % (h, nptpnd))
            e = eval_column(lines, p)
            e.update({"h": h, "nptpnd": nptpnd, "ppc": p["particles"] // (p["nx"] - 2), "particles": p["particles"],
                      "seconds": sec, "moves": moves})
            res["column"].append(e)
            log("column      h = %7g  %d a cell  %6d particles %6d moves %7.1f s  max error %.3f %%  balance %+.3f %% "
                "(largest %.3f %%)" % (h, e["ppc"], p["particles"], moves, sec, 100 * e["error"]["max_rel"],
                                       e["balance_final"], e["balance_max_abs"]))
    for h in ch:
        text, p = column_deck(h, 4, beta=0.0)
        lines, sec, moves = run(plumex, text, workdir, "column_nodisp_%g" % h)
        e = eval_column(lines, p)
        e.update({"h": h, "nptpnd": 4, "ppc": 2, "seconds": sec, "moves": moves})
        res["column_nodisp"].append(e)
        log("column BETA=0 h = %5g  2 a cell  %6d moves %7.1f s  balance %+.3f %% (largest %.3f %%)" % (
            h, moves, sec, e["balance_final"], e["balance_max_abs"]))
    for nptpnd in (4, 16):
        for h in (2.5, 0.625):
            for lo, hi in ((150.0, 190.0), (0.0, 40.0)):
                text, p = pulse_deck(h, nptpnd, lo, hi)
                lines, sec, moves = run(plumex, text, workdir, "block_%g_%d_%g" % (h, nptpnd, lo))
                e = eval_pulse(lines, p)
                e.update({"h": h, "nptpnd": nptpnd, "ppc": {4: 2, 16: 4}[nptpnd], "block": [lo, hi], "moves": moves})
                res["pulse"].append(e)
                log("block %3g-%3g ft h = %5g  %d a cell  %6d moves  balance against the initial mass %+.4f %%" % (
                    lo, hi, h, e["ppc"], moves, e["final"]))
    # the 1-D block with sorption and decay (half-life 2E6 s, RF = 2), ever shorter moves
    for beta in (10.0, 0.0):
        for celdis in (0.5, 0.05, 0.01):
            text, p = pulse_deck(0.625, 4, 150.0, 190.0, beta=beta, celdis=celdis,
                                 reaction=(0.125, 2.0, 2.0e6), years=0.04)
            lines, sec, moves = run(plumex, text, workdir, "decay_%g_%g" % (beta, celdis))
            e = eval_decay(lines, p)
            e.update({"beta": beta, "celdis": celdis, "moves": moves, "seconds": sec})
            res["decay"].append(e)
            log("decay BETA = %g CELDIS = %g  %6d moves  lost by decay %.5g printed, %.5g exact (%+.3f %%)  "
                "present %.5g, exact %.5g  balance %+.4f %%" % (
                    beta, celdis, moves, e["decay_printed"], e["decay_exact"], 100 * (e["decay_ratio"] - 1),
                    e["present"], e["present_exact"], e["balance"]))
    ph = [10.0, 5.0, 2.5] + ([1.25] if long_runs else [])
    for beta in (10.0, 0.0):
        for nptpnd in (4, 9, 16):
            for h in ph:
                text, p = plume_deck(h, nptpnd, beta)
                lines, sec, moves = run(plumex, text, workdir, "plume_%g_%d_%g" % (h, nptpnd, beta))
                e = eval_plume(lines, p)
                e.update({"h": h, "nptpnd": nptpnd, "beta": beta, "nodes": p["nx"] * p["ny"],
                          "particles": p["particles"], "seconds": sec, "moves": moves})
                res["plume"].append(e)
                centre = ("centre line excess max %+.1f %% mean %+.1f %%  width %.3f %.3f  " % (
                    100 * e["centre_excess_max"], 100 * e["centre_excess_mean"], e["width_ratio"][50],
                    e["width_ratio"][100]) if beta else "")
                log("plume BETA = %g h = %5g  %2d a cell %6d particles %6d moves %7.1f s  %sflux past 50/100 ft "
                    "%.3f %.3f  well cell %.0f (mixing cell %.0f)  balance %+.2f %%  edge inflow %.2f %%" % (
                        beta, h, nptpnd, p["particles"], moves, sec, centre, e["flux_ratio"][50],
                        e["flux_ratio"][100], e["well_cell"], e["mixing_cell"], e["balance_final"],
                        100 * (e["edge_share"] or 0)))
    return res


# --- tables and plots ----------------------------------------------------------------------------------

def theis_summary(res, key="theis"):
    """The largest error over the three printed maps (t = 1.7E3, 6.4E3 and 1.9E4 s; the no-flow edges
    are not felt yet), on every grid."""
    keep = None
    for r in res[key]:
        ns = {k for k, m in enumerate(r["maps"]) if not m["edges_felt"]}
        keep = ns if keep is None else keep & ns
    rows = []
    for r in res[key]:
        ms = [m for k, m in enumerate(r["maps"]) if k in keep]
        rows.append({"h": r["h"], "nodes": r["nodes"], "seconds": r["seconds"], "steps": ms[-1]["N"],
                     "max_err": max(m["max_err"] for m in ms), "per_map": [m["max_err"] for m in ms],
                     "times": [m["time"] for m in ms]})
    return rows


def markdown(res):
    out = []
    th = theis_summary(res)
    same = {r["h"]: r for r in theis_summary(res, "theis_same_steps")}
    o = orders([r["h"] for r in th], [r["max_err"] for r in th])
    hs_same = [r["h"] for r in th if r["h"] in same]
    o_same = dict(zip(hs_same[1:], orders(hs_same, [same[h]["max_err"] for h in hs_same])))
    out.append("| h (ft) | nodes | steps | run time (s) | max drawdown error (ft) | order | with the 100-ft grid's "
               "60 steps: max error (ft) | order | run time (s) |")
    out.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r, k in zip(th, [None] + o):
        sm = same.get(r["h"])
        ks = o_same.get(r["h"])
        out.append("| %g | %d | %d | %.1f | %.4f | %s | %s | %s | %s |" % (
            r["h"], r["nodes"], r["steps"], r["seconds"], r["max_err"], "-" if k is None else "%.2f" % k,
            "%.4f" % sm["max_err"] if sm else "-", "%.2f" % ks if ks is not None else "-",
            "%.1f" % sm["seconds"] if sm else "-"))
    out.append("")
    out.append("| h (ft) | particles a cell | particles | moves | run time (s) | max error (% of C0) | order | "
               "balance at the end (%) | largest balance error (%) |")
    out.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for ppc in (2, 3, 4):
        rs = [r for r in res["column"] if r["ppc"] == ppc]
        o = orders([r["h"] for r in rs], [r["error"]["max_rel"] for r in rs])
        for r, k in zip(rs, [None] + o):
            out.append("| %g | %d | %d | %d | %.1f | %.3f | %s | %+.3f | %.3f |" % (
                r["h"], ppc, r["particles"], r["moves"], r["seconds"], 100 * r["error"]["max_rel"],
                "-" if k is None else "%.2f" % k, r["balance_final"], r["balance_max_abs"]))
    out.append("")
    out.append("| h (ft), dispersion off, 2 particles a cell | moves | balance at the end (%) | largest (%) |")
    out.append("|---:|---:|---:|---:|")
    for r in res["column_nodisp"]:
        out.append("| %g | %d | %+.3f | %.3f |" % (r["h"], r["moves"], r["balance_final"], r["balance_max_abs"]))
    out.append("")
    out.append("| block of solute (ft from the inlet) | h (ft) | particles a cell | moves | balance against the initial "
               "mass at the end (%) |")
    out.append("|---|---:|---:|---:|---:|")
    for r in res["pulse"]:
        out.append("| %g-%g | %g | %d | %d | %+.4f |" % (r["block"][0], r["block"][1], r["h"], r["ppc"], r["moves"],
                                                       r["final"]))
    out.append("")
    out.append("| h (ft) | particles a cell | particles | moves | run time (s) | centre-line excess, mean | "
               "largest | order (mean) | width 50 ft / solution | width 100 ft | flux past 50 / 100 ft / injected | "
               "well cell / mixing cell | balance (%) | edge inflow / injected |")
    out.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|")
    for nptpnd in (4, 9, 16):
        ps = [r for r in res["plume"] if r["nptpnd"] == nptpnd and r["beta"] > 0]
        o = orders([r["h"] for r in ps], [abs(r["centre_excess_mean"]) for r in ps])
        for r, k in zip(ps, [None] + o):
            out.append("| %g | %d | %d | %d | %.1f | %+.1f %% | %+.1f %% | %s | %.3f | %.3f | %.3f / %.3f | %.2f | %+.2f | "
                       "%.2f %% |" % (
                           r["h"], nptpnd, r["particles"], r["moves"], r["seconds"], 100 * r["centre_excess_mean"],
                           100 * r["centre_excess_max"], "-" if k is None else "%.2f" % k, r["width_ratio"][50],
                           r["width_ratio"][100], r["flux_ratio"][50], r["flux_ratio"][100],
                           r["well_cell"] / r["mixing_cell"], r["balance_final"], 100 * (r["edge_share"] or 0)))
    out.append("")
    out.append("| dispersion off: h (ft) | particles a cell | moves | run time (s) | flux past 50 / 100 ft / injected | "
               "well cell | mixing cell | balance (%) |")
    out.append("|---:|---:|---:|---:|---|---:|---:|---:|")
    for nptpnd in (4, 9, 16):
        for r in [r for r in res["plume"] if r["nptpnd"] == nptpnd and r["beta"] == 0]:
            out.append("| %g | %d | %d | %.1f | %.3f / %.3f | %.0f | %.0f | %+.2f |" % (
                r["h"], nptpnd, r["moves"], r["seconds"], r["flux_ratio"][50], r["flux_ratio"][100], r["well_cell"],
                r["mixing_cell"], r["balance_final"]))
    out.append("")
    out.append("| decay: BETA (ft) | CELDIS | moves | lost by decay, printed | exact | printed / exact - 1 | "
               "present, printed | exact | balance against the initial mass (%) |")
    out.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in res["decay"]:
        out.append("| %g | %g | %d | %.5g | %.5g | %+.3f %% | %.5g | %.5g | %+.4f |" % (
            r["beta"], r["celdis"], r["moves"], r["decay_printed"], r["decay_exact"], 100 * (r["decay_ratio"] - 1),
            r["present"], r["present_exact"], r["balance"]))
    return "\n".join(out) + "\n"


def plots(res, out_dir):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    def h_axis(ax, hs):
        """Ticks at the spacings of the study, in plain numbers."""
        ax.set_xticks(sorted(hs))
        ax.set_xticklabels(["%g" % h for h in sorted(hs)])
        ax.minorticks_off()
        ax.set_xlabel("h (ft)")

    def slope(ax, hs, e0, order, label):
        hs = np.asarray(hs)
        ax.plot(hs, e0 * (hs / hs[0]) ** order, "k:", lw=0.8, label=label)

    paths = []
    fig, axes = plt.subplots(1, 3, figsize=(14, 4.4))
    th = theis_summary(res)
    a = axes[0]
    hs = [r["h"] for r in th]
    a.loglog(hs, [r["max_err"] for r in th], "o-", label="steps shrinking with h^2")
    ts = theis_summary(res, "theis_same_steps")
    a.loglog([r["h"] for r in ts], [r["max_err"] for r in ts], "s--", label="the 100-ft grid's 60 steps")
    slope(a, hs, th[0]["max_err"], 2, "second order")
    h_axis(a, hs)
    a.set_ylabel("drawdown error (ft)")
    a.set_title("Theis, 200-1200 ft from the well")
    a.legend(fontsize=8)
    a = axes[1]
    for ppc, col in ((2, "tab:red"), (3, "tab:orange"), (4, "tab:blue")):
        rs = [r for r in res["column"] if r["ppc"] == ppc]
        a.loglog([r["h"] for r in rs], [100 * r["error"]["max_rel"] for r in rs], "o-", color=col,
                 label="max error, %d a cell" % ppc)
        a.loglog([r["h"] for r in rs], [abs(r["balance_final"]) for r in rs], "s--", color=col, ms=4,
                 label="|balance error|, %d a cell" % ppc)
    rs = res["column_nodisp"]
    a.loglog([r["h"] for r in rs], [max(abs(r["balance_final"]), 1e-3) for r in rs], "x:", color="k",
             label="|balance error|, dispersion off")
    hs = [r["h"] for r in res["column"] if r["ppc"] == 4]
    slope(a, hs, 100 * [r for r in res["column"] if r["ppc"] == 4][0]["error"]["max_rel"], 1, "first order")
    h_axis(a, hs)
    a.set_ylabel("percent of C0 / percent of the balance")
    a.set_title("1-D column, dispersivity 10 ft")
    a.legend(fontsize=7)
    a = axes[2]
    ps = [r for r in res["plume"] if r["nptpnd"] == 4 and r["beta"] > 0]
    p9 = [r for r in res["plume"] if r["nptpnd"] == 9 and r["beta"] > 0]
    hs = [r["h"] for r in ps]
    a.loglog(hs, [100 * abs(r["centre_excess_mean"]) for r in ps], "o-", color="tab:blue",
             label="|centre-line mean excess|, 4 a cell")
    a.loglog([r["h"] for r in p9], [100 * abs(r["centre_excess_mean"]) for r in p9], "o:", color="tab:blue",
             label="|centre-line mean excess|, 9 a cell")
    a.loglog(hs, [abs(r["balance_final"]) for r in ps], "s-", color="tab:red", label="|balance error|, 4 a cell")
    a.loglog([r["h"] for r in p9], [abs(r["balance_final"]) for r in p9], "s:", color="tab:red",
             label="|balance error|, 9 a cell")
    a.loglog(hs, [100 * (r["edge_share"] or 0) for r in ps], "d-.", color="tab:green",
             label="edge inflow / injected mass, 4 a cell")
    slope(a, hs, 100 * abs(ps[0]["centre_excess_mean"]), 1, "first order")
    h_axis(a, hs)
    a.set_ylabel("percent")
    a.set_title("2-D point injection, 4 particles a cell")
    a.legend(fontsize=7)
    fig.tight_layout()
    paths.append(os.path.join(out_dir, "refinement_errors.png"))
    fig.savefig(paths[-1], dpi=110)
    plt.close(fig)

    fig, a = plt.subplots(1, 1, figsize=(7.5, 4.6))
    styles = {(150.0, 4): ("tab:blue", "-"), (150.0, 16): ("tab:blue", "--"), (0.0, 4): ("tab:red", "-"),
              (0.0, 16): ("tab:red", "--")}
    for r in res["pulse"]:
        col, ls = styles[(r["block"][0], r["nptpnd"])]
        t = [u / 86400.0 for u, _ in r["series"]]
        e = [v for _, v in r["series"]]
        a.plot(t, e, ls, color=col, marker="o" if r["h"] == 0.625 else "s", ms=3.5,
               label="block %g-%g ft, h = %g ft, %d a cell" % (r["block"][0], r["block"][1], r["h"], r["ppc"]))
    a.axhline(0, color="k", lw=0.5)
    a.set_xlabel("transport time (days)")
    a.set_ylabel("balance against the initial mass (%)")
    a.set_title("1-D, dispersion on: a block of solute among the initial particles (blue)\n"
                "and where the source node's added particles meet them (red)")
    a.legend(fontsize=7)
    fig.tight_layout()
    paths.append(os.path.join(out_dir, "refinement_stall.png"))
    fig.savefig(paths[-1], dpi=110)
    plt.close(fig)

    fig, a = plt.subplots(1, 1, figsize=(6.5, 4.4))
    a.loglog([r["h"] for r in th], [r["seconds"] for r in th], "o-", label="Theis (nodes: %s)" %
             ", ".join(str(r["nodes"]) for r in th))
    rs = [r for r in res["column"] if r["ppc"] == 4]
    a.loglog([r["h"] for r in rs], [max(r["seconds"], 1e-3) for r in rs], "s-", label="1-D column, 4 a cell")
    ps = [r for r in res["plume"] if r["nptpnd"] == 4 and r["beta"] > 0]
    a.loglog([r["h"] for r in ps], [r["seconds"] for r in ps], "^-", label="2-D plume, 4 a cell (particles: %s)" %
             ", ".join(str(r["particles"]) for r in ps))
    h_axis(a, [h for h in [r["h"] for r in rs] + [r["h"] for r in th] if h != 12.5])
    a.set_ylabel("run time (s)")
    a.set_title("cost of refinement (wall time of one run)")
    a.legend(fontsize=7)
    fig.tight_layout()
    paths.append(os.path.join(out_dir, "refinement_cost.png"))
    fig.savefig(paths[-1], dpi=110)
    plt.close(fig)
    return paths


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--plumex", required=True, help="the plumex program")
    ap.add_argument("--long", action="store_true", help="one refinement more of each problem (long runs)")
    ap.add_argument("--out", metavar="DIR", help="write refinement.json, refinement.md and the plots into DIR")
    ap.add_argument("--keep", metavar="DIR", help="keep the decks and reports in DIR")
    ap.add_argument("--replot", action="store_true", help="with --out: redraw the plots from DIR/refinement.json")
    args = ap.parse_args(argv)
    if args.replot:
        with open(os.path.join(args.out, "refinement.json")) as f:
            res = json.load(f, object_hook=lambda d: {(int(k) if k.isdigit() else k): v for k, v in d.items()})
        for p in plots(res, args.out):
            print("wrote", os.path.relpath(p))
        return 0
    plumex = os.path.abspath(args.plumex)
    cards.use_program(plumex)
    workdir = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="plumex-refine-")
    os.makedirs(workdir, exist_ok=True)
    start = time.perf_counter()
    res = study(plumex, workdir, args.long)
    table = markdown(res)
    print()
    print(table)
    print("study done in %.0f s" % (time.perf_counter() - start))
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        with open(os.path.join(args.out, "refinement.json"), "w") as f:
            json.dump(res, f, indent=1, default=float)
            f.write("\n")
        with open(os.path.join(args.out, "refinement.md"), "w") as f:
            f.write(table)
        for p in plots(res, args.out):
            print("wrote", os.path.relpath(p))
    if not args.keep:
        import shutil
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

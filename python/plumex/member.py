"""One ensemble member, as a task for a Dask worker: change a copy of the deck, run it in the
member's own folder and keep the numbers the ensemble gathers.

A member first runs in a folder of its own attempt (.member-NNNNN.<random>.part); only a finished
attempt is renamed to member-NNNNN. When a worker dies the scheduler gives the task to another
worker, whose attempt never shares a file with the lost one, and the member's folder is the one of
the attempt that finished.
"""
import os
import shutil
import socket
import time
import traceback
import uuid
from pathlib import Path

import numpy as np

from .run import run as run_deck

# Status of a member whose task failed in Python (not in the program), e.g. a worker without the
# program or without room on its disk.
STATUS_TASK_FAILED = -3


def member_name(index):
    return f"member-{index:05d}"


def apply_changes(deck, changes):
    """Writes `changes` into `deck`: {name: ("value", v)} for a field (v as it fits the field) or
    {name: ("factor", f)} for a map's header factor."""
    for name, (kind, value) in changes.items():
        if kind == "factor":
            key, header, _ = deck._map(name)
            deck.set_field(header.fields[1], value)
        else:
            deck[name] = value
    return deck


def select_times(ds, times):
    """Indices and weights that give the values at `times` (s; "end" is the last record) by linear
    interpolation between the two records around each time (NaN outside the run)."""
    t = np.asarray(ds["time"].values, dtype=np.float64)
    out = []
    for want in times:
        if want == "end":
            out.append((len(t) - 1, len(t) - 1, 1.0))
            continue
        want = float(want)
        hit = np.nonzero(np.isclose(t, want, rtol=1e-9, atol=1e-6))[0]
        if hit.size:
            out.append((int(hit[0]), int(hit[0]), 1.0))
        elif want < t[0] or want > t[-1]:
            out.append(None)
        else:
            j = int(np.searchsorted(t, want))
            w = (want - t[j - 1]) / (t[j] - t[j - 1])
            out.append((j - 1, j, 1.0 - w))
    return out


def _at_times(var, picks):
    a = np.asarray(var.values, dtype=np.float64)
    frames = []
    for p in picks:
        if p is None:
            frames.append(np.full(a.shape[1:], np.nan))
        else:
            i, j, w = p
            frames.append(a[i] if i == j else w * a[i] + (1.0 - w) * a[j])
    return np.stack(frames)


# What the ensemble keeps once, from the first good member: the grid, its masks, the wells.
STATIC = ("x", "y", "inactive_mask", "subgrid_mask", "fixed_head_mask", "station_column", "station_row",
          "station_x", "station_y", "well_x", "well_y", "well_rate", "well_column", "well_row", "well_period")


def gather(ds, times):
    """The numbers an ensemble keeps from one member's results Dataset."""
    picks = select_times(ds, times)
    rec = {
        "time": np.array([float(ds["time"].values[-1]) if t == "end" else float(t) for t in times]),
        "head": _at_times(ds["head"], picks),
        "concentration": _at_times(ds["concentration"], picks),
    }
    grid = {}
    for name in STATIC:
        if name in ds.variables:
            v = ds[name]
            grid[name] = (v.dims, np.asarray(v.values), {k: a for k, a in v.attrs.items()
                                                          if k in ("units", "long_name", "standard_name", "axis")})
    rec["grid"] = grid
    if "obs_time" in ds.variables and "station" in ds.dims:
        rec["obs_time"] = np.asarray(ds["obs_time"].values, dtype=np.float64)
        rec["obs_head"] = np.asarray(ds["obs_head"].values, dtype=np.float64)
        rec["obs_concentration"] = np.asarray(ds["obs_concentration"].values, dtype=np.float64)
    return rec


def run_member(deck, index, changes, root, times, exe=None, timeout=None, keep="all"):
    """Runs member `index`: `deck` (a Deck) with `changes`, in root/member-NNNNN. Returns a dict:
    index, status, message, seconds (the program's run), task_seconds (the whole task), host, pid
    and the gathered numbers of a good run. Never raises: a failure is a status and a message."""
    start = time.perf_counter()
    rec = {"index": index, "host": socket.gethostname(), "pid": os.getpid()}
    root = Path(root)
    final = root / member_name(index)
    attempt = root / f".{member_name(index)}.{uuid.uuid4().hex[:12]}.part"
    try:
        d = apply_changes(deck.copy(), changes)
        result = run_deck(d, attempt, exe=exe, timeout=timeout)
        rec.update(status=int(result.status), message=result.message, seconds=result.seconds)
        if result.ok:
            rec.update(gather(result.dataset, times))
    except Exception as e:  # the member fails, the ensemble goes on
        rec.update(status=STATUS_TASK_FAILED, seconds=0.0,
                   message=f"{type(e).__name__}: {e}\n{traceback.format_exc(limit=4)}")
    try:
        if attempt.exists():
            if final.exists():
                shutil.rmtree(final)
            if keep == "all" or (keep == "failed" and rec["status"] != 0):
                os.rename(attempt, final)
            else:
                shutil.rmtree(attempt)
    except OSError as e:
        rec["message"] = (rec.get("message") or "") + f" (the member's folder could not be kept: {e})"
    rec["task_seconds"] = time.perf_counter() - start
    return rec

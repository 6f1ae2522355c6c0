"""One ensemble member, as a task for a Dask worker: change a copy of the deck, run it in the
member's own folder and keep the numbers the ensemble gathers.

A member first runs in a folder of its own attempt (.member-NNNNN.<random>.part); only a finished
attempt is renamed to member-NNNNN. When a worker dies the scheduler gives the task to another
worker, whose attempt never shares a file with the lost one, and the member's folder is the one of
the attempt that finished.
"""
import os
import shutil
import signal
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


def select_times(t, times):
    """For each of `times` (s; "end" is the last record) the two records around it and the weight
    of the first, for linear interpolation in time; None outside the run."""
    t = np.asarray(t, dtype=np.float64)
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


def _frames(read, shape, picks):
    """The frames at the picked times; `read(i)` gives record i."""
    frames = []
    for p in picks:
        if p is None:
            frames.append(np.full(shape, np.nan))
        else:
            i, j, w = p
            frames.append(read(i) if i == j else w * read(i) + (1.0 - w) * read(j))
    return np.stack(frames)


# What the ensemble keeps once, from the first good member: the grid, its masks, the wells.
STATIC = ("x", "y", "inactive_mask", "subgrid_mask", "fixed_head_mask", "station_column", "station_row",
          "station_x", "station_y", "station_in_subgrid", "well_x", "well_y", "well_rate", "well_column",
          "well_row", "well_period")
_KEPT_ATTRS = ("units", "long_name", "standard_name", "axis")


def _values(var, index=None):
    """A variable's values (or one record of them) as float64 with NaN where they are fill."""
    a = var[:] if index is None else var[index]
    if np.ma.isMaskedArray(a):
        return np.ma.filled(a.astype(np.float64), np.nan)
    return np.asarray(a, dtype=np.float64)


def gather(path, times, grid=True):
    """The numbers an ensemble keeps from one member's results file (read with netCDF4, only the
    variables and records needed): time, head and concentration at `times`, the observation series,
    and (`grid`) the grid's static variables. `path` may also be the file's bytes held in memory."""
    import netCDF4
    opened = (netCDF4.Dataset("member", mode="r", memory=bytes(path)) if isinstance(path, (bytes, bytearray))
              else netCDF4.Dataset(path))
    with opened as nc:
        t = _values(nc["time"])
        rec = _at_times(t, lambda name, i: _values(nc[name], i), nc["head"].shape[1:], times)
        if grid:
            rec["grid"] = _static(nc)
        if "obs_time" in nc.variables and "station" in nc.dimensions:
            rec.update(_observations(_values(nc["obs_time"]), _values(nc["obs_head"]),
                                     _values(nc["obs_concentration"]), _values(nc["station_initial_head"]),
                                     _values(nc["station_initial_concentration"]), t[-1]))
    return rec


def static_of(results_bytes):
    """The grid's static variables of a results file held in memory (see gather)."""
    import netCDF4
    with netCDF4.Dataset("member", mode="r", memory=bytes(results_bytes)) as nc:
        return _static(nc)


# The fill value of the results file and of a run's records (NetCDF's default fill of each type).
_FILL = {np.dtype(np.float64): np.float64(9.9692099683868690e+36), np.dtype(np.float32): np.float32(9.9692099683868690e+36)}


def _unfilled(a):
    """A run's records as float64, NaN where they hold the fill value (as netCDF4 masks them)."""
    a = np.asarray(a)
    return np.where(a == _FILL[a.dtype], np.nan, a.astype(np.float64))


def gather_records(records, times):
    """The same numbers as gather (without the grid's static variables) from a run's records kept
    in memory by the library (plumex.Model.records()): equal to those read from its results
    file, since the records are what the file holds."""
    t = records["time"].astype(np.float64)
    maps = {"head": records["head"], "concentration": records["concentration"]}
    rec = _at_times(t, lambda name, i: _unfilled(maps[name][i]), records["head"].shape[1:], times)
    if records["initial_observation_head"].size:
        rec.update(_observations(records["observation_time"].astype(np.float64),
                                 _unfilled(records["observation_head"]).T,
                                 _unfilled(records["observation_concentration"]).T,
                                 _unfilled(records["initial_observation_head"]),
                                 _unfilled(records["initial_observation_concentration"]), t[-1]))
    return rec


def _at_times(t, read, shape, times):
    """Time, head and concentration at `times` from the record times `t` (s); `read(name, i)` gives
    record i of the map `name`."""
    picks = select_times(t, times)
    return {
        "time": np.array([t[-1] if w == "end" else float(w) for w in times]),
        "head": _frames(lambda i: read("head", i), shape, picks),
        "concentration": _frames(lambda i: read("concentration", i), shape, picks),
    }


def _static(nc):
    """The grid's static variables of an open results file: {name: (dims, values, attributes)}."""
    grid = {}
    for name in STATIC:
        if name in nc.variables:
            v = nc[name]
            raw = v[:]
            values = np.ma.filled(raw) if np.ma.isMaskedArray(raw) else np.asarray(raw)
            grid[name] = (tuple(v.dimensions), values,
                          {k: v.getncattr(k) for k in v.ncattrs() if k in _KEPT_ATTRS})
    return grid


# Observation record times are 4-byte reals in the program (about 7 digits): two record times
# closer than this fraction of the run's length are one time.
TIME_RESOLUTION = 1e-6


def _observations(t, head, conc, head0, conc0, end):
    """The observation series on the member's own record times `t` (s; `head` and `conc` are
    (station, record)): the time-zero row first (the stations' initial head and concentration
    `head0`, `conc0`, at time 0), then the records; a last record within TIME_RESOLUTION of the
    run's end (`end`, s, the 8-byte time of the last record) is put at the end itself."""
    t = np.array(t, dtype=np.float64)
    if t.size and abs(t[-1] - end) <= TIME_RESOLUTION * max(abs(end), 1.0):
        t[-1] = end
    t = np.concatenate([[0.0], t])
    head = np.column_stack([head0, head])
    conc = np.column_stack([conc0, conc])
    return {"obs_time": t, "obs_head": head, "obs_concentration": conc}


def onto_times(common, t, series):
    """`series` (..., record) at the record times `t` (s) put onto the times `common` (s): a time
    within TIME_RESOLUTION of the run's length of a common time is that time; between records
    linear in time; NaN outside the member's records."""
    common = np.asarray(common, dtype=np.float64)
    t = np.array(t, dtype=np.float64)
    series = np.asarray(series, dtype=np.float64)
    if common.size == 0 or t.size == 0:
        return np.full(series.shape[:-1] + common.shape, np.nan)
    tol = TIME_RESOLUTION * max(abs(common[-1]), abs(t[-1]), 1.0)
    idx = np.searchsorted(common, t)
    for k in (np.maximum(idx - 1, 0), np.minimum(idx, common.size - 1)):  # the neighbours in common
        close = np.abs(common[k] - t) <= tol
        t[close] = common[k][close]
    if t.shape == common.shape and np.array_equal(t, common):
        return series.copy()
    flat = series.reshape(-1, series.shape[-1])
    out = np.stack([np.interp(common, t, row, np.nan, np.nan) for row in flat])
    return out.reshape(series.shape[:-1] + common.shape)


def run_member(deck, index, changes, root, times, exe=None, timeout=None, keep="all", verify=False,
               options=("--threads", "1"), engine="program", grid=True):
    """Runs member `index`: `deck` (a Deck) with `changes`, in root/member-NNNNN. Returns a dict:
    index, status, message, seconds (the program's run), task_seconds (the whole task), host, pid
    and the gathered numbers of a good run. Never raises: a failure is a status and a message.
    `verify` reads the member's deck back through the program before the run (see Deck.write);
    `options` are the program's further command-line options (default one thread); `timeout` (s)
    stops the member's run. `engine` is plumex.run's: "library" runs the member through the model
    library in the worker's own process, in memory: its files (deck, report, punch and results
    file) are written to the member's folder only when `keep` keeps the folder, and its numbers
    come from the run's records kept in memory, no results file being made unless files are kept
    or `grid` asks for the grid's static variables. `grid` is True, False, or the indices of the
    members that gather them (an ensemble keeps them from one member)."""
    start = time.perf_counter()
    rec = {"index": index, "host": socket.gethostname(), "pid": os.getpid()}
    root = Path(root)
    final = root / member_name(index)
    attempt = root / f".{member_name(index)}.{uuid.uuid4().hex[:12]}.part"
    try:
        d = apply_changes(deck.copy(), changes)
        want_grid = grid if isinstance(grid, bool) else index in grid
        if engine == "library":
            # The results file is made only for files that may be kept and for the grid.
            result = run_deck(d, attempt, exe=exe, timeout=timeout, verify=verify, options=list(options),
                              engine=engine, results=keep != "none" or want_grid, records=True)
        else:
            result = run_deck(d, attempt, exe=exe, timeout=timeout, verify=verify, options=list(options),
                              engine=engine)
        rec.update(status=int(result.status), message=result.message, seconds=result.seconds)
        if result.ok and engine == "library":
            rec.update(gather_records(result.records, times))
            if want_grid:
                rec["grid"] = static_of(result.results_bytes)
        elif result.ok:
            rec.update(gather(result.results, times, grid=want_grid))
        if engine == "library" and (keep == "all" or (keep == "failed" and rec["status"] != 0)):
            result.keep_files()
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


def run_members(deck, batch, root, times, exe=None, timeout=None, keep="all", verify=False,
                options=("--threads", "1"), engine="program", grid=True):
    """Runs the members of `batch` ([(index, changes), ...]) one after the other in one task, as
    run_member runs each; returns their records in the same order. A member's failure is its own
    record: the others still run."""
    return [run_member(deck, index, changes, root, times, exe, timeout, keep, verify, options, engine, grid)
            for index, changes in batch]


def _attempt_folders(root):
    return [p for p in Path(root).glob(".member-*.part") if p.is_dir()]


def stop_members(root):
    """Ends the runs of members still going on this machine under `root`: every process group
    whose leader (a run started by plumex.run leads its own session) works in a member's attempt
    folder (its working folder, from /proc). Returns the leaders' process ids."""
    folders = {str(p.resolve()) for p in _attempt_folders(root)}
    if not folders:
        return []
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cwd = os.readlink(entry / "cwd")
        except OSError:
            continue
        if any(cwd == f or cwd.startswith(f + os.sep) for f in folders):
            pid = int(entry.name)
            try:
                if os.getsid(pid) == pid:
                    os.killpg(pid, signal.SIGKILL)
                    found.append(pid)
            except (ProcessLookupError, PermissionError):
                pass
    return found


def remove_attempts(root):
    """Removes the attempt folders (.member-NNNNN.*.part) under `root` on this machine: those of
    members whose worker died while they ran. Call it only when no member runs. Returns their names."""
    gone = []
    for p in _attempt_folders(root):
        shutil.rmtree(p, ignore_errors=True)
        gone.append(p.name)
    return gone

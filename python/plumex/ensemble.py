"""Uncertainty ensembles: one deck run many times with varied fields, on Dask distributed.

    ens = plumex.Ensemble("examples/injection_plume.dat",
                          {"BETA": plumex.Uniform(10.0, 40.0),
                           "TNODE": plumex.Multiplier(plumex.LogNormal(sigma=0.3, median=1.0))},
                          members=200, seed=1, workdir="ens")
    ds = ens.run()                       # a LocalCluster sized to the machine
    ds = ens.run(client)                 # or any distributed.Client (a cluster of machines)

Each member runs in its own folder (workdir/member-NNNNN, see plumex.member) and none shares a file.
The result is one xarray Dataset with a `member` dimension:

    head(member, time, y, x)                ft, at the chosen times
    concentration(member, time, y, x)       at the chosen times (NaN outside the transport subgrid)
    obs_head(member, station, obs_time)     the observation wells' series, when the deck has wells:
    obs_concentration(member, station, obs_time)   time zero first, then the first good member's
                                            record times; another member's records are put onto
                                            them (plumex.member.onto_times)
    status(member)                          the program's exit status (0 a good run; see plumex.run),
                                            -3 when the member's task failed in Python, -5 when
                                            the scheduler was lost before the member came back
    message(member)                         '' or why the member failed
    seconds(member)                         the program's run time (s)
    task_seconds(member)                    the member's whole task on its worker (s)
    host(member)                            host:pid of the worker that ran it
    <FIELD>(member)                         each varied value as the deck held it (a coordinate);
    <MAP>_multiplier(member)                for a map, the multiplier the deck held

A failed member keeps NaN values and its status and message; it never stops the others. When a
worker dies the scheduler runs its members again on the workers left (each member is one task; a
task that kills three workers in a row is given up and recorded as failed).

Command line: python3 -m plumex.ensemble ENSEMBLE.toml [--scheduler tcp://HOST:PORT] (see docs/ensembles.md).
"""
import argparse
import json
import logging
import os
import sys
import tempfile
import time
import tomllib
from pathlib import Path

import numpy as np

from . import _program
from .deck import Deck
from .distributions import Distribution, Multiplier, Values, from_table
from .run import ENGINES
from .member import STATUS_TASK_FAILED, onto_times, remove_attempts, run_member, run_members, stop_members
from .results import SECONDS_PER_DAY

# The ensemble command's own exit statuses (not the program's: a member's run
# status is in the dataset's `status` variable, with plumex.run's names).
ENSEMBLE_EXIT_OK = 0             # every member ran well
ENSEMBLE_EXIT_CANNOT_START = 1   # an ensemble file, deck or scheduler that cannot be used
ENSEMBLE_EXIT_SOME_FAILED = 2    # some members failed (they are in the dataset with status and message)
ENSEMBLE_EXIT_ALL_FAILED = 3     # no member ran well (no summary)
ENSEMBLE_EXIT_CLUSTER_LOST = 4   # the scheduler was lost: ensemble.nc is not written, what came back is kept
ENSEMBLE_EXIT_INTERRUPTED = 130  # stopped by Ctrl-C (SIGINT): the members' runs were ended

# Status of a member that had not come back when the scheduler was lost.
STATUS_CLUSTER_LOST = -5

# Seconds after which a member's run is stopped and recorded with status -1, unless the ensemble
# says otherwise (timeout=None: no limit).
DEFAULT_MEMBER_TIMEOUT = 3600.0

# What the local cluster and its workers listen on: this machine only.
LOCAL_HOST = "127.0.0.1"


# Seconds the ensemble waits for its first worker.
WORKER_WAIT = 120.0


class NoWorkers(RuntimeError):
    """No worker joined the scheduler within WORKER_WAIT seconds."""


class ClusterLost(RuntimeError):
    """The scheduler (or the connection to it) was lost during the ensemble. `dataset` holds the
    members that came back (the others with status -5), `message` says what was lost."""

    def __init__(self, message, dataset):
        super().__init__(message)
        self.message = message
        self.dataset = dataset


# The most members a task on the library path when the ensemble does not say (see Ensemble's batch).
DEFAULT_LIBRARY_BATCH = 8


def machine_workers():
    """The number of cores this process may use."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


class Progress:
    """One updating line on standard error: members done of all, failed, members per second."""

    def __init__(self, total, stream=None, enabled=None):
        self.total, self.done, self.failed = total, 0, 0
        self.stream = stream or sys.stderr
        self.enabled = self.stream.isatty() if enabled is None else enabled
        self.start = time.perf_counter()
        self._last = 0.0

    def update(self, ok):
        self.done += 1
        self.failed += 0 if ok else 1
        now = time.perf_counter()
        if self.enabled and (now - self._last > 0.1 or self.done == self.total):
            self._last = now
            rate = self.done / max(now - self.start, 1e-9)
            width = 30
            fill = int(width * self.done / max(self.total, 1))
            eta = (self.total - self.done) / rate if rate > 0 else 0
            self.stream.write(f"\r[{'#' * fill}{'.' * (width - fill)}] {self.done}/{self.total} members"
                              f"  {self.failed} failed  {rate:.1f}/s  {eta:.0f} s left ")
            if self.done == self.total:
                self.stream.write("\n")
            self.stream.flush()


class Ensemble:
    """A deck, the fields to vary and the number of members.

    deck      a Deck or the path of a deck file
    fields    {name: variation}: a field name (BETA, XDEL, rate@7, ...) with a Distribution, a list
              of values, or a number; a map name (TNODE, THCK, ...) with a Multiplier
    members   number of members (may be left out when every field is a list: the full grid of all
              the lists' combinations is run)
    seed      seed of the draws
    times     the times (s) at which heads and concentrations are kept; "end" is the last record
    workdir   the folder that holds the members' folders
    keep      "all" members' folders, only the "failed" ones, or "none" (then no attempt folder of
              a member whose worker died is left either)
    timeout   seconds after which a member's run is stopped and recorded as failed (default
              DEFAULT_MEMBER_TIMEOUT, one hour; None for no limit)
    threads   the program's threads in each member (`--threads`, default 1: the cluster's workers
              already fill the cores)
    options   further command-line options of the program for every member
    verify    how the members' decks are read back through the program before they run (Deck.write):
              "extremes" (default) the decks of the members with each field's smallest and largest
              value, here before any member starts; "all" every member's deck, by its task (one more
              short run of the program a member); "none"
    engine    how each member runs (see plumex.run): "program" (default), a process of the program
              per member; "library", the model library in the Dask worker's own process, in memory:
              no process started, and the member's deck, report and results file are written to its
              folder only when `keep` keeps the folder
    batch     members per Dask task, run one after the other by the task, their records coming
              back together: fewer round trips to the scheduler for ensembles of many small
              members. Default (None): one on the program path; on the library path, whose members
              of small decks take a few milliseconds, from DEFAULT_LIBRARY_BATCH members a task
              down to one for the last, sized from the workers there when the ensemble starts
              (PERFORMANCE.md: one member a task there leaves the workers idle half the time)
    """

    def __init__(self, deck, fields, members=None, seed=0, times=("end",), workdir="ensemble", exe=None,
                 keep="all", timeout=DEFAULT_MEMBER_TIMEOUT, verify="extremes", threads=1, options=(),
                 engine="program", batch=None):
        self.exe = _program.find_program(exe if exe else (deck.exe if isinstance(deck, Deck) else None))
        self.deck = deck if isinstance(deck, Deck) else Deck.read(deck, exe=self.exe)
        self.seed = int(seed)
        self.times = list(times)
        self.workdir = Path(workdir)
        if keep not in ("all", "failed", "none"):
            raise ValueError("keep must be 'all', 'failed' or 'none'")
        self.keep = keep
        if timeout is not None and (isinstance(timeout, bool) or not isinstance(timeout, (int, float))
                                    or not timeout > 0):
            raise ValueError(f"timeout must be a positive number of seconds (or None), not {timeout!r}")
        self.timeout = timeout
        if isinstance(threads, bool) or not isinstance(threads, int) or not 1 <= threads <= 1024:
            raise ValueError(f"threads must be a whole number from 1 to 1024, not {threads!r}")
        if isinstance(options, str) or not all(isinstance(o, str) for o in options):
            raise ValueError(f"options must be a list of strings, not {options!r}")
        self.options = list(options) if "--threads" in options else ["--threads", str(threads), *options]
        if verify not in ("extremes", "all", "none"):
            raise ValueError("verify must be 'extremes', 'all' or 'none'")
        self.verify = verify
        if engine not in ENGINES:
            raise ValueError(f"engine must be 'program' or 'library', not {engine!r}")
        self.engine = engine
        if batch is not None and (isinstance(batch, bool) or not isinstance(batch, int) or batch < 1):
            raise ValueError(f"batch must be a whole number of members from 1, not {batch!r}")
        self.batch = batch
        self.fields = {}
        for name, v in fields.items():
            if isinstance(v, (list, tuple)):
                v = Values(v)
            elif isinstance(v, (int, float)):
                v = Values([float(v)]) if not self.deck.is_map(name) else Multiplier(float(v))
            if self.deck.is_map(name) and not isinstance(v, Multiplier):
                raise ValueError(f"{name} is a map: vary it with a Multiplier")
            if not self.deck.is_map(name) and isinstance(v, Multiplier):
                raise ValueError(f"{name} is not a map: a Multiplier applies to maps")
            if not isinstance(v, (Distribution, Multiplier)):
                raise ValueError(f"{name}: give a distribution, a list of values or a number")
            if not self.deck.is_map(name):
                self.deck.field(name)  # the name must pick one field
            self.fields[name] = v
        lists = [v for v in self.fields.values() if isinstance(v, Values)]
        if members is None:
            if not self.fields or len(lists) != len(self.fields):
                raise ValueError("give the number of members (it can be left out only when every field is a list)")
            grids = np.meshgrid(*[np.array(v.values) for v in lists], indexing="ij")
            self.members = int(grids[0].size)
            for (name, _), g in zip(self.fields.items(), grids):
                self.fields[name] = Values(g.ravel().tolist())
        else:
            self.members = int(members)
        if self.members < 1:
            raise ValueError("an ensemble needs at least one member")
        for name, v in list(self.fields.items()):
            if isinstance(v, Values) and len(v.values) == 1 and self.members > 1:
                self.fields[name] = Values(v.values * self.members)
        self._plan = self._make_plan()

    # ----- what each member gets -----

    def _make_plan(self):
        """For every member the changes as the deck will hold them (each value rounded to the
        digits its field holds), and the values for the coordinates."""
        scratch = self.deck.copy()
        changes = [dict() for _ in range(self.members)]
        coords = {}
        for name, v in self.fields.items():
            draws = v.sample(self.members, self.seed, name)
            if isinstance(v, Multiplier):
                key, header, _ = scratch._map(name)
                base = float(self.deck._map(name)[1].fields[1].value)
                factor_field = header.fields[1]
                held = np.empty(self.members)
                for i, m in enumerate(draws):
                    scratch.set_field(factor_field, base * float(m), round=True)
                    changes[i][name] = ("factor", factor_field.value)
                    held[i] = factor_field.value / base
                coords[f"{key}_multiplier"] = held
            else:
                held = np.empty(self.members)
                field = scratch.field(name)
                for i, x in enumerate(draws):
                    scratch.set_field(field, float(x), round=True)
                    value = field.value
                    changes[i][name] = ("value", value)
                    held[i] = value
                coords[name.replace("@", "_line")] = held
        return changes, coords

    def member_deck(self, index):
        """The deck of member `index`, as its task writes it."""
        from .member import apply_changes
        return apply_changes(self.deck.copy(), self._plan[0][index])

    def check_decks(self, members=None):
        """Writes the decks of `members` (default: each field's smallest and largest value) and reads
        them back through the program; DeckError when a value is read otherwise than meant. A deck
        the program refuses is left to its member, which records the program's message."""
        import tempfile
        from .deck import DeckUnreadable
        if members is None:
            members = set()
            for v in self._plan[1].values():
                members.update((int(np.argmin(v)), int(np.argmax(v))))
        with tempfile.TemporaryDirectory(prefix="plumex-check-") as tmp:
            for i in sorted(members):
                try:
                    self.member_deck(i).write(Path(tmp) / f"{i}.dat", verify=True)
                except DeckUnreadable:
                    pass
        return sorted(members)

    def values(self):
        """{coordinate name: array over members} of the varied values."""
        return {k: v.copy() for k, v in self._plan[1].items()}

    # ----- running -----

    def run(self, client=None, workers=None, progress=None, on_result=None):
        """Runs every member on the Dask `client` (a LocalCluster of `workers` processes, by default
        one per core, when none is given, listening on 127.0.0.1 only) and returns the ensemble
        Dataset. `progress` shows the progress line (default: when standard error is a terminal);
        `on_result(record, done)` is called as each member comes back.

        ClusterLost when the scheduler is lost before every member came back (its `dataset` holds
        those that did). On any exception here (KeyboardInterrupt included) the members' runs
        still going are ended, on every worker that can still be reached and on this machine."""
        from distributed import Client, LocalCluster
        self.workdir.mkdir(parents=True, exist_ok=True)
        own = client is None
        cluster = None
        if own:
            cluster = LocalCluster(n_workers=workers or machine_workers(), threads_per_worker=1,
                                   processes=True, host=LOCAL_HOST, dashboard_address=f"{LOCAL_HOST}:0",
                                   worker_dashboard_address=f"{LOCAL_HOST}:0",
                                   silence_logs=logging.CRITICAL)
            client = Client(cluster)
        try:
            records = self._run_on(client, progress, on_result)
        finally:
            if own:
                client.close()
                cluster.close()
        return self.assemble(records)

    def _run_on(self, client, progress, on_result):
        from distributed import as_completed
        if self.verify == "extremes":
            self.check_decks()
        try:
            client.wait_for_workers(1, timeout=WORKER_WAIT)
        except TimeoutError:
            raise NoWorkers(f"no worker joined the scheduler within {WORKER_WAIT:g} s") from None
        deck_future = client.scatter(self.deck, broadcast=True)
        root = str(self.workdir.resolve())
        tag = f"{os.getpid()}-{time.time_ns()}"
        chunks = self._chunks(client)
        # The grid's static variables are kept from one member (the first good one, see assemble): on
        # the library path only the first member's run makes a results file for them.
        grid = True if self.engine == "program" else (0,)
        args = (root, self.times, self.exe, self.timeout, self.keep, self.verify == "all", self.options,
                self.engine, grid)
        # One map call for every task: the client's work per call (it reads the calling code's source
        # for its records) would otherwise be spent once a member, one after the other.
        if all(len(c) == 1 for c in chunks):
            made = client.map(run_member, [deck_future] * len(chunks), [c[0] for c in chunks],
                              [self._plan[0][c[0]] for c in chunks], *([a] * len(chunks) for a in args),
                              key=[f"plumex-member-{c[0]:05d}-{tag}" for c in chunks], pure=False)
        else:
            made = client.map(run_members, [deck_future] * len(chunks),
                              [[(i, self._plan[0][i]) for i in c] for c in chunks],
                              *([a] * len(chunks) for a in args),
                              key=[f"plumex-members-{c[0]:05d}-{c[-1]:05d}-{tag}" for c in chunks], pure=False)
        futures = {f.key: (chunk, f) for chunk, f in zip(chunks, made)}
        bar = Progress(self.members, enabled=progress)
        records = [None] * self.members
        lost = None
        try:
            for f, fetched in self._finished(client, as_completed([f for _, f in futures.values()])):
                chunk = futures[f.key][0]
                try:
                    got = fetched if fetched is not None else f.result()
                    got = [got] if isinstance(got, dict) else got
                except Exception as e:  # e.g. KilledWorker: the task took workers down with it
                    if (type(e).__name__ == "CancelledError" or lost
                            or (type(e).__name__ != "KilledWorker" and client.status != "running")):
                        # Nothing here cancels a member, and a member's task never raises: the
                        # scheduler (or the way to it) is gone.
                        lost = lost or self._lost_message(client)
                        got = [{"index": i, "status": STATUS_CLUSTER_LOST, "seconds": 0.0, "message": lost}
                               for i in chunk]
                    else:
                        got = [{"index": i, "status": STATUS_TASK_FAILED, "seconds": 0.0,
                                "message": f"the member's task failed: {type(e).__name__}: {e}",
                                "by_cluster": type(e).__name__ != "KilledWorker"} for i in chunk]
                for rec in got:
                    records[rec["index"]] = rec
                    bar.update(rec["status"] == 0)
                    if on_result:
                        on_result(rec, bar.done)
                f.release()
        except BaseException:
            self._stop(client, [f for _, f in futures.values()], root)
            raise
        if lost:
            records = [r or {"index": i, "status": STATUS_CLUSTER_LOST, "seconds": 0.0, "message": lost}
                       for i, r in enumerate(records)]
            for r in records:  # a connection error just before the loss was seen is the loss too
                if r.get("by_cluster"):
                    r.update(status=STATUS_CLUSTER_LOST, message=f"{lost} ({r['message']})")
            came = sum(1 for r in records if r["status"] != STATUS_CLUSTER_LOST)
            raise ClusterLost(f"{lost}; {came} of {self.members} members came back", self.assemble(records))
        if self.keep == "none":
            self._remove_attempts(client, root)
        return records

    @staticmethod
    def _finished(client, completed):
        """(future, its result or None) as the tasks finish: the results of the tasks finished
        together are fetched in one call (one round trip to the workers instead of one a task).
        When that call raises (a task that failed, a lost scheduler), each future's result is left
        to its own result() call, which raises its own error."""
        for batch in completed.batches():
            try:
                values = client.gather(batch)
            except Exception:
                values = [None] * len(batch)
            yield from zip(batch, values)

    def _chunks(self, client):
        """The members of each task, in the order the tasks are made (see `batch`). Without a
        `batch` on the library path, each task takes a quarter of the members left over each
        worker's share, from one to DEFAULT_LIBRARY_BATCH: large tasks first, and single members
        at the end, so that workers on slower cores do not leave the others waiting for a long
        last task."""
        if self.batch or self.engine != "library":
            size = self.batch or 1
            return [list(range(first, min(first + size, self.members))) for first in range(0, self.members, size)]
        try:
            workers = max(1, len(client.scheduler_info()["workers"]))
        except Exception:
            workers = 1
        chunks, first = [], 0
        while first < self.members:
            size = min(DEFAULT_LIBRARY_BATCH, max(1, -(-(self.members - first) // (4 * workers))))
            chunks.append(list(range(first, min(first + size, self.members))))
            first += size
        return chunks

    @staticmethod
    def _lost_message(client):
        address = getattr(getattr(client, "scheduler", None), "address", None) or "of the ensemble"
        return f"the scheduler {address} was lost (the connection to it closed) before every member came back"

    @staticmethod
    def _stop(client, futures, root):
        """Cancels the members and ends the runs still going: on the workers, and here."""
        try:
            client.cancel(futures)
            client.run(stop_members, root, wait=True)
        except Exception:
            pass  # a lost scheduler: the workers cannot be reached through it
        stop_members(root)

    @staticmethod
    def _remove_attempts(client, root):
        """Every member is back: a run still going in an attempt folder is a dead worker's
        orphan; it is ended, and the attempt folders are removed (on the workers and here)."""
        for where in (client.run, lambda f, *a: f(*a)):
            try:
                where(stop_members, root)
                where(remove_attempts, root)
            except Exception:
                pass

    # ----- gathering -----

    def assemble(self, records):
        """The ensemble Dataset from the members' records (a list indexed by member)."""
        import xarray as xr
        n = self.members
        good = [r for r in records if r and r["status"] == 0 and "head" in r]
        coords = {"member": np.arange(n)}
        for k, v in self._plan[1].items():
            coords[k] = ("member", v)
        data = {
            "status": ("member", np.array([r["status"] for r in records], dtype=np.int32)),
            "message": ("member", np.array([r.get("message", "") or "" for r in records], dtype=object)),
            "seconds": ("member", np.array([r.get("seconds", 0.0) for r in records], dtype=np.float64)),
            "task_seconds": ("member", np.array([r.get("task_seconds", np.nan) for r in records], dtype=np.float64)),
            "host": ("member", np.array([f"{r.get('host', '')}:{r.get('pid', '')}" for r in records], dtype=object)),
        }
        attrs = {
            "title": f"ensemble of {n} members of {self.deck.source or 'a deck'}",
            "deck_title": self.deck["TITLE"].rstrip() if "TITLE" in self.deck else "",
            "deck_file": str(self.deck.source or ""),
            "seed": self.seed,
            "members": n,
            "varied": json.dumps({k: repr(v) for k, v in self.fields.items()}),
            "engine": self.engine,
            "Conventions": "CF-1.8",
        }
        if good:
            ref = good[0]
            if "grid" not in ref:
                ref = dict(ref, grid=self._grid_of(ref["index"]))
            shape = ref["head"].shape
            head = np.full((n,) + shape, np.nan)
            conc = np.full((n,) + ref["concentration"].shape, np.nan)
            for r in good:
                head[r["index"]] = r["head"]
                conc[r["index"]] = r["concentration"]
            coords["time"] = ("time", ref["time"], {"units": "s", "standard_name": "time",
                                                      "long_name": "time since the start of the run"})
            coords["time_days"] = ("time", ref["time"] / SECONDS_PER_DAY, {"units": "d"})
            grid = ref.get("grid", {})
            for name, (dims, values, vattrs) in grid.items():
                if dims in (("x",), ("y",), ("station",), ("well",)):
                    coords[name] = (dims, values, vattrs)
                else:
                    data[name] = (dims, values, vattrs)
            data["head"] = (("member", "time", "y", "x"), head, {"units": "ft", "long_name": "hydraulic head"})
            data["concentration"] = (("member", "time", "y", "x"), conc, {"long_name": "solute concentration"})
            if "obs_time" in ref:
                ot = ref["obs_time"]
                oh = np.full((n,) + ref["obs_head"].shape, np.nan)
                oc = np.full((n,) + ref["obs_concentration"].shape, np.nan)
                for r in good:
                    if "obs_time" in r:
                        oh[r["index"]], oc[r["index"]] = onto_times(
                            ot, r["obs_time"], np.stack([r["obs_head"], r["obs_concentration"]]))
                coords["obs_time"] = ("obs_time", ot, {"units": "s", "long_name": "time of the observation record"})
                coords["obs_time_days"] = ("obs_time", ot / SECONDS_PER_DAY, {"units": "d"})
                data["obs_head"] = (("member", "station", "obs_time"), oh, {"units": "ft", "long_name": "head at the observation well"})
                data["obs_concentration"] = (("member", "station", "obs_time"), oc,
                                             {"long_name": "concentration at the observation well"})
        ds = xr.Dataset(data, coords=coords, attrs=attrs)
        ds["status"].attrs.update(long_name="exit status of the member's run (0 a good run; -1 timed out, "
                                            "-2 not started, -3 the task failed, -4 stopped by a signal, "
                                            "-5 the scheduler was lost before it came back)")
        ds["seconds"].attrs.update(units="s", long_name="run time of the program")
        ds["task_seconds"].attrs.update(units="s", long_name="time of the member's whole task on its worker "
                                                             "(deck written and checked, run, results read)")
        ds["host"].attrs.update(long_name="host name and process id of the worker that ran the member")
        return ds

    def _grid_of(self, index):
        """The grid's static variables of member `index`, run again here (its run made no results
        file: on the library path only the first member's does, and it failed); {} when that run
        does not end well."""
        with tempfile.TemporaryDirectory(prefix="plumex-grid-") as folder:
            rec = run_member(self.deck, index, self._plan[0][index], folder, self.times, self.exe, self.timeout,
                             "none", False, self.options, self.engine, True)
        return rec.get("grid", {})


def write_dataset(ds, path):
    """Writes the ensemble Dataset to NetCDF (the messages as strings)."""
    ds = ds.copy()
    ds["message"] = ds["message"].astype(str)
    ds["host"] = ds["host"].astype(str)
    ds.to_netcdf(path)
    return Path(path)


# ----- command line -----

class EnsembleFileError(ValueError):
    """A value of an ensemble file that cannot be used; the message names its key."""


def _number(key, v, positive=False, minimum=None, maximum=None):
    if isinstance(v, bool) or not isinstance(v, (int, float)) or v != v:
        raise EnsembleFileError(f"{key}: a number is needed, not {v!r}")
    if positive and not v > 0:
        raise EnsembleFileError(f"{key}: a number above 0 is needed, not {v!r}")
    if minimum is not None and v < minimum or maximum is not None and v > maximum:
        raise EnsembleFileError(f"{key}: a number from {minimum} to {maximum} is needed, not {v!r}")
    return v


def _whole(key, v, minimum, maximum=None):
    if isinstance(v, bool) or not isinstance(v, int) or v < minimum or (maximum is not None and v > maximum):
        limits = f"from {minimum} to {maximum}" if maximum is not None else f"of at least {minimum}"
        raise EnsembleFileError(f"{key}: a whole number {limits} is needed, not {v!r}")
    return v


def _string(key, v):
    if not isinstance(v, str) or not v:
        raise EnsembleFileError(f"{key}: a string is needed, not {v!r}")
    return v


def _choice(key, v, choices):
    if v not in choices:
        raise EnsembleFileError(f"{key}: one of {', '.join(repr(c) for c in choices)} is needed, not {v!r}")
    return v


def _days(key, v):
    """A time in days or "end" (the last record)."""
    return "end" if v == "end" else _number(key, v, minimum=0)


def _known(table, name, keys):
    unknown = sorted(set(table) - set(keys))
    if unknown:
        where = f" in [{name}]" if name else ""
        raise EnsembleFileError(f"{unknown[0]}: not a key of the ensemble file{where} "
                                f"(the keys are {', '.join(sorted(keys))})")


TOP_KEYS = ("deck", "members", "seed", "output", "times_days", "keep", "timeout", "threads", "options",
            "exe", "verify", "fields", "summary", "outputs", "engine", "batch")


def check_ensemble_file(conf):
    """Checks every value of an ensemble file (a dict from TOML) and fills in the defaults;
    EnsembleFileError names the key of the first value that cannot be used."""
    _known(conf, None, TOP_KEYS)
    out = {"deck": _string("deck", conf.get("deck")) if "deck" in conf else None}
    if out["deck"] is None:
        raise EnsembleFileError("deck: the ensemble file names no deck")
    out["members"] = _whole("members", conf["members"], 1) if "members" in conf else None
    out["seed"] = _whole("seed", conf.get("seed", 0), 0)
    out["output"] = _string("output", conf.get("output", "ensemble-output"))
    times = conf.get("times_days", "end")
    times = times if isinstance(times, list) else [times]
    if not times:
        raise EnsembleFileError("times_days: at least one time is needed")
    out["times_days"] = [_days(f"times_days[{k}]", t) for k, t in enumerate(times)]
    out["keep"] = _choice("keep", conf.get("keep", "all"), ("all", "failed", "none"))
    out["timeout"] = _number("timeout", conf.get("timeout", DEFAULT_MEMBER_TIMEOUT), positive=True)
    out["threads"] = _whole("threads", conf.get("threads", 1), 1, 1024)
    opts = conf.get("options", [])
    if not isinstance(opts, list):
        raise EnsembleFileError(f"options: a list of strings is needed, not {opts!r}")
    out["options"] = [_string(f"options[{k}]", o) for k, o in enumerate(opts)]
    out["exe"] = _string("exe", conf["exe"]) if "exe" in conf else None
    out["verify"] = _choice("verify", conf.get("verify", "extremes"), ("extremes", "all", "none"))
    out["engine"] = _choice("engine", conf.get("engine", "program"), ENGINES)
    out["batch"] = _whole("batch", conf["batch"], 1) if "batch" in conf else None
    fields = conf.get("fields", {})
    if not isinstance(fields, dict):
        raise EnsembleFileError("fields: a table of fields ([fields.NAME]) is needed")
    out["fields"] = {name: from_table(name, v) for name, v in fields.items()}
    summ = conf.get("summary", {})
    if not isinstance(summ, dict):
        raise EnsembleFileError("summary: a table ([summary]) is needed")
    _known(summ, "summary", ("time_days", "threshold", "percentiles"))
    pct = summ.get("percentiles", [5, 50, 95])
    if not isinstance(pct, list) or not pct:
        raise EnsembleFileError(f"summary.percentiles: a list of percentages is needed, not {pct!r}")
    out["summary"] = {
        "time_days": _days("summary.time_days", summ.get("time_days", "end")),
        "threshold": float(_number("summary.threshold", summ.get("threshold", 1.0))),
        "percentiles": [_number(f"summary.percentiles[{k}]", q, minimum=0, maximum=100) for k, q in enumerate(pct)],
    }
    outputs = conf.get("outputs", {})
    if not isinstance(outputs, dict):
        raise EnsembleFileError("outputs: a table ([outputs]) is needed")
    _known(outputs, "outputs", ("dataset", "summary", "plots"))
    out["outputs"] = {k: _string(f"outputs.{k}", outputs.get(k, d))
                      for k, d in (("dataset", "ensemble.nc"), ("summary", "summary.nc"), ("plots", "plots"))}
    return out


def _load_ensemble_file(path):
    path = Path(path)
    with open(path, "rb") as f:
        conf = tomllib.load(f)
    conf = check_ensemble_file(conf)
    conf["_dir"] = path.resolve().parent
    return conf


def _times(given):
    return ["end" if t == "end" else float(t) * SECONDS_PER_DAY for t in given]


def _incomplete_name(path):
    """ensemble.nc -> ensemble.incomplete.nc: where the members of a lost ensemble go."""
    path = Path(path)
    return path.with_name(f"{path.stem}.incomplete{path.suffix or '.nc'}")


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m plumex.ensemble",
                                description="Run an uncertainty ensemble of a plumex deck and write the "
                                            "ensemble dataset (NetCDF), its summary and plots.")
    p.add_argument("ensemble", metavar="ENSEMBLE.toml", help="the ensemble file (TOML; see docs/ensembles.md)")
    p.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                   help="a running Dask scheduler (default: a local cluster on this machine)")
    p.add_argument("--scheduler-file", metavar="FILE",
                   help="the file a running scheduler wrote with --scheduler-file (instead of --scheduler)")
    p.add_argument("--workers", type=int, help="workers of the local cluster (default: one per core)")
    p.add_argument("--members", type=int, help="number of members (overrides the ensemble file)")
    p.add_argument("--exe", help="the plumex program (default: PLUMEX_EXE, build/plumex, the PATH)")
    p.add_argument("--output", help="folder of the outputs (overrides the ensemble file)")
    p.add_argument("--no-progress", action="store_true", help="no progress line")
    a = p.parse_args(argv)
    prog = "plumex.ensemble"
    try:
        conf = _load_ensemble_file(a.ensemble)
    except (OSError, tomllib.TOMLDecodeError, ValueError) as e:
        print(f"{prog}: cannot use the ensemble file {a.ensemble}: {e}", file=sys.stderr)
        return ENSEMBLE_EXIT_CANNOT_START
    base = conf["_dir"]
    try:
        if a.members is not None and a.members < 1:
            raise ValueError(f"--members: a whole number of at least 1 is needed, not {a.members}")
        out = Path(a.output) if a.output else base / conf["output"]
        deck_path = (base / conf["deck"]).resolve()
        exe = a.exe or conf["exe"]
        if exe and not a.exe:
            exe = str(base / exe) if ("/" in exe) else exe
        deck = Deck.read(deck_path, exe=exe)
        ens = Ensemble(deck, conf["fields"], members=a.members or conf["members"], seed=conf["seed"],
                       times=_times(conf["times_days"]), workdir=out / "members", exe=exe,
                       keep=conf["keep"], timeout=conf["timeout"], verify=conf["verify"],
                       threads=conf["threads"], options=conf["options"], engine=conf["engine"],
                       batch=conf["batch"])
    except (KeyError, ValueError, OSError, _program.ProgramNotFound) as e:
        print(f"{prog}: {a.ensemble}: {e}", file=sys.stderr)
        return ENSEMBLE_EXIT_CANNOT_START
    out.mkdir(parents=True, exist_ok=True)
    outputs = conf["outputs"]
    where = a.scheduler or a.scheduler_file
    client = None
    if where:
        from distributed import Client
        # What goes wrong is said by this command, by name (a lost scheduler, a member's status and
        # message); Dask's log lines and tracebacks of the same events, as the local cluster's, are not shown.
        logging.disable(logging.CRITICAL)
        try:
            client = (Client(a.scheduler, timeout="30s") if a.scheduler
                      else Client(scheduler_file=a.scheduler_file, timeout="30s"))
        except (OSError, ValueError) as e:
            print(f"{prog}: cannot reach the scheduler {where}: {e}", file=sys.stderr)
            return ENSEMBLE_EXIT_CANNOT_START
    lost = None
    try:
        t0 = time.perf_counter()
        ds = ens.run(client, workers=a.workers, progress=False if a.no_progress else None)
        wall = time.perf_counter() - t0
    except ClusterLost as e:
        lost = e
    except KeyboardInterrupt:
        print(f"\n{prog}: interrupted: the members' runs were ended; {ensemble_name(out, outputs)} was not "
              f"written; the folders of the members that finished are under {ens.workdir}", file=sys.stderr)
        return ENSEMBLE_EXIT_INTERRUPTED
    except NoWorkers as e:
        print(f"{prog}: {e} ({where or 'the local cluster'})", file=sys.stderr)
        return ENSEMBLE_EXIT_CANNOT_START
    finally:
        if client is not None:
            try:
                client.close(timeout=10)
            except Exception:
                pass
    if lost is not None:  # written once the client is closed (xarray would lock through it)
        kept = int((lost.dataset["status"] != STATUS_CLUSTER_LOST).sum())
        said = f"{prog}: {lost.message}; {ensemble_name(out, outputs)} was not written"
        if kept:
            partial = lost.dataset
            partial.attrs["run_status"] = f"incomplete: {lost.message}"
            said += (f"; the members that came back are in "
                     f"{write_dataset(partial, _incomplete_name(ensemble_name(out, outputs)))}")
        print(said + f"; their folders are under {ens.workdir}", file=sys.stderr)
        return ENSEMBLE_EXIT_CLUSTER_LOST
    ds.attrs["wall_seconds"] = wall
    path = write_dataset(ds, ensemble_name(out, outputs))
    failed = int((ds["status"] != 0).sum())
    print(f"{ens.members} members in {wall:.1f} s ({ens.members / wall:.1f} members/s), {failed} failed; "
          f"dataset {path}")
    for i in np.nonzero(ds["status"].values != 0)[0][:10]:
        print(f"  member {i}: status {int(ds['status'][i])}: {str(ds['message'].values[i]).splitlines()[0] if ds['message'].values[i] else ''}")
    summ = conf["summary"]
    if "head" in ds and (ds["status"] == 0).any():
        from . import summary, ensemble_plot
        t = summ["time_days"]
        time_s = None if t == "end" else float(t) * SECONDS_PER_DAY
        threshold = summ["threshold"]
        pct = summ["percentiles"]
        st = summary.statistics(ds, time=time_s, percentiles=pct)
        st["exceedance_probability"] = summary.exceedance_probability(ds, threshold, time=time_s)
        st.to_netcdf(out / outputs["summary"])
        plots = out / outputs["plots"]
        plots.mkdir(parents=True, exist_ok=True)
        made = [ensemble_plot.exceedance_map(ds, threshold, plots / "exceedance.png", time=time_s)]
        if "obs_head" in ds:
            made.append(ensemble_plot.observation_envelopes(ds, plots / "observation_envelopes.png",
                                                            percentiles=(pct[0], pct[-1])))
        for m in made:
            print(f"  plot {m}")
    if failed == 0:
        return ENSEMBLE_EXIT_OK
    return ENSEMBLE_EXIT_SOME_FAILED if failed < ens.members else ENSEMBLE_EXIT_ALL_FAILED


def ensemble_name(out, outputs):
    return Path(out) / outputs["dataset"]


if __name__ == "__main__":
    sys.exit(main())

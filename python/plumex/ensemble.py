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
    obs_head(member, station, obs_time)     the observation wells' series, when the deck has wells
    obs_concentration(member, station, obs_time)
    status(member)                          the program's exit status (0 a good run; see plumex.run),
                                            -3 when the member's task failed in Python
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
import time
import tomllib
from pathlib import Path

import numpy as np

from . import _program
from .deck import Deck
from .distributions import Distribution, Multiplier, Values, from_table
from .member import STATUS_TASK_FAILED, run_member
from .results import SECONDS_PER_DAY

# The ensemble command's own exit statuses (not the program's: a member's run
# status is in the dataset's `status` variable, with plumex.run's names).
ENSEMBLE_EXIT_OK = 0             # every member ran well
ENSEMBLE_EXIT_CANNOT_START = 1   # an ensemble file, deck or scheduler that cannot be used
ENSEMBLE_EXIT_SOME_FAILED = 2    # some members failed (they are in the dataset with status and message)
ENSEMBLE_EXIT_ALL_FAILED = 3     # no member ran well (no summary)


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
    keep      "all" members' folders, only the "failed" ones, or "none"
    timeout   seconds after which a member's run is stopped and recorded as failed
    verify    how the members' decks are read back through the program before they run (Deck.write):
              "extremes" (default) the decks of the members with each field's smallest and largest
              value, here before any member starts; "all" every member's deck, by its task (one more
              short run of the program a member); "none"
    """

    def __init__(self, deck, fields, members=None, seed=0, times=("end",), workdir="ensemble", exe=None,
                 keep="all", timeout=None, verify="extremes"):
        self.exe = _program.find_program(exe if exe else (deck.exe if isinstance(deck, Deck) else None))
        self.deck = deck if isinstance(deck, Deck) else Deck.read(deck, exe=self.exe)
        self.seed = int(seed)
        self.times = list(times)
        self.workdir = Path(workdir)
        if keep not in ("all", "failed", "none"):
            raise ValueError("keep must be 'all', 'failed' or 'none'")
        self.keep = keep
        self.timeout = timeout
        if verify not in ("extremes", "all", "none"):
            raise ValueError("verify must be 'extremes', 'all' or 'none'")
        self.verify = verify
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
                for i, x in enumerate(draws):
                    value = scratch.set(name, float(x), round=True)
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
        one per core, when none is given) and returns the ensemble Dataset. `progress` shows the
        progress line (default: when standard error is a terminal); `on_result(record, done)` is
        called as each member comes back."""
        from distributed import Client, LocalCluster
        self.workdir.mkdir(parents=True, exist_ok=True)
        own = client is None
        cluster = None
        if own:
            cluster = LocalCluster(n_workers=workers or machine_workers(), threads_per_worker=1,
                                   processes=True, dashboard_address=None,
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
        client.wait_for_workers(1, timeout=120)
        deck_future = client.scatter(self.deck, broadcast=True)
        root = str(self.workdir.resolve())
        tag = f"{os.getpid()}-{time.time_ns()}"
        futures = {}
        for i in range(self.members):
            f = client.submit(run_member, deck_future, i, self._plan[0][i], root, self.times, self.exe,
                              self.timeout, self.keep, self.verify == "all",
                              key=f"plumex-member-{i:05d}-{tag}", pure=False)
            futures[f.key] = (i, f)
        bar = Progress(self.members, enabled=progress)
        records = [None] * self.members
        for f in as_completed([f for _, f in futures.values()]):
            i = futures[f.key][0]
            try:
                rec = f.result()
            except Exception as e:  # e.g. KilledWorker: the task took workers down with it
                rec = {"index": i, "status": STATUS_TASK_FAILED, "seconds": 0.0,
                       "message": f"the member's task failed: {type(e).__name__}: {e}"}
            records[i] = rec
            bar.update(rec["status"] == 0)
            if on_result:
                on_result(rec, bar.done)
            f.release()
        return records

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
            "Conventions": "CF-1.8",
        }
        if good:
            ref = good[0]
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
                    if "obs_time" not in r:
                        continue
                    if r["obs_time"].shape == ot.shape and np.array_equal(r["obs_time"], ot):
                        oh[r["index"]], oc[r["index"]] = r["obs_head"], r["obs_concentration"]
                    else:  # another time axis (varied time steps): onto the first member's times
                        for s in range(oh.shape[1]):
                            oh[r["index"], s] = np.interp(ot, r["obs_time"], r["obs_head"][s], np.nan, np.nan)
                            oc[r["index"], s] = np.interp(ot, r["obs_time"], r["obs_concentration"][s], np.nan, np.nan)
                coords["obs_time"] = ("obs_time", ot, {"units": "s", "long_name": "time of the observation record"})
                coords["obs_time_days"] = ("obs_time", ot / SECONDS_PER_DAY, {"units": "d"})
                data["obs_head"] = (("member", "station", "obs_time"), oh, {"units": "ft", "long_name": "head at the observation well"})
                data["obs_concentration"] = (("member", "station", "obs_time"), oc,
                                             {"long_name": "concentration at the observation well"})
        ds = xr.Dataset(data, coords=coords, attrs=attrs)
        ds["status"].attrs.update(long_name="exit status of the member's run (0 a good run; -1 timed out, "
                                            "-2 not started, -3 the task failed)")
        ds["seconds"].attrs.update(units="s", long_name="run time of the program")
        ds["task_seconds"].attrs.update(units="s", long_name="time of the member's whole task on its worker "
                                                             "(deck written and checked, run, results read)")
        ds["host"].attrs.update(long_name="host name and process id of the worker that ran the member")
        return ds

def write_dataset(ds, path):
    """Writes the ensemble Dataset to NetCDF (the messages as strings)."""
    ds = ds.copy()
    ds["message"] = ds["message"].astype(str)
    ds["host"] = ds["host"].astype(str)
    ds.to_netcdf(path)
    return Path(path)


# ----- command line -----

def _load_ensemble_file(path):
    path = Path(path)
    with open(path, "rb") as f:
        conf = tomllib.load(f)
    conf["_dir"] = path.resolve().parent
    return conf


def _times(given):
    out = []
    for t in given if isinstance(given, list) else [given]:
        out.append("end" if t == "end" else float(t) * SECONDS_PER_DAY)
    return out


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
    try:
        conf = _load_ensemble_file(a.ensemble)
    except (OSError, tomllib.TOMLDecodeError) as e:
        print(f"plumex.ensemble: cannot read the ensemble file {a.ensemble}: {e}", file=sys.stderr)
        return ENSEMBLE_EXIT_CANNOT_START
    base = conf["_dir"]
    try:
        out = Path(a.output) if a.output else base / conf.get("output", "ensemble-output")
        deck_path = (base / conf["deck"]).resolve()
        exe = a.exe or conf.get("exe")
        if exe and not a.exe:
            exe = str(base / exe) if ("/" in exe) else exe
        deck = Deck.read(deck_path, exe=exe)
        fields = {name: from_table(name, v) for name, v in conf.get("fields", {}).items()}
        ens = Ensemble(deck, fields, members=a.members or conf.get("members"), seed=conf.get("seed", 0),
                       times=_times(conf.get("times_days", "end")), workdir=out / "members", exe=exe,
                       keep=conf.get("keep", "all"), timeout=conf.get("timeout"))
    except (KeyError, ValueError, OSError, _program.ProgramNotFound) as e:
        print(f"plumex.ensemble: {a.ensemble}: {e}", file=sys.stderr)
        return ENSEMBLE_EXIT_CANNOT_START
    out.mkdir(parents=True, exist_ok=True)
    client = None
    if a.scheduler or a.scheduler_file:
        from distributed import Client
        try:
            client = (Client(a.scheduler, timeout="30s") if a.scheduler
                      else Client(scheduler_file=a.scheduler_file, timeout="30s"))
        except (OSError, ValueError) as e:
            print(f"plumex.ensemble: cannot reach the scheduler {a.scheduler or a.scheduler_file}: {e}",
                  file=sys.stderr)
            return ENSEMBLE_EXIT_CANNOT_START
    try:
        t0 = time.perf_counter()
        ds = ens.run(client, workers=a.workers, progress=False if a.no_progress else None)
        wall = time.perf_counter() - t0
    finally:
        if client is not None:
            client.close()
    ds.attrs["wall_seconds"] = wall
    outputs = conf.get("outputs", {})
    path = write_dataset(ds, out / outputs.get("dataset", "ensemble.nc"))
    failed = int((ds["status"] != 0).sum())
    print(f"{ens.members} members in {wall:.1f} s ({ens.members / wall:.1f} members/s), {failed} failed; "
          f"dataset {path}")
    for i in np.nonzero(ds["status"].values != 0)[0][:10]:
        print(f"  member {i}: status {int(ds['status'][i])}: {str(ds['message'].values[i]).splitlines()[0] if ds['message'].values[i] else ''}")
    summ = conf.get("summary", {})
    if "head" in ds and (ds["status"] == 0).any():
        from . import summary, ensemble_plot
        t = summ.get("time_days", "end")
        time_s = None if t == "end" else float(t) * SECONDS_PER_DAY
        threshold = float(summ.get("threshold", 1.0))
        pct = summ.get("percentiles", [5, 50, 95])
        st = summary.statistics(ds, time=time_s, percentiles=pct)
        st["exceedance_probability"] = summary.exceedance_probability(ds, threshold, time=time_s)
        st.to_netcdf(out / outputs.get("summary", "summary.nc"))
        plots = out / outputs.get("plots", "plots")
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


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Benchmark of the library path against the program: the cost of one ensemble member, and members
per second with several workers.

    PLUMEX_LIBRARY=build/libplumex.so /usr/bin/python3 bench/bench_library.py [--deck D] [--workers 1,2,4,8]
        [--ensemble-members 512] [--rounds 3] [--no-threads] [--no-ensemble] [--cores]

A member is the worked ensemble's deck (examples/injection_plume.dat) run to its end and its final
heads and concentrations read:

* program path: `plumex --batch --quiet --results member.nc` in a folder of its own, standard input
  closed, then the two maps read from the results file with netCDF4;
* library path: plumex.Model in this process, the deck given alone (report kept in memory, no file
  written), the two maps read with Model.value.

and a whole ensemble member as a Dask task runs it (plumex.member.run_member, as for every member
but the first, which also keeps the grid's static variables: the deck copied and changed,
plumex.run, the ensemble's numbers gathered) on either engine: the program path reads them from
its results file; on the library path the deck's text and the report stay in memory, no results
file is made, and the numbers come from the run's records kept in memory.

A plain run of the deck without options (`plumex --batch --quiet deck report`) is the yardstick. The
per-member figures are medians of `--repeat` runs on one thread; then for each worker count the
members are run by that many threads of this process (the library's calls release Python's lock; the
program path's threads each wait on their own process, and read the results files one at a
time, since HDF5 is not safe for threads) and members per second are taken from the
wall time of `--members` members.

The ensemble path: plumex.Ensemble of the worked example's fields and seed
(python/examples/injection_plume.toml), `--ensemble-members` members on a Dask LocalCluster of that
many single-threaded worker processes on 127.0.0.1 (dashboards on 127.0.0.1 too), with engine="program", and
engine="library" one member a task and in its default batches of members a task (enough members
for four tasks a worker, at most 8)
(keep="none", verify="none": the members' decks are not read back first); members
per second from the wall time of making the Ensemble (its members' plan) and Ensemble.run on a
cluster whose workers have joined and run one warm-up ensemble (every cluster started first, and
each round running every path at every worker count in turn), and the median task time of a
member (Dataset variable task_seconds: the deck changed, the run, the numbers gathered). Figures go to standard output as Markdown, with the machine's
load (`uptime`) before and after each table: the machine may be shared. *busy* is the share of
the workers' time spent in the members' tasks (the sum of task_seconds over workers x wall time):
what is not busy is Dask's hand-over, the ensemble's own work in the client (the members' plan,
the Dataset) and workers waiting for the last tasks. `--cores` times the bare library member on
each core alone: on a virtual machine whose cores share the host's with other work, their speeds
differ, and an ensemble's efficiency depends on the cores its workers land on.
"""
import argparse
import os
import shutil
import tomllib
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "python"))

import numpy as np  # noqa: E402

import plumex  # noqa: E402


def plain_run(exe, deck, folder, options=()):
    subprocess.run([exe, "--batch", "--quiet", *options, "--", str(deck), str(folder / "report.out")], cwd=folder,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


# The HDF5 library under netCDF4 is not safe for threads: the results files are read one at a time.
_read_lock = threading.Lock()


def program_member(exe, deck, folder):
    import netCDF4
    subprocess.run([exe, "--batch", "--quiet", "--results", "member.nc", "--", str(deck), "report.out",
                    "punch.vel"], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    with _read_lock, netCDF4.Dataset(folder / "member.nc") as ds:
        return ds["head"][-1].filled(), ds["concentration"][-1].filled()


def library_member(deck):
    with plumex.Model() as m:
        m.initialize(str(deck))
        m.update_until(m.get_end_time())
        return m.value("head"), m.value("concentration")


def member_task(deck, folder, engine):
    from plumex.member import run_member
    # As every member but the first runs in an ensemble: the grid's static variables are kept
    # from one member only.
    rec = run_member(deck, 1, {}, folder, ["end"], keep="none", engine=engine, grid=False)
    if rec["status"] != 0:
        raise RuntimeError(rec["message"])
    return rec


ENSEMBLE_PATHS = (("program", "program", None), ("library, 1 a task", "library", 1),
                  ("library, default batch", "library", None))


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def ensemble_rates(deck, counts, members, rounds):
    """{(workers, path): [(members/s, median task seconds, busy), ...] a round} of the worked ensemble
    on LocalClusters, for each path of ENSEMBLE_PATHS (its name, the engine, the batch). Every
    cluster is started first; then each round runs each path at each worker count in turn, so that
    a round's figures see the same machine (a virtual machine's cores change speed with the host's
    other work from one minute to the next)."""
    import contextlib
    from distributed import Client, LocalCluster
    from plumex.distributions import from_table
    with open(ROOT / "python" / "examples" / "injection_plume.toml", "rb") as f:
        conf = tomllib.load(f)
    fields = {k: from_table(k, v) for k, v in conf["fields"].items()}
    out = {}
    with tempfile.TemporaryDirectory(prefix="plumex-bench-ens-") as tmp, contextlib.ExitStack() as stack:
        clients = {}
        for w in counts:
            cluster = stack.enter_context(LocalCluster(n_workers=w, threads_per_worker=1, processes=True,
                                                       host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                                       worker_dashboard_address="127.0.0.1:0", silence_logs=40))
            clients[w] = stack.enter_context(Client(cluster))
            clients[w].wait_for_workers(w, timeout=120)

        def ensemble(n, w, engine, batch):
            return plumex.Ensemble(deck, fields, members=n, seed=conf["seed"], keep="none", verify="none",
                                   workdir=Path(tmp) / f"{engine}{w}", engine=engine, batch=batch)
        for w in counts:
            for _, engine, batch in ENSEMBLE_PATHS:  # warm: every worker imports and loads
                ensemble(2 * w, w, engine, batch).run(clients[w], progress=False)
        for _ in range(rounds):
            for name, engine, batch in ENSEMBLE_PATHS:
                for w in counts:
                    t = time.perf_counter()
                    ds = ensemble(members, w, engine, batch).run(clients[w], progress=False)
                    wall = time.perf_counter() - t
                    if int((ds["status"] != 0).sum()):
                        raise RuntimeError(f"{engine} path, {w} workers: members failed: {ds['message'].values}")
                    tasks = ds["task_seconds"].values
                    out.setdefault((w, name), []).append(
                        (members / wall, float(np.median(tasks)), float(tasks.sum()) / (w * wall)))
    return out


def median_seconds(f, repeats):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--deck", default=str(ROOT / "examples" / "injection_plume.dat"))
    p.add_argument("--repeat", type=int, default=30)
    p.add_argument("--members", type=int, default=64)
    p.add_argument("--workers", default="1,2,4,8")
    p.add_argument("--ensemble-members", type=int, default=512)
    p.add_argument("--no-threads", action="store_true", help="leave out the table of threads in one process")
    p.add_argument("--no-ensemble", action="store_true", help="leave out the table of the ensemble path")
    p.add_argument("--rounds", type=int, default=3, help="rounds of the ensemble table")
    p.add_argument("--cores", action="store_true", help="time the bare library member on each core alone")
    a = p.parse_args()
    exe = plumex.find_program()
    deck = Path(a.deck).resolve()
    counts = [int(x) for x in a.workers.split(",")]
    before = uptime()
    with tempfile.TemporaryDirectory(prefix="plumex-bench-lib-") as tmp:
        tmp = Path(tmp)
        def own_folder():
            """A folder for the calling thread alone."""
            f = tmp / f"t{threading.get_ident()}"
            f.mkdir(exist_ok=True)
            return f
        library_member(deck)  # warm: the library loaded, the page cache filled
        t_plain = median_seconds(lambda: plain_run(exe, deck, own_folder()), a.repeat)
        t_plain1 = median_seconds(lambda: plain_run(exe, deck, own_folder(), ["--threads", "1"]), a.repeat)
        t_prog = median_seconds(lambda: program_member(exe, deck, own_folder()), a.repeat)
        t_lib = median_seconds(lambda: library_member(deck), a.repeat)
        member_deck = plumex.Deck.read(deck)
        t_task = {e: median_seconds(lambda e=e: member_task(member_deck, own_folder(), e), a.repeat)
                  for e in ("program", "library")}
        print(f"deck {deck.name}; {os.cpu_count()} cores; before: {before}")
        print()
        print("| one member (median of %d) | ms | x plain run |" % a.repeat)
        print("|---|---|---|")
        print(f"| plain run of the deck, no options (process) | {t_plain * 1000:.1f} | 1.00 |")
        print(f"| plain run with --threads 1 (the library's default) | {t_plain1 * 1000:.1f} | "
              f"{t_plain1 / t_plain:.2f} |")
        print(f"| program path: --results, maps read from the file | {t_prog * 1000:.1f} | {t_prog / t_plain:.2f} |")
        print(f"| library path: in this process, maps read in memory | {t_lib * 1000:.1f} | {t_lib / t_plain:.2f} |")
        for e in ("program", "library"):
            print(f"| an ensemble member's task, {e} path (run_member) | {t_task[e] * 1000:.1f} | "
                  f"{t_task[e] / t_plain:.2f} |")
        print()
        print(f"after the single members: {uptime()}")
        print()
        print("Threads of this process:")
        print()
        print("| workers | program path members/s | efficiency | library path members/s | efficiency |")
        print("|---|---|---|---|---|")
        base = {}
        for w in ([] if a.no_threads else counts):
            row = [str(w)]
            for path in ("program", "library"):
                def member(k, path=path):
                    if path == "program":
                        return program_member(exe, deck, own_folder())
                    return library_member(deck)
                with ThreadPoolExecutor(max_workers=w) as pool:
                    list(pool.map(member, range(w)))  # warm the threads
                    t = time.perf_counter()
                    list(pool.map(member, range(a.members)))
                    rate = a.members / (time.perf_counter() - t)
                base.setdefault(path, rate)
                row += [f"{rate:.1f}", f"{rate / (base[path] * w):.2f}"]
            print("| " + " | ".join(row) + " |")
        print()
        print(f"after the threads: {uptime()}")
        shutil.rmtree(tmp, ignore_errors=True)
    if not a.no_ensemble:
        rates = ensemble_rates(deck, counts, a.ensemble_members, a.rounds)
        print()
        print(f"plumex.Ensemble, {a.ensemble_members} members, Dask LocalCluster of worker processes, "
              f"{a.rounds} rounds (medians; the efficiency of each round against that round's "
              f"{counts[0]}-worker rate, then their median):")
        print()
        print("| workers | " + " | ".join(f"{name} members/s | efficiency | task ms | busy"
                                          for name, _, _ in ENSEMBLE_PATHS) + " |")
        print("|---|" + "---|---|---|---|" * len(ENSEMBLE_PATHS))
        for w in counts:
            row = [str(w)]
            for name, _, _ in ENSEMBLE_PATHS:
                got, base = rates[(w, name)], rates[(counts[0], name)]
                eff = [r[0] / (b[0] * w / counts[0]) for r, b in zip(got, base)]
                rate, task, busy = (statistics.median(r[k] for r in got) for k in range(3))
                row += [f"{rate:.1f}", f"{statistics.median(eff):.2f}" + (
                        f" ({', '.join(f'{e:.2f}' for e in eff)})" if len(eff) > 1 else ""),
                        f"{task * 1000:.1f}", f"{busy:.2f}"]
            print("| " + " | ".join(row) + " |")
        print()
        print(f"after the ensembles: {uptime()}")
    if a.cores:
        print()
        print("The bare library member on each core alone (this process pinned to it), median of 10, ms:")
        print()
        own = os.sched_getaffinity(0)
        speeds = []
        try:
            for c in sorted(own):
                os.sched_setaffinity(0, {c})
                library_member(deck)
                speeds.append(f"{c}: {median_seconds(lambda: library_member(deck), 10) * 1000:.1f}")
        finally:
            os.sched_setaffinity(0, own)
        print(", ".join(speeds))


if __name__ == "__main__":
    main()

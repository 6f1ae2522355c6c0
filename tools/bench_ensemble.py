#!/usr/bin/python3
"""Benchmark of ensembles on a local Dask cluster: members per second on 1, 2, 4 and all local
workers, and the overhead per member beyond the program's own run time.

    /usr/bin/python3 tools/bench_ensemble.py [--deck examples/pumping_well.dat] [--members 240]

The program's own run time is measured first, by running the deck the way a member does
(plumex --batch --quiet --results, standard input closed) straight from this process. Then for
each worker count a LocalCluster is started, warmed with one round of members, and an ensemble of
`--members` members (varying BETA, so every member writes and checks its own deck) is timed from
submission to the last result. The figures go to standard output as a Markdown table.
"""
import argparse
import logging
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "python"))

import plumex  # noqa: E402
from plumex.ensemble import Ensemble, machine_workers  # noqa: E402


def program_seconds(exe, deck, repeats):
    """Median wall time of the bare program on `deck` (s)."""
    times = []
    with tempfile.TemporaryDirectory(prefix="plumex-bench-") as tmp:
        shutil.copyfile(deck, Path(tmp) / "deck.dat")
        for _ in range(repeats):
            t = time.perf_counter()
            subprocess.run([exe, "--batch", "--quiet", "--results", "results.nc", "--", "deck.dat", "report.out",
                            "punch.vel"], cwd=tmp, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
            times.append(time.perf_counter() - t)
    return statistics.median(times)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--deck", default=str(ROOT / "examples" / "pumping_well.dat"))
    p.add_argument("--members", type=int, default=240)
    p.add_argument("--workers", default=None, help="comma-separated worker counts (default 1,2,4,all)")
    p.add_argument("--workdir", default=None, help="where the members' folders go (default: a temporary folder)")
    a = p.parse_args()
    exe = plumex.find_program()
    cores = machine_workers()
    counts = [int(x) for x in a.workers.split(",")] if a.workers else sorted({1, 2, 4, cores})
    from distributed import Client, LocalCluster
    t_prog = program_seconds(exe, a.deck, 30)
    print(f"deck {Path(a.deck).name}; program alone: {t_prog * 1000:.1f} ms a run (median of 30); "
          f"{cores} cores; load average before: {os.getloadavg()[0]:.1f}")
    print()
    print("| workers | members | wall (s) | members/s | x one worker | efficiency | task (ms) | program (ms) "
          "| overhead in the task (ms) | overhead per member (ms) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    base = None
    for n in counts:
        with tempfile.TemporaryDirectory(prefix="plumex-bench-", dir=a.workdir) as tmp, \
                LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                             dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                             silence_logs=logging.CRITICAL) as cluster, Client(cluster) as client:
            client.wait_for_workers(n, timeout=120)
            deck = plumex.Deck.read(a.deck, exe=exe)
            warm = Ensemble(deck, {"BETA": plumex.Uniform(5.0, 50.0)}, members=2 * n, seed=1,
                            workdir=Path(tmp) / "warm", keep="none")
            warm.run(client, progress=False)
            ens = Ensemble(deck, {"BETA": plumex.Uniform(5.0, 50.0)}, members=a.members, seed=2,
                           workdir=Path(tmp) / "ens", keep="none")
            t = time.perf_counter()
            ds = ens.run(client, progress=False)
            wall = time.perf_counter() - t
        failed = int((ds["status"] != 0).sum())
        rate = a.members / wall
        base = base or rate
        task = float(ds["task_seconds"].mean())
        prog = float(ds["seconds"].mean())
        per_member = wall * n / a.members
        print(f"| {n} | {a.members} | {wall:.2f} | {rate:.1f} | {rate / base:.2f} | {rate / (n * base):.2f} "
              f"| {task * 1000:.1f} | {prog * 1000:.1f} | {(task - prog) * 1000:.1f} | {(per_member - t_prog) * 1000:.1f} |"
              + (f" {failed} failed" if failed else ""))
        sys.stdout.flush()
    print()
    print(f"load average after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()

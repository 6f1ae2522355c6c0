#!/usr/bin/python3
"""Benchmark of the library path against the program: the cost of one ensemble member, and members
per second with several workers.

    PLUMEX_LIBRARY=build/libplumex.so /usr/bin/python3 bench/bench_library.py [--deck D] [--workers 1,2,4]

A member is the worked ensemble's deck (examples/injection_plume.dat) run to its end and its final
heads and concentrations read:

* program path: `plumex --batch --quiet --results member.nc` in a folder of its own, standard input
  closed, then the two maps read from the results file with netCDF4;
* library path: plumex.Model in this process, the deck given alone (report kept in memory, no file
  written), the two maps read with Model.value.

A plain run of the deck without options (`plumex --batch --quiet deck report`) is the yardstick. The
per-member figures are medians of `--repeat` runs on one thread; then for each worker count the
members are run by that many threads of this process (the library's calls release Python's lock; the
program path's threads each wait on their own process, and read the results files one at a
time, since HDF5 is not safe for threads) and members per second are taken from the
wall time of `--members` members. Figures go to standard output as Markdown.
"""
import argparse
import os
import shutil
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

import plumex  # noqa: E402


def plain_run(exe, deck, folder, options=()):
    subprocess.run([exe, "--batch", "--quiet", *options, "--", str(deck), str(folder / "report.out")], cwd=folder,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)


# The HDF5 library under netCDF4 is not safe for threads: the results files are read one at a time.
_read_lock = threading.Lock()


def program_member(exe, deck, folder):
    import netCDF4
    subprocess.run([exe, "--batch", "--quiet", "--results", "member.nc", "--", str(deck), "report.out",
                    "punch.vel"], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    with _read_lock, netCDF4.Dataset(folder / "member.nc") as ds:
        return ds["head"][-1].filled(), ds["concentration"][-1].filled()


def library_member(deck):
    with plumex.Model() as m:
        m.initialize(str(deck))
        m.update_until(m.get_end_time())
        return m.value("head"), m.value("concentration")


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
    a = p.parse_args()
    exe = plumex.find_program()
    deck = Path(a.deck).resolve()
    counts = [int(x) for x in a.workers.split(",")]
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
        print(f"deck {deck.name}; {os.cpu_count()} cores; load average before: {os.getloadavg()[0]:.1f}")
        print()
        print("| one member (median of %d) | ms | x plain run |" % a.repeat)
        print("|---|---|---|")
        print(f"| plain run of the deck, no options (process) | {t_plain * 1000:.1f} | 1.00 |")
        print(f"| plain run with --threads 1 (the library's default) | {t_plain1 * 1000:.1f} | "
              f"{t_plain1 / t_plain:.2f} |")
        print(f"| program path: --results, maps read from the file | {t_prog * 1000:.1f} | {t_prog / t_plain:.2f} |")
        print(f"| library path: in this process, maps read in memory | {t_lib * 1000:.1f} | {t_lib / t_plain:.2f} |")
        print()
        print("| workers | program path members/s | efficiency | library path members/s | efficiency |")
        print("|---|---|---|---|---|")
        base = {}
        for w in counts:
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
        print(f"load average after: {os.getloadavg()[0]:.1f}")
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

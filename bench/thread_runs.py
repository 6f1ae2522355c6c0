"""Whole runs of decks at several thread counts, one or more programs taking turns, so that every
figure of a round sees the same load on the machine. Per run: the wall time, the user and system
time of the process (its threads' CPU: an idle thread that spins shows here) and the load average.

    /usr/bin/python3 bench/thread_runs.py [--plumex build/plumex[,other/plumex]] [--threads 1,8,14]
                                          [--rounds 3] [--decks solver_640,particle_heavy,...]

Decks: the perf decks (tools/perf/decks/, written by tools/perf/make_perf_decks.py --full-only) and
solver_640, the solver-heavy perf deck on a 640 by 640 grid (written here). Each line gives the
median over the rounds; "speedup" is a program's one-thread wall time over its time at that count,
"user" the user time over that of its one-thread run.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PERF = os.path.join(ROOT, "tools", "perf")
sys.path.insert(0, PERF)
sys.path.insert(0, os.path.join(ROOT, "verification"))


def solver_deck(n):
    """The solver-heavy perf deck with an n by n grid."""
    from cards import Deck
    import make_perf_decks as m

    d = Deck("PERF: SOLVER-HEAVY - LARGE CONFINED AQUIFER, TRANSIENT, TIGHT CLOSURE")
    c = n // 2
    d.integer_card(NTIM=3, NPMP=1, NX=-n, NY=n, NPMAX=800, NPNT=0, NITP=8, NUMOBS=1, ITMAX=2000,
                   NREC=2, NPTPND=4, NCODES=1)
    d.subgrid_card(c - 5, c - 5, c + 5, c + 5)
    d.real_card(PINT=0.01, TOL=1e-7, POROS=0.2, BETA=5.0, S=0.0005, TIMX=1.5, TINIT=3600.0, XDEL=100.0,
                YDEL=100.0, DLTRAT=0.3, CELDIS=0.5, ANFCTR=1.0)
    d.observation_well(min(c + 2, 99), min(c, 99))
    d.pumping_well(min(c, 99), min(c, 99), 0.5)
    d.pumping_well(min(c // 2, 99), min(c // 2, 99), -0.2, 10.0)
    d.uniform_map(0.02)
    d.map_rows("thickness", 1.0, m.border(n, n, lambda ix, iy: 40))
    d.uniform_map(0.0)
    d.code_map_rows(m.border(n, n, lambda ix, iy: 1 if ix == n - 1 else 0))
    d.code_card(1, 0.1)
    d.uniform_map(100.0)
    d.map_rows("concentration", 1.0, [[20 if ix == c and iy == c - 2 else 0 for ix in range(c - 5, c + 6)]
                                      for iy in range(c - 5, c + 6)])
    return d.text()


def run(plumex, deck, threads, work):
    """One run: (wall s, user s, system s, report bytes)."""
    report, punch = os.path.join(work, "run.report"), os.path.join(work, "run.punch")
    args = [plumex, "--threads", str(threads), deck, report, punch]
    with open(os.devnull, "wb") as out, open(os.devnull, "rb") as devnull:
        t0 = time.perf_counter()
        proc = subprocess.Popen(args, stdin=devnull, stdout=out, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - t0
        err = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
    if status != 0:
        raise SystemExit("%s failed: %s" % (deck, err.strip()))
    with open(report, "rb") as f:
        size = len(f.read())
    return wall, usage.ru_utime, usage.ru_stime, size


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--plumex", default=os.path.join(ROOT, "build", "plumex"),
                    help="comma-separated programs, run in turn")
    ap.add_argument("--threads", default="1,8,14")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--decks", default="solver_640")
    args = ap.parse_args()
    programs = [os.path.abspath(p) for p in args.plumex.split(",")]
    threads = [int(t) for t in args.threads.split(",")]
    if 1 not in threads:
        threads = [1] + threads
    work = tempfile.mkdtemp(prefix="plumex-threads-")
    subprocess.run([sys.executable, os.path.join(PERF, "make_perf_decks.py"), "--full-only"], check=True,
                   stdout=subprocess.DEVNULL)
    decks = {}
    for name in args.decks.split(","):
        if name.startswith("solver_") and name[7:].isdigit():
            path = os.path.join(work, name + ".dat")
            with open(path, "w") as f:
                f.write(solver_deck(int(name[7:])))
            decks[name] = path
        else:
            decks[name] = os.path.join(PERF, "decks", name + ".dat")
    print("load average %.1f at the start" % os.getloadavg()[0])
    for name, path in decks.items():
        times = {}  # (program, threads) -> [(wall, user, sys)]
        sizes = {}
        for _ in range(args.rounds):
            for t in threads:
                for p in programs:
                    wall, user, system, size = run(p, path, t, work)
                    times.setdefault((p, t), []).append((wall, user, system, os.getloadavg()[0]))
                    sizes.setdefault((p, t), set()).add(size)
        print("%-16s %-34s %7s %8s %8s %8s %8s %8s %6s" % (
            "deck", "program", "threads", "wall s", "speedup", "user s", "user/1", "sys s", "load"))
        for p in programs:
            base = statistics.median(w for w, _, _, _ in times[(p, 1)])
            base_user = statistics.median(u for _, u, _, _ in times[(p, 1)])
            for t in threads:
                rows = times[(p, t)]
                wall = statistics.median(w for w, _, _, _ in rows)
                user = statistics.median(u for _, u, _, _ in rows)
                print("%-16s %-34s %7d %8.3f %8.2f %8.3f %8.2f %8.3f %6.1f" % (
                    name, os.path.relpath(p)[-34:], t, wall, base / wall, user, user / base_user,
                    statistics.median(s for _, _, s, _ in rows), statistics.median(l for _, _, _, l in rows)))
        if len({s for v in sizes.values() for s in v}) != 1:
            print("%s: the reports differ in size between runs" % name)
    print("load average %.1f at the end" % os.getloadavg()[0])


if __name__ == "__main__":
    main()

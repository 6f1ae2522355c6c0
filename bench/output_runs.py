"""What the outputs cost in whole runs, one or more programs taking turns (one thread, pinned to one
core with taskset, so that every figure of a round sees the same load on the machine).

    /usr/bin/python3 bench/output_runs.py shares  --plumex A[,B] --deck DECK [--rounds 5] [--rate 4000]
    /usr/bin/python3 bench/output_runs.py results --plumex A[,B] --deck DECK [--rounds 5]

shares:  `perf record --call-graph dwarf` of each run; the share of the samples with write_layout on
         the stack (every record of the report is built and written there), with DECKIN and
         write_layout (the deck's echo), DECKIN (the deck read) and ADIPSV (the head solver), and
         the run's processor time (user + system) without perf; medians over the rounds.
results: the run without options and with `--results` and `--csv`: wall and processor time,
         peak resident size; medians over the rounds, the extra cost in per cent.

DECK is a deck file, or solver_640 for the solver-heavy perf deck on a 640 by 640 grid (written by
bench/thread_runs.py's deck writer).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

PARTS = [("report writing", ["plumex::write_layout"]),
         ("deck echo", ["plumex::DECKIN", "plumex::write_layout"]),
         ("deck read", ["plumex::DECKIN"]),
         ("head solver", ["plumex::ADIPSV"])]


def deck_path(name, work):
    if name.startswith("solver_"):
        import thread_runs
        path = os.path.join(work, name + ".dat")
        with open(path, "w") as f:
            f.write(thread_runs.solver_deck(int(name[len("solver_"):])))
        return path
    return os.path.abspath(name)


def run(plumex, deck, work, core, extra=()):
    """One run: (wall s, processor s, peak resident MB)."""
    for p in ("r.nc", "csv"):
        path = os.path.join(work, p)
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)
    args = ["taskset", "-c", core, plumex, "--threads", "1"] + list(extra) + \
        [deck, os.path.join(work, "run.report"), os.path.join(work, "run.punch")]
    with open(os.devnull, "rb") as devnull, open(os.devnull, "wb") as out:
        t0 = time.perf_counter()
        proc = subprocess.Popen(args, stdin=devnull, stdout=out, stderr=subprocess.PIPE, cwd=work)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - t0
        err = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
    if status != 0:
        raise SystemExit("%s failed: %s" % (plumex, err.strip()))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def stacks(plumex, deck, work, rate):
    """The samples' call stacks of one perf-recorded run, innermost frame first."""
    data = os.path.join(work, "run.perf")
    subprocess.run(["perf", "record", "-q", "-F", str(rate), "--call-graph", "dwarf,32768", "-o", data,
                    plumex, "--threads", "1", deck, os.path.join(work, "p.report"), os.path.join(work, "p.punch")],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    text = subprocess.run(["perf", "script", "-i", data, "-F", "ip,sym"], capture_output=True, text=True,
                          check=True).stdout
    out, cur = [], []
    for line in text.splitlines():
        if not line.strip():
            if cur:
                out.append(cur)
            cur = []
            continue
        parts = line.split(None, 1)
        cur.append(parts[1].strip() if len(parts) > 1 else "")
    if cur:
        out.append(cur)
    return out


def shares(args, programs, deck, work):
    found = {p: {name: [] for name, _ in PARTS} for p in programs}
    cpu = {p: [] for p in programs}
    for _ in range(args.rounds):
        for p in programs:
            s = stacks(p, deck, work, args.rate)
            for name, frames in PARTS:
                hits = sum(1 for st in s if all(any(f.startswith(want) for f in st) for want in frames))
                found[p][name].append(100.0 * hits / max(1, len(s)))
            cpu[p].append(run(p, deck, work, args.core)[1])
    for p in programs:
        c = statistics.median(cpu[p])
        print("%s: processor time %.4f s (median)" % (p, c))
        for name, _ in PARTS:
            share = statistics.median(found[p][name])
            print("   %-15s %5.1f %% of the samples (%s), %.4f s" % (
                name, share, ", ".join("%.1f" % x for x in found[p][name]), share / 100.0 * c))


def results(args, programs, deck, work):
    with_options = ["--results", "r.nc", "--csv", "csv"]
    got = {(p, k): [] for p in programs for k in ("plain", "outputs")}
    for _ in range(args.rounds):
        for p in programs:
            got[(p, "plain")].append(run(p, deck, work, args.core))
            got[(p, "outputs")].append(run(p, deck, work, args.core, with_options))
    for p in programs:
        med = {k: [statistics.median(x[i] for x in got[(p, k)]) for i in range(2)] for k in ("plain", "outputs")}
        peak = {k: max(x[2] for x in got[(p, k)]) for k in ("plain", "outputs")}
        print("%s: plain %.3f s wall, %.3f s processor; with --results --csv %.3f / %.3f: %.1f %% more wall, "
              "%.1f %% more processor; peak %.1f -> %.1f MB" % (
                  p, med["plain"][0], med["plain"][1], med["outputs"][0], med["outputs"][1],
                  100 * (med["outputs"][0] / med["plain"][0] - 1), 100 * (med["outputs"][1] / med["plain"][1] - 1),
                  peak["plain"], peak["outputs"]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("what", choices=["shares", "results"])
    ap.add_argument("--plumex", default=os.path.join(os.path.dirname(HERE), "build", "plumex"),
                    help="comma-separated programs, run in turn")
    ap.add_argument("--deck", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--rate", type=int, default=4000, help="perf samples a second (shares)")
    ap.add_argument("--core", default="9", help="the core the runs are pinned to")
    args = ap.parse_args()
    programs = [os.path.abspath(p) for p in args.plumex.split(",")]
    work = tempfile.mkdtemp(prefix="plumex-outputs-")
    try:
        deck = deck_path(args.deck, work)
        print("load average %.1f at the start" % os.getloadavg()[0])
        (shares if args.what == "shares" else results)(args, programs, deck, work)
        print("load average %.1f at the end" % os.getloadavg()[0])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

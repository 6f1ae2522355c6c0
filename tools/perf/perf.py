"""Runs the perf decks (tools/perf/make_perf_decks.py) and prints, per deck and thread count, the wall
time, particle steps per second, head-solver node iterations per second, report bytes per second
and peak memory; every output is compared with the checksums of the outputs the program wrote
before it was optimised (tools/perf/expected.sha256).

    /usr/bin/python3 tools/perf/perf.py [--plumex build/plumex] [--threads 1,2,4,8,15] [--repeat 3]
                                   [--decks particle_heavy,report_heavy] [--profile]

--profile also samples each deck once with `perf record` (one thread) and prints the share of the
run spent writing the report: samples in the field codec, the printers and the report sections.
Particle steps are counted from the report (the particles in the table at the start of each move);
node iterations are the solver's iteration counts times NX x NY.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DECKS = ["particle_heavy", "solver_heavy", "report_heavy"]


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def read_sums(path):
    sums = {}
    with open(path) as f:
        for line in f:
            digest, name = line.split()
            sums[name] = digest
    return sums


def run_once(plumex, deck, work, threads):
    """One run; returns (wall seconds, peak resident KB, paths of report, punch, console)."""
    report, punch, console = (os.path.join(work, deck + ext) for ext in (".report", ".punch", ".console"))
    for p in (report, punch):
        if os.path.exists(p):
            os.remove(p)
    # The peak resident size comes from /usr/bin/time: a child of this Python would inherit
    # Python's own high-water mark across exec.
    rss_file = os.path.join(work, deck + ".rss")
    args = ["/usr/bin/time", "-q", "-f", "%M", "-o", rss_file, plumex] + \
        (["--threads", str(threads)] if threads else []) + \
        [os.path.join(HERE, "decks", deck + ".dat"), report, punch]
    with open(console, "wb") as out, open(os.devnull, "rb") as devnull:
        t0 = time.perf_counter()
        proc = subprocess.run(args, stdin=devnull, stdout=out, stderr=subprocess.PIPE)
        wall = time.perf_counter() - t0
    if proc.returncode != 0:
        raise SystemExit("%s failed: %s" % (deck, proc.stderr.decode(errors="replace").strip()))
    with open(rss_file) as f:
        rss = int(f.read().split()[-1])
    return wall, rss, report, punch, console


def counts(report):
    """Particle steps and node iterations of a run, read from its report."""
    steps = 0
    iterations = 0
    nx = ny = 0
    np_before = None
    with open(report, "rb") as f:
        for raw in f:
            line = raw.decode("latin-1")
            m = re.match(r"0  NP       =\s+(\d+)\s+IMOV", line)
            if m:
                np_after = int(m.group(1))
                steps += np_before if np_before is not None else np_after
                np_before = np_after
                continue
            m = re.search(r"NUMBER OF ITERATIONS =\s*(\d+)", line)
            if m:
                iterations += int(m.group(1))
                continue
            m = re.search(r"NX    \(NUMBER OF COLUMNS\)\s*=\s*(\d+)", line)
            if m and not nx:
                nx = int(m.group(1))
            m = re.search(r"NY    \(NUMBER OF ROWS\)\s*=\s*(\d+)", line)
            if m and not ny:
                ny = int(m.group(1))
    return steps, iterations * nx * ny


def report_share(plumex, deck, work):
    """Share of the samples of one run spent writing the report, from `perf record`."""
    data = os.path.join(work, deck + ".perf")
    report, punch = os.path.join(work, deck + ".prof.report"), os.path.join(work, deck + ".prof.punch")
    args = ["perf", "record", "-q", "-F", "4000", "-o", data, plumex, "--threads", "1",
            os.path.join(HERE, "decks", deck + ".dat"), report, punch]
    subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    out = subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "dso,symbol", "--stdio", "-q"],
                         capture_output=True, text=True, check=True).stdout
    writing = total = 0.0
    # Symbols of the field codec, the printers and the report sections, and the C library's output.
    pattern = re.compile(r"codec|Printer|put_|exact_digits|format|write|HEADPR|CONCPR|print|punch|_IO_|"
                         r"to_chars|emit|record\b|layout|Layout|Field|field", re.I)
    for line in out.splitlines():
        m = re.match(r"\s*([\d.]+)%\s+(\S+)\s+\[.\]\s+(.*)", line)
        if not m:
            continue
        pct, sym = float(m.group(1)), m.group(3)
        total += pct
        if pattern.search(sym):
            writing += pct
    return writing / total if total else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--plumex", default=os.path.join(ROOT, "build", "plumex"))
    ap.add_argument("--threads", default="", help="comma-separated thread counts (default: the program's default)")
    ap.add_argument("--repeat", type=int, default=1, help="runs per deck and thread count; the fastest is shown")
    ap.add_argument("--decks", default=",".join(DECKS))
    ap.add_argument("--profile", action="store_true", help="also measure the share of report writing")
    args = ap.parse_args()
    plumex = os.path.abspath(args.plumex)

    subprocess.run([sys.executable, os.path.join(HERE, "make_perf_decks.py"), "--full-only"],
                   check=True, stdout=subprocess.DEVNULL)
    deck_sums = read_sums(os.path.join(HERE, "decks.sha256"))
    expected = read_sums(os.path.join(HERE, "expected.sha256"))
    threads = [int(t) for t in args.threads.split(",") if t] or [0]
    work = tempfile.mkdtemp(prefix="plumex-perf-")
    load = os.getloadavg()[0]
    print("machine: %d cores, load average %.1f at the start" % (os.cpu_count(), load))
    print("%-15s %7s %9s %8s %14s %14s %12s %9s  %s" % (
        "deck", "threads", "wall s", "speedup", "particle st/s", "node it/s", "report B/s", "peak MB",
        "outputs"))
    ok = True
    for deck in args.decks.split(","):
        if sha256(os.path.join(HERE, "decks", deck + ".dat")) != deck_sums[deck + ".dat"]:
            print("%s: the deck differs from the one the expected outputs were written for" % deck)
            ok = False
        base = None
        for t in threads:
            best = None
            for _ in range(args.repeat):
                wall, rss, report, punch, console = run_once(plumex, deck, work, t)
                best = wall if best is None or wall < best else best
            same = sha256(report) == expected[deck + ".report"] and sha256(console) == expected[deck + ".console"]
            if deck + ".punch" in expected:
                same = same and os.path.exists(punch) and sha256(punch) == expected[deck + ".punch"]
            ok = ok and same
            steps, node_its = counts(report)
            base = best if base is None else base
            print("%-15s %7s %9.3f %8.2f %14.4g %14.4g %12.4g %9.1f  %s" % (
                deck, t or "default", best, base / best, steps / best, node_its / best,
                os.path.getsize(report) / best, rss / 1024.0, "identical" if same else "DIFFER"))
        if args.profile:
            print("%-15s report writing: %.1f %% of the samples of a one-thread run" % (
                deck, 100.0 * report_share(plumex, deck, work)))
    print("load average %.1f at the end" % os.getloadavg()[0])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

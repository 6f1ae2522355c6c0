"""Running the program on one deck, in a folder of its own.

    result = plumex.run(deck, "work/run1")
    if result.ok:
        heads = result.dataset["head"]        # ft, dimensions (time, y, x)
    else:
        print(result.status, result.message)

The program runs in batch mode (`--batch --quiet`: it never reads the console) with standard input
closed, inside `workdir`, which holds everything of the run and nothing else: the deck as run
(deck.dat), the report (report.out), the velocity punch file when the deck asks for one (punch.vel)
and the results file (results.nc).
"""
import shutil
import subprocess
import time
import warnings
from pathlib import Path

from . import _program
from .deck import Deck, DeckUnreadable

DECK_NAME = "deck.dat"
REPORT_NAME = "report.out"
PUNCH_NAME = "punch.vel"
RESULTS_NAME = "results.nc"

# A status for runs that did not give the program's own exit status.
STATUS_TIMEOUT = -1
STATUS_NOT_RUN = -2


class IncompleteResults(UserWarning):
    """A results file whose run did not complete (its ``run_status`` is not "complete")."""


class RunResult:
    """The outcome of one run.

    status     the program's exit status (0 a normal end, 1 bad input or a file problem, 2 the head
               solver's iteration-limit stop, 3 a failure of the model's arithmetic; -1 the run was
               stopped after `timeout` seconds, -2 it could not be started: no program, or a deck
               path that names no file)
    message    '' after a normal end, else the program's error lines (standard error)
    workdir    the run's folder; deck, report, punch and results give the paths of its files
    seconds    wall-clock time of the program's run (s)
    """

    def __init__(self, status, message, workdir, stdout="", stderr="", seconds=0.0):
        self.status = status
        self.message = message
        self.workdir = Path(workdir)
        self.stdout = stdout
        self.stderr = stderr
        self.seconds = seconds
        self._dataset = None

    deck = property(lambda self: self.workdir / DECK_NAME)
    report = property(lambda self: self.workdir / REPORT_NAME)
    punch = property(lambda self: self.workdir / PUNCH_NAME)
    results = property(lambda self: self.workdir / RESULTS_NAME)

    @property
    def ok(self):
        return self.status == _program.EXIT_OK

    @property
    def status_name(self):
        if self.status == STATUS_TIMEOUT:
            return "timed out"
        if self.status == STATUS_NOT_RUN:
            return "not run"
        return _program.STATUS_NAMES.get(self.status, f"exit status {self.status}")

    @property
    def dataset(self):
        """The results file as an xarray Dataset, loaded into memory (the file is closed again).
        Raises FileNotFoundError when the run wrote none (a deck that could not be read). A file
        whose run did not complete (its `run_status` attribute says why) is handed back with an
        IncompleteResults warning naming the file: its records end where the run stopped."""
        if self._dataset is None:
            from .results import incomplete, open_results
            if not self.results.is_file():
                why = (f"it ended with status {self.status} ({self.status_name}): {self.message}" if not self.ok
                       else "it ended normally: does this build write results files "
                            "(plumex --version lists netcdf)?")
                raise FileNotFoundError(f"the run in {self.workdir} wrote no results file; {why}")
            with open_results(self.results) as ds:
                self._dataset = ds.load()
        why = incomplete(self._dataset)
        if why:
            warnings.warn(f"{self.results}: the results file is incomplete (run_status: {why}); "
                          f"its records end where the run stopped", IncompleteResults, stacklevel=2)
        return self._dataset

    def __repr__(self):
        return f"RunResult(status={self.status} {self.status_name!r}, workdir='{self.workdir}')"


def run(deck, workdir, exe=None, results=True, timeout=None, options=(), verify=True):
    """Runs `deck` (a Deck, or the path of a deck file) in `workdir` (created when missing; files of
    an earlier run there are replaced). `results` writes the results file; `options` are further
    command-line options (e.g. ["--csv", "csv"]); `timeout` (s) stops a run that takes longer.
    Returns a RunResult; a failed run is a result with its status and message, not an exception."""
    workdir = Path(workdir)
    deck_path = workdir / DECK_NAME
    if not isinstance(deck, Deck):
        src = Path(deck)
        if not src.is_file():
            why = "does not exist" if not src.exists() else "is not a file"
            return RunResult(STATUS_NOT_RUN, f"the deck {src} {why}", workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    for name in (REPORT_NAME, PUNCH_NAME, RESULTS_NAME):
        try:
            (workdir / name).unlink()
        except FileNotFoundError:
            pass
    if isinstance(deck, Deck):
        exe = exe or deck.exe
        try:
            deck.write(deck_path, verify=verify)
        except DeckUnreadable:
            # A deck the program refuses: it is run as it is, for the program's status and message.
            deck.write(deck_path, verify=False)
    elif src.resolve() != deck_path.resolve():
        try:
            shutil.copyfile(src, deck_path)
        except OSError as e:
            return RunResult(STATUS_NOT_RUN, f"the deck {src} cannot be copied to {deck_path}: "
                                             f"{e.strerror or e}", workdir)
    try:
        exe = _program.find_program(exe)
    except _program.ProgramNotFound as e:
        return RunResult(STATUS_NOT_RUN, str(e), workdir)
    args = ["--batch", "--quiet"]
    if results:
        args += ["--results", RESULTS_NAME]
    args += list(options)
    args += ["--", DECK_NAME, REPORT_NAME, PUNCH_NAME]
    start = time.perf_counter()
    try:
        proc = _program.call(exe, args, cwd=workdir, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode("latin-1") if isinstance(e.stdout, bytes) else (e.stdout or "")
        err = e.stderr.decode("latin-1") if isinstance(e.stderr, bytes) else (e.stderr or "")
        return RunResult(STATUS_TIMEOUT, f"the run was stopped after {timeout} s", workdir, out, err,
                         time.perf_counter() - start)
    except OSError as e:
        return RunResult(STATUS_NOT_RUN, f"cannot start {exe}: {e}", workdir)
    seconds = time.perf_counter() - start
    message = "" if proc.returncode == 0 else (proc.stderr.strip() or f"exit status {proc.returncode}")
    return RunResult(proc.returncode, message, workdir, proc.stdout, proc.stderr, seconds)

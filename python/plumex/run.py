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
import os
import shutil
import signal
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
STATUS_STOPPED = -4   # ended by a signal from outside (a member stopped, an ensemble interrupted)


class IncompleteResults(UserWarning):
    """A results file whose run did not complete (its ``run_status`` is not "complete")."""


class RunResult:
    """The outcome of one run.

    status     the program's exit status (0 a normal end, 1 bad input or a file problem, 2 the head
               solver's iteration-limit stop, 3 a failure of the model's arithmetic; -1 the run was
               stopped after `timeout` seconds, -2 it could not be started: no program, or a deck
               path that names no file; -4 it was ended by a signal from outside, named in the
               message)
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
        if self.status == STATUS_STOPPED:
            return "stopped by a signal"
        return _program.STATUS_NAMES.get(self.status, f"exit status {self.status}")

    @property
    def dataset(self):
        """The results file as an xarray Dataset, loaded into memory (the file is closed again).
        Raises FileNotFoundError when the run wrote none (a deck that could not be read). A file
        whose run did not complete (its `run_status` attribute says why) is handed back with an
        IncompleteResults warning naming the file: its records end where the run stopped."""
        from .results import incomplete, open_results
        if self._dataset is None:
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
    Returns a RunResult; a failed run is a result with its status and message, not an exception.

    The program runs in a process group of its own: a run stopped by its timeout, or by an
    exception in the caller (KeyboardInterrupt), ends the whole group, so nothing it started
    keeps running."""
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
        status, out, err = _call_in_group(exe, args, workdir, timeout)
    except subprocess.TimeoutExpired as e:
        return RunResult(STATUS_TIMEOUT, f"the run was stopped after {timeout} s", workdir,
                         _text(e.stdout), _text(e.stderr), time.perf_counter() - start)
    except OSError as e:
        return RunResult(STATUS_NOT_RUN, f"cannot start {exe}: {e}", workdir)
    seconds = time.perf_counter() - start
    if status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = f"signal {-status}"
        message = f"the program was ended by {name}" + (f": {err.strip()}" if err.strip() else "")
        return RunResult(STATUS_STOPPED, message, workdir, out, err, seconds)
    message = "" if status == 0 else (err.strip() or f"exit status {status}")
    return RunResult(status, message, workdir, out, err, seconds)


def _text(data):
    return data.decode("latin-1") if isinstance(data, bytes) else (data or "")


def _end_group(proc):
    """Ends the process group of `proc` (its id is the group's), SIGKILL."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def _call_in_group(exe, args, cwd, timeout):
    """Runs the program in a new session (its own process group), standard input closed; returns
    (exit status, stdout, stderr) as text. On the timeout (subprocess.TimeoutExpired, with the
    output so far) or any exception while waiting, the whole group is ended first."""
    proc = subprocess.Popen([exe, *args], cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        _end_group(proc)
        out, err = proc.communicate()
        raise subprocess.TimeoutExpired(proc.args, timeout, out, err) from None
    except BaseException:
        _end_group(proc)
        proc.wait()
        raise
    return proc.returncode, _text(out), _text(err)

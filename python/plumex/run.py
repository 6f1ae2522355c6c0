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

With `engine="library"` the same run goes through the model library (plumex.Model) in this process
instead of a process of the program, in memory: the deck's text is handed to the library, the report,
the punch file and the results file are kept in memory (RunResult.report_text, punch_text,
results_bytes) with the bytes the program writes, and the Dataset is opened from those bytes, so it is
the file path's Dataset. Nothing is written to the folder unless asked (`keep_files=True` writes the
program path's deck.dat, report.out, punch.vel and results.nc there; options naming files, such as
--csv DIR, write them, relative to the folder). A failure is the same status and message.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import warnings
from pathlib import Path

from . import _program
from .deck import Deck, DeckUnreadable

DECK_NAME = "deck.dat"
REPORT_NAME = "report.out"
PUNCH_NAME = "punch.vel"
RESULTS_NAME = "results.nc"
INCOMPLETE_RESULTS_NAME = "results.incomplete.nc"   # where the program keeps the file of a failed run
ENGINES = ("program", "library")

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
    stderr     the program's standard error as it is: after a normal end its warnings, for
               example that the chemical balance error passed 5 % (the results file's
               chemical_balance_worst_error_percent attribute holds that error)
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
        # The library path's outputs held in memory (bytes; None on the program path). The results
        # are None when none were asked for or the run failed (bad input, a model failure): the
        # file the program then keeps as results.incomplete.nc is `incomplete_results_bytes`.
        self.deck_text = None
        self.report_text = None
        self.punch_text = None
        self.results_bytes = None
        self.incomplete_results_bytes = None
        # The run's records kept in memory (plumex.Model.records()) when asked for (records=True on
        # the library path), else None.
        self.records = None
        self.warnings = ()   # the run's warnings (the deck's, then the balance's), as printed after "warning: "

    def keep_files(self):
        """Writes what the library path kept in memory to the run's folder under the program path's
        names (deck.dat, report.out, punch.vel when the deck used it, results.nc when there are
        results) and returns their paths; the program path's files are there already."""
        written = []
        if self.report_text is None:
            return [p for p in (self.deck, self.report, self.punch, self.results) if p.is_file()]
        self.workdir.mkdir(parents=True, exist_ok=True)
        for path, data in ((self.deck, self.deck_text), (self.report, self.report_text),
                           (self.punch, self.punch_text or None), (self.results, self.results_bytes),
                           (self.incomplete_results, self.incomplete_results_bytes)):
            if data is not None:
                path.write_bytes(data)
                written.append(path)
        return written

    deck = property(lambda self: self.workdir / DECK_NAME)
    report = property(lambda self: self.workdir / REPORT_NAME)
    punch = property(lambda self: self.workdir / PUNCH_NAME)
    results = property(lambda self: self.workdir / RESULTS_NAME)
    incomplete_results = property(lambda self: self.workdir / INCOMPLETE_RESULTS_NAME)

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
        from .results import incomplete, open_results, open_results_bytes
        if self._dataset is None and self.results_bytes:
            with open_results_bytes(self.results_bytes, str(self.results)) as ds:
                self._dataset = ds.load()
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


def run(deck, workdir, exe=None, results=True, timeout=None, options=(), verify=True, engine="program",
        library=None, keep_files=False, records=False):
    """Runs `deck` (a Deck, or the path of a deck file) in `workdir` (created when missing; files of
    an earlier run there are replaced). `results` writes the results file; `options` are further
    command-line options (e.g. ["--csv", "csv"]); `timeout` (s) stops a run that takes longer.
    Returns a RunResult; a failed run is a result with its status and message, not an exception.

    `engine` is "program" (a process of the program) or "library" (plumex.Model in this process,
    the library found as plumex.Model finds it, or at `library`). The program runs in a process
    group of its own: a run stopped by its timeout, or by an exception in the caller
    (KeyboardInterrupt), ends the whole group, so nothing it started keeps running. The library
    path checks the timeout between flow time steps: a step is never cut; it runs in memory and
    writes nothing to `workdir` unless `keep_files` (see RunResult.keep_files). `records` (library
    path only) keeps the run's records in memory as RunResult.records (plumex.Model.records(): the
    times, maps and observation series the results file holds, without making it when `results`
    is false)."""
    if engine not in ENGINES:
        raise ValueError(f"engine must be 'program' or 'library', not {engine!r}")
    if records and engine != "library":
        raise ValueError("records are kept by the library path only (engine='library'); the program "
                         "path writes them to its results file")
    workdir = Path(workdir)
    deck_path = workdir / DECK_NAME
    if not isinstance(deck, Deck):
        src = Path(deck)
        if not src.is_file():
            why = "does not exist" if not src.exists() else "is not a file"
            return RunResult(STATUS_NOT_RUN, f"the deck {src} {why}", workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    if engine == "library":
        names = (DECK_NAME, REPORT_NAME, PUNCH_NAME, RESULTS_NAME, INCOMPLETE_RESULTS_NAME) if keep_files else ()
    else:
        names = (REPORT_NAME, PUNCH_NAME, RESULTS_NAME)
    for name in names:
        try:
            (workdir / name).unlink()
        except FileNotFoundError:
            pass
    if engine == "library":
        try:
            text = _deck_text(deck, verify)
        except OSError as e:
            return RunResult(STATUS_NOT_RUN, f"the deck {deck} cannot be read: {e.strerror or e}", workdir)
        result = _run_library(text, workdir, results, timeout, options, library, records)
        if keep_files:
            result.keep_files()
        return result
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


def _deck_text(deck, verify):
    """The bytes of the deck to run: a Deck's text (checked through the program, in a temporary
    folder of its own, when `verify` and fields were changed), or a deck file's bytes."""
    if not isinstance(deck, Deck):
        return Path(deck).read_bytes()
    if verify and deck.changed_fields():
        with tempfile.TemporaryDirectory(prefix="plumex-verify-") as folder:
            try:
                deck.write(Path(folder) / DECK_NAME, verify=True)
            except DeckUnreadable:
                pass   # a deck the program refuses is run as it is, for its status and message
    return deck.text().encode("latin-1")


def _run_library(deck_text, workdir, results, timeout, options, library, records=False):
    """The run of `deck_text` through the library, in memory: the configuration names the deck and
    report as the program path does (the results file records them), keeps the results in memory,
    and takes relative names of the options from `workdir`."""
    from .model import ITERATION_LIMIT, LibraryNotFound, Model, ModelError
    opts = list(options)
    bad = [o for o in opts if not o or any(c.isspace() for c in o) or o.startswith("#")]
    if bad:
        return RunResult(STATUS_NOT_RUN, f"the library path cannot pass the option {bad[0]!r} "
                                         f"(no spaces in an option there)", workdir)
    if any(c in "\r\n" for c in str(workdir.resolve())):
        return RunResult(STATUS_NOT_RUN, f"the library path cannot run in the folder {workdir} "
                                         f"(a line break in its name)", workdir)
    config = (f"deck = {DECK_NAME}\nreport_name = {REPORT_NAME}\nfolder = {workdir.resolve()}\n"
              + ("results = memory\n" if results else "") + ("records = memory\n" if records else "")
              + (f"options = {' '.join(opts)}\n" if opts else ""))
    try:
        model = Model(library)
    except (LibraryNotFound, OSError) as e:
        return RunResult(STATUS_NOT_RUN, str(e), workdir)
    start = time.perf_counter()
    status, message, kind = 0, "", 0
    report = punch = None
    warned = ()
    try:
        model.initialize_text(deck_text, config)
        if timeout is None:
            model.update_until(model.get_end_time())
        else:
            while model.get_current_time() < model.get_end_time():
                if time.perf_counter() - start > timeout:
                    status, message = STATUS_TIMEOUT, f"the run was stopped after {timeout} s"
                    break
                model.update()
    except ModelError as e:
        status, message = _failure(e)
        kind = e.kind
    finally:
        try:
            model.finalize()   # closes the report (and the results of a run stopped early)
        except ModelError as e:
            if status == 0:
                status, message = _failure(e)
        warned = model.warnings()
        report, punch, produced = model.report_text, model.punch_text, model.results_bytes
        kept = model.records() if records else None
        del model
    stderr = "".join(f"plumex: warning: {w}\n" for w in warned) + (message + "\n" if message else "")
    result = RunResult(status, message, workdir, "", stderr, time.perf_counter() - start)
    result.deck_text, result.report_text, result.punch_text = deck_text, report, punch
    # A run that failed (not stopped at the iteration limit, nor by its timeout) leaves the file the
    # program keeps under its incomplete name.
    failed = kind not in (0, ITERATION_LIMIT)
    result.results_bytes = None if failed else produced or None
    result.incomplete_results_bytes = produced or None if failed else None
    result.warnings = warned
    result.records = kept
    return result


def _failure(e):
    """A ModelError as the program's exit status and its line on standard error (the program says
    "plumex: " before the library's message); a call the library refuses is bad input."""
    status = e.kind if e.kind in (_program.EXIT_BAD_INPUT, _program.EXIT_ITERATION_LIMIT,
                                  _program.EXIT_MODEL_FAILURE) else _program.EXIT_BAD_INPUT
    return status, f"plumex: {e}"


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

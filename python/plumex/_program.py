"""Finding the plumex program and running it.

The program is looked for, in this order: the `exe` argument, the environment variable PLUMEX_EXE,
build/plumex of the source tree this package sits in, and `plumex` on the PATH.
"""
import os
import shutil
import subprocess
from pathlib import Path

# The program's exit statuses, as its --help lists them; a test checks that the two agree.
EXIT_OK = 0
EXIT_BAD_INPUT = 1
EXIT_ITERATION_LIMIT = 2
EXIT_MODEL_FAILURE = 3
EXIT_INTERRUPTED = 130  # SIGINT (Ctrl-C): 128 + the signal's number
EXIT_TERMINATED = 143   # SIGTERM

STATUS_NAMES = {
    EXIT_OK: "ok",
    EXIT_BAD_INPUT: "bad input or file problem",
    EXIT_ITERATION_LIMIT: "head solver stopped at its iteration limit",
    EXIT_MODEL_FAILURE: "model failure",
    EXIT_INTERRUPTED: "interrupted by SIGINT",
    EXIT_TERMINATED: "stopped by SIGTERM",
}


class ProgramNotFound(RuntimeError):
    """No plumex executable could be found."""


def find_program(exe=None):
    """The path of the plumex executable (str)."""
    if exe:
        p = Path(exe)
        if p.is_file() and os.access(p, os.X_OK):
            return str(p.resolve())
        found = shutil.which(str(exe))
        if found:
            return found
        raise ProgramNotFound(f"the plumex program '{exe}' is not an executable file")
    env = os.environ.get("PLUMEX_EXE")
    if env:
        return find_program(env)
    here = Path(__file__).resolve().parent.parent.parent / "build" / "plumex"
    if here.is_file() and os.access(here, os.X_OK):
        return str(here)
    found = shutil.which("plumex")
    if found:
        return found
    raise ProgramNotFound("the plumex program was not found: build it (build/plumex), "
                          "put it on the PATH, or set PLUMEX_EXE")


def call(exe, args, cwd=None, timeout=None):
    """Runs the program with `args`, standard input closed; returns the CompletedProcess with
    text stdout and stderr."""
    return subprocess.run([exe, *args], cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout, encoding="latin-1")

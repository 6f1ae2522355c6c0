"""What the Python tests share: the source tree, the program, the decks, scratch folders."""
import os
import re
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "python"))

import plumex  # noqa: E402

# run_tests.py names the program under test in PLUMEX; the package (and every process the tests
# start) finds it through PLUMEX_EXE.
if os.environ.get("PLUMEX") and not os.environ.get("PLUMEX_EXE"):
    os.environ["PLUMEX_EXE"] = os.environ["PLUMEX"]
EXE = plumex.find_program()
EXAMPLES = ROOT / "examples"
DECKS = sorted(list(EXAMPLES.glob("*.dat")) + list((ROOT / "verification" / "decks").glob("*.dat"))
               + list((ROOT / "tests" / "driver" / "decks").glob("*.dat")))


class ScratchTest(unittest.TestCase):
    """A test with a scratch folder of its own, removed afterwards."""

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="plumex-test-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)


def report_line(report, pattern):
    """The first line of the report file matching `pattern` (a regular expression), or None."""
    text = Path(report).read_text(encoding="latin-1")
    for line in text.splitlines():
        if re.search(pattern, line):
            return line
    return None

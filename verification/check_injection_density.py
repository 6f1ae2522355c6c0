"""The table of the well row's excess without dispersion, as the program prints it and as
VERIFICATION.md gives it.

    INJECTION_DENSITY=build/injection_density /usr/bin/python3 verification/check_injection_density.py

The documented figures are the program's own results (verification/injection_density.cpp), not
figures derived by hand: this is a regression check that the program still prints, to the printed
digits, the table the text rests on, and that the text keeps the table the program prints.
"""
import os
import subprocess
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
HEADER = "| particles a cell | move (cell) | moves | cells behind the front |"


def documented_rows(text):
    """The rows of the table under HEADER, each a list of its fields as written."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(HEADER))
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        rows.append([field.strip() for field in line.strip().strip("|").split("|")])
    return rows


def printed_rows(program):
    """The rows the program prints under its two heading lines, each a list of its fields."""
    run = subprocess.run([program], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError(f"{program} ended with status {run.returncode}: {run.stderr}")
    return [line.split() for line in run.stdout.splitlines()[2:] if line.strip()]


class InjectionDensityTable(unittest.TestCase):
    def test_program_prints_the_documented_table(self):
        program = os.environ.get("INJECTION_DENSITY")
        self.assertTrue(program, "INJECTION_DENSITY, the path of the built program, is not set")
        documented = documented_rows((ROOT / "VERIFICATION.md").read_text())
        printed = printed_rows(program)
        # 4 and 9 particles a cell, moves of 0.5 and 0.4 of a cell, four checkpoints each.
        self.assertEqual(len(printed), 16)
        self.assertEqual(len(documented), len(printed))
        for doc, out in zip(documented, printed):
            self.assertEqual(len(out), 9, out)
            self.assertEqual(doc, out)


if __name__ == "__main__":
    unittest.main()

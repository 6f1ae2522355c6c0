"""Tests of the deck writer of the verification suite: a deck written with the card table's
columns is read back by the program (plumex --explain --json) as the values that were meant
(run: /usr/bin/python3 -m unittest discover -s verification -p 'test_*.py')."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cards  # noqa: E402


def program_or_skip():
    try:
        return cards.program()
    except RuntimeError as e:
        raise unittest.SkipTest(str(e))


class Fit(unittest.TestCase):
    def test_a_text_without_a_point_only_where_no_digits_are_implied(self):
        cases = [
            # value, width, implied digits, text
            (150.0, 3, 0, "150"),         # G3.0: read as written
            (1e-6, 5, 0, " 1E-6"),        # G5.0: an exponent without a point
            (1.5, 8, 2, "     1.5"),      # G8.2: "15" would read 0.15
            (1e-7, 8, 2, ".0000001"),     # G8.2: "1E-7" would read 1.0E-9
            (-0.015, 8, 2, "   -.015"),
            (0.05, 4, 1, " .05"),         # G4.1
            (0.0, 4, 1, "  0."),
        ]
        for value, width, implied, text in cases:
            with self.subTest(value=value, width=width, implied=implied):
                self.assertEqual(cards.fit(value, width, implied), text)

    def test_a_value_that_cannot_be_written_exactly_is_refused(self):
        for value, width, implied in [(1.5e-9, 4, 1), (123456.0, 5, 0), (1.0 / 3.0, 10, 2)]:
            with self.subTest(value=value):
                with self.assertRaises(ValueError):
                    cards.fit(value, width, implied)


class ReadBack(unittest.TestCase):
    """Every kind of fixed card, rows of more than 20 values among them, written by Deck and read
    back by the program's own reader."""

    @classmethod
    def setUpClass(cls):
        cls.exe = program_or_skip()

    def explain(self, text):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "deck.dat")
            with open(path, "w", newline="\n") as f:
                f.write(text)
            proc = subprocess.run([self.exe, "--explain", path, "--json"], stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return [json.loads(line) for line in proc.stdout.splitlines()]

    def test_every_value_written_is_the_value_read(self):
        nx, ny = 25, 4
        meant = []  # (card as the reader names it, the values of its fields in order)
        d = cards.Deck("DECK WRITER TEST: 25 BY 4 GRID, ROWS ON TWO CARDS, TWO PUMPING PERIODS")
        ints = dict(NTIM=1, NPMP=2, NX=nx, NY=ny, NPMAX=500, NPNT=1, NITP=3, NUMOBS=1, ITMAX=50, NREC=1,
                    NPTPND=4, NCODES=1)
        d.integer_card(**ints)
        meant.append(("integer parameter card", [ints.get(n, 0) for n in cards.field_names("integer parameter card")]))
        reals = dict(PINT=0.0625, TOL=1e-6, POROS=0.35, BETA=12.5, S=0.0003, TIMX=1.05, TINIT=86400.0, XDEL=250.0,
                     YDEL=125.0, DLTRAT=0.3, CELDIS=0.5, ANFCTR=1.0)
        d.real_card(**reals)
        meant.append(("real parameter card", [reals[n] for n in cards.field_names("real parameter card")]))
        d.observation_well(3, 2)
        meant.append(("observation-well card 1", [3, 2]))
        d.pumping_well(12, 2, -0.015, 2.5e-4)
        meant.append(("pumping-well card 1", [12, 2, -0.015, 2.5e-4]))

        def rows(name, factor, values, header="map header"):
            meant.append((f"{name} {header}", [1, factor]))
            for iy, row in enumerate(values, start=1):
                meant.append((f"{name} row {iy}", row))

        t = [[0.05 * (1 + ix % 3) for ix in range(nx)] for _ in range(ny)]
        d.map_rows("transmissivity", 1.0, t)
        rows("transmissivity map", 1.0, t, "header")
        d.uniform_map(10.0)
        meant.append(("thickness map header", [0, 10.0]))
        r = [[1.5 if ix == 22 else 0.0 for ix in range(nx)] for _ in range(ny)]
        d.map_rows("recharge", 1e-9, r)
        rows("recharge map", 1e-9, r, "header")
        codes = [[1 if 1 <= ix <= 20 else 0 for ix in range(nx)] for _ in range(ny)]
        d.code_map_rows(codes)
        rows("node identification map", 1.0, codes, "header")
        d.code_card(1, 1e-7, 0.25)
        meant.append(("node-identification code card 1", [1, 1e-7, 0.25, 0.0, 0]))
        w = [[100.0 + ix for ix in range(nx)] for _ in range(ny)]
        d.map_rows("water table", 1.0, w)
        rows("water-table map", 1.0, w, "header")
        d.uniform_map(0.0)
        meant.append(("initial-concentration map header", [0, 0.0]))
        d.redefinition_flag(1)
        meant.append(("redefinition flag card", [1]))
        redef = dict(NTIM=1, NPNT=1, NITP=3, ITMAX=50, NREC=1, PINT=0.5, TIMX=1.0, TINIT=3600.0)
        d.redefinition_card(**redef)
        meant.append(("redefinition card", [redef.get(n, 0) for n in cards.field_names("redefinition card")]))
        d.pumping_well(12, 2, 0.02)
        meant.append(("pumping-well card 1", [12, 2, 0.02, 0.0]))

        read = []  # the cards of one statement, a row's two cards joined
        for c in self.explain(d.text())[1:]:  # after the title card
            values = [f["value"] for f in c["fields"]]
            if read and read[-1][0] == c["card"] and c["row"] is not None:
                read[-1][1].extend(values)
            else:
                read.append((c["card"], values))
        self.assertEqual([name for name, _ in read], [name for name, _ in meant])
        for (name, got), (_, want) in zip(read, meant):
            with self.subTest(card=name):
                self.assertEqual(len(got), len(want))
                for g, v in zip(got, want):
                    self.assertAlmostEqual(g, v, delta=abs(v) * 1e-6)

    def test_a_field_the_card_does_not_hold_is_refused(self):
        with self.assertRaisesRegex(ValueError, "has no field NXX"):
            cards.Deck("T").integer_card(NXX=3)
        with self.assertRaisesRegex(ValueError, "2 fields"):
            cards.Deck("T").fixed("observation-well card", [1, 2, 3])


if __name__ == "__main__":
    unittest.main()

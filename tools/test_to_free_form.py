"""Tests of the fixed-to-free-form deck converter: each fixed field becomes the number the deck
reader takes from it (run: /usr/bin/python3 -m unittest discover -s tools)."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import to_free_form as ff  # noqa: E402


class FieldValue(unittest.TestCase):
    def test_implied_decimal_digits_become_a_written_point(self):
        cases = [
            # field text, kind, implied digits, free-form text
            ("    -150", "G", 2, "-1.50"),   # G8.2 without a point: -1.5
            ("  25", "G", 1, "2.5"),         # G4.1
            ("       5", "G", 2, "0.05"),    # fewer digits than implied
            ("     1-6", "G", 2, "0.01-6"),  # exponent applied after the implied point: 1E-8
            ("    25E3", "G", 2, "0.25E3"),
            (" 25.", "G", 1, "25."),         # a written point overrides the implied digits
            ("  150", "G", 0, "150"),        # G5.0: digits as written
            ("      -0", "G", 2, "-0.00"),   # negative zero stays negative
            ("    ", "G", 1, "0"),           # a blank field is zero
            (" 1 2", "I", 0, "12"),          # blanks inside a field are ignored
        ]
        for text, kind, implied, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(ff.field_value(text, kind, implied), expected)

    def test_a_field_that_is_not_a_number_is_refused(self):
        with self.assertRaises(ff.DeckError):
            ff.field_value("  1.x", "G", 0)


class ReadFixed(unittest.TestCase):
    def test_a_comma_ends_a_field_and_the_next_starts_after_it(self):
        cards = ff.Cards("1,2   3\n")
        self.assertEqual(ff.read_fixed(cards, [("I", 4, 0)] * 3, 3, "card"), ["1", "2", "3"])

    def test_a_short_card_reads_the_missing_fields_as_zero(self):
        cards = ff.Cards("  20   1\n")
        self.assertEqual(ff.read_fixed(cards, [("I", 4, 0)] * 4, 4, "card"), ["20", "1", "0", "0"])

    def test_a_row_of_more_than_twenty_values_continues_on_the_next_card(self):
        cards = ff.Cards("1" * 20 + "\n" + "22\n")
        values = ff.read_fixed(cards, [("I", 1, 0)] * 20, 22, "row")
        self.assertEqual(values, ["1"] * 20 + ["2", "2"])


class Convert(unittest.TestCase):
    def test_repeat_counts_and_lines_of_at_most_n_values(self):
        ff_writer = ff.Writer(per_line=3, repeats=True)
        ff_writer.card(["0", "0", "0", "1", "2", "2", "3"])
        self.assertEqual(ff_writer.out, ["3*0 1 2*2", "3"])


EVERY_CARD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "explain", "decks",
                          "every_card.dat")


class CardTable(unittest.TestCase):
    """The layouts come from the program's card table (plumex --cards --json), not from a copy."""

    @classmethod
    def setUpClass(cls):
        try:
            cls.table = ff.card_table()
        except ff.DeckError as e:
            raise unittest.SkipTest(str(e))
        with open(EVERY_CARD, "rb") as f:
            cls.deck = f.read().decode("latin-1")

    def test_every_line_of_the_dump_is_one_card_object(self):
        # card_table() has parsed every line with json.loads; the converter reads a card field
        # after field by their widths, so a fixed card's fields must follow one another from
        # column 1 without gaps.
        keys = ["card", "layout", "map", "sections", "numbered", "continued", "present", "fields"]
        self.assertGreater(len(self.table), 20)
        for name, card in self.table.items():
            with self.subTest(card=name):
                self.assertEqual(list(card), keys)
                self.assertEqual(card["layout"] == "free-form", all(f["first"] is None for f in card["fields"]))
                if card["layout"] != "free-form":
                    widths = [width for _, width, _ in ff.fixed_fields(card)] if name != "title card" else \
                        [f["last"] - f["first"] + 1 for f in card["fields"]]
                    self.assertEqual([f["first"] for f in card["fields"]],
                                     [1 + sum(widths[:k]) for k in range(len(widths))])
                    self.assertEqual([f["last"] - f["first"] + 1 for f in card["fields"]], widths)

    def lines(self, table):
        return ff.convert(self.deck, table=table).splitlines()

    def test_every_kind_of_card_is_read_in_the_columns_of_the_table(self):
        out = self.lines(self.table)
        self.assertEqual(out[2], "2 2 4 4")                   # the subgrid card, copied
        self.assertEqual(out[3].split()[:4], ["1.", ".001", ".2", "10."])  # (12G5.0): "10..0001" is 10. and .0001
        self.assertEqual(out[6], "3 3 .001 0.")               # pumping-well card (2I2,2G8.2)
        self.assertEqual(out[8], " ".join(["1.0"] * 5))       # transmissivity row (20G4.1): "  10" is 1.0
        self.assertEqual(out[14], " ".join(["10"] * 5))       # thickness row (20G3.0): " 10" is 10
        self.assertEqual(out[-1], "0")                        # the third period's redefinition flag

    def test_a_changed_layout_in_the_table_changes_what_is_read(self):
        # With the rate read as G8.0 instead of G8.2 the implied digits go: "    -150" stays -150.
        table = json.loads(json.dumps(self.table))
        table["pumping-well card"]["fields"][2]["descriptor"] = "G8.0"
        deck = self.deck.replace(" 3 3   .001      0.\n", " 3 3    -150      0.\n", 1)
        self.assertEqual(ff.convert(deck, table=self.table).splitlines()[6], "3 3 -1.50 0.")
        self.assertEqual(ff.convert(deck, table=table).splitlines()[6], "3 3 -150 0.")

    def test_a_card_the_table_lacks_or_a_text_field_is_refused(self):
        table = dict(self.table)
        del table["recharge map header"]
        with self.assertRaisesRegex(ff.DeckError, "no recharge map header"):
            ff.convert(self.deck, table=table)
        with self.assertRaisesRegex(ff.DeckError, "no numeric field TITLE"):
            ff.fixed_fields(self.table["title card"])


if __name__ == "__main__":
    unittest.main()

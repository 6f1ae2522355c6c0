"""Tests of the fixed-to-free-form deck converter: each fixed field becomes the number the deck
reader takes from it (run: /usr/bin/python3 -m unittest discover -s tools)."""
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


if __name__ == "__main__":
    unittest.main()

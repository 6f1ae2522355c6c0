"""plumex.Deck: read through the program, written back byte for byte, changes read back by the program."""
import unittest

import numpy as np

from support import DECKS, EXAMPLES, ScratchTest, plumex, report_line


class RoundTrip(ScratchTest):
    def test_every_example_and_verification_deck_is_written_back_byte_for_byte(self):
        self.assertGreaterEqual(len(DECKS), 13)
        for path in DECKS:
            with self.subTest(deck=path.name):
                deck = plumex.Deck.read(path)
                self.assertTrue(deck.cards)
                # The cards' lines are the file's lines as the program read them.
                for card in deck.cards[:40]:
                    self.assertEqual(card.text, deck._lines[card.line - 1][0])
                out = deck.write(self.tmp / path.name)
                self.assertEqual(out.read_bytes(), path.read_bytes())

    def test_line_ends_trailing_blanks_and_ctrl_z_are_kept_around_a_change(self):
        src = (EXAMPLES / "injection_plume.dat").read_bytes()
        lines = src.split(b"\n")
        # CR LF line ends, trailing blanks on a card, a Ctrl-Z after the last line.
        lines[2] = lines[2] + b"   "
        mixed = b"\r\n".join(lines).rstrip(b"\r\n") + b"\r\n\x1a"
        p = self.tmp / "crlf.dat"
        p.write_bytes(mixed)
        deck = plumex.Deck.read(p)
        self.assertEqual(deck.write(self.tmp / "same.dat").read_bytes(), mixed)
        deck["BETA"] = 35.0
        got = deck.write(self.tmp / "changed.dat").read_bytes()
        want = mixed.replace(b"   .3   20   0.", b"   .3   35   0.", 1)
        self.assertNotEqual(want, mixed)
        self.assertEqual(got, want)


class ChangedFields(ScratchTest):
    def run_check(self, deck, name="deck.dat"):
        result = plumex.run(deck, self.tmp / name.replace(".dat", ""))
        self.assertEqual(result.status, 0, result.message)
        return result.report

    def test_changed_fields_are_read_back_by_the_program_as_the_new_values(self):
        deck = plumex.Deck.read(EXAMPLES / "injection_plume.dat")
        deck["BETA"] = 27.5              # G5.0, written with its point
        deck["XDEL"] = 22.5
        deck["DK"] = 0.45                # free-form reaction card
        deck["NTIM"] = 4                 # I4
        well = deck.card("pumping-well")
        well["rate"] = -0.0035           # G8.2
        well["concentration"] = 750.0    # G8.2: without a point "750" would read as 7.5
        deck["TITLE"] = "A CHANGED TITLE"
        report = self.run_check(deck)
        self.assertRegex(report_line(report, r"BETA +\(LONGITUDINAL"), r"=\s+27\.5$")
        self.assertRegex(report_line(report, r"XDEL +\(X-DISTANCE"), r"=\s+22\.5$")
        self.assertRegex(report_line(report, r"DK +\(DISTRIBUTION"), r"=\s+\.45000E\+00$")
        self.assertRegex(report_line(report, r"NTIM +\(MAX\. NO\. OF TIME STEPS"), r"=\s+4$")
        self.assertRegex(report_line(report, r"^ +5 +10 +"), r"^ +5 +10 +-\.0035 +750\.00$")
        self.assertIsNotNone(report_line(report, r"^0A CHANGED TITLE"))
        # Only the changed fields' columns differ from the original deck.
        before = (EXAMPLES / "injection_plume.dat").read_text().splitlines()
        after = (self.tmp / "deck" / "deck.dat").read_text().splitlines()
        self.assertEqual(len(before), len(after))
        differ = [i + 1 for i, (a, b) in enumerate(zip(before, after)) if a != b]
        self.assertEqual(differ, [1, 2, 3, 4, 7])
        self.assertEqual(after[2], "   .5 1E-6   .3 27.5   0.    1    1 22.5   20   .3   .5    1")
        self.assertEqual(after[6], " 510  -.0035    750.")

    def test_a_value_that_does_not_fit_its_field_is_refused_naming_the_field(self):
        cases = [
            ("BETA", 123456.0, "BETA"),          # G5.0: six digits
            ("BETA", 20.123456, "BETA"),         # more digits than five columns hold
            ("NTIM", 12345, "NTIM"),             # I4
            ("NTIM", 2.5, "NTIM"),               # not a whole number
            ("XDEL", float("nan"), "XDEL"),
            ("TITLE", "T" * 81, "TITLE"),
        ]
        path = EXAMPLES / "injection_plume.dat"
        for name, value, named in cases:
            with self.subTest(field=name, value=value):
                deck = plumex.Deck.read(path)
                with self.assertRaises(plumex.FieldDoesNotFit) as cm:
                    deck[name] = value
                self.assertIn(named, str(cm.exception))
                self.assertEqual(deck.text().encode("latin-1"), path.read_bytes())
        deck = plumex.Deck.read(path)
        with self.assertRaisesRegex(plumex.FieldDoesNotFit, r"field rate \(deck line 7, columns 5-12, G8.2"):
            deck.card("pumping-well")["rate"] = -0.00123456789
        with self.assertRaisesRegex(plumex.FieldDoesNotFit, r"field IX \(deck line 5"):
            deck.card("observation-well")["IX"] = 100
        # With round=True a real is rounded to what its field holds instead.
        self.assertEqual(deck.set("BETA", 20.123456, round=True), 20.12)

    def test_a_change_that_changes_which_cards_are_read_is_caught_by_the_read_back(self):
        deck = plumex.Deck.read(EXAMPLES / "injection_plume.dat")
        deck["NUMOBS"] = 1   # the second observation-well card would now be read as a pumping well
        with self.assertRaisesRegex(plumex.DeckError, r"x.dat: the program cannot read the deck: .*bad input.*"
                                                      r"deck line 7.*transmissivity map header"):
            deck.write(self.tmp / "x.dat")
        deck = plumex.Deck.read(EXAMPLES / "injection_plume.dat")
        deck["NPMP"] = 2     # a second pumping period needs a redefinition flag card the deck lacks
        with self.assertRaisesRegex(plumex.DeckError, r"cannot read the deck"):
            deck.write(self.tmp / "y.dat")

    def test_a_refused_deck_leaves_the_file_it_would_have_replaced_as_it_was(self):
        original = (EXAMPLES / "injection_plume.dat").read_bytes()
        changes = [
            ("a card read as another", lambda d: d.__setitem__("NUMOBS", 1), plumex.DeckUnreadable),
            ("a card the deck lacks", lambda d: d.__setitem__("NPMP", 2), plumex.DeckUnreadable),
        ]
        for name, change, error in changes:
            with self.subTest(case=name):
                folder = self.tmp / name.replace(" ", "_")
                folder.mkdir()
                target = folder / "deck.dat"
                target.write_bytes(original)
                link = folder / "link.dat"
                link.symlink_to(target)
                deck = plumex.Deck.read(target)
                with self.assertRaises(error) as caught:
                    change(deck)
                    deck.write(link)
                self.assertEqual(target.read_bytes(), original)
                self.assertTrue(link.is_symlink())
                self.assertEqual(sorted(p.name for p in folder.iterdir()), ["deck.dat", "link.dat"])
                # The message names the deck the caller asked for, not a temporary file.
                self.assertIn(f"{link}: the program cannot read the deck", str(caught.exception))
        # A deck that passes replaces the file a link names, and the link stays a link.
        deck = plumex.Deck.read(target)
        deck["BETA"] = 35.0
        deck.write(link)
        self.assertTrue(link.is_symlink())
        self.assertEqual(plumex.Deck.read(target)["BETA"], 35.0)

    def test_a_name_on_several_cards_must_be_picked(self):
        deck = plumex.Deck.read(EXAMPLES / "injection_plume.dat")
        with self.assertRaisesRegex(KeyError, r"3 fields IX \(deck lines 5, 6, 7\)"):
            deck["IX"]
        self.assertEqual(deck["IX@6"], 12)
        deck["IY@6"] = 11
        self.assertEqual(deck.card("observation-well", 1)["IY"], 11)
        with self.assertRaises(KeyError):
            deck["NO_SUCH_FIELD"]


class Bounds(ScratchTest):
    def test_the_reader_refuses_a_line_or_a_deck_past_its_bounds_at_once(self):
        import resource
        from plumex import deck as deck_module
        long_line = self.tmp / "long.dat"
        good = (EXAMPLES / "injection_plume.dat").read_bytes()
        long_line.write_bytes(good + b"x" * (deck_module.MAX_LINE_BYTES + 1) + b"\n")
        just_fits = self.tmp / "fits.dat"
        just_fits.write_bytes(good.replace(b"\n", b"\n" + b" " * 10, 1))
        cases = [("/dev/zero", "/dev/zero", r"/dev/zero: a line longer than 1048576 characters cannot be "
                                            r"a card \(deck line 1\)"),
                 ("a long last line", long_line, r"a line longer than 1048576 characters cannot be a card "
                                                 r"\(deck line %d\)" % (good.count(b"\n") + 1))]
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        for name, path, message in cases:
            with self.subTest(case=name):
                with self.assertRaisesRegex(plumex.deck.DeckTooLarge, message):
                    plumex.Deck.read(path)
        grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        self.assertLess(grown_kib, 32 * 1024)
        # The total bound, on a small stated limit: every line short, the file one byte too long.
        many = self.tmp / "many.dat"
        many.write_bytes(b"12345678\n" * 1000)
        with self.assertRaisesRegex(plumex.deck.DeckTooLarge, r"larger than"):
            deck_module._read_bounded(many, max_total=8999)
        self.assertEqual(deck_module._read_bounded(many, max_total=9000), b"12345678\n" * 1000)
        # Lines at the bound are read, across the reader's pieces.
        self.assertEqual(deck_module._read_bounded(long_line, max_line=deck_module.MAX_LINE_BYTES + 1),
                         long_line.read_bytes())


class Maps(ScratchTest):
    def test_a_uniform_map_given_an_array_gets_row_cards_the_program_reads(self):
        # transport_subgrid.dat: 36 columns, so every row takes two cards.
        for deck_name, map_name in (("injection_plume.dat", "THICKNESS"), ("transport_subgrid.dat", "THCK")):
            with self.subTest(deck=deck_name):
                deck = plumex.Deck.read(EXAMPLES / deck_name)
                self.assertTrue(deck.map_is_uniform(map_name))
                ny, nx = deck[map_name].shape
                a = np.zeros((ny, nx))
                a[1:-1, 1:-1] = 20.0
                a[3:6, 2:9] = 35.0
                a[ny // 2, 1:-1] = 12.5
                deck[map_name] = a
                self.assertFalse(deck.map_is_uniform(map_name))
                np.testing.assert_array_equal(deck[map_name], a)
                result = plumex.run(deck, self.tmp / deck_name)
                self.assertEqual(result.status, 0, result.message)
                np.testing.assert_array_equal(result.dataset["thickness"].values, a.astype(np.float32))
                # Read again from the written file, the deck gives the same map.
                again = plumex.Deck.read(result.deck)
                np.testing.assert_array_equal(again[map_name], a)

    def test_map_rows_are_rewritten_and_a_value_that_does_not_fit_is_refused(self):
        deck = plumex.Deck.read(EXAMPLES / "transport_subgrid.dat")
        conc = deck["CONC"]
        self.assertFalse(deck.map_is_uniform("CONC"))
        self.assertEqual(conc.shape, (15, 18))
        changed = conc.copy()
        changed[changed > 0] = 437.5
        changed[0, 0] = 3.0
        deck["CONC"] = changed
        np.testing.assert_array_equal(deck["CONC"], changed)
        self.assertEqual(deck.map_factor("CONC"), 0.1)  # 437.5 needs five columns, 4375 x 0.1 four
        result = plumex.run(deck, self.tmp / "conc")
        self.assertEqual(result.status, 0, result.message)
        first = result.dataset["concentration"].isel(time=0)
        sub = first.values[7:22, 13:31]   # rows 8..22, columns 14..31
        np.testing.assert_array_equal(sub, changed.astype(np.float32))
        bad = changed.copy()
        bad[4, 7] = 12.345
        with self.assertRaisesRegex(plumex.FieldDoesNotFit, r"map CONC row 5 column 8: 12.345 does not fit field "
                                                            r"value for IX = 8 \(deck line \d+, columns 29-32, G4.0"):
            deck["CONC"] = bad
        np.testing.assert_array_equal(deck["CONC"], changed)

    def test_a_copy_changes_without_touching_its_original(self):
        deck = plumex.Deck.read(EXAMPLES / "transport_subgrid.dat")
        text, beta, conc = deck.text(), deck["BETA"], deck["CONC"]
        c = deck.copy()
        c["BETA"] = beta * 2
        changed = conc.copy()
        changed[changed > 0] = 437.5
        c["CONC"] = changed
        self.assertEqual(deck.text(), text)
        self.assertEqual(deck["BETA"], beta)
        np.testing.assert_array_equal(deck["CONC"], conc)
        self.assertEqual(deck.changed_fields(), [])
        self.assertNotEqual(c.text(), text)
        np.testing.assert_array_equal(c["CONC"], changed)
        self.assertTrue(all(f.card.deck is c for f in c.changed_fields()))
        self.assertEqual(c.copy().text(), c.text())

    def test_a_multiplier_changes_only_the_header_factor(self):
        for deck_name in ("injection_plume.dat", "transport_subgrid.dat", "pumping_well.dat"):
            with self.subTest(deck=deck_name):
                deck = plumex.Deck.read(EXAMPLES / deck_name)
                t = deck["TNODE"]
                held = deck.scale_map("TNODE", 1.37)
                self.assertAlmostEqual(held, 1.37, places=12)
                np.testing.assert_allclose(deck["TNODE"], t * 1.37, rtol=1e-12)
                changed = [f for f in deck.changed_fields()]
                self.assertEqual([f.name for f in changed], ["factor"])
                deck.write(self.tmp / deck_name)


if __name__ == "__main__":
    unittest.main()

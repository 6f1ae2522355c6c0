#!/usr/bin/python3
"""Rewrite a fixed-column input deck as the same deck in free form (plumex --free-form).

Every numeric card is read by its fixed layout exactly as the deck reader reads it (a field is
the next w columns, blanks inside it ignored, a comma ending it early, an all-blank field zero,
without a decimal point the last d digits of a G w.d field the fraction) and written again as
a list of values separated by blanks, each value the decimal text the fixed field stood for:
with G8.2 a field holding -150 is written -1.50, never -150, because a free-form value has no
implied decimal digits. The program therefore reads the very same numbers from both decks, and
their reports are identical byte for byte.

The title card is copied as it is; the subgrid and reaction cards are free form already and
are copied line by line. Each map row becomes one line of its NX (or NMX) values.

The layout of every card comes from the program's own card table (plumex --cards --json), so
the converter reads each card in the columns the deck reader reads it in.

usage: to_free_form.py [--plumex PROGRAM] [--per-line N] [--repeats] FIXED_DECK [FREE_DECK]
  --plumex PROGRAM  the plumex program whose card table is used (default: $PLUMEX, else
                    build/plumex of this source tree, else plumex on the PATH)
  --per-line N      at most N values a line (a card or a map row then continues on the next line)
  --repeats         write runs of equal values as r*v
Without FREE_DECK the free-form deck goes to standard output.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys

_DESCRIPTOR = re.compile(r"([IFEG])(\d+)(?:\.(\d+))?")
_REAL = re.compile(r"([+-]?)(\d*)(\.?)(\d*)((?:[EeDd][+-]?\d+|[+-]\d+)?)")


class DeckError(Exception):
    pass


def find_program(program=None):
    """The plumex program: `program`, else $PLUMEX, else build/plumex of this source tree, else
    plumex on the PATH."""
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (program, os.environ.get("PLUMEX"), os.path.join(here, "..", "build", "plumex"),
                      shutil.which("plumex")):
        if candidate and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    raise DeckError("no plumex program to read the card table from (give --plumex or set PLUMEX)")


def card_table(program=None):
    """The deck reader's card table, {card name: its row of plumex --cards --json}."""
    exe = find_program(program)
    proc = subprocess.run([exe, "--cards", "--json"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if proc.returncode != 0:
        raise DeckError(f"{exe} --cards --json failed: {proc.stderr.strip()}")
    return {row["card"]: row for row in map(json.loads, proc.stdout.splitlines())}


def fixed_fields(card):
    """The (kind, width, implied decimal digits) of each field of a card of fixed columns, from
    its descriptors (I4, G8.2): the layout starts again on a new card when a statement needs
    more values than it holds."""
    fields = []
    for f in card["fields"]:
        m = _DESCRIPTOR.fullmatch(f["descriptor"])
        if not m:
            raise DeckError(f"the {card['card']} has no numeric field {f['name']} ({f['descriptor']})")
        fields.append((m.group(1), int(m.group(2)), int(m.group(3) or 0)))
    return fields


class Cards:
    """The deck's lines, read one card (record) at a time as the program reads them."""

    def __init__(self, text):
        text = text.split("\x1a", 1)[0]  # Ctrl-Z ends the data
        lines = re.split(r"\r\n|\r|\n", text)
        if lines and lines[-1] == "":
            lines.pop()
        self.lines = lines
        self.next = 0

    def record(self, what):
        if self.next >= len(self.lines):
            raise DeckError(f"the deck ends before the {what}")
        self.next += 1
        return self.lines[self.next - 1]


def field_value(text, kind, implied):
    """The free-form text of one fixed field: the number the fixed field is read as."""
    t = text.replace(" ", "").replace("\t", "")
    if t == "":
        return "0"
    if kind == "I":
        return t
    m = _REAL.fullmatch(t)
    if not m or (m.group(2) == "" and m.group(4) == ""):
        raise DeckError(f"field {text!r} is not a number")
    sign, whole, point, frac, exponent = m.groups()
    if point or implied == 0:
        return t
    digits = whole.rjust(implied + 1, "0")  # without a point the last `implied` digits are the fraction
    return f"{sign}{digits[:-implied]}.{digits[-implied:]}{exponent}"


def read_fixed(cards, fields, count, what):
    """The values of one input statement of `count` values with the layout `fields`."""
    values = []
    rec, pos, i = cards.record(what), 0, 0
    while len(values) < count:
        if i == len(fields):  # reversion: the layout starts again on the next card
            rec, pos, i = cards.record(what), 0, 0
            continue
        kind, width, implied = fields[i]
        start = min(pos, len(rec))
        window = rec[start:start + width]
        comma = window.find(",")
        text = window if comma < 0 else window[:comma]
        values.append(field_value(text, kind, implied))
        pos = pos + width if comma < 0 else start + comma + 1
        i += 1
    return values


def copy_free(cards, count, what):
    """The lines of a card that is free form already, and its values (None where left unchanged)."""
    lines, values = [], []
    after_comma = True
    while len(values) < count:
        rec = cards.record(what)
        lines.append(rec)
        pos = 0
        while pos < len(rec) and len(values) < count:
            c = rec[pos]
            if c in " \t":
                pos += 1
            elif c == ",":
                if after_comma:
                    values.append(None)
                after_comma, pos = True, pos + 1
            elif c == "/":
                return lines, values + [None] * (count - len(values))
            else:
                end = pos
                while end < len(rec) and rec[end] not in " \t,/":
                    end += 1
                token = rec[pos:end]
                repeat, _, value = token.rpartition("*") if "*" in token else ("1", "", token)
                values.extend([value or None] * min(int(repeat), count - len(values)))
                after_comma, pos = False, end
    return lines, values


class Writer:
    def __init__(self, per_line, repeats):
        self.per_line = per_line
        self.repeats = repeats
        self.out = []

    def card(self, values):
        items = []
        if self.repeats:
            k = 0
            while k < len(values):
                run = 1
                while k + run < len(values) and values[k + run] == values[k]:
                    run += 1
                items.append(values[k] if run == 1 else f"{run}*{values[k]}")
                k += run
        else:
            items = list(values)
        n = self.per_line or max(len(items), 1)
        for k in range(0, max(len(items), 1), n):
            self.out.append(" ".join(items[k:k + n]))

    def line(self, text):
        self.out.append(text)


def convert(text, per_line=0, repeats=False, table=None):
    """The free-form deck of a fixed-column deck's text; `table` is the card table (by default
    that of the program find_program finds)."""
    table = table if table is not None else card_table()
    cards, w = Cards(text), Writer(per_line, repeats)

    def fixed(name, count=None, label=None):
        if name not in table:
            raise DeckError(f"the program's card table has no {name}")
        fields = fixed_fields(table[name])
        values = read_fixed(cards, fields, count or len(fields), label or name)
        w.card(values)
        return values

    w.line(cards.record("title card"))
    p = [int(v) for v in fixed("integer parameter card")]
    ntim, npmp, nx, ny, npmax, npnt, nitp, numobs, itmax, nrec, nptpnd, ncodes = p[:12]
    kreact = p[17]
    nmx, nmy = nx, ny
    if nx <= 0:
        nx = -nx
        lines, sub = copy_free(cards, 4, "subgrid card")
        for ln in lines:
            w.line(ln)
        ixf, iyf, ixl, iyl = (int(v) for v in sub)
        nmx, nmy = ixl - ixf + 1, iyl - iyf + 1
    fixed("real parameter card")
    if kreact == 1:
        for ln in copy_free(cards, 3, "reaction card")[0]:
            w.line(ln)
    for _ in range(max(numobs, 0)):
        fixed("observation-well card")
    for _ in range(max(nrec, 0)):
        fixed("pumping-well card")

    def grid_map(name, columns, rows):
        flag = fixed(f"{name} header")
        if int(flag[0]) == 1:
            for iy in range(rows):
                fixed(f"{name} row", columns, f"{name} row {iy + 1}")

    grid_map("transmissivity map", nx, ny)
    grid_map("thickness map", nx, ny)
    grid_map("recharge map", nx, ny)
    grid_map("node identification map", nx, ny)
    for _ in range(max(ncodes, 0)):
        fixed("node-identification code card")
    grid_map("water-table map", nx, ny)
    grid_map("initial-concentration map", nmx, nmy)
    for _ in range(2, npmp + 1):
        if int(fixed("redefinition flag card")[0]) > 0:
            nrec = int(fixed("redefinition card")[4])
            for _ in range(max(nrec, 0)):
                fixed("pumping-well card")
    return "\n".join(w.out) + "\n"


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--per-line", type=int, default=0, help="at most N values a line")
    ap.add_argument("--repeats", action="store_true", help="write runs of equal values as r*v")
    ap.add_argument("--plumex", metavar="PROGRAM", help="the plumex program whose card table is used")
    ap.add_argument("deck")
    ap.add_argument("out", nargs="?")
    a = ap.parse_args(argv)
    with open(a.deck, "rb") as f:
        text = f.read().decode("latin-1")
    try:
        free = convert(text, a.per_line, a.repeats, card_table(a.plumex))
    except DeckError as e:
        print(f"to_free_form.py: {a.deck}: {e}", file=sys.stderr)
        return 1
    if a.out:
        with open(a.out, "wb") as f:
            f.write(free.encode("latin-1"))
    else:
        sys.stdout.write(free)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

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

usage: to_free_form.py [--per-line N] [--repeats] FIXED_DECK [FREE_DECK]
  --per-line N  at most N values a line (a card or a map row then continues on the next line)
  --repeats     write runs of equal values as r*v
Without FREE_DECK the free-form deck goes to standard output.
"""
import argparse
import re
import sys

# The layouts of the numeric cards: (kind, width, implied decimal digits) per field, repeated
# on a new card when a statement needs more values than the layout holds.
LAYOUTS = {
    "integer parameter card": [("I", 4, 0)] * 18,
    "real parameter card": [("G", 5, 0)] * 12,
    "observation-well card": [("I", 2, 0)] * 2,
    "pumping-well card": [("I", 2, 0)] * 2 + [("G", 8, 2)] * 2,
    "map header": [("I", 1, 0), ("G", 10, 0)],
    "node-identification code card": [("I", 2, 0)] + [("G", 10, 2)] * 3 + [("I", 2, 0)],
    "redefinition flag card": [("I", 1, 0)],
    "redefinition card": [("I", 4, 0)] * 10 + [("G", 5, 0)] * 3,
}
ROWS = {  # map row layouts: 20 fields a card
    "transmissivity": ("G", 4, 1),
    "thickness": ("G", 3, 0),
    "recharge": ("G", 4, 1),
    "node identification": ("I", 1, 0),
    "water table": ("G", 4, 0),
    "initial concentration": ("G", 4, 0),
}

_REAL = re.compile(r"([+-]?)(\d*)(\.?)(\d*)((?:[EeDd][+-]?\d+|[+-]\d+)?)")


class DeckError(Exception):
    pass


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


def convert(text, per_line=0, repeats=False):
    """The free-form deck of a fixed-column deck's text."""
    cards, w = Cards(text), Writer(per_line, repeats)

    def fixed(name, count=None, fields=None, label=None):
        fields = fields or LAYOUTS[name]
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
        flag = fixed("map header", label=f"{name} map header")
        if int(flag[0]) == 1:
            for iy in range(rows):
                fixed(name, columns, [ROWS[name]] * 20, f"{name} map row {iy + 1}")

    grid_map("transmissivity", nx, ny)
    grid_map("thickness", nx, ny)
    grid_map("recharge", nx, ny)
    grid_map("node identification", nx, ny)
    for _ in range(max(ncodes, 0)):
        fixed("node-identification code card")
    grid_map("water table", nx, ny)
    grid_map("initial concentration", nmx, nmy)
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
    ap.add_argument("deck")
    ap.add_argument("out", nargs="?")
    a = ap.parse_args(argv)
    with open(a.deck, "rb") as f:
        text = f.read().decode("latin-1")
    try:
        free = convert(text, a.per_line, a.repeats)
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

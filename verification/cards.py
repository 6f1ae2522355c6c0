"""Writing input decks card by card, in the fixed columns the program reads.

The cards, the order of their fields and each field's columns and descriptor come from the
program's card table (plumex --cards --json): `use_program` names the program; without it $PLUMEX,
else build/plumex of this source tree, is asked.

Every real field is written so that the program reads back the intended value: `fit` picks the
shortest text that fits the field and stands for the value as it is written, so that the reading
is the decimal number itself. A decimal point overrides the implied decimal digits of a G field,
so a text with a point reads as written in any field; a text without one (an integer, or digits
with an exponent) is written only in a field without implied digits, since with G8.2 "150" reads
1.5 and "1E-5" reads 1.0E-7. A value that cannot be written exactly raises ValueError rather than
putting a different number on the card.
"""
import json
import os
import re
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))

_program = None
_table = None

_DESCRIPTOR = re.compile(r"([IFEGA])(\d+)(?:\.(\d+))?")


def use_program(path):
    """Reads the card table from the plumex program at `path`."""
    global _program, _table
    _program, _table = os.path.abspath(path), None


def program():
    """The plumex program the card table is read from."""
    exe = _program or os.environ.get("PLUMEX") or os.path.join(HERE, "..", "build", "plumex")
    if not os.path.isfile(exe):
        raise RuntimeError(f"no plumex program at {exe} to read the card table from (give --plumex)")
    return exe


def card_table():
    """The program's card table, {card name: its row of plumex --cards --json}, read once."""
    global _table
    if _table is None:
        exe = program()
        proc = subprocess.run([exe, "--cards", "--json"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if proc.returncode != 0:
            raise RuntimeError(f"{exe} --cards --json failed: {proc.stderr.strip()}")
        _table = {row["card"]: row for row in map(json.loads, proc.stdout.splitlines())}
    return _table


class Field:
    """One field of a card: its name, first column, kind (I, F, E, G, A), width and implied
    decimal digits."""

    def __init__(self, row):
        m = _DESCRIPTOR.fullmatch(row["descriptor"])
        if not m:
            raise ValueError(f"field {row['name']} is not in fixed columns ({row['descriptor']})")
        self.name, self.first = row["name"], row["first"]
        self.kind, self.width, self.implied = m.group(1), int(m.group(2)), int(m.group(3) or 0)


def fields(card):
    """The fields of one card of the kind `card`, in order."""
    return [Field(f) for f in card_table()[card]["fields"]]


def field_names(card):
    return [f.name for f in fields(card)]


def row_card(kind):
    """The row card of the map `kind` ("thickness", "water table", "concentration")."""
    hits = [name for name, row in card_table().items()
            if row["continued"] and kind in name.replace("-", " ")]
    if len(hits) != 1:
        raise ValueError(f"no single map row card for {kind!r} in the card table: {hits}")
    return hits[0]


def map_header():
    """The card of a map's flag and factor, the same layout for every map."""
    headers = {json.dumps(row["fields"]): name for name, row in card_table().items()
               if row["map"] is not None and not row["continued"]}
    if len(headers) != 1:
        raise ValueError("the maps' header cards do not share one layout")
    return next(iter(headers.values()))


def _candidates(value):
    out = set()
    for p in range(0, 14):
        t = f"{value:.{p}f}"
        if "." not in t:
            t += "."
        t = t.rstrip("0")
        out.add(t)
        if t.startswith("0."):
            out.add(t[1:])
        if t.startswith("-0."):
            out.add("-" + t[2:])
    for p in range(0, 10):
        m, e = f"{value:.{p}E}".split("E")
        if "." not in m:
            out.add(f"{m}.E{int(e)}")
        else:
            m = m.rstrip("0")
        out.add(f"{m}E{int(e)}")
    if value == int(value) and abs(value) < 1e15:
        out.add(str(int(value)))
    return out


def fit(value, width, implied):
    """The shortest text of `value` that fits `width` columns and that the program reads back as
    `value` (a relative difference of 1e-12 at most), right-justified."""
    value = float(value)
    if value == 0.0:
        return "0.".rjust(width)
    best = None
    # the shortest text, a plain decimal before an exponent form unless that saves 3 columns
    for t in sorted(_candidates(value), key=lambda t: (len(t) + (3 if "E" in t else 0), "." not in t, t)):
        if len(t) > width or ("." not in t and implied > 0):
            continue
        try:
            back = float(t)
        except ValueError:  # a bare point, left of a value rounded away
            continue
        if abs(back - value) <= abs(value) * 1e-12:
            best = t
            break
    if best is None:
        raise ValueError(f"{value!r} cannot be written exactly in {width} columns (G{width}.{implied})")
    return best.rjust(width)


def field_text(field, value):
    """`value` in the columns of `field`, as its descriptor reads it."""
    if field.kind == "I":
        t = str(int(value))
        if len(t) > field.width:
            raise ValueError(f"{value} does not fit I{field.width} ({field.name})")
        return t.rjust(field.width)
    if field.kind == "A":
        return str(value)[:field.width].ljust(field.width)
    return fit(value, field.width, field.implied)


class Deck:
    """The cards of one deck in order. Each method writes one kind of card."""

    def __init__(self, title):
        width = sum(f.width for f in fields("title card"))
        self.lines = [title[:width]]

    def card(self, text):
        if len(text) > 80:
            raise ValueError(f"card longer than 80 columns: {text!r}")
        self.lines.append(text.rstrip())

    def fixed(self, card, values):
        """One statement of `card` with `values` in order, each in its field's columns; a map row
        of more values than a card holds goes on to the next card in the same columns."""
        layout = fields(card)
        if len(values) > len(layout) and not card_table()[card]["continued"]:
            raise ValueError(f"{len(values)} values for the {len(layout)} fields of the {card}")
        for k in range(0, max(len(values), 1), len(layout)):
            text = ""
            for f, v in zip(layout, values[k:k + len(layout)]):
                text = text.ljust(f.first - 1) + field_text(f, v)
            self.card(text)

    def named(self, card, values):
        """A card of named fields: `values` by field name, a field left out 0."""
        names = field_names(card)
        unknown = set(values) - set(names)
        if unknown:
            raise ValueError(f"the {card} has no field {', '.join(sorted(unknown))}")
        self.fixed(card, [values.get(n, 0) for n in names])

    def integer_card(self, **values):
        """The integer parameter card, fields by name (NTIM, NPMP, NX, ...; those left out 0). A
        negative NX announces the subgrid card."""
        self.named("integer parameter card", values)

    def subgrid_card(self, IXF, IYF, IXL, IYL):
        """Free form: first (upper left) and last (lower right) node of the transport subgrid."""
        self.card(f"{IXF} {IYF} {IXL} {IYL}")

    def real_card(self, **values):
        """The real parameter card, fields by name (PINT in years, TINIT in seconds; those left
        out 0)."""
        self.named("real parameter card", values)

    def reaction_card(self, DK, RHOB, THALF):
        """Free form: distribution coefficient, bulk density, half-life (s)."""
        self.card(" ".join(repr(float(v)) for v in (DK, RHOB, THALF)))

    def observation_well(self, ix, iy):
        self.fixed("observation-well card", [ix, iy])

    def pumping_well(self, ix, iy, rate, conc=0.0):
        """Rate in cfs (positive withdraws), concentration of injected water."""
        self.fixed("pumping-well card", [ix, iy, rate, conc])

    def uniform_map(self, value):
        """A map header with flag 0: the uniform value."""
        self.fixed(map_header(), [0, value])

    def map_rows(self, kind, factor, rows):
        """A map header with flag 1 and the factor, then each row in the map's own layout (a row of
        more values than a card holds goes on to the next card)."""
        self.fixed(map_header(), [1, factor])
        for row in rows:
            self.fixed(row_card(kind), row)

    def code_map_rows(self, rows):
        """Node identification map read from cards; the factor is not used."""
        self.map_rows("node identification", 1.0, [[int(c) for c in row] for row in rows])

    def code_card(self, code, leakance, source_conc=0.0, recharge=0.0, recharge_flag=0):
        """Leakance (1/s), source concentration, recharge (ft/s) and its flag."""
        self.fixed("node-identification code card", [code, leakance, source_conc, recharge, recharge_flag])

    def redefinition_flag(self, flag):
        """At the start of every pumping period after the first."""
        self.fixed("redefinition flag card", [flag])

    def redefinition_card(self, **values):
        """The redefinition card, fields by name; every field is replaced, so repeat the values
        that stay."""
        self.named("redefinition card", values)

    def text(self):
        return "\n".join(self.lines) + "\n"

"""An input deck as cards and named fields, read through the program's own card table.

`Deck.read(path)` runs `plumex --explain DECK --json`, which prints every card the deck reader reads,
in deck order, with its layout and each field's name, columns, descriptor, text and value. The
layouts therefore have one home, the program; this module keeps none of its own.

Changing a deck:

    deck = Deck.read("examples/injection_plume.dat")
    deck["BETA"] = 25.0                 # a field named once in the deck
    deck["TRANSMISSIVITY"] = array      # a map, shape (rows, columns), row 1 first
    deck.scale_map("TNODE", 1.3)        # a multiplier on a map: its header factor times 1.3
    deck.card("pumping-well", 0)["rate"] = -0.003   # a field of one card among several
    deck.write("changed.dat")

`write` keeps every byte the caller did not change (line ends, trailing blanks, a Ctrl-Z) and writes
each changed field right-justified in its own columns, as its descriptor reads it (a real in a field
with implied decimals always with a decimal point, so they never apply). A value that does not fit its
field raises FieldDoesNotFit naming the field; nothing is shifted. Then the written deck is read back
through the program and every field is compared with what was meant (`verify=False` skips that).

Maps. `deck[map]` is the map as the deck gives it, shape (rows, columns) with row 1 (the upper edge
of the report's maps) first: factor x row values when the header flag is 1, the factor everywhere
when the map is uniform (the program itself fills a uniform map only at active nodes, and clears
the outer rows and columns of the transmissivity). Assigning an array:
  - a map read from row cards: the row values are written, with the header factor kept or, when the
    values fit better so, replaced by a power of ten; each value must come back within `rtol`
    (default 1e-6, relative) or FieldDoesNotFit names the row, column and field;
  - a uniform map and an array whose values are all equal: the factor is changed;
  - a uniform map and any other array: the header flag becomes 1 and row cards are inserted after
    the header (their layout and count are asked from the program), then written as above. The
    program applies row-card values at every node, so give the array the zeros of inactive nodes.
A multiplier (`scale_map`) changes only the header factor, so it keeps a map's form and meaning.
Changing counts or flags (NX, NREC, a map's flag) changes which cards the deck needs; the cards are
not added or removed for that, and the read-back check refuses the result.

Map names are the model's arrays; TRANSMISSIVITY, THICKNESS, RECHARGE, NODE_ID, WATER_TABLE and
CONCENTRATION (initial concentration, on the transport subgrid) are accepted for them.
"""
import copy
import json
import math
import os
import re
import tempfile
from decimal import Decimal
from pathlib import Path

import numpy as np

from . import _program

MAP_ALIASES = {
    "TRANSMISSIVITY": "TNODE",
    "THICKNESS": "THCK",
    "RECHARGE": "RECH",
    "NODE_ID": "NODEID",
    "NODE_IDENTIFICATION": "NODEID",
    "WATER_TABLE": "WT",
    "CONCENTRATION": "CONC",
    "INITIAL_CONCENTRATION": "CONC",
}


class DeckError(ValueError):
    """A deck that cannot be read or changed as asked."""


class FieldDoesNotFit(DeckError):
    """A value that cannot be written in its field's columns."""


class DeckUnreadable(DeckError):
    """A deck the program refuses (bad input); the message is the program's."""


class DeckTooLarge(DeckError):
    """A deck with a line or a size past the reader's bounds."""


# The reader's bounds: the program's longest line (1 MiB, without its line end) and a total size
# far above any deck's (a 1000 x 1000 map of 80-column cards is under 100 MiB).
MAX_LINE_BYTES = 1 << 20
MAX_DECK_BYTES = 256 << 20
_CHUNK = 1 << 16
_LINE_END = re.compile(rb"\r\n|\r|\n")


def _read_bounded(path, max_line=MAX_LINE_BYTES, max_total=MAX_DECK_BYTES):
    """The bytes of the file at `path`, read in pieces; DeckTooLarge as soon as a line passes
    `max_line` bytes (line end not counted) or the file passes `max_total` bytes."""
    parts, total, line, ends = [], 0, 0, 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(_CHUNK)
            if not chunk:
                return b"".join(parts)
            total += len(chunk)
            if total > max_total:
                raise DeckTooLarge(f"{path}: the deck is larger than {max_total >> 20} MiB "
                                   f"({max_total} bytes), the most the deck reader takes")
            pieces = _LINE_END.split(chunk)
            for k, piece in enumerate(pieces):
                line = line + len(piece) if k == 0 else len(piece)
                if line > max_line:
                    raise DeckTooLarge(f"{path}: a line longer than {max_line} characters cannot be a "
                                       f"card (deck line {ends + 1})")
            ends += len(pieces) - 1
            parts.append(chunk)


_DESCRIPTOR = re.compile(r"^\s*([IFEGDA])(\d+)(?:\.(\d+))?\s*$")


class Field:
    """One field of a card: `name`, columns `first`..`last` (1-based), `descriptor` (I4, G10.0,
    free-form ...), `text` (its characters) and `value` (the number or text it is read as)."""

    def __init__(self, card, d):
        self.card = card
        self.name = d["name"]
        self.first = int(d["first"])
        self.last = int(d["last"])
        self.descriptor = d["descriptor"]
        self.text = d["text"]
        self.value = d["value"]
        self.changed = False  # set when the value is changed
        m = _DESCRIPTOR.match(self.descriptor)
        self.free_form = m is None
        self.kind = m.group(1) if m else ("I" if isinstance(self.value, int) else "R")
        if self.kind in "FEGD":
            self.kind = "R"
        self.width = int(m.group(2)) if m else None
        self.implied = int(m.group(3) or 0) if m else 0

    def where(self):
        """Names the field for messages: name, deck line, columns and descriptor."""
        return (f"field {self.name} (deck line {self.card.line}, columns {self.first}-{self.last}, "
                f"{self.descriptor}, card '{self.card.name}')")

    def __repr__(self):
        return f"Field({self.name}={self.value!r}, cols {self.first}-{self.last}, {self.descriptor})"


class Card:
    """One card as the program read it: `line` (deck line, 1-based), `name`, `layout`, `map` and
    `row` (the model array and row IY it fills, or None), `text` and `fields`."""

    def __init__(self, deck, d):
        self.deck = deck
        self.line = int(d["line"])
        self.name = d["card"]
        self.layout = d.get("layout")
        self.map = d.get("map")
        self.row = d.get("row")
        self.text = d.get("text", "")
        self.fields = [Field(self, f) for f in d.get("fields", [])]

    def field(self, name):
        hits = [f for f in self.fields if f.name == name]
        if not hits:
            raise KeyError(f"card '{self.name}' at deck line {self.line} has no field {name}")
        return hits[0]

    def __getitem__(self, name):
        return self.field(name).value

    def __setitem__(self, name, value):
        self.deck.set_field(self.field(name), value)

    def __repr__(self):
        return f"Card(line {self.line}, {self.name!r}, {self.layout}, {len(self.fields)} fields)"


def _split_lines(data):
    """The lines of the deck's text with their own line ends (CR LF, CR or LF)."""
    out = []
    for m in re.finditer(r"([^\r\n]*)(\r\n|\r|\n|$)", data):
        text, end = m.group(1), m.group(2)
        if text == "" and end == "":
            break
        out.append([text, end])
    return out


def _digits(value, sig=None):
    """Decimal digits D (no leading zeros, trailing zeros removed) and exponent e of a finite
    value, value = sign x int(D) x 10**e; the shortest round trip, or `sig` significant digits."""
    if sig is None:
        dec = Decimal(repr(float(value)))
    else:
        dec = Decimal(f"{float(value):.{sig - 1}e}")
    sign, digits, exp = dec.as_tuple()
    d = "".join(map(str, digits)).lstrip("0")
    if d == "":
        return sign, "", 0
    stripped = d.rstrip("0")
    exp += len(d) - len(stripped)
    return sign, stripped, exp


def _real_texts(sign, d, e, point_needed):
    """Every way of writing sign x int(d) x 10**e with a decimal point (or, when `point_needed`
    is false, possibly without), positional forms first."""
    s = "-" if sign else ""
    if d == "":
        return [s + "0.", s + ".0"] + ([s + "0"] if not point_needed else [])
    n = len(d)
    out = []
    p = n + e  # digits before the point
    if e >= 0:
        out.append(s + d + "0" * e + ".")
        if not point_needed:
            out.append(s + d + "0" * e)
    elif p > 0:
        out.append(s + d[:p] + "." + d[p:])
    else:
        out.append(s + "." + "0" * (-p) + d)
    for k in range(0, n + 1):
        x = e + n - k
        mant = d[:k] + "." + d[k:]
        out.append(f"{s}{mant}E{x}")
        if k == n and not point_needed:
            out.append(f"{s}{d}E{x}")
    return out


def _text_value(text):
    """The decimal value of a text written by this module (a point or an exponent, no implied
    digits)."""
    t = text.strip()
    if t in ("", "-", "+"):
        return 0.0
    return float(t)


def _best_text(value, width, point_needed, sig=None):
    """The shortest text of `value` (rounded to `sig` digits when given) in at most `width`
    columns, or None."""
    sign, d, e = _digits(value, sig)
    best = None
    for t in _real_texts(sign, d, e, point_needed):
        if width is None or len(t) <= width:
            if best is None or len(t) < len(best):
                best = t
    return best


def _rounded_text(value, width, point_needed):
    """The text of `value` with the most significant digits that fit `width` columns."""
    t = _best_text(value, width, point_needed)
    if t is not None:
        return t
    # A text whose digits fit in `width` columns has at most `width` significant digits (one fewer
    # with a minus sign); rounded to more digits, a value that fits is the same text.
    most = 16 if width is None else min(16, width - (value < 0))
    for sig in range(most, 0, -1):
        t = _best_text(value, width, point_needed, sig)
        if t is not None:
            return t
    return None


def _same_value(a, b):
    """Two values of a field equal as the program holds them (8-byte, or 4-byte)."""
    if isinstance(a, str) or isinstance(b, str):
        return str(a).rstrip() == str(b).rstrip()
    a, b = float(a), float(b)
    if a == b:
        return math.copysign(1.0, a) == math.copysign(1.0, b) or a != 0.0
    with np.errstate(over="ignore"):
        return bool(np.float32(a) == np.float32(b))


class Deck:
    """An input deck: its lines exactly as in the file, and the cards the program reads from them.

    Use `Deck.read(path)` or `Deck.from_text(text)`."""

    def __init__(self, text, cards_json, exe, source=None):
        self._exe = exe
        self.source = source
        self._lines = _split_lines(text)
        self.cards = [Card(self, d) for d in cards_json]

    # ----- reading -----

    @classmethod
    def read(cls, path, exe=None):
        """Reads the deck at `path` through `plumex --explain PATH --json`.

        Bounded like the program's own reader: a line longer than MAX_LINE_BYTES (1 MiB, line end
        not counted) or a deck larger than MAX_DECK_BYTES (256 MiB) is refused with DeckTooLarge
        as soon as the bound is passed, so a device such as /dev/zero ends at once."""
        exe = _program.find_program(exe)
        path = Path(path)
        text = _read_bounded(path).decode("latin-1")
        return cls(text, _explain(exe, path), exe, source=str(path))

    @classmethod
    def from_text(cls, text, exe=None):
        """A deck from its text (str)."""
        exe = _program.find_program(exe)
        with tempfile.TemporaryDirectory(prefix="plumex-deck-") as tmp:
            p = Path(tmp) / "deck.dat"
            p.write_bytes(text.encode("latin-1"))
            return cls(text, _explain(exe, p), exe)

    def copy(self):
        """An independent copy (the cards, their fields and the lines are copied, not shared).
        Built attribute by attribute rather than with copy.deepcopy, which costs more than a run
        of a small deck: an ensemble copies the deck for every member."""
        new = object.__new__(Deck)
        new.__dict__.update(self.__dict__)
        new._lines = [list(line) for line in self._lines]
        new.cards = []
        for card in self.cards:
            c = object.__new__(Card)
            c.__dict__.update(card.__dict__)
            c.deck = new
            c.fields = []
            for field in card.fields:
                f = object.__new__(Field)
                f.__dict__.update(field.__dict__)
                f.card = c
                c.fields.append(f)
            new.cards.append(c)
        return new

    @property
    def exe(self):
        return self._exe

    def text(self):
        """The deck's text as `write` would write it (str, latin-1 characters)."""
        return "".join(t + e for t, e in self._lines)

    # ----- looking up -----

    def fields(self, name):
        """Every field of that name, in deck order."""
        return [f for c in self.cards for f in c.fields if f.name == name]

    def field(self, name):
        """The one field of that name; `NAME@LINE` picks the field on deck line LINE."""
        if "@" in name:
            base, line = name.rsplit("@", 1)
            hits = [f for f in self.fields(base) if f.card.line == int(line)]
        else:
            hits = self.fields(name)
        if not hits:
            raise KeyError(f"the deck has no field {name}")
        if len(hits) > 1:
            lines = ", ".join(str(f.card.line) for f in hits)
            raise KeyError(f"the deck has {len(hits)} fields {name} (deck lines {lines}); "
                           f"name one as {name}@LINE or through deck.card(...)")
        return hits[0]

    def card(self, name, index=0):
        """The card `index` (0-based) among the cards whose name contains `name` (case ignored)."""
        hits = [c for c in self.cards if name.lower() in c.name.lower()]
        if not hits:
            raise KeyError(f"the deck has no card named like '{name}'")
        return hits[index]

    def map_names(self):
        """The maps this deck holds (model array names), in deck order."""
        out = []
        for c in self.cards:
            if c.map and c.map not in out:
                out.append(c.map)
        return out

    def is_map(self, name):
        return MAP_ALIASES.get(name.upper(), name) in self.map_names()

    def __contains__(self, name):
        if self.is_map(name):
            return True
        return bool(self.fields(name.split("@")[0]))

    def _text_group(self, name):
        """The fields of a text spread over several A fields of one card (the title), or None."""
        hits = self.fields(name)
        if len(hits) > 1 and all(f.kind == "A" and f.card is hits[0].card for f in hits):
            return hits
        return None

    def __getitem__(self, name):
        if self.is_map(name):
            return self.get_map(name)
        group = self._text_group(name)
        if group:
            return "".join(f.value for f in group)
        return self.field(name).value

    def __setitem__(self, name, value):
        if self.is_map(name):
            self.set_map(name, value)
            return
        group = self._text_group(name)
        if group:
            text, room = str(value), sum(f.width for f in group)
            if len(text) > room:
                raise FieldDoesNotFit(f"{name}: the text is {len(text)} characters long, the card holds {room}")
            text = text.ljust(room)
            at = 0
            for f in group:
                self.set_field(f, text[at:at + f.width])
                at += f.width
            return
        self.set_field(self.field(name), value)

    def set(self, name, value, round=False):
        """Sets field `name` (or a map); with `round`, a real is rounded to the digits its field
        holds instead of being refused. Returns the value written."""
        if self.is_map(name):
            self.set_map(name, value)
            return self.get_map(name)
        f = self.field(name)
        self.set_field(f, value, round=round)
        return f.value

    # ----- scalar fields -----

    def set_field(self, field, value, round=False):
        """Writes `value` into `field`, in its own columns and as its descriptor reads it."""
        if field.card.text and "," in field.card.text and not field.free_form and field.kind != "A":
            raise DeckError(f"{field.where()}: the card ends fields with commas, so its columns are not "
                            f"the layout's; write the card in fixed columns first")
        text, stored = self._field_text(field, value, round)
        self._put(field, text)
        field.text = text
        field.value = stored
        field.changed = True

    def _field_text(self, field, value, round):
        w = field.width
        if field.kind == "A":
            s = str(value)
            if len(s) > w:
                raise FieldDoesNotFit(f"{field.where()}: the text {s!r} is longer than {w} characters")
            return s.ljust(w), s.ljust(w)
        if field.kind == "I":
            if isinstance(value, (float, np.floating)) and not float(value).is_integer():
                raise FieldDoesNotFit(f"{field.where()}: {value!r} is not a whole number")
            n = int(value)
            if not -2**31 <= n < 2**31:
                raise FieldDoesNotFit(f"{field.where()}: {n} is outside the 32-bit integer range")
            t = str(n)
            if w is not None and len(t) > w:
                raise FieldDoesNotFit(f"{field.where()}: {n} needs {len(t)} columns, the field has {w}")
            return (t.rjust(w) if w else t), n
        v = float(value)
        if not math.isfinite(v):
            raise FieldDoesNotFit(f"{field.where()}: {value!r} is not a finite number")
        point_needed = field.implied > 0 and not field.free_form
        if isinstance(value, np.float32):
            # A 4-byte value: its own shortest digits.
            v = float(np.format_float_positional(value, unique=True, trim="-")) if value != 0 else v
        t = _best_text(v, w, point_needed)
        if field.free_form:
            t = repr(v)  # no columns to fit and no implied digits: the plain shortest form
        if t is None:
            if not round:
                shortest = _best_text(v, None, point_needed)
                raise FieldDoesNotFit(f"{field.where()}: {value!r} needs {len(shortest)} columns "
                                      f"({shortest}), the field has {w}")
            t = _rounded_text(v, w, point_needed)
            if t is None:
                raise FieldDoesNotFit(f"{field.where()}: {value!r} cannot be written in {w} columns")
        return (t.rjust(w) if w else t), _text_value(t)

    def _put(self, field, text):
        """Puts `text` into the field's columns of its line."""
        i = field.card.line - 1
        if i >= len(self._lines):
            raise DeckError(f"{field.where()}: the deck has no line {field.card.line}")
        line = self._lines[i][0]
        if field.free_form:
            old = line[field.first - 1:field.last]
            if old.strip() != field.text.strip() or "*" in old:
                raise DeckError(f"{field.where()}: the value's text {old!r} is not one plain number "
                                f"(a repeat count or a value shared with others); write it out first")
            new = line[:field.first - 1] + text + line[field.last:]
            shift = len(text) - (field.last - field.first + 1)
            for f in field.card.fields:
                if f is not field and f.first > field.last:
                    f.first += shift
                    f.last += shift
            field.last = field.first + len(text) - 1
        else:
            if len(line) < field.last:
                line = line.ljust(field.last)
            new = line[:field.first - 1] + text + line[field.last:]
            if field.kind == "A":
                # Blanks added by the padding beyond the line's old end are not kept.
                n = len(self._lines[i][0])
                new = new[:n] + new[n:].rstrip(" ")
        self._lines[i][0] = new
        field.card.text = new
        if self._lines[i][1] == "" and i < len(self._lines) - 1:
            self._lines[i][1] = "\n"

    # ----- maps -----

    def _map(self, name):
        key = MAP_ALIASES.get(name.upper(), name)
        header, rows = None, {}
        for c in self.cards:
            if c.map != key:
                continue
            if c.row is None:
                if header is None:
                    header = c
            else:
                rows.setdefault(int(c.row), []).append(c)
        if header is None:
            raise KeyError(f"the deck has no map {name}")
        return key, header, rows

    def _grid_shape(self, key):
        nx = abs(int(self.field("NX").value))
        ny = int(self.field("NY").value)
        if key == "CONC" and int(self.field("NX").value) <= 0:
            ixf, iyf = int(self.field("IXF").value), int(self.field("IYF").value)
            ixl, iyl = int(self.field("IXL").value), int(self.field("IYL").value)
            return iyl - iyf + 1, ixl - ixf + 1
        return ny, nx

    def map_is_uniform(self, name):
        """True when the map has no row cards (its factor is its value)."""
        return not self._map(name)[2]

    def map_factor(self, name):
        """The factor of the map's header card."""
        return self._map(name)[1].fields[1].value

    def get_map(self, name):
        """The map as the deck gives it, shape (rows, columns), row 1 first (see the module's notes)."""
        key, header, rows = self._map(name)
        factor = header.fields[1].value
        if not rows:
            shape = self._grid_shape(key)
            if key == "NODEID":
                return np.full(shape, int(math.trunc(factor)), dtype=np.int32)
            return np.full(shape, float(factor))
        values = [[f.value for c in rows[r] for f in c.fields] for r in sorted(rows)]
        a = np.array(values, dtype=np.float64)
        if key == "NODEID":
            return a.astype(np.int32)
        return a * float(factor)

    def scale_map(self, name, multiplier, round=True):
        """Multiplies the map by `multiplier` through its header factor (row values untouched).
        With `round` the new factor is rounded to the digits its field holds. Returns the
        multiplier the deck now carries (new factor / old factor)."""
        key, header, _ = self._map(name)
        if key == "NODEID":
            raise DeckError("the node identification map holds codes; it cannot be multiplied")
        old = float(header.fields[1].value)
        if old == 0.0:
            raise DeckError(f"map {name}: its factor is 0, a multiplier changes nothing")
        self.set_field(header.fields[1], old * float(multiplier), round=round)
        return float(header.fields[1].value) / old

    def set_map(self, name, array, rtol=1e-6):
        """Writes a whole map (see the module's notes); `rtol` is how far (relative) a value may
        come back from what was asked once written in its field's digits."""
        key, header, rows = self._map(name)
        shape = self._grid_shape(key) if not rows else (len(rows), len([f for c in rows[min(rows)] for f in c.fields]))
        a = np.asarray(array, dtype=np.float64)
        if a.ndim == 0:
            a = np.full(shape, float(a))
        if a.shape != tuple(shape):
            raise DeckError(f"map {name}: an array of shape {a.shape} given, the map has {tuple(shape)}")
        if not np.all(np.isfinite(a)):
            raise FieldDoesNotFit(f"map {name}: the array holds values that are not finite numbers")
        if not rows:
            if np.all(a == a.flat[0]):
                self.set_field(header.fields[1], int(a.flat[0]) if key == "NODEID" else float(a.flat[0]))
                return
            self._insert_rows(key)
            key, header, rows = self._map(key)
        cells = [[f for c in rows[r] for f in c.fields] for r in sorted(rows)]
        if key == "NODEID":
            for iy, row in enumerate(cells):
                for ix, f in enumerate(row):
                    v = a[iy, ix]
                    if not float(v).is_integer():
                        raise FieldDoesNotFit(f"map {name} row {iy + 1} column {ix + 1}: {v!r} is not a code; {f.where()}")
                    self.set_field(f, int(v))
            if int(header.fields[0].value) != 1:
                self.set_field(header.fields[0], 1)
            return
        sample = cells[0][0]
        factor, texts, err, worst = self._fit_rows(a, sample, float(header.fields[1].value))
        if err > rtol:
            iy, ix = worst
            f = cells[iy][ix]
            raise FieldDoesNotFit(
                f"map {name} row {iy + 1} column {ix + 1}: {a[iy, ix]!r} does not fit {f.where()} "
                f"(best {texts[iy][ix].strip()} x factor {factor!r}, relative error {err:.2g} > rtol {rtol:g})")
        if float(header.fields[1].value) != factor:
            self.set_field(header.fields[1], factor)
        for iy, row in enumerate(cells):
            for ix, f in enumerate(row):
                if f.text != texts[iy][ix]:
                    self._put(f, texts[iy][ix])
                    f.text = texts[iy][ix]
                    f.value = _text_value(texts[iy][ix])
                    f.changed = True

    def _fit_rows(self, a, sample, current):
        """The factor and row texts that represent `a` best in fields like `sample`."""
        w = sample.width
        point_needed = sample.implied > 0
        big = float(np.max(np.abs(a)))
        candidates = []
        if current != 0.0:
            candidates.append(current)
        candidates.append(1.0)
        if big > 0:
            top = math.floor(math.log10(big))
            for k in range(top - (w or 4) - 1, top + 2):
                candidates.append(float(f"1e{k}"))
        best = None
        for fct in candidates:
            texts, err, worst = [], 0.0, (0, 0)
            for iy in range(a.shape[0]):
                row = []
                for ix in range(a.shape[1]):
                    v = float(a[iy, ix])
                    q = float(Decimal(repr(v)) / Decimal(repr(fct)))
                    t = _rounded_text(q, w, point_needed)
                    if t is None:
                        t, e = " " * (w or 1), math.inf
                    else:
                        back = _text_value(t) * fct
                        e = abs(back - v) / abs(v) if v != 0 else (0.0 if back == 0 else math.inf)
                    if e > err:
                        err, worst = e, (iy, ix)
                    row.append(t.rjust(w) if w else t)
                texts.append(row)
            if best is None or err < best[2]:
                best = (fct, texts, err, worst)
            if err == 0.0:
                break
        return best

    def _insert_rows(self, key):
        """Turns a uniform map into one read from row cards: flag 1 and blank row cards after the
        header, as many as the program's row layout needs (asked from the program)."""
        _, header, _ = self._map(key)
        nrows = self._grid_shape(key)[0]
        end = self._lines[header.line - 1][1] or "\n"
        for per_row in (1, 2):
            trial = copy.deepcopy(self)
            trial.set_field(trial._map(key)[1].fields[0], 1)
            lines = [list(x) for x in trial._lines]
            if lines[header.line - 1][1] == "":
                lines[header.line - 1][1] = end
            lines[header.line:header.line] = [["", end] for _ in range(nrows * per_row)]
            text = "".join(t + e for t, e in lines)
            with tempfile.TemporaryDirectory(prefix="plumex-deck-") as tmp:
                p = Path(tmp) / "deck.dat"
                p.write_bytes(text.encode("latin-1"))
                cards = _explain(self._exe, p, allow_failure=True)
            first_row = [c for c in cards if c.get("map") == key and c.get("row") == 1]
            if len(first_row) <= per_row:
                break
        else:
            raise DeckError(f"map {key}: the program reads a row from more than two cards")
        self._lines = lines
        self.cards = [Card(self, d) for d in cards]
        # The values changed before are in the lines the program has just read; the new row
        # cards and the header's flag are the change that remains to be checked.
        for f in self._map(key)[1].fields:
            f.changed = True

    # ----- writing -----

    def changed_fields(self):
        return [f for c in self.cards for f in c.fields if f.changed]

    def write(self, path, verify=True):
        """Writes the deck to `path`; with `verify`, reads it back through the program and checks
        every card and field against what was meant (DeckError when they differ).

        The deck is written to a temporary file in the target's folder and checked there; only a
        deck that passes replaces `path` (a link is followed: the file it names is replaced), so a
        refused deck leaves the file at `path` as it was and no temporary file behind."""
        path = Path(path)
        target = Path(os.path.realpath(path)) if path.is_symlink() else path
        data = self.text().encode("latin-1")
        try:
            mode = os.stat(target).st_mode & 0o7777
        except FileNotFoundError:
            umask = os.umask(0)
            os.umask(umask)
            mode = 0o666 & ~umask
        fd, tmp = tempfile.mkstemp(prefix=f".{target.name}.", suffix=".tmp", dir=target.parent)
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            os.chmod(tmp, mode)
            if verify and self.changed_fields():
                self.verify(tmp, name=path)
            os.replace(tmp, target)
        except BaseException:
            try:
                os.unlink(tmp)
            except FileNotFoundError:
                pass
            raise
        return path

    def verify(self, path, name=None):
        """Reads `path` through the program and compares its cards with this deck's: DeckError
        when a card or a value reads otherwise than meant, DeckUnreadable when the program refuses
        the deck (a value it does not accept, a card the changed counts now call for). Messages
        name the deck as `name` (default `path`)."""
        got = _explain(self._exe, Path(path), name=name)
        path = name if name is not None else path
        if len(got) != len(self.cards):
            raise DeckError(f"{path}: the program reads {len(got)} cards from the written deck, "
                            f"{len(self.cards)} were meant")
        for want, g in zip(self.cards, got):
            if g["card"] != want.name or g.get("map") != want.map or g.get("row") != want.row:
                raise DeckError(f"{path}: deck line {g['line']} reads as card '{g['card']}', "
                                f"'{want.name}' was meant")
            for wf, gf in zip(want.fields, g["fields"]):
                if not _same_value(wf.value, gf["value"]):
                    raise DeckError(f"{path}: {wf.where()} reads back as {gf['value']!r} "
                                    f"from {gf['text']!r}, {wf.value!r} was meant")


def _explain(exe, path, allow_failure=False, name=None):
    """The program's card-by-card reading of the deck at `path`: a list of dicts. Messages name
    the deck as `name` (default `path`)."""
    proc = _program.call(exe, ["--explain", str(path), "--json"])
    cards = []
    for line in proc.stdout.splitlines():
        line = line.strip()
        if line.startswith("{"):
            cards.append(json.loads(line))
    if proc.returncode != 0 and not allow_failure:
        msg = proc.stderr.strip() or f"exit status {proc.returncode}"
        raise DeckUnreadable(f"{name if name is not None else path}: the program cannot read the deck: {msg}")
    return cards

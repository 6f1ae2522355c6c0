"""Writing input decks card by card, in the fixed columns the program reads.

Every real field is written so that the program reads back the intended value: `fit` picks the
shortest text that fits the field and converts it the way the deck reader does (`read_field`),
including the implied decimal digits of a G field (with G8.2 a text without a point loses two
digits: "150" reads 1.5, "1E-5" reads 1.0E-7). A value that cannot be written exactly raises
ValueError rather than putting a different number on the card.
"""
import re


def read_field(text, implied):
    """The value the deck reader takes from a real field `text` with `implied` decimal digits:
    blanks ignored, an all-blank field is zero, and without a point the last `implied` digits of
    the digit string are the fraction (the exponent applied after)."""
    t = text.replace(" ", "")
    if t == "":
        return 0.0
    m = re.fullmatch(r"([+-]?)(\d*)(\.?)(\d*)(?:[EeDd]([+-]?\d+)|([+-]\d+))?", t)
    if not m or (m.group(2) == "" and m.group(4) == ""):
        raise ValueError(f"field {text!r} cannot be read")
    sign, whole, point, frac, e1, e2 = m.groups()
    exp = int(e1 or e2 or 0)
    if point:
        mant = float((whole or "0") + "." + (frac or "0"))
    else:
        digits = whole + frac
        mant = int(digits) / 10.0 ** implied
    v = mant * 10.0 ** exp
    return -v if sign == "-" else v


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
        if len(t) > width:
            continue
        try:
            back = read_field(t, implied)
        except ValueError:
            continue
        if abs(back - value) <= abs(value) * 1e-12:
            best = t
            break
    if best is None:
        raise ValueError(f"{value!r} cannot be written exactly in {width} columns (G{width}.{implied})")
    return best.rjust(width)


def ints(values, width):
    out = ""
    for v in values:
        t = str(int(v))
        if len(t) > width:
            raise ValueError(f"{v} does not fit I{width}")
        out += t.rjust(width)
    return out


def reals(values, width, implied):
    return "".join(fit(v, width, implied) for v in values)


# Row layouts of the maps: (columns per value, implied decimal digits).
MAP_FIELDS = {
    "transmissivity": (4, 1),   # (20G4.1)
    "thickness": (3, 0),        # (20G3.0)
    "recharge": (4, 1),         # (20G4.1)
    "water table": (4, 0),      # (20G4.0)
    "concentration": (4, 0),    # (20G4.0)
}


class Deck:
    """The cards of one deck in order. Each method writes one kind of card."""

    def __init__(self, title):
        self.lines = [title[:80]]

    def card(self, text):
        if len(text) > 80:
            raise ValueError(f"card longer than 80 columns: {text!r}")
        self.lines.append(text.rstrip())

    def integer_card(self, NTIM, NPMP, NX, NY, NPMAX, NPNT, NITP, NUMOBS, ITMAX, NREC, NPTPND, NCODES,
                     NPNTMV=0, NPNTVL=0, NPNTD=0, NPDELC=0, NPNCHV=0, KREACT=0):
        """(18I4). A negative NX announces the subgrid card."""
        self.card(ints([NTIM, NPMP, NX, NY, NPMAX, NPNT, NITP, NUMOBS, ITMAX, NREC, NPTPND, NCODES,
                        NPNTMV, NPNTVL, NPNTD, NPDELC, NPNCHV, KREACT], 4))

    def subgrid_card(self, IXF, IYF, IXL, IYL):
        """Free form: first (upper left) and last (lower right) node of the transport subgrid."""
        self.card(f"{IXF} {IYF} {IXL} {IYL}")

    def real_card(self, PINT, TOL, POROS, BETA, S, TIMX, TINIT, XDEL, YDEL, DLTRAT, CELDIS, ANFCTR):
        """(12G5.0): PINT in years, TINIT in seconds."""
        self.card(reals([PINT, TOL, POROS, BETA, S, TIMX, TINIT, XDEL, YDEL, DLTRAT, CELDIS, ANFCTR], 5, 0))

    def reaction_card(self, DK, RHOB, THALF):
        """Free form: distribution coefficient, bulk density, half-life (s)."""
        self.card(" ".join(repr(float(v)) for v in (DK, RHOB, THALF)))

    def observation_well(self, ix, iy):
        """(2I2)."""
        self.card(ints([ix, iy], 2))

    def pumping_well(self, ix, iy, rate, conc=0.0):
        """(2I2,2G8.2): rate in cfs (positive withdraws), concentration of injected water."""
        self.card(ints([ix, iy], 2) + fit(rate, 8, 2) + fit(conc, 8, 2))

    def uniform_map(self, value):
        """Header (I1,G10.0) with flag 0: the uniform value."""
        self.card("0" + fit(value, 10, 0))

    def map_rows(self, kind, factor, rows):
        """Header with flag 1 and the factor, then each row in the map's own layout, 20 values a
        card (a row of more values goes on to the next card)."""
        width, implied = MAP_FIELDS[kind]
        self.card("1" + fit(factor, 10, 0))
        for row in rows:
            for k in range(0, max(len(row), 1), 20):
                self.card(reals(row[k:k + 20], width, implied))

    def code_map_rows(self, rows):
        """Node identification map read from cards (20I1); the factor is not used."""
        self.card("1" + fit(1.0, 10, 0))
        for row in rows:
            for k in range(0, len(row), 20):
                self.card("".join(str(int(c)) for c in row[k:k + 20]))

    def code_card(self, code, leakance, source_conc=0.0, recharge=0.0, recharge_flag=0):
        """(I2,3G10.2,I2): leakance (1/s), source concentration, recharge (ft/s) and its flag."""
        self.card(ints([code], 2) + fit(leakance, 10, 2) + fit(source_conc, 10, 2) + fit(recharge, 10, 2) +
                  ints([recharge_flag], 2))

    def redefinition_flag(self, flag):
        """(I1) at the start of every pumping period after the first."""
        self.card(ints([flag], 1))

    def redefinition_card(self, NTIM, NPNT, NITP, ITMAX, NREC, NPNTMV, NPNTVL, NPNTD, NPDELC, NPNCHV,
                          PINT, TIMX, TINIT):
        """(10I4,3G5.0); every field is replaced, so repeat the values that stay."""
        self.card(ints([NTIM, NPNT, NITP, ITMAX, NREC, NPNTMV, NPNTVL, NPNTD, NPDELC, NPNCHV], 4) +
                  reals([PINT, TIMX, TINIT], 5, 0))

    def text(self):
        return "\n".join(self.lines) + "\n"

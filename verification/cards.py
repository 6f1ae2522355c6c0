"""Writing input decks card by card, in the fixed columns the program reads."""


def _candidates(value):
    out = []
    for p in range(0, 12):
        t = f"{value:.{p}f}"
        if "." not in t:
            t += "."
        t = t.rstrip("0") if "." in t else t
        out.append(t)
        if t.startswith("0."):
            out.append(t[1:])
        if t.startswith("-0."):
            out.append("-" + t[2:])
    for p in range(0, 10):
        m, e = f"{value:.{p}E}".split("E")
        out.append(f"{m}E{int(e)}")
    return out


def fit(value, width, implied=None):
    """A text of `value` that fits `width` columns and reads back as it. A point is written unless the
    field has no implied decimal digits (implied == 0) and the value is a whole number that needs the room."""
    value = float(value)
    cands = _candidates(value)
    if implied == 0 and value == int(value):
        cands.append(str(int(value)))
    best = None
    if value == 0.0:
        return "0.".rjust(width)
    for t in sorted(set(cands), key=lambda t: (len(t) + (2 if 'E' in t else 0), '.' not in t)):
        if len(t) > width or t in (".", "-.", "-", ""):
            continue
        err = abs(float(t) - value)
        if err <= abs(value) * 1e-12:
            return t.rjust(width)
        if best is None or err < best[0]:
            best = (err, t)
    if best is not None and best[0] <= abs(value) * 1e-6:
        return best[1].rjust(width)
    raise ValueError(f"{value} does not fit {width} columns")


def ints(values, width):
    out = ""
    for v in values:
        t = str(int(v))
        if len(t) > width:
            raise ValueError(f"{v} does not fit I{width}")
        out += t.rjust(width)
    return out


def reals(values, width, implied=None):
    return "".join(fit(v, width, implied) for v in values)


class Deck:
    def __init__(self, title):
        self.lines = [title[:80]]

    def card(self, text):
        self.lines.append(text)

    def integer_card(self, NTIM, NPMP, NX, NY, NPMAX, NPNT, NITP, NUMOBS, ITMAX, NREC, NPTPND, NCODES,
                     NPNTMV=0, NPNTVL=0, NPNTD=0, NPDELC=0, NPNCHV=0, KREACT=0):
        self.card(ints([NTIM, NPMP, NX, NY, NPMAX, NPNT, NITP, NUMOBS, ITMAX, NREC, NPTPND, NCODES,
                        NPNTMV, NPNTVL, NPNTD, NPDELC, NPNCHV, KREACT], 4))

    def subgrid_card(self, IXF, IYF, IXL, IYL):
        self.card(f"{IXF} {IYF} {IXL} {IYL}")

    def real_card(self, PINT, TOL, POROS, BETA, S, TIMX, TINIT, XDEL, YDEL, DLTRAT, CELDIS, ANFCTR):
        self.card(reals([PINT, TOL, POROS, BETA, S, TIMX, TINIT, XDEL, YDEL, DLTRAT, CELDIS, ANFCTR], 5, 0))

    def reaction_card(self, DK, RHOB, THALF):
        self.card(f"{DK!r} {RHOB!r} {THALF!r}")

    def observation_well(self, ix, iy):
        self.card(ints([ix, iy], 2))

    def pumping_well(self, ix, iy, rate, conc=0.0):
        self.card(ints([ix, iy], 2) + fit(rate, 8) + fit(conc, 8))

    def uniform_map(self, value):
        self.card("0" + fit(value, 10))

    def map_rows(self, factor, rows, width, per_card=20):
        """Header with flag 1 and the rows; each value is written with a point (no implied digits)."""
        self.card("1" + fit(factor, 10))
        for row in rows:
            for k in range(0, max(len(row), 1), per_card):
                self.card(reals(row[k:k + per_card], width))

    def code_map_rows(self, rows):
        self.card("1" + fit(1.0, 10))
        for row in rows:
            for k in range(0, len(row), 20):
                self.card("".join(str(int(c)) for c in row[k:k + 20]))

    def code_card(self, code, leakance, source_conc=0.0, recharge=0.0, recharge_flag=0):
        self.card(ints([code], 2) + fit(leakance, 10) + fit(source_conc, 10) + fit(recharge, 10) +
                  ints([recharge_flag], 2))

    def text(self):
        return "\n".join(self.lines) + "\n"

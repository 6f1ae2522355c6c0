"""Reading numbers back from a plumex report (line-printer text, CR LF line ends).

Column 1 of every line is the carriage-control character; the printed fields start in column 2.
A field filled with asterisks (a value too wide for it) reads as NaN, so a broken deck shows up
as a failed comparison rather than as a parse error.
"""
import re

import numpy as np


def lines_of(path):
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    if text.endswith("\r\n"):
        text = text[:-2]
    return text.split("\r\n")


def _number(text):
    t = text.strip().replace("D", "E")
    if t and set(t) == {"*"}:
        return float("nan")
    # an E field whose exponent needs three digits drops the letter: 1.00-100
    m = re.fullmatch(r"([+-]?\d*\.\d*)([+-]\d{3})", t)
    if m:
        return float(m.group(1) + "E" + m.group(2))
    return float(t)


def _value_after(line, label):
    i = line.find(label)
    if i < 0:
        return None
    rest = line[i + len(label):].split()
    return _number(rest[0]) if rest else None


def _fixed_fields(body, width):
    """Values of the fixed-width fields of a line body (control character removed)."""
    out = []
    for k in range(0, len(body), width):
        f = body[k:k + width]
        if f.strip():
            out.append(_number(f))
    return out


def head_maps(lines, nx, ny):
    """Every 10F12.7 head map: dicts with N, time (s) and the heads as an (ny, nx) array
    (row IY - 1, column IX - 1). The rounded 30I4 map that follows each one is skipped."""
    maps = []
    per_row = (nx + 9) // 10
    i = 0
    while i < len(lines):
        if lines[i].startswith("1HEAD DISTRIBUTION - ROW"):
            n = int(_value_after(lines[i + 1], "NUMBER OF TIME STEPS ="))
            t = _value_after(lines[i + 2], "TIME(SECONDS) =")
            first = i + 6
            if first < len(lines) and "." in lines[first][1:]:
                h = np.zeros((ny, nx))
                k = first
                for iy in range(ny):
                    vals = []
                    for _ in range(per_row):
                        vals += _fixed_fields(lines[k][1:], 12)
                        k += 1
                    h[iy, :] = vals[:nx]
                maps.append({"N": n, "time": t, "head": h, "line": i})
                i = k
                continue
        i += 1
    return maps


def _conc_header(lines, i):
    info = {"line": i}
    k = i + 1
    while k < len(lines) and not lines[k].startswith("0"):
        line = lines[k]
        if "NUMBER OF TIME STEPS =" in line:
            info["N"] = int(_value_after(line, "NUMBER OF TIME STEPS ="))
        elif "CHEM.TIME(SECONDS) =" in line:
            info["chem_time"] = _value_after(line, "CHEM.TIME(SECONDS) =")
        elif "TIME(SECONDS) =" in line:
            info["time"] = _value_after(line, "TIME(SECONDS) =")
        elif "DELTA T       =" in line:
            info["delta_t"] = _value_after(line, "DELTA T       =")
        elif "NO. MOVES COMPLETED =" in line:
            info["moves"] = int(_value_after(line, "NO. MOVES COMPLETED ="))
        k += 1
    return info, k


def concentration_maps(lines, nmx, nmy):
    """Every concentration map (20I5 rows): dicts with N, time, chem_time, moves and the integer
    concentrations as an (nmy, nmx) array (subgrid row JS - 1, column IS - 1)."""
    maps = []
    per_row = (nmx + 19) // 20
    i = 0
    while i < len(lines):
        if lines[i].startswith("1CONCENTRATION"):
            info, k = _conc_header(lines, i)
            c = np.zeros((nmy, nmx))
            for iy in range(nmy):
                vals = []
                for _ in range(per_row):
                    vals += _fixed_fields(lines[k][1:], 5)
                    k += 1
                c[iy, :] = vals[:nmx]
            info["conc"] = c
            maps.append(info)
            i = k
            continue
        i += 1
    return maps


def last_value(lines, label):
    for line in reversed(lines):
        v = _value_after(line, label)
        if v is not None:
            return v
    return None


def all_values(lines, label):
    return [v for v in (_value_after(line, label) for line in lines) if v is not None]


_HYDRAULIC = {
    "RECHARGE AND INJECTION     =": "recharge",
    "PUMPAGE AND E-T WITHDRAWAL =": "pumpage",
    "WATER RELEASE FROM STORAGE =": "storage",
    "LEAKAGE INTO AQUIFER       =": "leak_in",
    "LEAKAGE OUT OF AQUIFER     =": "leak_out",
}


def hydraulic_balances(lines):
    """Every cumulative hydraulic mass balance: dicts with N, time, the volumes, the residual and
    the percent error."""
    out = []
    n = t = None
    for i, line in enumerate(lines):
        if line.startswith("1HEAD DISTRIBUTION - ROW"):
            n = int(_value_after(lines[i + 1], "NUMBER OF TIME STEPS ="))
            t = _value_after(lines[i + 2], "TIME(SECONDS) =")
        if line.startswith("0  CUMULATIVE MASS BALANCE"):
            b = {"N": n, "time": t}
            for k in range(i + 1, i + 14):
                for label, key in _HYDRAULIC.items():
                    if key not in b and label in lines[k]:
                        b[key] = _value_after(lines[k], label)
                if lines[k].startswith("0       MASS BALANCE RESIDUAL  ="):
                    b["residual"] = _value_after(lines[k], "MASS BALANCE RESIDUAL  =")
                    b["error"] = _value_after(lines[k + 1], "ERROR  (AS PERCENT)    =")
                    break
            out.append(b)
    return out


_CHEMICAL = {
    "MASS IN BOUNDARIES     =": "in_boundaries",
    "MASS OUT BOUNDARIES    =": "out_boundaries",
    "MASS PUMPED IN         =": "pumped_in",
    "MASS PUMPED OUT        =": "pumped_out",
    "MASS LOST BY DECAY     =": "decay",
    "MASS ADSORBED ON SOLIDS=": "adsorbed",
    "INITIAL MASS ADSORBED  =": "adsorbed0",
    "INFLOW MINUS OUTFLOW   =": "net",
    "INITIAL MASS DISSOLVED =": "dissolved0",
    "PRESENT MASS DISSOLVED =": "dissolved",
    "CHANGE MASS DISSOLVED  =": "change_dissolved",
    "CHANGE TOTL.MASS STORED=": "change_stored",
    "MASS BALANCE RESIDUAL  =": "residual",
}


def chemical_balances(lines):
    """Every chemical mass balance: dicts with N, time, moves, the mass terms as printed, the
    first percent error (err1) and, when printed, the second (err2)."""
    out = []
    info = {}
    for i, line in enumerate(lines):
        if line.startswith("1CONCENTRATION"):
            info, _ = _conc_header(lines, i)
        if line.startswith(" CHEMICAL MASS BALANCE"):
            b = {k: info.get(k) for k in ("N", "time", "chem_time", "moves")}
            b["err2"] = None
            for k in range(i + 1, min(i + 24, len(lines))):
                row = lines[k]
                for label, key in _CHEMICAL.items():
                    if label in row:
                        b[key] = _value_after(row, label)
                if "COMPARE RESIDUAL WITH NET FLUX" in row:
                    b["err1"] = _value_after(lines[k + 2], "ERROR  (AS PERCENT)    =")
                if "COMPARE INITIAL MASS STORED" in row:
                    b["err2"] = _value_after(lines[k + 1], "ERROR  (AS PERCENT)    =")
                    break
                if row.startswith("1") or row.startswith(" CHEMICAL MASS BALANCE"):
                    break
            out.append(b)
    return out


def hydraulic_errors(lines):
    """Percent errors of every hydraulic (cumulative) mass balance printed."""
    return [b["error"] for b in hydraulic_balances(lines)]


def chemical_errors(lines):
    """(ERR1, ERR2 or None) of every chemical mass balance printed."""
    return [(b.get("err1"), b.get("err2")) for b in chemical_balances(lines)]


_OBS_ROW = re.compile(r"^ {59}([ \d]\d) {6}(.{7}) {8}(.{7}) {8}(.{7})$")
_OBS_WELL = re.compile(r"^ {24}([ \d]{2}\d) {9}([ \d]\d) {3}([ \d]\d)$")


def observation_tables(lines):
    """Every observation-well table, in report order: dicts with the period, 'transient' or
    'steady', the line, and per well J {'ix', 'iy', 'rows'} where rows is an array of
    (slot, head, conc, years); slot 0 is the starting row. For a steady-state table 'move_times'
    lists the transport time after each move of the step the table belongs to (from the progress
    lines), since the years column (F7.3) is too coarse to place a move in time."""
    tables = []
    cur = None
    well = None
    move_times = []
    for i, line in enumerate(lines):
        if "NO. OF PARTICLE MOVES REQUIRED TO COMPLETE THIS TIME STEP" in line:
            move_times = []
        elif "SUMTCH =" in line and line.startswith("   TIM(N)"):
            move_times.append(_value_after(line, "SUMTCH ="))
        if "TIME VERSUS HEAD AND CONCENTRATION AT SELECTED OBSERVATION POINTS" in line:
            cur = {"line": i, "wells": {}, "kind": None, "move_times": list(move_times)}
            tables.append(cur)
            well = None
            continue
        if cur is None:
            continue
        if "PUMPING PERIOD NO." in line:
            cur["period"] = int(_value_after(line, "PUMPING PERIOD NO."))
        elif "TRANSIENT  SOLUTION" in line:
            cur["kind"] = "transient"
        elif "STEADY-STATE SOLUTION" in line:
            cur["kind"] = "steady"
        elif "OBS.WELL NO." in line:
            well = None
        else:
            m = _OBS_WELL.match(line)
            if m and well is None:
                well = int(m.group(1))
                cur["wells"][well] = {"ix": int(m.group(2)), "iy": int(m.group(3)), "rows": []}
                continue
            r = _OBS_ROW.match(line)
            if r and well is not None:
                cur["wells"][well]["rows"].append(tuple(_number(g) for g in r.groups()))
            elif line.startswith("1"):
                cur = None
                well = None
    for tb in tables:
        for w in tb["wells"].values():
            w["rows"] = np.array(w["rows"], float).reshape(-1, 4)
    return tables


def steady_observation_series(lines):
    """The concentration histories of the observation wells of a steady-flow run, gathered from
    every table: {well J: array of (transport time s, head, conc)}, one row per particle move,
    in time order, repeated rows dropped."""
    series = {}
    for tb in observation_tables(lines):
        if tb["kind"] != "steady":
            continue
        times = tb["move_times"]
        for j, w in tb["wells"].items():
            for slot, head, conc, _years in w["rows"]:
                k = int(slot)
                if k == 0 or k > len(times):
                    continue
                # slot K holds the latest move m <= len(times) with m = K modulo 50
                m = k + 50 * ((len(times) - k) // 50)
                series.setdefault(j, {})[times[m - 1]] = (head, conc)
    return {j: np.array([(t, h, c) for t, (h, c) in sorted(d.items())]) for j, d in series.items()}

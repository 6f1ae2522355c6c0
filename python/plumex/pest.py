"""The files PEST and PEST++ read for a calibration: a template of the deck, an instruction file for the
observation records and a control file, so the same problem can be run by them.

    python3 -m plumex.pest CALIBRATION.toml OUTDIR

writes into OUTDIR:

  DECK.tpl            the deck with a marker in each parameter's field, exactly as wide as the field (its
                      columns come from the program's card table, as Deck reads them); a map's
                      multiplier goes into the map header's factor field, with the deck's factor as the
                      parameter's SCALE, so PEST estimates the multiplier itself
  run_model.sh        the model command: the program in batch mode on DECK with --csv csv, then the
                      observation records (csv/observations.csv) copied with blanks for commas to
                      observations.txt
  observations.ins    reads the observations from observations.txt: a line advance to the record's
                      row, then blank-delimited reads, skipping the columns in between with !dum!
  CASE.pst            the control file: parameters (log, none, fixed, tied; bounds; groups with the
                      finite-difference increment and its floor), observations (value, weight, group),
                      the model command and the input/output pairs
  parameters.csv      the PEST name of every parameter (field markers must fit the field: BETA's five
                      columns hold a name of three characters at most)

PEST reads the records as the program wrote them and does not interpolate in time: an observation must
fall on a record of the run with the initial parameters, at an observation well; a drawdown becomes the
head it implies (the well's initial head minus the drawdown). An observation at another node, or
between records, is refused with its line.
"""
import argparse
import csv
import sys
from pathlib import Path

import numpy as np

from . import _program
from .calibrate import Calibration, CalibrationInputError, run_model
from .results import SECONDS_PER_DAY

MARKERS = "$~@"
INCREMENT_FACTOR = 2.0


def _marker(deck_text):
    for m in MARKERS:
        if m not in deck_text:
            return m
    raise CalibrationInputError("the deck holds every marker character ($, ~, @); no template can be written")


def _field_of(deck, p):
    """The field a parameter's value goes into: its own, or its map's header factor."""
    if p.multiplier:
        return deck._map(p.name)[1].fields[1]
    return deck.field(p.name)


def pest_names(cal):
    """{calibration name: PEST name}: the name in lower case when it fits its field's marker (two
    columns go to the marker characters), else p1, p2, ... in the order of the parameters."""
    out = {}
    for k, p in enumerate(cal.space.parameters, start=1):
        f = _field_of(cal.deck, p)
        if f.free_form:
            raise CalibrationInputError(f"parameters.{p.name}: {f.where()} is read free form; a template needs "
                                        f"the field's fixed columns")
        if f.card.text and "," in f.card.text:
            raise CalibrationInputError(f"parameters.{p.name}: {f.where()}: the card ends fields with commas")
        room = f.width - 2
        name = p.name.lower().replace("@", "_")
        if len(name) > room:
            name = f"p{k}"
        if len(name) > room:
            raise CalibrationInputError(f"parameters.{p.name}: {f.where()} is too narrow for a marker")
        out[p.name] = name
    return out


def template(cal, names):
    """The template's text: 'ptf C' and the deck's lines with the markers in the parameters' columns."""
    deck = cal.deck
    text = deck.text()
    m = _marker(text)
    lines = [[t, e] for t, e in deck._lines]
    for p in cal.space.parameters:
        f = _field_of(deck, p)
        i = f.card.line - 1
        line = lines[i][0].ljust(f.last)
        marker = m + names[p.name].ljust(f.width - 2) + m
        lines[i][0] = line[:f.first - 1] + marker + line[f.last:]
    end = lines[0][1] or "\n"
    return f"ptf {m}{end}" + "".join(t + e for t, e in lines)


def record_rows(cal):
    """The rows of observations.csv (1 the header, 2 time zero) and columns (1-based) of each
    observation, and the value PEST compares (a drawdown as the head it implies), from a run with the
    initial parameters."""
    changes, _ = cal.space.plan(np.array([p.initial for p in cal.space.free]))
    status, message, ds, _ = run_model(cal.deck, changes, cal.exe, cal.timeout)
    if status != 0:
        raise CalibrationInputError(f"the run with the initial parameters failed (status {status}): {message}")
    # observations.csv: the header, the time-zero row, then one row per record of obs_time.
    t = np.concatenate([[0.0], ds["obs_time"].values.astype(np.float64) / SECONDS_PER_DAY])
    initial_head = ds["station_initial_head"].values.astype(np.float64)
    nwell = initial_head.size
    out = []
    for o in cal.observations:
        if o.well is None:
            raise CalibrationInputError(f"{o.line}: PEST reads the observation wells' records; node ({o.ix},{o.iy}) "
                                        f"is not one")
        hit = np.nonzero(np.isclose(t, o.time_days, rtol=1e-9, atol=1e-9))[0]
        if hit.size == 0:
            raise CalibrationInputError(f"{o.line}: time_days {o.time_days:g} is not on a record of the run "
                                        f"(PEST does not interpolate in time)")
        row = int(hit[-1]) + 2
        # Columns: period, step, move, time_s, time_days, time_years, then head and concentration per well.
        col = 7 + 2 * (o.well - 1) + (1 if o.quantity == "concentration" else 0)
        value = o.value
        if o.quantity == "drawdown":
            value = float(initial_head[o.well - 1]) - o.value
        out.append((row, col, value))
    assert 6 + 2 * nwell >= max(c for _, c, _ in out)
    return out


def instructions(cal, rows):
    """The instruction file's text."""
    order = sorted(range(len(rows)), key=lambda k: (rows[k][0], rows[k][1]))
    lines = ["pif ~"]
    at_row, at_col = 0, None  # before the first line: l1 reads the first line
    current = None
    for k in order:
        row, col, _ = rows[k]
        name = cal.observations[k].name.lower()
        if row != at_row:
            current = [f"l{row - at_row}"]
            lines.append(current)
            at_row, at_col = row, 0
        current += ["!dum!"] * (col - at_col - 1) + [f"!{name}!"]
        at_col = col
    return "\n".join(x if isinstance(x, str) else " ".join(x) for x in lines) + "\n"


def control(cal, names, rows, deck_name, tpl_name):
    """The control file's text."""
    s = cal.settings
    params = cal.space.parameters
    groups = []
    for o in cal.observations:
        if o.group not in groups:
            groups.append(o.group)
    force = "always_2" if s["derivatives"] == "central" else "always_1"
    out = ["pcf", "* control data", "norestart estimation",
           f"{len(params)} {len(cal.observations)} {len(params)} 0 {len(groups)}",
           "1 1 double point",
           f"{float(s['lambda']):g} {float(s['lambda_factor']):g} 0.3 0.03 3",
           f"{float(s['max_relative_change']):g} {float(s['max_factor_change']):g} 0.001",
           "0.1",
           f"{int(s['max_iterations'])} {float(s['phi_reduction_stop']):g} {int(s['phi_stop_iterations'])} 3 "
           f"{float(s['parameter_change_stop']):g} {int(s['parameter_stop_iterations'])}",
           "1 1 1",
           "* parameter groups"]
    for p in params:
        floor = p.increment_floor  # in the parameter's units (a multiplier's, not the factor's)
        out.append(f"{names[p.name]} relative {float(s['increment']):g} {floor:g} {force} {INCREMENT_FACTOR:g} parabolic")
    out.append("* parameter data")
    for p in params:
        trans = "fixed" if p.fixed else "tied" if p.tied else p.transform
        limit = "factor" if p.transform == "log" else "relative"
        scale = float(cal.deck._map(p.name)[1].fields[1].value) if p.multiplier else 1.0
        out.append(f"{names[p.name]} {trans} {limit} {p.initial!r} {p.low!r} {p.high!r} {names[p.name]} "
                   f"{scale!r} 0.0 1")
    for p in params:
        if p.tied:
            out.append(f"{names[p.name]} {names[p.tied]}")
    out.append("* observation groups")
    out += [g.lower() for g in groups]
    out.append("* observation data")
    for o, (_, _, value) in zip(cal.observations, rows):
        out.append(f"{o.name.lower()} {value!r} {o.weight!r} {o.group.lower()}")
    out += ["* model command line", "sh run_model.sh",
            "* model input/output", f"{tpl_name} {deck_name}", "observations.ins observations.txt"]
    return "\n".join(out) + "\n"


def run_script(cal, deck_name):
    return ("#!/bin/sh\n"
            "# The model command of the control file: the deck PEST wrote, the observation records with\n"
            "# blanks for commas (observations.txt) for the instruction file.\n"
            "cd \"$(dirname \"$0\")\" || exit 1\n"
            "rm -f observations.txt\n"
            f"'{cal.exe}' --batch --quiet --csv csv -- {deck_name} report.out punch.vel || exit $?\n"
            "tr ',' ' ' < csv/observations.csv > observations.txt\n")


def write(cal, outdir, case="calibration"):
    """Writes the PEST files of Calibration `cal` into `outdir`; returns the paths. Everything is
    checked before the first file is written."""
    names = pest_names(cal)
    if len(set(names.values())) != len(names):
        raise CalibrationInputError("parameters: two parameters get the same PEST name")
    long = [o.name for o in cal.observations if len(o.name) > 200 or " " in o.name]
    if long:
        raise CalibrationInputError(f"observation name {long[0]!r}: PEST names have no blanks and at most 200 characters")
    deck_name = Path(cal.deck.source).name if cal.deck.source else "deck.dat"
    tpl_name = Path(deck_name).stem + ".tpl"
    rows = record_rows(cal)
    texts = {
        tpl_name: template(cal, names),
        "observations.ins": instructions(cal, rows),
        f"{case}.pst": control(cal, names, rows, deck_name, tpl_name),
        "run_model.sh": run_script(cal, deck_name),
    }
    outdir = Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    paths = []
    for name, text in texts.items():
        (outdir / name).write_bytes(text.encode("latin-1"))
        paths.append(outdir / name)
    (outdir / "run_model.sh").chmod(0o755)
    with open(outdir / "parameters.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["name", "pest_name", "field", "deck_line", "first_column", "last_column", "scale"])
        for p in cal.space.parameters:
            fld = _field_of(cal.deck, p)
            scale = float(cal.deck._map(p.name)[1].fields[1].value) if p.multiplier else 1.0
            w.writerow([p.name, names[p.name], fld.name, fld.card.line, fld.first, fld.last, repr(scale)])
    paths.append(outdir / "parameters.csv")
    return paths


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m plumex.pest",
                                 description="Write PEST / PEST++ files (template, instructions, control file) "
                                             "for a plumex calibration file.")
    ap.add_argument("calibration", metavar="CALIBRATION.toml")
    ap.add_argument("outdir", metavar="OUTDIR")
    ap.add_argument("--exe", help="the plumex program (default: PLUMEX_EXE, build/plumex, the PATH)")
    a = ap.parse_args(argv)
    try:
        cal = Calibration.from_file(a.calibration, exe=a.exe)
        paths = write(cal, a.outdir, case=Path(a.calibration).stem)
    except (CalibrationInputError, _program.ProgramNotFound) as e:
        print(f"plumex.pest: {a.calibration}: {e}", file=sys.stderr)
        return 1
    for p in paths:
        print(f"  wrote {p}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""History matching: fit a deck's parameters to observed heads, drawdowns and concentrations.

    cal = plumex.Calibration.from_file("python/examples/well_pair_calibration.toml")
    result = cal.run()                 # a LocalCluster on 127.0.0.1, or cal.run(client)
    result.write("calibrated")         # deck, calibration.json, residuals.csv, plots

or from the command line: python3 -m plumex.calibrate CALIBRATION.toml (see docs/calibration.md).

The objective is the weighted sum of squares phi = sum_i (w_i (o_i - s_i))^2: a weight multiplies the
residual (a weight of 1/sigma gives the residuals unit variance). It is lowered by Gauss-Levenberg-
Marquardt on the parameters' transformed values (log10 for transform = "log", the value itself for
"none"), with a finite-difference Jacobian whose runs go to Dask all at once, a small line search on
the Marquardt lambda (its trial values also run at once) and the bounds honoured.

Observations. Each row of the observations CSV names a place (`well`, the deck's observation well
number, or `ix`, `iy`, any node), a time (`time_days`, days since the start of the run), a quantity
(`head` ft, `drawdown` ft = initial head - head, or `concentration`), the observed `value`, and
optionally `weight` (default 1), `group` (default the quantity) and `name`. The simulated value at a
time between two of the run's records is interpolated linearly in time between them (an observation
well's records, the time-zero row included, for `well`; the results file's records of the maps, at
the start and after every flow time step, for `ix`, `iy`); a time on a record takes it; a time before
the start or after the run's last record is refused.

Every model run goes through `run_model` (the program in batch mode with --results in a temporary
folder; with `engine = "library"` the model library in the worker's process, in memory, nothing
written to the folder); it is the one place to change for another way of running the model.
"""
import argparse
import csv
import json
import logging
import math
import os
import shutil
import sys
import tempfile
import time
import tomllib
from pathlib import Path

import numpy as np

from . import _program
from .deck import Deck, DeckError
from .member import apply_changes
from .results import SECONDS_PER_DAY
from .run import ENGINES

# The calibration command's own exit statuses.
CALIBRATE_EXIT_OK = 0            # the calibration ended by a stop test or the iteration cap
CALIBRATE_EXIT_BAD_INPUT = 1     # a calibration file, observations or parameters that cannot be used
CALIBRATE_EXIT_RUN_FAILED = 2    # a model run failed twice; the best parameters so far are written

QUANTITIES = ("head", "drawdown", "concentration")
# A time this close (relative to the run's length) to the first or last record is taken as on it: the
# last record of a steady-flow run follows the particle moves and may fall a second short of its end.
TIME_TOLERANCE = 1e-6


class CalibrationInputError(ValueError):
    """A calibration file, observation or parameter that cannot be used; the message names the line
    of the observations file or the key of the calibration file."""


class RunFailed(RuntimeError):
    """A model run that failed, and failed again when repeated; the message names it."""


# ----- observations -----

class Observation:
    """One observed value: `name`, place (`well` number, or `ix`, `iy`), `time_days` (d), `quantity`,
    `value` (ft or the concentration's unit), `weight` (multiplies the residual), `group`, `line` (of
    the observations file)."""

    def __init__(self, name, quantity, time_days, value, weight=1.0, group=None, well=None, ix=None, iy=None,
                 line=None):
        self.name = name
        self.quantity = quantity
        self.time_days = float(time_days)
        self.value = float(value)
        self.weight = float(weight)
        self.group = group or quantity
        self.well = None if well is None else int(well)
        self.ix = None if ix is None else int(ix)
        self.iy = None if iy is None else int(iy)
        self.line = line

    def where(self):
        return f"well {self.well}" if self.well is not None else f"node ({self.ix},{self.iy})"

    def place(self):
        """A key of the place and quantity, for the series of the plots."""
        return (self.quantity, "well", self.well) if self.well is not None else (self.quantity, self.ix, self.iy)

    def target(self):
        """What a worker needs to simulate it: (well or None, ix, iy, quantity, time in days)."""
        return (self.well, self.ix, self.iy, self.quantity, self.time_days)

    def __repr__(self):
        return f"Observation({self.name}: {self.quantity} at {self.where()}, {self.time_days} d = {self.value})"


def _cell(row, key, line, source, kind=float, required=True):
    text = (row.get(key) or "").strip()
    if text == "":
        if required:
            raise CalibrationInputError(f"{source} line {line}: no value in column '{key}'")
        return None
    try:
        v = kind(text)
    except ValueError:
        raise CalibrationInputError(f"{source} line {line}: column '{key}' holds {text!r}, not a number") from None
    if kind is float and not math.isfinite(v):
        raise CalibrationInputError(f"{source} line {line}: column '{key}' holds {text!r}, not a finite number")
    return v


def read_observations(path):
    """The observations of a CSV file (see the module's notes), a list of Observation. Refuses a missing
    column, an unknown quantity, a value that is not a number, a negative weight or time, and a name
    used twice, with a CalibrationInputError naming the line."""
    path = Path(path)
    source = path.name
    try:
        f = open(path, newline="", encoding="utf-8")
    except OSError as e:
        raise CalibrationInputError(f"cannot read the observations file {path}: {e.strerror}") from None
    with f:
        reader = csv.DictReader(f)
        header = [h.strip() for h in (reader.fieldnames or [])]
        reader.fieldnames = header
        for col in ("time_days", "quantity", "value"):
            if col not in header:
                raise CalibrationInputError(f"{source} line 1: the header has no column '{col}' "
                                            f"(it has {', '.join(header) or 'none'})")
        has_well = "well" in header
        has_node = "ix" in header and "iy" in header
        if not has_well and not has_node:
            raise CalibrationInputError(f"{source} line 1: the header needs a column 'well' or the columns "
                                        f"'ix' and 'iy'")
        out, names = [], {}
        for row in reader:
            line = reader.line_num
            if not any((v or "").strip() for v in row.values()):
                continue
            well = _cell(row, "well", line, source, int, required=False) if has_well else None
            ix = _cell(row, "ix", line, source, int, required=False) if has_node else None
            iy = _cell(row, "iy", line, source, int, required=False) if has_node else None
            if well is None and (ix is None or iy is None):
                raise CalibrationInputError(f"{source} line {line}: give a well number or both ix and iy")
            if well is not None and (ix is not None or iy is not None):
                raise CalibrationInputError(f"{source} line {line}: give a well number or ix and iy, not both")
            quantity = (row.get("quantity") or "").strip().lower()
            if quantity not in QUANTITIES:
                raise CalibrationInputError(f"{source} line {line}: quantity {quantity!r} is not one of "
                                            f"{', '.join(QUANTITIES)}")
            t = _cell(row, "time_days", line, source)
            if t < 0:
                raise CalibrationInputError(f"{source} line {line}: time_days {t} is before the start of the run")
            value = _cell(row, "value", line, source)
            weight = _cell(row, "weight", line, source, required=False) if "weight" in header else None
            weight = 1.0 if weight is None else weight
            if weight < 0:
                raise CalibrationInputError(f"{source} line {line}: weight {weight} is negative")
            group = (row.get("group") or "").strip() or None
            name = (row.get("name") or "").strip() or f"obs{len(out) + 1}"
            if name in names:
                raise CalibrationInputError(f"{source} line {line}: the name {name!r} is used on line {names[name]} too")
            names[name] = line
            out.append(Observation(name, quantity, t, value, weight, group, well, ix, iy, line=f"{source} line {line}"))
    if not out:
        raise CalibrationInputError(f"{source}: the file holds no observations")
    return out


def check_places(observations, deck):
    """Refuses an observation at a well the deck does not have or a node outside its grid."""
    nobs = int(deck["NUMOBS"])
    nx, ny = abs(int(deck["NX"])), int(deck["NY"])
    for o in observations:
        if o.well is not None and not 1 <= o.well <= nobs:
            raise CalibrationInputError(f"{o.line}: well {o.well} is not one of the deck's {nobs} observation wells")
        if o.well is None and not (1 <= o.ix <= nx and 1 <= o.iy <= ny):
            raise CalibrationInputError(f"{o.line}: node ({o.ix},{o.iy}) is outside the deck's {nx} by {ny} grid")


# ----- simulated values from a run's results -----

class OutsideRun(ValueError):
    """A time before the first or after the last of the run's records."""


def interpolate(t_records, values, t):
    """The value at time `t` (days) of a series recorded at `t_records` (days, not decreasing): the
    record's value on a record, linear in time between the two records around `t`; OutsideRun before
    the first or after the last record."""
    tr = np.asarray(t_records, dtype=np.float64)
    v = np.asarray(values, dtype=np.float64)
    span = max(tr[-1] - tr[0], 1.0)
    if t < tr[0] - TIME_TOLERANCE * span or t > tr[-1] + TIME_TOLERANCE * span:
        raise OutsideRun(f"time {t:g} d is outside the run's records ({tr[0]:g} to {tr[-1]:g} d)")
    t = min(max(t, tr[0]), tr[-1])
    j = int(np.searchsorted(tr, t, side="left"))
    if j < len(tr) and tr[j] == t:
        return float(v[j])
    w = (t - tr[j - 1]) / (tr[j] - tr[j - 1])
    return float((1.0 - w) * v[j - 1] + w * v[j])


def series(ds, target):
    """The whole simulated series of a target's place and quantity: (time in days, values)."""
    from .results import observations as well_records
    well, ix, iy, quantity, _ = target
    if well is not None:
        t, head, conc, _ = well_records(ds)
        j = well - 1
        if quantity == "head":
            return t, head[j]
        if quantity == "drawdown":
            return t, float(ds["station_initial_head"].values[j]) - head[j]
        return t, conc[j]
    t = ds["time"].values.astype(np.float64) / SECONDS_PER_DAY
    name = {"head": "head", "drawdown": "drawdown", "concentration": "concentration"}[quantity]
    return t, ds[name].values[:, iy - 1, ix - 1].astype(np.float64)


def simulated_values(ds, targets):
    """The simulated value of every target (see Observation.target) from a run's results Dataset.
    Raises OutsideRun (with the target's index as `.index`) for a time outside the run."""
    out = np.empty(len(targets))
    cache = {}
    for i, tg in enumerate(targets):
        key = tg[:4]
        if key not in cache:
            cache[key] = series(ds, tg)
        t, v = cache[key]
        try:
            out[i] = interpolate(t, v, tg[4])
        except OutsideRun as e:
            e.index = i
            raise
    return out


# ----- one model run -----

def run_model(deck, changes, exe=None, timeout=None, workdir=None, engine="program"):
    """Runs `deck` with `changes` (see plumex.member.apply_changes) and returns (status, message,
    results Dataset or None, seconds). The run goes through the program in batch mode with --results
    (`engine="library"`: through the model library in this process, the same results file kept in
    memory), in a temporary folder (under `workdir` when given) removed afterwards. This is the one
    function that runs the model for a calibration."""
    from .run import run as run_deck
    folder = tempfile.mkdtemp(prefix="plumex-cal-", dir=workdir)
    try:
        d = apply_changes(deck.copy(), changes)
        result = run_deck(d, folder, exe=exe, timeout=timeout, verify=False, engine=engine)
        ds = None
        if result.ok:
            ds = result.dataset
        return int(result.status), result.message, ds, result.seconds
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def simulate(deck, changes, targets, exe=None, timeout=None, workdir=None, keep_series=False,
             engine="program"):
    """A calibration's run, as a task for a Dask worker: the deck with `changes`, the simulated values
    of `targets`. Returns a dict: status (the program's, see plumex.run; -3 the task failed in Python,
    -4 a target's time is outside the run), message, seconds (the program's run, s), and `simulated`
    (array, the targets' units) after a good run, `outside` (the index of a target outside the run),
    `series` ({place: (days, values)}) with `keep_series`. Never raises: a failure is a status and a
    message."""
    rec = {"status": 0, "message": "", "seconds": 0.0}
    try:
        status, message, ds, seconds = run_model(deck, changes, exe, timeout, workdir, engine)
        rec.update(status=status, message=message, seconds=seconds)
        if status == 0:
            try:
                rec["simulated"] = simulated_values(ds, targets)
            except OutsideRun as e:
                rec.update(status=-4, message=str(e), outside=e.index)
            if keep_series:
                rec["series"] = {tg[:4]: series(ds, tg) for tg in targets}
    except Exception as e:  # the run fails, the calibration decides what to do
        rec.update(status=-3, message=f"{type(e).__name__}: {e}")
    return rec


# ----- parameters -----

PARAMETER_KEYS = {"low", "high", "transform", "initial", "multiplier", "fixed", "tied", "increment_floor", "prior"}


class Parameter:
    """One estimated quantity: a deck field (`name` as the deck names it, NAME@LINE for one of several)
    or, with `multiplier`, a map's multiplier (its header factor over the deck's). `low`, `high` bound
    it; `transform` "log" estimates log10 of it; `initial` (default the deck's value, 1 for a
    multiplier); `fixed` keeps it at `initial`; `tied` names a parameter it follows at the ratio of
    their initial values; `increment_floor` is the smallest finite-difference increment (the
    parameter's units; default 1e-4 times the larger of |low| and |high|); `prior` is the table of its
    prior distribution for the ensemble smoother, as an ensemble file gives a field's (default uniform
    between low and high in the transformed values)."""

    def __init__(self, name, low, high, transform="none", initial=None, multiplier=False, fixed=False, tied=None,
                 increment_floor=None, prior=None):
        key = f"parameters.{name}"
        try:
            self.low, self.high = float(low), float(high)
        except (TypeError, ValueError):
            raise CalibrationInputError(f"{key}: low and high must be numbers") from None
        if not self.low < self.high:
            raise CalibrationInputError(f"{key}: low ({self.low:g}) must be below high ({self.high:g})")
        if transform not in ("log", "none"):
            raise CalibrationInputError(f"{key}: transform must be 'log' or 'none', not {transform!r}")
        if transform == "log" and self.low <= 0:
            raise CalibrationInputError(f"{key}: a log transform needs low above 0 (low is {self.low:g})")
        self.name = name
        self.transform = transform
        self.initial = None if initial is None else float(initial)
        self.multiplier = bool(multiplier)
        self.fixed = bool(fixed)
        self.tied = tied
        if tied is not None and fixed:
            raise CalibrationInputError(f"{key}: a parameter is either fixed or tied")
        self.increment_floor = (float(increment_floor) if increment_floor is not None
                                else 1e-4 * max(abs(self.low), abs(self.high)))
        if not self.increment_floor > 0:
            raise CalibrationInputError(f"{key}: increment_floor must be above 0")
        self.prior = prior
        if prior is not None:
            from .distributions import from_table
            try:
                from_table(name, prior)
            except ValueError as e:
                raise CalibrationInputError(f"{key}.prior: {str(e).replace(f'fields.{name}: ', '')}") from None

    @classmethod
    def from_table(cls, name, table):
        if not isinstance(table, dict):
            raise CalibrationInputError(f"parameters.{name}: a table with low and high is needed")
        unknown = sorted(set(table) - PARAMETER_KEYS)
        if unknown:
            raise CalibrationInputError(f"parameters.{name}: unknown keys {', '.join(unknown)} "
                                        f"(known: {', '.join(sorted(PARAMETER_KEYS))})")
        for k in ("low", "high"):
            if k not in table:
                raise CalibrationInputError(f"parameters.{name}: no {k}")
        return cls(name, **table)

    @property
    def adjustable(self):
        return not self.fixed and self.tied is None

    def to_estimate(self, x):
        """The transformed value the estimation works on."""
        return math.log10(x) if self.transform == "log" else x

    def from_estimate(self, b):
        return 10.0 ** b if self.transform == "log" else b

    def __repr__(self):
        return f"Parameter({self.name}, [{self.low:g}, {self.high:g}], {self.transform})"


class _Space:
    """The parameters against the deck: what values a deck holds for asked ones, and the changes that
    give them."""

    def __init__(self, deck, parameters):
        self.deck = deck
        self.parameters = list(parameters)
        by_name = {p.name: p for p in self.parameters}
        for p in self.parameters:
            key = f"parameters.{p.name}"
            if deck.is_map(p.name):
                if not p.multiplier:
                    raise CalibrationInputError(f"{key}: {p.name} is a map; estimate its multiplier (multiplier = true)")
                factor = float(deck._map(p.name)[1].fields[1].value)
                if factor == 0.0:
                    raise CalibrationInputError(f"{key}: the map's factor is 0, a multiplier changes nothing")
                p.deck_value = 1.0
            else:
                if p.multiplier:
                    raise CalibrationInputError(f"{key}: {p.name} is not a map; multiplier = true applies to maps")
                try:
                    f = deck.field(p.name)
                except KeyError as e:
                    raise CalibrationInputError(f"{key}: {e.args[0]}") from None
                if f.kind != "R":
                    raise CalibrationInputError(f"{key}: {p.name} is not a real number in the deck ({f.descriptor})")
                p.deck_value = float(f.value)
            if p.initial is None:
                p.initial = p.deck_value
            if not p.low <= p.initial <= p.high:
                raise CalibrationInputError(f"{key}: initial value {p.initial:g} is outside [{p.low:g}, {p.high:g}]")
        for p in self.parameters:
            if p.tied is not None:
                parent = by_name.get(p.tied)
                if parent is None or not parent.adjustable:
                    raise CalibrationInputError(f"parameters.{p.name}: tied to {p.tied!r}, which is not an "
                                                f"adjustable parameter of this calibration")
                if parent.initial == 0:
                    raise CalibrationInputError(f"parameters.{p.name}: tied to {p.tied}, whose initial value is 0")
                p.ratio = p.initial / parent.initial
        self.free = [p for p in self.parameters if p.adjustable]
        if not self.free:
            raise CalibrationInputError("parameters: none is adjustable (every one is fixed or tied)")

    def full(self, x):
        """{name: value} of every parameter from the adjustable ones' values `x`."""
        values = {p.name: float(v) for p, v in zip(self.free, x)}
        for p in self.parameters:
            if p.fixed:
                values[p.name] = p.initial
        for p in self.parameters:
            if p.tied is not None:
                values[p.name] = p.ratio * values[p.tied]
        return values

    def plan(self, x):
        """The changes that give the deck the adjustable values `x` (each rounded to what its field
        holds), and the values the deck then holds (adjustable ones, as an array)."""
        scratch = self.deck.copy()
        changes, held = {}, {}
        for name, v in self.full(x).items():
            p = next(q for q in self.parameters if q.name == name)
            if p.multiplier:
                _, header, _ = scratch._map(name)
                base = float(self.deck._map(name)[1].fields[1].value)
                scratch.set_field(header.fields[1], base * v, round=True)
                changes[name] = ("factor", header.fields[1].value)
                held[name] = header.fields[1].value / base
            else:
                value = scratch.set(name, v, round=True)
                changes[name] = ("value", value)
                held[name] = value
        return changes, np.array([held[p.name] for p in self.free])

    def held(self, x):
        return self.plan(x)[1]


# ----- the calibration -----

GLM_DEFAULTS = {
    "max_iterations": 20,          # the iteration cap
    "derivatives": "forward",      # or "central"
    "increment": 0.01,             # finite-difference increment, relative to the parameter's value
    "lambda": 1.0,                 # the first Marquardt lambda
    "lambda_factor": 10.0,         # the line search tries lambda / factor, lambda and lambda x factor
    "phi_reduction_stop": 0.005,   # stop when phi falls by less than this fraction ...
    "phi_stop_iterations": 3,      # ... in this many iterations in a row
    "parameter_change_stop": 0.001,  # stop when no parameter changes by more than this fraction ...
    "parameter_stop_iterations": 2,  # ... in this many iterations in a row
    "max_factor_change": 10.0,     # a log-transformed parameter changes by at most this factor an iteration
    "max_relative_change": 1.0,    # another by at most this fraction of its value (or of its range near 0)
}

FILE_KEYS = {"deck", "observations", "method", "output", "exe", "timeout", "workers", "glm", "parameters", "ies",
             "engine"}


class Calibration:
    """A deck, its observations and the parameters to estimate.

    deck          a Deck or the path of a deck file
    observations  the path of an observations CSV, or a list of Observation
    parameters    {name: Parameter or table (low, high, transform, initial, multiplier, fixed, tied)}
    method        "glm" (Gauss-Levenberg-Marquardt) or "ies" (the iterative ensemble smoother, plumex.ies)
    glm, ies      settings of the methods (see GLM_DEFAULTS and plumex.ies.IES_DEFAULTS)
    exe, timeout  the program, and seconds after which a run is stopped (and counted as failed)
    engine        "program" (default: a process of the program a run) or "library" (the model
                  library in the worker's process; see plumex.run)
    workdir       where the runs' temporary folders go (default the system's)
    """

    def __init__(self, deck, observations, parameters, method="glm", glm=None, exe=None, timeout=None,
                 workdir=None, ies=None, engine="program"):
        if engine not in ENGINES:
            raise CalibrationInputError(f"engine: {engine!r} is not one of 'program', 'library'")
        self.engine = engine
        self.exe = _program.find_program(exe if exe else (deck.exe if isinstance(deck, Deck) else None))
        self.deck = deck if isinstance(deck, Deck) else Deck.read(deck, exe=self.exe)
        if isinstance(observations, (str, Path)):
            observations = read_observations(observations)
        self.observations = list(observations)
        check_places(self.observations, self.deck)
        params = []
        for name, p in parameters.items():
            params.append(p if isinstance(p, Parameter) else Parameter.from_table(name, p))
        if not params:
            raise CalibrationInputError("parameters: the calibration file names none")
        self.space = _Space(self.deck, params)
        if method not in ("glm", "ies"):
            raise CalibrationInputError(f"method: {method!r} is not one of 'glm', 'ies'")
        self.method = method
        settings = dict(GLM_DEFAULTS)
        for k, v in (glm or {}).items():
            if k not in GLM_DEFAULTS:
                raise CalibrationInputError(f"glm.{k}: unknown key (known: {', '.join(sorted(GLM_DEFAULTS))})")
            settings[k] = v
        if settings["derivatives"] not in ("forward", "central"):
            raise CalibrationInputError("glm.derivatives: 'forward' or 'central'")
        self.settings = settings
        from .ies import IES_DEFAULTS
        ies_settings = dict(IES_DEFAULTS)
        for k, v in (ies or {}).items():
            if k not in IES_DEFAULTS:
                raise CalibrationInputError(f"ies.{k}: unknown key (known: {', '.join(sorted(IES_DEFAULTS))})")
            ies_settings[k] = v
        if int(ies_settings["members"]) < 3:
            raise CalibrationInputError("ies.members: at least 3")
        self.ies_settings = ies_settings
        self.timeout = timeout
        self.workdir = workdir
        self.targets = [o.target() for o in self.observations]
        self.observed = np.array([o.value for o in self.observations])
        self.weights = np.array([o.weight for o in self.observations])

    @classmethod
    def from_file(cls, path, exe=None):
        """A calibration from its TOML file (see docs/calibration.md); paths are relative to the file."""
        path = Path(path)
        try:
            with open(path, "rb") as f:
                conf = tomllib.load(f)
        except OSError as e:
            raise CalibrationInputError(f"cannot read the calibration file {path}: {e.strerror}") from None
        except tomllib.TOMLDecodeError as e:
            raise CalibrationInputError(f"{path.name}: {e}") from None
        unknown = sorted(set(conf) - FILE_KEYS)
        if unknown:
            raise CalibrationInputError(f"unknown keys {', '.join(unknown)} (known: {', '.join(sorted(FILE_KEYS))})")
        for k in ("deck", "observations", "parameters"):
            if k not in conf:
                raise CalibrationInputError(f"no key '{k}'")
        base = path.resolve().parent
        exe = exe or conf.get("exe")
        if exe and "/" in exe:
            exe = str(base / exe)
        deck_path = base / conf["deck"]
        if not deck_path.is_file():
            raise CalibrationInputError(f"deck: no file {deck_path}")
        try:
            deck = Deck.read(deck_path, exe=exe)
        except DeckError as e:
            raise CalibrationInputError(f"deck: {e}") from None
        cal = cls(deck, base / conf["observations"], conf["parameters"], method=conf.get("method", "glm"),
                  glm=conf.get("glm"), exe=exe, timeout=conf.get("timeout"), ies=conf.get("ies"),
                  engine=conf.get("engine", "program"))
        cal.output = base / conf.get("output", "calibration-output")
        cal.workers = conf.get("workers")
        cal.source = str(path)
        return cal

    # ----- objective -----

    def weighted_residuals(self, simulated):
        return self.weights * (self.observed - simulated)

    def phi(self, simulated):
        r = self.weighted_residuals(simulated)
        return float(r @ r)

    # ----- runs on Dask -----

    def _runs(self, client, plans, keep_series=False):
        """Runs every plan (changes) at once on the cluster; a list of records in the same order."""
        # One map call for the whole set of runs (a call per run would read the calling code's source
        # once a run on the client).
        n = len(plans)
        futures = client.map(simulate, [self._deck_future] * n, list(plans), [self.targets] * n, [self.exe] * n,
                             [self.timeout] * n, [self.workdir] * n, [keep_series] * n, [self.engine] * n,
                             pure=False)
        out = client.gather(futures)
        self.run_count += len(plans)
        return out

    def run(self, client=None, workers=None, log=None):
        """Estimates the parameters on the Dask `client` (a LocalCluster of `workers` processes on
        127.0.0.1, default 2, when none is given) and returns a CalibrationResult. Raises
        CalibrationInputError for an observation time outside the run (found by the first run)."""
        from distributed import Client
        own = client is None
        cluster = None
        if own:
            cluster = local_cluster(workers or getattr(self, "workers", None) or 2)
            client = Client(cluster)
        try:
            client.wait_for_workers(1, timeout=120)
            self._deck_future = client.scatter(self.deck, broadcast=True)
            if self.method == "ies":
                return self._ies(client, log or (lambda s: None))
            return self._glm(client, log or (lambda s: None))
        finally:
            self._deck_future = None
            if own:
                client.close()
                cluster.close()

    def _ies(self, client, log):
        """The ensemble smoother, then the posterior members run as an ensemble Dataset."""
        from . import ies
        try:
            result = ies.smooth(self, client, log)
        except ValueError as e:
            raise RunFailed(str(e)) from None
        work = tempfile.mkdtemp(prefix="plumex-posterior-", dir=self.workdir)
        try:
            result.posterior_ensemble(client, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return result

    # ----- Gauss-Levenberg-Marquardt -----

    def _increments(self, x):
        """The finite-difference increment of every adjustable parameter at `x` (its units): the
        relative increment times |x|, not below the parameter's floor."""
        rel = float(self.settings["increment"])
        return np.array([max(rel * abs(v), p.increment_floor) for p, v in zip(self.space.free, x)])

    def _jacobian_plans(self, x, held0, scale=1.0, only=None):
        """The runs of the finite-difference Jacobian at `x`: for each parameter one changed deck
        (forward: x + dx, or x - dx when x + dx is past the upper bound) or two (central: x + dx and
        x - dx; a side past a bound is left out, the other then differenced with x itself). An
        increment the field's digits round away is doubled, at most 8 times. A list of
        (parameter index, changes, held values)."""
        central = self.settings["derivatives"] == "central"
        dx = self._increments(x) * scale
        runs = []
        for j, p in enumerate(self.space.free):
            if only is not None and j not in only:
                continue
            if central:
                sides = [s for s in (+1, -1) if p.low <= x[j] + s * dx[j] <= p.high] or [+1 if x[j] + dx[j] <= p.high else -1]
            else:
                sides = [+1 if x[j] + dx[j] <= p.high else -1]
            for s in sides:
                step = dx[j]
                for _ in range(8):
                    xt = np.array(x, dtype=float)
                    xt[j] = min(max(x[j] + s * step, p.low), p.high)
                    changes, held = self.space.plan(xt)
                    if held[j] != held0[j]:
                        break
                    step *= 2.0
                else:
                    raise RunFailed(f"parameter {p.name}: no increment up to {step:g} changes the value its "
                                    f"field holds")
                runs.append((j, changes, held))
        return runs

    def _jacobian(self, client, x, held0, sim0, iteration):
        """The Jacobian of the simulated values on the transformed adjustable parameters at `x` (m x n)."""
        plan = self._jacobian_plans(x, held0)
        recs = self._runs(client, [c for _, c, _ in plan])
        for k, rec in enumerate(recs):
            if rec["status"] != 0:  # once more, with half the increment
                j = plan[k][0]
                side = np.sign(plan[k][2][j] - held0[j])
                again = [r for r in self._jacobian_plans(x, held0, scale=0.5, only={j})
                         if np.sign(r[2][j] - held0[j]) == side]
                rec2 = self._runs(client, [again[0][1]])[0]
                if rec2["status"] != 0:
                    p = self.space.free[j]
                    raise RunFailed(f"iteration {iteration}: the Jacobian run of {p.name} at "
                                    f"{plan[k][2][j]:.6g} failed (status {rec['status']}: {first_line(rec['message'])}) "
                                    f"and failed again at half the increment (status {rec2['status']}: "
                                    f"{first_line(rec2['message'])})")
                plan[k], recs[k] = again[0], rec2
        n = len(self.space.free)
        J = np.zeros((len(self.targets), n))
        groups = {}
        for (j, _, held), rec in zip(plan, recs):
            groups.setdefault(j, []).append((held, rec["simulated"]))
        for j, pts in groups.items():
            p = self.space.free[j]
            b0 = p.to_estimate(held0[j])
            if len(pts) == 1:
                (h, s), = pts
                J[:, j] = (s - sim0) / (p.to_estimate(h[j]) - b0)
            else:
                (ha, sa), (hb, sb) = pts
                J[:, j] = (sa - sb) / (p.to_estimate(ha[j]) - p.to_estimate(hb[j]))
        return J

    def _upgrade(self, x, J, r, lam, held_at_bound):
        """The new adjustable values from the Marquardt step with `lam`; parameters at a bound whose
        step points out of the bounds are held for this iteration."""
        free = self.space.free
        b = np.array([p.to_estimate(v) for p, v in zip(free, x)])
        active = [j for j in range(len(free)) if j not in held_at_bound]
        for _ in range(len(free) + 1):
            Ja = J[:, active] * self.weights[:, None]
            A = Ja.T @ Ja
            g = Ja.T @ r
            d = np.sqrt(np.maximum(np.diag(A), 1e-300))
            As = A / np.outer(d, d) + lam * np.eye(len(active))
            step = np.linalg.solve(As, g / d) / d
            full = np.zeros(len(free))
            full[active] = step
            out = [j for j in active if (x[j] <= free[j].low and full[j] < 0) or (x[j] >= free[j].high and full[j] > 0)]
            if not out:
                break
            held_at_bound = set(held_at_bound) | set(out)
            active = [j for j in active if j not in out]
            if not active:
                return np.array(x, dtype=float), held_at_bound
        # Limit the change, keeping its direction.
        limit = 1.0
        for j, p in enumerate(free):
            if full[j] == 0:
                continue
            if p.transform == "log":
                allowed = math.log10(float(self.settings["max_factor_change"]))
                limit = min(limit, allowed / abs(full[j]))
            else:
                scale = max(abs(x[j]), 0.1 * (p.high - p.low))
                allowed = float(self.settings["max_relative_change"]) * scale
                limit = min(limit, allowed / abs(full[j]))
        bn = b + limit * full
        xn = np.array([p.from_estimate(v) for p, v in zip(free, bn)])
        xn = np.clip(xn, [p.low for p in free], [p.high for p in free])
        return xn, held_at_bound

    def _glm(self, client, log):
        s = self.settings
        self.run_count = 0
        t0 = time.perf_counter()
        free = self.space.free
        x = np.array([p.initial for p in free])
        changes, x = self.space.plan(x)
        base = self._runs(client, [changes])[0]
        if base["status"] == -4:
            o = self.observations[base["outside"]]
            raise CalibrationInputError(f"{o.line}: time_days {o.time_days:g} is outside the run: {base['message']}")
        if base["status"] != 0:
            raise RunFailed(f"the run with the initial parameters failed (status {base['status']}): "
                            f"{first_line(base['message'])}")
        bad = np.nonzero(~np.isfinite(base["simulated"]))[0]
        if bad.size:
            o = self.observations[bad[0]]
            raise CalibrationInputError(f"{o.line}: the run has no {o.quantity} at {o.where()} "
                                        f"(outside the transport subgrid?)")
        sim = base["simulated"]
        phi = self.phi(sim)
        history = [{"iteration": 0, "phi": phi, "lambda": None, "runs": self.run_count,
                    "parameters": dict(zip([p.name for p in free], x.tolist()))}]
        log(f"iteration 0: phi {phi:.6g}")
        lam = float(s["lambda"])
        fac = float(s["lambda_factor"])
        status, reason = "iteration limit", f"the iteration cap ({s['max_iterations']}) was reached"
        small_phi, small_par = 0, 0
        J = None
        failure = None
        for it in range(1, int(s["max_iterations"]) + 1):
            try:
                J = self._jacobian(client, x, x, sim, it)
            except RunFailed as e:
                status, reason, failure = "failed", str(e), e
                break
            r = self.weighted_residuals(sim)
            at_bound = set()
            best = None
            for lams in ([lam / fac, lam, lam * fac], [lam * fac ** 2, lam * fac ** 3]):
                trials = []
                for lt in lams:
                    xn, at_bound = self._upgrade(x, J, r, lt, at_bound)
                    ch, held = self.space.plan(xn)
                    if not np.array_equal(held, x):
                        trials.append((lt, ch, held))
                if not trials:
                    continue
                recs = self._runs(client, [c for _, c, _ in trials])
                for (lt, ch, held), rec in zip(trials, recs):
                    if rec["status"] != 0:
                        continue  # a trial that fails is a lambda that does not help
                    ph = self.phi(rec["simulated"])
                    if best is None or ph < best[0]:
                        best = (ph, lt, held, rec["simulated"])
                if best is not None and best[0] < phi:
                    break
            if best is None or best[0] >= phi:
                status, reason = "converged", f"iteration {it}: no Marquardt lambda lowers the objective"
                history.append({"iteration": it, "phi": phi, "lambda": None, "runs": self.run_count,
                                "parameters": dict(zip([p.name for p in free], x.tolist()))})
                break
            ph, lam, xn, sim = best
            change = float(np.max(np.abs(xn - x) / np.maximum(np.abs(x), 1e-300)))
            reduction = (phi - ph) / phi if phi > 0 else 0.0
            x, phi = xn, ph
            history.append({"iteration": it, "phi": phi, "lambda": lam, "runs": self.run_count,
                            "parameters": dict(zip([p.name for p in free], x.tolist())),
                            "held_at_bound": [free[j].name for j in sorted(at_bound)]})
            log(f"iteration {it}: phi {phi:.6g}, lambda {lam:g}, " +
                ", ".join(f"{p.name} {v:.6g}" for p, v in zip(free, x)))
            small_phi = small_phi + 1 if reduction < float(s["phi_reduction_stop"]) else 0
            small_par = small_par + 1 if change < float(s["parameter_change_stop"]) else 0
            if phi <= 1e-24 * max(history[0]["phi"], 1e-300):
                status, reason = "converged", f"iteration {it}: the objective is zero"
                break
            if small_phi >= int(s["phi_stop_iterations"]):
                status, reason = "converged", (f"iteration {it}: the objective fell by less than "
                                               f"{s['phi_reduction_stop']} in {small_phi} iterations in a row")
                break
            if small_par >= int(s["parameter_stop_iterations"]):
                status, reason = "converged", (f"iteration {it}: no parameter changed by more than "
                                               f"{s['parameter_change_stop']} (relative) in {small_par} "
                                               f"iterations in a row")
                break
        # The statistics from a Jacobian at the estimates, and the final run's whole series.
        if failure is None:
            try:
                J = self._jacobian(client, x, x, sim, "final")
            except RunFailed as e:
                status, reason = "failed", str(e)
        final = self._runs(client, [self.space.plan(x)[0]], keep_series=True)[0]
        return CalibrationResult(self, x, sim, J, history, status, reason, self.run_count,
                                 time.perf_counter() - t0, final.get("series", {}))


def phi_by_group(cal, simulated):
    """{group: its observations' share of the objective} at `simulated`."""
    r = cal.weighted_residuals(simulated)
    out = {}
    for o, v in zip(cal.observations, r):
        out[o.group] = out.get(o.group, 0.0) + float(v * v)
    return out


def local_cluster(workers):
    """A LocalCluster of `workers` single-threaded worker processes with every socket on 127.0.0.1
    (the scheduler, the workers and their HTTP servers) and no dashboard."""
    from distributed import LocalCluster
    cluster = LocalCluster(n_workers=0, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None, scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                           silence_logs=logging.CRITICAL)
    # The workers' HTTP servers (health and metrics routes) would listen on every interface otherwise.
    cluster.new_spec["options"].update(dashboard_address="127.0.0.1:0", dashboard=False)
    cluster.scale(int(workers))
    return cluster


def first_line(text):
    return (text or "").strip().splitlines()[0] if (text or "").strip() else ""


def _t_quantile(dof):
    from scipy import stats
    return float(stats.t.ppf(0.975, dof)) if dof > 0 else math.inf


class _Fit:
    """What every calibration result offers from its calibration, its estimate x, its simulated
    values and its history of iterations."""

    @property
    def phi(self):
        return self.calibration.phi(self.simulated)

    @property
    def iterations(self):
        return self.history[-1]["iteration"]

    def values(self):
        """{name: value} of every parameter (fixed and tied ones too)."""
        return self.calibration.space.full(self.x)


class CalibrationResult(_Fit):
    """The estimates and their statistics.

    x           the adjustable parameters' estimates (the values the deck holds)
    simulated   the simulated values at the estimates, one per observation
    jacobian    d simulated / d transformed parameter at the estimates (m x n)
    history     one entry per iteration: phi, lambda, runs so far, parameters
    status      "converged", "iteration limit" or "failed"; `reason` says why
    runs        model runs used; seconds the calibration's wall time (s)
    """

    def __init__(self, cal, x, simulated, jacobian, history, status, reason, runs, seconds, series):
        self.calibration = cal
        self.x = np.asarray(x, dtype=float)
        self.simulated = simulated
        self.jacobian = jacobian
        self.history = history
        self.status = status
        self.reason = reason
        self.runs = runs
        self.seconds = seconds
        self.series = series
        self._statistics()

    def _statistics(self):
        """Error variance s^2 = phi / (m - n) over the observations of non-zero weight; the covariance
        of the transformed estimates s^2 (J^T W^2 J)^-1; the 95 % intervals b +- t(0.975, m - n) sd,
        back-transformed; the correlation; the composite scaled sensitivities
        css_j = sqrt(sum_i (w_i dy_i/dx_j |x_j|)^2 / m)."""
        cal = self.calibration
        free = cal.space.free
        n = len(free)
        w = cal.weights
        m = int(np.count_nonzero(w))
        self.dof = m - n
        J = self.jacobian
        if J is None:  # the first Jacobian failed: no statistics
            J = np.full((len(w), n), np.nan)
            self.jacobian = J
        Jw = J * w[:, None]
        A = Jw.T @ Jw
        if not np.all(np.isfinite(A)):
            inv = np.full_like(A, np.nan)
        else:
            try:
                inv = np.linalg.inv(A)
            except np.linalg.LinAlgError:  # parameters the observations cannot tell apart
                inv = np.linalg.pinv(A)
        s2 = self.phi / self.dof if self.dof > 0 else math.nan
        self.error_variance = s2
        self.covariance = s2 * inv
        sd = np.sqrt(np.maximum(np.diag(self.covariance), 0.0))
        tq = _t_quantile(self.dof)
        self.ci95 = []
        for p, v, e in zip(free, self.x, sd):
            b = p.to_estimate(v)
            lo, hi = b - tq * e, b + tq * e
            self.ci95.append((p.from_estimate(lo) if math.isfinite(lo) else math.nan,
                              p.from_estimate(hi) if math.isfinite(hi) else math.nan))
        with np.errstate(invalid="ignore", divide="ignore"):
            self.correlation = self.covariance / np.outer(sd, sd)
        # Native derivatives: dy/dx = dy/db x db/dx (db/dx = 1/(x ln 10) for log10).
        native = np.array([1.0 / (v * math.log(10.0)) if p.transform == "log" else 1.0 for p, v in zip(free, self.x)])
        scaled = J * native[None, :] * np.abs(self.x)[None, :] * w[:, None]
        self.css = np.sqrt(np.sum(scaled ** 2, axis=0) / max(m, 1))

    def report(self):
        """calibration.json's contents (a dict)."""
        cal = self.calibration
        free = cal.space.free
        values = self.values()
        params = {}
        for p in cal.space.parameters:
            entry = {"estimate": values[p.name], "initial": p.initial, "low": p.low, "high": p.high,
                     "transform": p.transform}
            if p.adjustable:
                j = free.index(p)
                lo, hi = self.ci95[j]
                entry["ci95"] = [None if not math.isfinite(lo) else lo, None if not math.isfinite(hi) else hi]
                entry["at_bound"] = bool(values[p.name] <= p.low or values[p.name] >= p.high)
                entry["composite_scaled_sensitivity"] = float(self.css[j])
            else:
                entry["ci95"] = None
                entry["at_bound"] = bool(values[p.name] <= p.low or values[p.name] >= p.high)
                entry["fixed" if p.fixed else "tied"] = True if p.fixed else p.tied
            if p.multiplier:
                entry["multiplier"] = True
            params[p.name] = entry
        corr = [[None if not math.isfinite(v) else float(v) for v in row] for row in self.correlation]
        return {
            "deck": str(cal.deck.source or ""),
            "method": cal.method,
            "status": self.status,
            "reason": self.reason,
            "iterations": self.iterations,
            "runs": self.runs,
            "seconds": round(self.seconds, 3),
            "phi": self.phi,
            "phi_by_group": phi_by_group(cal, self.simulated),
            "objective": [{"iteration": h["iteration"], "phi": h["phi"], "lambda": h["lambda"], "runs": h["runs"]}
                          for h in self.history],
            "observations": len(cal.observations),
            "degrees_of_freedom": self.dof,
            "error_variance": None if not math.isfinite(self.error_variance) else self.error_variance,
            "parameters": params,
            "correlation": {"parameters": [p.name for p in free], "matrix": corr},
            "composite_scaled_sensitivities": {p.name: float(c) for p, c in zip(free, self.css)},
            "settings": cal.settings,
        }

    def calibrated_deck(self):
        """The deck with the estimates (a Deck; every untouched byte as it was)."""
        cal = self.calibration
        changes, _ = cal.space.plan(self.x)
        return apply_changes(cal.deck.copy(), changes)

    def write(self, folder, plots=True):
        """Writes the calibrated deck, calibration.json, residuals.csv and (with `plots`) the plots into
        `folder`; returns the paths written."""
        return write_outputs(self, folder, plots)


def write_outputs(result, folder, plots=True):
    """Writes a calibration's outputs into `folder` (made when missing): the calibrated deck (the
    estimates written through Deck), calibration.json, residuals.csv, the plots (with `plots`) and,
    after the ensemble smoother, posterior.nc (the posterior ensemble Dataset) and, with the smoother's
    threshold, the posterior exceedance map. Returns the paths written."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    cal = result.calibration
    name = Path(cal.deck.source).stem if cal.deck.source else "deck"
    changes, _ = cal.space.plan(result.x)
    paths = [apply_changes(cal.deck.copy(), changes).write(folder / f"{name}.calibrated.dat")]
    with open(folder / "calibration.json", "w") as f:
        json.dump(result.report(), f, indent=2)
    paths.append(folder / "calibration.json")
    with open(folder / "residuals.csv", "w", newline="") as f:
        wr = csv.writer(f)
        wr.writerow(["name", "well", "ix", "iy", "time_days", "quantity", "group", "observed", "simulated",
                     "residual", "weight", "weighted_residual"])
        for o, s in zip(cal.observations, result.simulated):
            wr.writerow([o.name, "" if o.well is None else o.well, "" if o.ix is None else o.ix,
                         "" if o.iy is None else o.iy, repr(o.time_days), o.quantity, o.group, repr(o.value),
                         repr(float(s)), repr(o.value - float(s)), repr(o.weight),
                         repr(o.weight * (o.value - float(s)))])
    paths.append(folder / "residuals.csv")
    dataset = getattr(result, "dataset", None)
    if dataset is not None:
        from .ensemble import write_dataset
        paths.append(write_dataset(dataset, folder / "posterior.nc"))
    if plots:
        from . import calibrate_plot
        paths += calibrate_plot.all_plots(result, folder / "plots")
        threshold = cal.ies_settings.get("threshold") if cal.method == "ies" else None
        if dataset is not None and threshold is not None and (dataset["status"] == 0).any():
            from . import ensemble_plot
            paths.append(ensemble_plot.exceedance_map(dataset, float(threshold),
                                                      folder / "plots" / "posterior_exceedance.png"))
    return paths


# ----- command line -----

def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m plumex.calibrate",
                                description="Calibrate a plumex deck to observed heads, drawdowns and "
                                            "concentrations (Gauss-Levenberg-Marquardt on Dask).")
    p.add_argument("calibration", metavar="CALIBRATION.toml", help="the calibration file (see docs/calibration.md)")
    p.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="a running Dask scheduler (default: a local "
                                                                  "cluster on 127.0.0.1)")
    p.add_argument("--workers", type=int, help="workers of the local cluster (default 2, or the file's 'workers')")
    p.add_argument("--exe", help="the plumex program (default: PLUMEX_EXE, build/plumex, the PATH)")
    p.add_argument("--output", help="folder of the outputs (overrides the calibration file)")
    p.add_argument("--no-plots", action="store_true", help="no plots")
    p.add_argument("--quiet", action="store_true", help="no line per iteration")
    a = p.parse_args(argv)
    try:
        cal = Calibration.from_file(a.calibration, exe=a.exe)
    except (CalibrationInputError, _program.ProgramNotFound) as e:
        print(f"plumex.calibrate: {a.calibration}: {e}", file=sys.stderr)
        return CALIBRATE_EXIT_BAD_INPUT
    out = Path(a.output) if a.output else cal.output
    client = None
    if a.scheduler:
        from distributed import Client
        try:
            client = Client(a.scheduler, timeout="30s")
        except (OSError, ValueError) as e:
            print(f"plumex.calibrate: cannot reach the scheduler {a.scheduler}: {e}", file=sys.stderr)
            return CALIBRATE_EXIT_BAD_INPUT
    log = (lambda s: None) if a.quiet else (lambda s: print(s, flush=True))
    try:
        result = cal.run(client, workers=a.workers, log=log)
    except CalibrationInputError as e:
        print(f"plumex.calibrate: {a.calibration}: {e}", file=sys.stderr)
        return CALIBRATE_EXIT_BAD_INPUT
    except RunFailed as e:
        print(f"plumex.calibrate: {e}", file=sys.stderr)
        return CALIBRATE_EXIT_RUN_FAILED
    finally:
        if client is not None:
            client.close()
    paths = write_outputs(result, out, plots=not a.no_plots)
    print(f"{result.status}: {result.reason}; phi {result.phi:.6g} after {result.iterations} iterations, "
          f"{result.runs} runs, {result.seconds:.1f} s")
    for name, v in result.values().items():
        print(f"  {name} = {v:.6g}")
    for path in paths:
        print(f"  wrote {path}")
    return CALIBRATE_EXIT_RUN_FAILED if result.status == "failed" else CALIBRATE_EXIT_OK


if __name__ == "__main__":
    sys.exit(main())

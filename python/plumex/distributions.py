"""What an ensemble varies: lists of values and distributions with a seed.

Each varied field draws from its own random stream, seeded by the ensemble's seed and the field's
name, so adding or removing a field leaves the draws of the others as they were.
"""
import math
import zlib

import numpy as np


class Distribution:
    """A distribution of one field's values; `sample(n, seed, name)` gives n draws."""

    def sample(self, n, seed, name):
        rng = np.random.default_rng([int(seed), zlib.crc32(name.encode())])
        return np.asarray(self._draw(rng, n), dtype=np.float64)

    def _draw(self, rng, n):
        raise NotImplementedError


class Uniform(Distribution):
    """Uniform between `low` and `high` (the field's units)."""

    def __init__(self, low, high):
        if not high > low:
            raise ValueError(f"uniform: high ({high}) must be above low ({low})")
        self.low, self.high = float(low), float(high)

    def _draw(self, rng, n):
        return rng.uniform(self.low, self.high, n)

    def __repr__(self):
        return f"Uniform({self.low}, {self.high})"


class Normal(Distribution):
    """Normal with `mean` and standard deviation `sd`; `low`/`high` cut it (values beyond are
    drawn again), e.g. to keep a porosity positive."""

    def __init__(self, mean, sd, low=-math.inf, high=math.inf):
        if not sd > 0:
            raise ValueError(f"normal: sd ({sd}) must be positive")
        self.mean, self.sd, self.low, self.high = float(mean), float(sd), float(low), float(high)

    def _draw(self, rng, n):
        out = rng.normal(self.mean, self.sd, n)
        for _ in range(1000):
            bad = (out < self.low) | (out > self.high)
            if not bad.any():
                return out
            out[bad] = rng.normal(self.mean, self.sd, int(bad.sum()))
        raise ValueError(f"normal({self.mean}, {self.sd}) rarely falls in [{self.low}, {self.high}]")

    def __repr__(self):
        return f"Normal({self.mean}, {self.sd})"


class LogNormal(Distribution):
    """Log-normal: ln(value) is normal with mean `mu` and standard deviation `sigma`; give
    `median` (= exp(mu)) instead of `mu` when that is easier."""

    def __init__(self, sigma, mu=None, median=None):
        if (mu is None) == (median is None):
            raise ValueError("lognormal: give one of mu and median")
        if median is not None:
            if not median > 0:
                raise ValueError(f"lognormal: median ({median}) must be positive")
            mu = math.log(median)
        if not sigma > 0:
            raise ValueError(f"lognormal: sigma ({sigma}) must be positive")
        self.mu, self.sigma = float(mu), float(sigma)

    def _draw(self, rng, n):
        return rng.lognormal(self.mu, self.sigma, n)

    def __repr__(self):
        return f"LogNormal(mu={self.mu}, sigma={self.sigma})"


class Values(Distribution):
    """The listed values, member i taking values[i]."""

    def __init__(self, values):
        self.values = [float(v) for v in values]
        if not self.values:
            raise ValueError("values: the list is empty")

    def sample(self, n, seed, name):
        if n != len(self.values):
            raise ValueError(f"{name}: {len(self.values)} values listed for {n} members")
        return np.asarray(self.values, dtype=np.float64)

    def __repr__(self):
        return f"Values({self.values})"


class Multiplier:
    """A multiplier on a map (transmissivity, thickness, ...): each member's map is the deck's map
    times a draw of `distribution` (a number gives one fixed multiplier)."""

    def __init__(self, distribution):
        if isinstance(distribution, (int, float)):
            distribution = Values([float(distribution)])
        self.distribution = distribution

    def sample(self, n, seed, name):
        d = self.distribution
        if isinstance(d, Values) and len(d.values) == 1 and n != 1:
            return np.full(n, d.values[0])
        return d.sample(n, seed, name)

    def __repr__(self):
        return f"Multiplier({self.distribution!r})"


def _number(key, v):
    if isinstance(v, bool) or not isinstance(v, (int, float)) or v != v:
        raise ValueError(f"{key}: a number is needed, not {v!r}")
    return float(v)


def from_table(name, table):
    """A distribution from its description in an ensemble file (a TOML table or a list):
    [v1, v2, ...]; {distribution = "uniform", low, high}; {distribution = "normal", mean, sd,
    low?, high?}; {distribution = "lognormal", sigma, mu or median}; {values = [...]}; any of them
    with multiplier = true for a map. ValueError names the key (fields.NAME.KEY) of a value that
    cannot be used."""
    key = f"fields.{name}"
    if isinstance(table, (list, tuple)):
        return Values([_number(f"{key}[{k}]", v) for k, v in enumerate(table)])
    if not isinstance(table, dict):
        raise ValueError(f"{key}: a list of values or a table is needed")
    table = dict(table)
    multiplier = table.pop("multiplier", False)
    if not isinstance(multiplier, bool):
        raise ValueError(f"{key}.multiplier: true or false is needed, not {multiplier!r}")
    if "values" in table:
        values = table.pop("values")
        if not isinstance(values, list):
            raise ValueError(f"{key}.values: a list of numbers is needed, not {values!r}")
        d = Values([_number(f"{key}.values[{k}]", v) for k, v in enumerate(values)])
    else:
        kind = table.pop("distribution", "")
        if not isinstance(kind, str):
            raise ValueError(f"{key}.distribution: a name is needed, not {kind!r}")
        kind = kind.lower().replace("-", "").replace("_", "")
        needs = {"uniform": (("low", "high"), ()), "normal": (("mean", "sd"), ("low", "high")),
                 "lognormal": (("sigma",), ("mu", "median"))}
        if kind not in needs:
            raise ValueError(f"{key}: distribution must be uniform, normal or lognormal "
                             f"(or give values = [...]), not '{kind}'")
        required, optional = needs[kind]
        for k in required:
            if k not in table:
                raise ValueError(f"{key}: {kind} needs {k}")
        args = {k: _number(f"{key}.{k}", table.pop(k)) for k in required + optional if k in table}
        try:
            if kind == "uniform":
                d = Uniform(args["low"], args["high"])
            elif kind == "normal":
                d = Normal(args["mean"], args["sd"], args.get("low", -math.inf), args.get("high", math.inf))
            else:
                d = LogNormal(args["sigma"], mu=args.get("mu"), median=args.get("median"))
        except ValueError as e:
            raise ValueError(f"{key}: {e}") from None
    if table:
        raise ValueError(f"{key}: unknown keys {sorted(table)}")
    return Multiplier(d) if multiplier else d

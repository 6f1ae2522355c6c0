"""The iterative ensemble smoother of a calibration (method = "ies"): a prior ensemble of parameter
sets is conditioned on the observations all at once, at a cost set by the number of members rather than
of parameters.

Each member's parameters are drawn as an ensemble file draws them (a parameter's `prior` table, for
example {distribution = "lognormal", median = 1.0, sigma = 0.4}; without one, uniform between `low` and
`high` in the parameter's transformed values), each from its own stream of the seed. Each member
matches its own copy of the observations with noise of standard deviation 1 / weight added. An
iteration updates every member's transformed parameters b by the Levenberg-Marquardt form of the
ensemble smoother (no localisation):

    db = dB V diag(s / (s^2 + lambda + 1)) U^T W (d - y)

where dB and W dY = U diag(s) V^T are the members' deviations from the ensemble means of the
parameters and of the weighted simulated values (divided by sqrt(N - 1)), d a member's perturbed
observations and y its simulated values. Lambda is chosen by a line search: the trial lambdas' updated
ensembles run at once and the one with the lowest mean objective is taken when it is lower than
before. A member whose run fails is left out from then on.
"""
import math
import time
import zlib

import numpy as np

from .calibrate import _Fit
from .distributions import Multiplier, Values, from_table

IES_DEFAULTS = {
    "members": 40,              # ensemble size
    "seed": 0,                  # seed of the prior draws and of the observation noise
    "iterations": 3,            # ensemble updates
    "lambda": 1.0,              # the first Marquardt lambda
    "lambda_factors": [0.1, 1.0, 10.0],  # the line search's trial lambdas, times the current one
    "singular_threshold": 1e-6,  # singular values below this fraction of the largest are dropped
    "threshold": None,          # a concentration limit: the posterior's exceedance map is plotted
}


def draw_prior(space, settings):
    """The prior ensemble of the adjustable parameters, shape (n parameters, N members), in their own
    units and inside their bounds (a draw outside is set on the bound)."""
    n = int(settings["members"])
    seed = int(settings["seed"])
    out = np.empty((len(space.free), n))
    for j, p in enumerate(space.free):
        if p.prior is not None:
            d = from_table(p.name, p.prior)
            if isinstance(d, Multiplier):
                d = d.distribution
            if isinstance(d, Values) and len(d.values) != n:
                raise ValueError(f"parameters.{p.name}.prior: {len(d.values)} values listed for {n} members")
            draws = d.sample(n, seed, p.name)
        else:
            rng = np.random.default_rng([seed, zlib.crc32(p.name.encode())])
            u = rng.uniform(p.to_estimate(p.low), p.to_estimate(p.high), n)
            draws = np.array([p.from_estimate(v) for v in u])
        out[j] = np.clip(draws, p.low, p.high)
    return out


def smooth(cal, client, log):
    """Runs the smoother for Calibration `cal` on the Dask `client`; returns an IESResult."""
    s = cal.ies_settings
    t0 = time.perf_counter()
    cal.run_count = 0
    free = cal.space.free
    w = cal.weights
    use = w > 0
    if not use.any():
        raise ValueError("ies: every observation has weight 0")
    n_members = int(s["members"])
    if n_members < 3:
        raise ValueError("ies.members: at least 3")
    X = draw_prior(cal.space, s)
    X = np.array([cal.space.held(X[:, i]) for i in range(n_members)]).T
    prior = X.copy()
    rng = np.random.default_rng([int(s["seed"]), zlib.crc32(b"observation noise")])
    sd = np.where(use, 1.0 / np.where(use, w, 1.0), 0.0)
    D = cal.observed[:, None] + rng.normal(size=(len(w), n_members)) * sd[:, None]

    def run_all(Xs):
        recs = cal._runs(client, [cal.space.plan(Xs[:, i])[0] for i in range(Xs.shape[1])])
        Y = np.full((len(w), Xs.shape[1]), np.nan)
        for i, rec in enumerate(recs):
            if rec["status"] == 0:
                Y[:, i] = rec["simulated"]
        return Y, recs

    def phis(Y, alive):
        r = w[:, None] * (D - Y)
        out = np.sum(r ** 2, axis=0)
        out[~alive] = np.nan
        return out

    Y, recs = run_all(X)
    alive = np.all(np.isfinite(Y), axis=0)
    failures = [(0, i, f"status {recs[i]['status']}: {recs[i]['message']}") for i in range(n_members) if not alive[i]]
    if alive.sum() < 3:
        raise ValueError(f"ies: only {int(alive.sum())} prior members ran; first failure: "
                         f"{failures[0][2] if failures else ''}")
    ph = phis(Y, alive)
    history = [{"iteration": 0, "phi_mean": float(np.nanmean(ph)), "phi_sd": float(np.nanstd(ph)),
                "lambda": None, "members": int(alive.sum()), "runs": cal.run_count}]
    log(f"ies iteration 0: mean phi {history[0]['phi_mean']:.6g} over {int(alive.sum())} members")
    lam = float(s["lambda"])
    for it in range(1, int(s["iterations"]) + 1):
        a = np.nonzero(alive)[0]
        N = a.size
        B = np.array([[p.to_estimate(v) for v in X[j, a]] for j, p in enumerate(free)])
        dB = (B - B.mean(axis=1, keepdims=True)) / math.sqrt(N - 1)
        Yw = w[use, None] * Y[use][:, a]
        dY = (Yw - Yw.mean(axis=1, keepdims=True)) / math.sqrt(N - 1)
        U, sv, Vt = np.linalg.svd(dY, full_matrices=False)
        keep = sv > float(s["singular_threshold"]) * sv[0]
        U, sv, Vt = U[:, keep], sv[keep], Vt[keep]
        E = w[use, None] * (D[use][:, a] - Y[use][:, a])
        trials = []
        for f in s["lambda_factors"]:
            lt = lam * float(f)
            step = dB @ (Vt.T @ ((sv / (sv ** 2 + lt + 1.0))[:, None] * (U.T @ E)))
            Bn = B + step
            Xn = X.copy()
            for j, p in enumerate(free):
                Xn[j, a] = np.clip([p.from_estimate(v) for v in Bn[j]], p.low, p.high)
            Xn[:, a] = np.array([cal.space.held(Xn[:, i]) for i in a]).T
            trials.append((lt, Xn))
        # Every trial ensemble at once.
        both = np.concatenate([Xn[:, a] for _, Xn in trials], axis=1)
        Yb, recs = run_all(both)
        best = None
        for k, (lt, Xn) in enumerate(trials):
            Yk = Y.copy()
            Yk[:, a] = Yb[:, k * N:(k + 1) * N]
            alive_k = alive & np.all(np.isfinite(Yk), axis=0)
            pk = phis(Yk, alive_k)
            m = float(np.nanmean(pk))
            if best is None or m < best[0]:
                best = (m, lt, Xn, Yk, alive_k, pk, k)
        current = float(np.nanmean(phis(Y, alive)))
        if best[0] < current:
            m, lam, X, Y, alive_new, ph, k = best
            for i in np.nonzero(alive & ~alive_new)[0]:
                rec = recs[k * N + int(np.nonzero(a == i)[0][0])]
                failures.append((it, int(i), f"status {rec['status']}: {rec['message']}"))
            alive = alive_new
        else:
            lam *= 10.0 * max(float(f) for f in s["lambda_factors"])
            ph = phis(Y, alive)
        history.append({"iteration": it, "phi_mean": float(np.nanmean(ph)), "phi_sd": float(np.nanstd(ph)),
                        "lambda": lam, "members": int(alive.sum()), "runs": cal.run_count})
        log(f"ies iteration {it}: mean phi {history[-1]['phi_mean']:.6g}, lambda {lam:g}, "
            f"{int(alive.sum())} members; means " +
            ", ".join(f"{p.name} {np.mean(X[j, alive]):.6g}" for j, p in enumerate(free)))
        if alive.sum() < 3:
            break
    mean = np.array([p.from_estimate(np.mean([p.to_estimate(v) for v in X[j, alive]])) for j, p in enumerate(free)])
    mean = cal.space.held(mean)
    final = cal._runs(client, [cal.space.plan(mean)[0]], keep_series=True)[0]
    return IESResult(cal, prior, X, alive, mean, final, history, failures, cal.run_count, time.perf_counter() - t0)


class IESResult(_Fit):
    """The smoother's outcome.

    prior, posterior   (n parameters, N members) in the parameters' units, as the decks held them
    alive              members whose runs all went well
    x                  the posterior mean (of the transformed values, back-transformed; held by the deck)
    simulated          the simulated values of the run with x; series its whole series
    history            per iteration: mean and sd of the members' objectives, lambda, members, runs
    """

    def __init__(self, cal, prior, posterior, alive, x, final, history, failures, runs, seconds):
        self.calibration = cal
        self.prior = prior
        self.posterior = posterior
        self.alive = alive
        self.x = np.asarray(x, dtype=float)
        self.simulated = final.get("simulated", np.full(len(cal.targets), np.nan))
        self.series = final.get("series", {})
        self.history = [dict(h, phi=h["phi_mean"]) for h in history]
        self.failures = failures
        self.runs = runs
        self.seconds = seconds
        self.status = "done" if final.get("status") == 0 else "failed"
        self.reason = (f"{len(history) - 1} iterations of {int(cal.ies_settings['iterations'])}, "
                       f"{int(alive.sum())} of {prior.shape[1]} members" if self.status == "done"
                       else f"the run of the posterior mean failed: {final.get('message', '')}")
        self.dataset = None

    def member_values(self, which="posterior"):
        """{name: array over the good members} of every parameter (fixed and tied ones too)."""
        X = (self.posterior if which == "posterior" else self.prior)[:, self.alive]
        rows = [self.calibration.space.full(X[:, i]) for i in range(X.shape[1])]
        return {k: np.array([r[k] for r in rows]) for k in rows[0]}

    def report(self):
        cal = self.calibration
        post, prior = self.member_values("posterior"), self.member_values("prior")
        params = {}
        for p in cal.space.parameters:
            v = post[p.name]
            params[p.name] = {
                "estimate": self.values()[p.name],
                "ci95": [float(np.percentile(v, 2.5)), float(np.percentile(v, 97.5))],
                "initial": p.initial, "low": p.low, "high": p.high, "transform": p.transform,
                "at_bound": bool(self.values()[p.name] <= p.low or self.values()[p.name] >= p.high),
                "posterior_mean": float(np.mean(v)), "posterior_sd": float(np.std(v, ddof=1)),
                "prior_mean": float(np.mean(prior[p.name])), "prior_sd": float(np.std(prior[p.name], ddof=1)),
            }
        free = cal.space.free
        Xp = np.array([[p.to_estimate(x) for x in post[p.name]] for p in free])
        corr = np.corrcoef(Xp) if len(free) > 1 else np.ones((1, 1))
        return {
            "deck": str(cal.deck.source or ""), "method": "ies", "status": self.status, "reason": self.reason,
            "iterations": self.iterations, "runs": self.runs, "seconds": round(self.seconds, 3), "phi": self.phi,
            "objective": [{"iteration": h["iteration"], "phi": h["phi_mean"], "phi_sd": h["phi_sd"],
                           "lambda": h["lambda"], "members": h["members"], "runs": h["runs"]} for h in self.history],
            "observations": len(cal.observations), "members": int(self.prior.shape[1]),
            "good_members": int(self.alive.sum()),
            "failed_members": [{"iteration": it, "member": i, "message": m} for it, i, m in self.failures],
            "parameters": params,
            "correlation": {"parameters": [p.name for p in free],
                            "matrix": np.atleast_2d(corr).tolist()},
            "settings": cal.ies_settings,
        }

    def posterior_ensemble(self, client, workdir):
        """The posterior members run as a plumex.Ensemble on `client`: the ensemble Dataset (its
        summaries and exceedance maps apply to it)."""
        from .ensemble import Ensemble
        cal = self.calibration
        values = self.member_values("posterior")
        fields = {}
        for p in cal.space.parameters:
            v = values[p.name]
            fields[p.name] = Multiplier(Values(v.tolist())) if p.multiplier else Values(v.tolist())
        ens = Ensemble(cal.deck, fields, members=int(self.alive.sum()), seed=int(cal.ies_settings["seed"]),
                       workdir=workdir, exe=cal.exe, keep="none", verify="none")
        self.dataset = ens.run(client, progress=False)
        cal.run_count += ens.members
        self.runs = cal.run_count
        return self.dataset

    def write(self, folder, plots=True):
        """Writes the outputs (see plumex.calibrate.write_outputs); returns the paths written."""
        from .calibrate import write_outputs
        return write_outputs(self, folder, plots)

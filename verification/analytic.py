"""Analytical solutions that the verification runs are compared with.

Units are those of the decks: feet, seconds, cfs; concentrations in deck units.
"""
import numpy as np
from scipy import integrate, special


# --- flow -------------------------------------------------------------------------------------

def theis_drawdown(r, t, Q, T, S):
    """Drawdown s = Q/(4 pi T) W(u), u = r^2 S / (4 T t), around a well pumping Q from a confined
    aquifer of infinite extent (W is the exponential integral E1)."""
    u = np.asarray(r, float) ** 2 * S / (4.0 * T * np.asarray(t, float))
    return Q / (4.0 * np.pi * T) * special.exp1(u)


def theis_images(ix, iy, t, Q, T, S, dx, well, first, last, rings=3):
    """Drawdown at node (ix, iy) added by the no-flow edges of the active rectangle of nodes
    first..last (the edges lie half a cell outside it): the image wells of the well, `rings`
    reflections deep on each side. Used to keep the comparison to times before the edge is felt."""
    xs = _images_1d(well[0], first[0] - 0.5, last[0] + 0.5, rings)
    ys = _images_1d(well[1], first[1] - 0.5, last[1] + 0.5, rings)
    total = 0.0
    for i, px in enumerate(xs):
        for j, py in enumerate(ys):
            if i == 0 and j == 0:
                continue  # the well itself
            r = np.hypot((ix - px) * dx, (iy - py) * dx)
            total = total + theis_drawdown(r, t, Q, T, S)
    return total


def _images_1d(w, lo, hi, rings):
    """The point w first, then its mirror images in the interval [lo, hi] with reflecting ends:
    w + 2kL and 2 lo - w + 2kL."""
    length = hi - lo
    out = [w]
    for k in range(-rings, rings + 1):
        if k != 0:
            out.append(w + 2 * k * length)
        out.append(2 * lo - w + 2 * k * length)
    return out


def leaky_drawdown(r, Q, T, B):
    """Steady drawdown s = Q/(2 pi T) K0(r/B) around a well in a leaky aquifer, B = sqrt(T/leakance)."""
    return Q / (2.0 * np.pi * T) * special.k0(np.asarray(r, float) / B)


# --- transport --------------------------------------------------------------------------------

def column_flux_inlet(x, t, v, D, R=1.0, lam=0.0, C0=1.0):
    """Concentration in a semi-infinite column, x from the inlet, under uniform seepage velocity v,
    longitudinal dispersion D, retardation R and first-order decay lam (of the dissolved and the
    sorbed solute alike), initially free of solute, fed from t = 0 with water at C0 through a
    flux (third-type) inlet: v C0 = v C - D dC/dx at x = 0. This is the inlet of a fixed-head
    source node, whose inflow carries C0 into the aquifer at the rate of the flow.

      R dC/dt = D d2C/dx2 - v dC/dx - lam R C

    Without decay (Lindstrom; van Genuchten and Alves):
      C/C0 = 1/2 erfc(A-) + sqrt(v^2 t/(pi D R)) exp(-A-^2) - 1/2 (1 + v x/D + v^2 t/(D R)) exp(v x/D) erfc(A+)
    with A-+ = (R x -+ v t) / (2 sqrt(D R t)); with decay (mu = lam R, w = v sqrt(1 + 4 mu D / v^2)):
      C/C0 = v/(v+w) exp((v-w) x/(2D)) erfc((R x - w t)/(2 sqrt(D R t)))
           + v/(v-w) exp((v+w) x/(2D)) erfc((R x + w t)/(2 sqrt(D R t)))
           + v^2/(2 mu D) exp(v x/D - mu t/R) erfc(A+)
    The products exp(a) erfc(b) are formed as exp(a - b^2) erfcx(b) so that they do not overflow."""
    x = np.asarray(x, float)
    t = float(t)
    if t <= 0.0:
        return np.zeros_like(x)
    sq = 2.0 * np.sqrt(D * R * t)
    am = (R * x - v * t) / sq
    ap = (R * x + v * t) / sq

    if lam == 0.0:
        c = (0.5 * special.erfc(am) + np.sqrt(v * v * t / (np.pi * D * R)) * np.exp(-am * am)
             - 0.5 * (1.0 + v * x / D + v * v * t / (D * R)) * _exp_erfc(v * x / D, ap))
        return C0 * c
    mu = lam * R
    w = v * np.sqrt(1.0 + 4.0 * mu * D / (v * v))
    bm = (R * x - w * t) / sq
    bp = (R * x + w * t) / sq
    term1 = v / (v + w) * _exp_erfc(((v - w) * x) / (2.0 * D), bm)
    term2 = v / (v - w) * _exp_erfc(((v + w) * x) / (2.0 * D), bp)
    term3 = v * v / (2.0 * mu * D) * _exp_erfc(v * x / D - mu * t / R, ap)
    return C0 * (term1 + term2 + term3)


def _exp_erfc(a, b):
    """exp(a) erfc(b) without overflow, for arrays."""
    a = np.asarray(a, float) * np.ones_like(np.asarray(b, float))
    b = np.asarray(b, float) * np.ones_like(a)
    out = np.empty_like(a)
    pos = b >= 0
    out[pos] = np.exp(a[pos] - b[pos] ** 2) * special.erfcx(b[pos])
    out[~pos] = np.exp(a[~pos]) * special.erfc(b[~pos])
    return out


def column_flux_inlet_laplace(x, t, v, D, R=1.0, lam=0.0, C0=1.0, terms=32):
    """The same problem solved in the Laplace domain and inverted numerically (fixed Talbot
    contour); an independent check of the closed forms above.
    C(x, s) = v C0 / (s (v - D r)) exp(r x), r = (v - sqrt(v^2 + 4 D R (s + lam))) / (2 D)."""
    x = np.asarray(x, float)
    M = terms
    k = np.arange(1, M)
    theta = k * np.pi / M
    cot = 1.0 / np.tan(theta)
    delta = np.concatenate(([2.0 * M / 5.0], 2.0 * k * np.pi / 5.0 * (cot + 1j)))
    gamma = np.concatenate(([0.5 * np.exp(delta[0])],
                            (1.0 + 1j * theta * (1.0 + cot ** 2) - 1j * cot) * np.exp(delta[1:])))
    s = delta / t
    r = (v - np.sqrt(v * v + 4.0 * D * R * (s + lam))) / (2.0 * D)
    f = v * C0 / (s * (v - D * r))
    vals = f[None, :] * np.exp(np.outer(x, r))
    return 0.4 / t * np.real(vals @ gamma)


def hantush_w(u, beta):
    """Leaky-aquifer well function W(u, beta) = integral from u to infinity of exp(-y - beta^2/(4y)) / y dy."""
    u = np.atleast_1d(np.asarray(u, float))
    out = np.empty_like(u)
    for i, ui in enumerate(u):
        # substitute y = exp(z) so that the integrand is smooth over many decades
        f = lambda z: np.exp(-np.exp(z) - beta * beta / (4.0 * np.exp(z)))
        out[i] = integrate.quad(f, np.log(ui), np.log(ui) + 60.0, limit=200, epsabs=0.0, epsrel=1e-10)[0]
    return out


def plume_point_source(x, y, t, v, DL, DT, mass_rate, poros, thick):
    """Concentration downstream of a continuous point source injecting solute at `mass_rate`
    (concentration x cfs) into a uniform flow of seepage velocity v along +x in an aquifer of
    porosity `poros` and thickness `thick`, with longitudinal and transverse dispersion DL, DT
    (Wilson and Miller):
      C = mass_rate / (4 pi n b sqrt(DL DT)) exp(x v / (2 DL)) W(u, beta),
      u = rr^2 / (4 DL t), beta = rr v / (2 DL), rr = sqrt(x^2 + y^2 DL / DT).
    The source water is taken to add no flow of its own."""
    x = np.atleast_1d(np.asarray(x, float))
    y = np.atleast_1d(np.asarray(y, float)) * np.ones_like(x)
    rr = np.sqrt(x * x + y * y * DL / DT)
    out = np.empty_like(x)
    for i in range(x.size):
        beta = rr[i] * v / (2.0 * DL)
        u = rr[i] ** 2 / (4.0 * DL * t)
        out[i] = (mass_rate / (4.0 * np.pi * poros * thick * np.sqrt(DL * DT)) *
                  np.exp(x[i] * v / (2.0 * DL)) * hantush_w(u, beta)[0])
    return out


def decay(t, C0, thalf):
    """First-order decay: C = C0 exp(-ln 2 t / THALF)."""
    return C0 * np.exp(-np.log(2.0) * np.asarray(t, float) / thalf)

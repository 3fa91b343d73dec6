"""High-precision reference functions of the far-region tables (mpmath at 50
digits): the incomplete beta and gamma functions in both tails, the t
distribution and its quantile. Shapes up to 1e4 go through mpmath's own
betainc and gammainc; larger ones through tanh-sinh quadrature of the density,
written in logarithms and split geometrically about the point, so that no
cancellation or series limit touches the large-shape values."""
import os
import sys

import mpmath as mp

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from mpformat import f17  # noqa: E402  (sets mp.mp.dps = 50)

LARGE = 1e3


def _breakpoints(x, h, end):
    """Breakpoints from x towards end (the other end of the range), doubling
    the step h each time."""
    pts = [x]
    step = h
    while True:
        nxt = x + step if end > x else x - step
        if (end > x and nxt >= end) or (end < x and nxt <= end):
            pts.append(end)
            return pts
        pts.append(nxt)
        step *= 2


def _quad_tail(logf, x, end, h):
    """The integral of e^logf from x to end. The integrand is taken relative to
    its value at x, the largest on the way in a tail: mpmath's quadrature
    judges its error against an absolute bound, which values far below 1 (the
    far tails, near 1e-300) would meet at once, before the quadrature has
    settled."""
    pts = _breakpoints(x, h, end)
    if end < x:
        pts = pts[::-1]
    top = logf(x)
    f = lambda t: mp.exp(logf(t) - top)  # noqa: E731
    return abs(mp.quad(f, pts)) * mp.exp(top)


def beta_tails(x, a, b):
    """(I_x(a, b), 1 - I_x(a, b)) for doubles x, a, b; x given exactly."""
    x, a, b = mp.mpf(x), mp.mpf(a), mp.mpf(b)
    y = 1 - x
    if max(a, b) < LARGE or min(a, b) < 1:
        # The tail below the mean directly; the other as its complement when
        # mpmath's series does not settle there.
        try:
            lo = mp.betainc(a, b, 0, x, regularized=True)
        except (ValueError, mp.libmp.NoConvergence):
            lo = None
        try:
            up = mp.betainc(b, a, 0, y, regularized=True)
        except (ValueError, mp.libmp.NoConvergence):
            up = None
        # 1 - x is not held at 50 digits for x below 1e-45: there the tail
        # of the small point is summed and the other is its complement.
        if x < mp.mpf("1e-40") and lo is not None:
            up = 1 - lo
        elif y < mp.mpf("1e-40") and up is not None:
            lo = 1 - up
        if lo is not None or up is not None:
            return (lo if lo is not None else 1 - up), (up if up is not None else 1 - lo)
    lb = mp.loggamma(a) + mp.loggamma(b) - mp.loggamma(a + b)
    logf = lambda t: (a - 1) * mp.log(t) + (b - 1) * mp.log1p(-t) - lb  # noqa: E731
    n = a + b
    mean = a / n
    sd = mp.sqrt(a * b / (n * n * (n + 1)))
    slope = abs((a - 1) / x - (b - 1) / y)
    h = min(sd, 1 / slope if slope > 0 else sd) / 4
    if x < mean:
        lo = _quad_tail(logf, x, mp.mpf(0), h)
        return lo, 1 - lo
    up = _quad_tail(logf, x, mp.mpf(1), h)
    return 1 - up, up


def gamma_tails(x, a):
    """(P(a, x), Q(a, x)) for doubles x, a."""
    x, a = mp.mpf(x), mp.mpf(a)
    if a < LARGE:
        return (mp.gammainc(a, 0, x, regularized=True), mp.gammainc(a, x, mp.inf, regularized=True))
    lg = mp.loggamma(a)
    logf = lambda t: (a - 1) * mp.log(t) - t - lg  # noqa: E731
    slope = abs((a - 1) / x - 1)
    h = min(mp.sqrt(a), 1 / slope if slope > 0 else mp.sqrt(a)) / 4
    if x < a:
        lo = _quad_tail(logf, x, mp.mpf(0), h)
        return lo, 1 - lo
    # The upper tail to a point beyond which the density is below 1e-400 of
    # that at x.
    end = x + h
    while logf(end) > logf(x) - 1000:
        end = x + (end - x) * 2
    up = _quad_tail(logf, x, end, h)
    return 1 - up, up


def t_log_density(nu):
    c = mp.loggamma((nu + 1) / 2) - mp.loggamma(nu / 2) - mp.log(nu * mp.pi) / 2
    return lambda s: c - (nu + 1) / 2 * mp.log1p(s * s / nu)


def t_tails(t, nu):
    """(P(T <= t), P(T > t)), the smaller of P(T > |t|) and P(0 < T <= |t|)
    computed directly: by mpmath's betainc below df 1e3, else by quadrature of
    the density (from 0 to |t| when |t| < 3, else from |t| outward)."""
    t, nu = mp.mpf(t), mp.mpf(nu)
    s = abs(t)
    if s == 0:
        return mp.mpf(0.5), mp.mpf(0.5)
    far = None
    if nu < LARGE:
        x = nu / (nu + s * s)
        y = s * s / (nu + s * s)
        try:
            far = mp.betainc(nu / 2, mp.mpf(0.5), 0, x, regularized=True) / 2
        except (ValueError, mp.libmp.NoConvergence):
            far = None
        if far is None or far > mp.mpf(0.25):
            try:
                far = mp.mpf(0.5) - mp.betainc(mp.mpf(0.5), nu / 2, 0, y, regularized=True) / 2
            except (ValueError, mp.libmp.NoConvergence):
                pass
    if far is None:
        logf = t_log_density(nu)
        slope = (nu + 1) * s / (nu + s * s)
        h = min(s, 1 / slope) / 4
        if s < 3:
            centre = abs(mp.quad(lambda v: mp.exp(logf(v)), _breakpoints(s, h, mp.mpf(0))[::-1]))
            far = mp.mpf(0.5) - centre
        else:
            far = _t_far(logf, s, h)
    return (far, 1 - far) if t < 0 else (1 - far, far)


def _t_far(logf, s, h):
    end = s + h
    while logf(end) > logf(s) - 1000:
        end = s + (end - s) * 2
    return _quad_tail(logf, s, end, h)


def t_quantile(p, nu):
    """The t with P(T <= t) = p, by the secant method on the log of the smaller
    tail, started from a double-precision guess."""
    p, nu = mp.mpf(p), mp.mpf(nu)
    lower = p < mp.mpf(0.5)
    c = p if lower else 1 - p
    # Solve P(T > s) = c for s > 0 in u = ln s.
    def g(u):
        lo, up = t_tails(mp.exp(u), nu)
        return mp.log(up) - mp.log(c)
    # A quantile beyond the largest double is left out.
    if t_tails(mp.mpf("1e300"), nu)[1] > c:
        raise ValueError("quantile beyond the double range")
    z = -mp.sqrt(2) * mp.erfinv(2 * c - 1)
    guess = mp.log(z if nu > 50 and z > 0 else mp.mpf(1))
    u = mp.findroot(g, (guess, guess + mp.mpf("0.01")), solver="secant", tol=mp.mpf(10) ** -40,
                    maxsteps=200)
    s = mp.exp(u)
    return -s if lower else s


def beta_tails_exact(x, a, b):
    """beta_tails at an mpf point x (not rounded to a double)."""
    a, b = mp.mpf(a), mp.mpf(b)
    if max(a, b) < LARGE:
        return (mp.betainc(a, b, 0, x, regularized=True), mp.betainc(b, a, 0, 1 - x, regularized=True))
    lb = mp.loggamma(a) + mp.loggamma(b) - mp.loggamma(a + b)
    logf = lambda t: (a - 1) * mp.log(t) + (b - 1) * mp.log1p(-t) - lb  # noqa: E731
    n = a + b
    mean = a / n
    sd = mp.sqrt(a * b / (n * n * (n + 1)))
    if x < mean:
        lo = _quad_tail(logf, x, mp.mpf(0), sd / 4)
        return lo, 1 - lo
    up = _quad_tail(logf, x, mp.mpf(1), sd / 4)
    return 1 - up, up


def _f_tail_root(target, ndf, ddf, upper):
    """F with P(F > F) = target (upper) or P(F <= F) = target, by the
    Illinois method on ln F in [-700, 700] against the log of that tail."""
    n, d = mp.mpf(ndf), mp.mpf(ddf)
    target = mp.mpf(target)

    def g(u):
        f = mp.exp(u)
        lo, up = beta_tails_exact(d / (f * n + d), d / 2, n / 2)
        return mp.log(lo if upper else up) - mp.log(target)
    u = mp.findroot(g, (mp.mpf(-700), mp.mpf(700)), solver="illinois", tol=mp.mpf(10) ** -40, maxsteps=2000)
    return mp.exp(u)


def f_upper_quantile(alpha, ndf, ddf):
    return _f_tail_root(alpha, ndf, ddf, True)


def f_lower_quantile(p, ndf, ddf):
    return _f_tail_root(p, ndf, ddf, False)

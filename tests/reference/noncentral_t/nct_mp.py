"""The noncentral t distribution in mpmath, from its definition as a mixture
over the chi-square variable: with X ~ Gamma(df/2) and c = t sqrt(2/df),
  P(T <= t) = E Phi(c sqrt(X) - delta),   P(T > t) = E Phi(delta - c sqrt(X)),
  f(t)      = E phi(c sqrt(X) - delta) c sqrt(X) / t  (= E phi(.) sqrt(2X/df)).
Each expectation is integrated over s = ln X, where the integrand is smooth,
with break points spread around its largest value, at 30 digits."""
import mpmath as mp

mp.mp.dps = 30


def _make(kind, t, df, delta):
    h = mp.mpf(df) / 2
    c = mp.mpf(t) * mp.sqrt(mp.mpf(2) / df)
    lg = mp.loggamma(h)
    half_log_two_pi = mp.log(2 * mp.pi) / 2
    delta = mp.mpf(delta)

    def f(s):
        x = mp.exp(s)
        z = c * mp.sqrt(x) - delta
        log_gamma = h * s - x - lg  # x^h e^-x / Gamma(h): the density times the Jacobian x
        if kind == "lower":
            return mp.log(mp.ncdf(z)) + log_gamma
        if kind == "upper":
            return mp.log(mp.ncdf(-z)) + log_gamma
        # the density: phi(z) sqrt(2 x / df)
        return -z * z / 2 - half_log_two_pi + (mp.log(2 / mp.mpf(df)) + s) / 2 + log_gamma

    return f


def log_expectation(kind, t, df, delta):
    """ln of the expectation, by integration over s with break points."""
    return log_integral(_make(kind, t, df, delta))


def log_integral(f):
    """ln of the integral of e^f(s) over s, for an f with one peak in
    [-100, 25] (found on a grid of step 1/4 and refined)."""
    # The peak on a coarse grid, then refined by golden-section search.
    grid = [mp.mpf(k) / 4 for k in range(-400, 100)]
    values = [f(s) for s in grid]
    i = max(range(len(grid)), key=lambda k: values[k])
    lo, hi = grid[max(i - 1, 0)], grid[min(i + 1, len(grid) - 1)]
    g = (mp.sqrt(5) - 1) / 2
    for _ in range(60):
        a = hi - g * (hi - lo)
        b = lo + g * (hi - lo)
        if f(a) > f(b):
            hi = b
        else:
            lo = a
    peak = (lo + hi) / 2
    top = f(peak)
    e = mp.mpf("1e-4")
    curvature = (f(peak + e) - 2 * top + f(peak - e)) / (e * e)
    width = 1 / mp.sqrt(-curvature) if curvature < 0 else mp.mpf(1)
    width = min(width, mp.mpf(2))
    # Out from the peak in steps of the width until the integrand is below
    # e^-90 of its peak on both sides.
    points = [peak]
    for direction in (-1, 1):
        s = peak
        while True:
            s += direction * width
            points.append(s)
            if f(s) < top - 90 or abs(s - peak) > 2000:
                break
    points.sort()
    g = lambda s: mp.exp(f(s) - top)
    total = mp.fsum(mp.quad(g, [points[k], points[k + 1]]) for k in range(len(points) - 1))
    return top + mp.log(total)


def log_cdf(t, df, delta):
    return log_expectation("lower", t, df, delta)


def log_upper(t, df, delta):
    return log_expectation("upper", t, df, delta)


def log_density(t, df, delta):
    if t == 0:
        h = mp.mpf(df) / 2
        return mp.loggamma(h + mp.mpf(1) / 2) - mp.loggamma(h) - mp.mpf(delta) ** 2 / 2 - mp.log(mp.pi * df) / 2
    return log_expectation("density", t, df, delta)

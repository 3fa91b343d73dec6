#!/usr/bin/python3
"""Reference values of the F and t quantiles at tiny tail probabilities with
one large degrees of freedom, and of the incomplete beta function where one
shape is next to 0, written to far_quantiles.csv: kind, probability or point,
two parameters (a third for the beta), the value, with 17 significant digits.
kind: 1 the F upper-tail quantile (alpha, ndf, ddf), 2 the F lower quantile
(p, ndf, ddf), 3 the t quantile (p, df, 0), 4 the incomplete beta I_x(a, b)
(x, a, b).

The F tails are mixtures over the chi-square variable of the large df: with
X ~ Gamma(ddf/2) and Y ~ Gamma(ndf/2), P(F > f) = E Q(ndf/2, f ndf X/ddf)
and P(F <= f) = E Q(ddf/2, ddf Y/(f ndf)), Q the upper regularized gamma
function, integrated over ln X (or ln Y) by nct_mp.log_integral
(../noncentral_t/); the t tail is the noncentral t's with delta 0 there. The
quantile is the root in ln f (ln |t|) of the log tail less the log target, by
the secant method at 40 digits from the limit of the large df (chi-square or
normal quantile). The beta values are mpmath's betainc. Each point runs in a
process of its own with a time limit; one that gives no value is left out.
Run: /usr/bin/python3 make_far_quantiles.py   (about five minutes on 7 cores)"""
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import mpmath as mp

sys.path.insert(0, "../noncentral_t")
import nct_mp  # noqa: E402

POINTS = [(1, "7.37e-172", 3.747, 8.95e7), (1, "1e-50", 3.747, 8.95e7), (1, "1e-290", 10.0, 1e6),
          (2, "7.0e-178", 7.19e8, 70.04), (2, "1e-70", 7.19e8, 70.04), (2, "1e-150", 1e6, 20.0),
          (3, "1.03e-167", 3810.8, 0.0), (3, "1e-120", 723.0, 0.0), (3, "1e-200", 9109.0, 0.0),
          (4, "6.33e-6", 0.00349, 25692.0), (4, "0.99999611", 6.77e-5, 1.65e-13),
          (4, "1e-5", 0.002, 40000.0), (4, "0.9999", 1e-4, 1e-12)]


def f17(v):
    return mp.nstr(mp.mpf(v), 17, min_fixed=-2, max_fixed=2)


def gamma_upper_root(h, target):
    """About the x with Q(h, x) = target for a tiny target, from the leading
    term of its asymptotic series, x^(h-1) e^-x/Gamma(h) = target (a start
    only)."""
    x = -mp.log(target)
    for _ in range(50):
        x = -mp.log(target) - mp.loggamma(h) + (h - 1) * mp.log(x)
    return x


def f_log_tail(f, ndf, ddf, upper):
    n, d = mp.mpf(ndf) / 2, mp.mpf(ddf) / 2
    if upper:  # over X ~ Gamma(d): Q(n, f n X/d)
        h, c = d, f * n / d
    else:  # over Y ~ Gamma(n): Q(d, d Y/(f n))
        h, c = n, d / (f * n)
    lg = mp.loggamma(h)
    other = n if upper else d
    return nct_mp.log_integral(
        lambda s: mp.log(mp.gammainc(other, c * mp.exp(s), mp.inf, regularized=True)) + h * s - mp.exp(s) - lg)


def point(kind, p, u, v):
    mp.mp.dps = 40
    q = float(p)
    target = mp.mpf(q)
    if kind in (1, 2):
        upper = kind == 1
        n, d = mp.mpf(u) / 2, mp.mpf(v) / 2
        # The limit of the large df: n F -> Gamma(n) upper root, or d/F -> Gamma(d).
        guess = gamma_upper_root(n, target) / n if upper else d / gamma_upper_root(d, target)
        g = lambda w: f_log_tail(mp.exp(w), u, v, upper) - mp.log(target)  # noqa: E731
        w0 = mp.log(guess)
        value = mp.exp(mp.findroot(g, (w0, w0 + mp.mpf("0.01")), solver="secant", tol=mp.mpf(10) ** -30,
                                   maxsteps=100))
    elif kind == 3:
        # The normal quantile as the start: Phi(-z) = p.
        z = mp.findroot(lambda w: mp.log(mp.ncdf(-w)) - mp.log(target), mp.mpf(20))
        g = lambda w: nct_mp.log_cdf(-mp.exp(w), u, 0) - mp.log(target)  # noqa: E731
        w0 = mp.log(z)
        value = -mp.exp(mp.findroot(g, (w0, w0 + mp.mpf("0.01")), solver="secant", tol=mp.mpf(10) ** -30,
                                    maxsteps=100))
    else:
        value = mp.betainc(mp.mpf(u), mp.mpf(v), 0, mp.mpf(q), regularized=True)
    return ",".join([str(kind), repr(q), repr(u), repr(v), f17(value)])


def run(args):
    try:
        out = subprocess.run([sys.executable, __file__, "point", *map(str, args)], capture_output=True,
                             text=True, timeout=420).stdout.strip()
    except subprocess.TimeoutExpired:
        print("left out (no value within seven minutes):", args, file=sys.stderr)
        return None
    return out or None


if __name__ == "__main__":
    if sys.argv[1:2] == ["point"]:
        print(point(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), float(sys.argv[5])))
    else:
        with ThreadPoolExecutor(7) as pool:
            rows = [r for r in pool.map(run, POINTS) if r]
        with open("far_quantiles.csv", "w") as out:
            out.write("# kind (1 F upper, 2 F lower, 3 t, 4 beta), p or x, parameter, parameter, value\n")
            out.write("".join(r + "\n" for r in rows))

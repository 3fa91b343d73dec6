#!/usr/bin/python3
# Upper tail of the studentized range, P(Q >= q) for k means and nu degrees of
# freedom, in 25-digit arithmetic, for the extension's own upper-tail code.
#
# Run from the repository root with /usr/bin/python3 (mpmath, scipy) and R on
# the path:
#   /usr/bin/python3 tests/reference/multcomp/make_studentized_range_tail.py
# Writes tests/reference/multcomp/studentized_range_tail.csv: k, nu (0 for
# infinite), q and p = P(Q >= q). The tests read it; they never run Python.
#
# Q = R / s, R the range of k independent standard normals, nu s^2 an
# independent chi-square(nu). The tail of the range,
#   P(R >= w) = k int phi(x) [Phic(x)^(k-1) - (Phic(x) - Phic(x + w))^(k-1)] dx
# (x the smallest of the k; Phic the upper normal tail; the bracket is
# Phic(x)^(k-1) times 1 - (1 - Phic(x + w)/Phic(x))^(k-1), all of it positive),
# and P(Q >= q) = int f(t) P(R >= q e^t) dt over t = ln s, f(t) = 2 (nu/2)^(nu/2)
# / Gamma(nu/2) e^(nu t - nu e^(2t)/2). Both integrals are composite
# Gauss-Legendre rules in mpmath at 25 digits on panels laid over the
# integrands' mass (found in double precision); each value is computed with 12
# and with 24 nodes per panel and kept only when the two agree to 1e-11
# relative.
#
# Checks printed, not written: for infinite nu, the value against 1 - P(R < q)
# from the textbook lower form k int phi(z) (Phi(z) - Phi(z - w))^(k-1) dz (z
# the largest) at 40 digits; for p >= 1e-4, against R's ptukey(q, k, nu,
# lower.tail = FALSE), which holds 5 to 10 digits there for df of 20 and
# more and loses most of them at df 3 (94% off for k = 200).
#
# The q of a row is chosen for a target p (0.05, 1e-3, 1e-6, 1e-9, 1e-12) by
# a double-precision root search, rounded to 6 digits; the p written is the
# reference at that q.
import csv
import math
import multiprocessing
import os
import subprocess
import sys
import warnings

import mpmath as mp
from scipy import integrate, optimize, special

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from mpformat import f17  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# The double-precision integrals only place panels and choose q; their
# warnings at 1e-12 do not concern the reference.
warnings.filterwarnings("ignore", category=integrate.IntegrationWarning)
DIGITS = 25


# --- double precision: where the mass lies, and the q of a target p ---------

def log_range_integrand_d(x, w, k):
    la = special.log_ndtr(-x)
    lb = special.log_ndtr(-(x + w))
    d = min(lb - la, 0.0)
    if d == 0.0:
        return -math.inf
    if d < -40:
        # 1 - (1 - e^d)^(k-1) = (k-1) e^d to 1e-14 relative.
        log_g = math.log(k - 1) + d
    else:
        one_minus = math.log(-math.expm1(d)) if d > -0.693 else math.log1p(-math.exp(d))
        y = (k - 1) * one_minus
        log_g = math.log(-math.expm1(y)) if y > -0.693 else math.log1p(-math.exp(y))
    return -0.5 * x * x - 0.5 * math.log(2 * math.pi) + (k - 1) * la + log_g


def log_range_upper_d(w, k):
    if w <= 0:
        return 0.0
    xm = optimize.minimize_scalar(lambda x: -log_range_integrand_d(x, w, k),
                                  bounds=(-w - 14, 14), method="bounded",
                                  options={"xatol": 1e-10}).x
    hm = log_range_integrand_d(xm, w, k)
    f = lambda x: math.exp(log_range_integrand_d(x, w, k) - hm)
    v = integrate.quad(f, -w - 14, 14, points=[xm - 2, xm, xm + 2], epsrel=1e-12, limit=400)[0]
    return math.log(k) + hm + math.log(v)


def log_chi_t(t, nu):
    h = nu / 2.0
    return math.log(2) + h * math.log(h) - math.lgamma(h) + nu * t - h * math.exp(2 * t)


def outer_log_integrand_d(t, q, k, nu):
    return log_chi_t(t, nu) + log_range_upper_d(q * math.exp(t), k)


def outer_panels(q, k, nu):
    """Mode, and panels [t_lo, ..., t_hi] over the mass of the outer integrand."""
    g = lambda t: -outer_log_integrand_d(t, q, k, nu)
    # The peak lies at or below t = 0: a scan down by unit steps, then a
    # bounded search next to the best point.
    best_t, best = 0.0, -g(0.0)
    t = -1.0
    while t > -800:
        v = -g(t)
        if v > best:
            best_t, best = t, v
        elif v < best - 60:
            break
        t -= 1.0
    tm = optimize.minimize_scalar(g, bounds=(best_t - 1, best_t + 1), method="bounded",
                                  options={"xatol": 1e-9}).x
    hm = -g(tm)
    step = 1e-3
    curv = (g(tm + step) - 2 * g(tm) + g(tm - step)) / step ** 2
    sigma = 1.0 / math.sqrt(max(curv, 1e-12))
    cuts = [tm]
    for side in (-1, 1):
        t = tm
        width = sigma
        while True:
            t += side * width
            cuts.append(t)
            if -g(t) < hm - 60:
                break
            width = min(width * 1.25, 2.0)
    return sorted(cuts)


def log_upper_d(q, k, nu):
    if nu == 0:
        return log_range_upper_d(q, k)
    cuts = outer_panels(q, k, nu)
    hm = max(outer_log_integrand_d(t, q, k, nu) for t in cuts)
    f = lambda t: math.exp(outer_log_integrand_d(t, q, k, nu) - hm)
    v = sum(integrate.quad(f, a, b, epsrel=1e-11)[0] for a, b in zip(cuts[:-1], cuts[1:]))
    return hm + math.log(v)


def q_for(p, k, nu):
    g = lambda lq: log_upper_d(math.exp(lq), k, nu) - math.log(p)
    return math.exp(optimize.brentq(g, math.log(0.05), math.log(1e7), xtol=1e-10))


# --- the reference ---------------------------------------------------------

_RULES = {}


def rule(n):
    if n not in _RULES:
        # mpmath's Gauss-Legendre degree d has 3 * 2^(d - 1) nodes.
        degree = {12: 3, 24: 4}[n]
        _RULES[n] = mp.calculus.quadrature.GaussLegendre(mp.mp).calc_nodes(degree, mp.mp.prec)
    return _RULES[n]


def composite(f, cuts, n):
    total = mp.mpf(0)
    for a, b in zip(cuts[:-1], cuts[1:]):
        h = (b - a) / 2
        m = (a + b) / 2
        total += h * mp.fsum(w * f(m + h * x) for x, w in rule(n))
    return total


def range_upper_mp(w, k, n):
    w = mp.mpf(w)
    if w <= 0:
        return mp.mpf(1)
    xm = optimize.minimize_scalar(lambda x: -log_range_integrand_d(x, float(w), k),
                                  bounds=(-float(w) - 14, 14), method="bounded").x
    # Panels of width 1 around the peak, out to where the integrand is below
    # e^-70 of it.
    hm = log_range_integrand_d(xm, float(w), k)
    lo = xm
    while lo > -float(w) - 40 and log_range_integrand_d(lo, float(w), k) > hm - 70:
        lo -= 1
    hi = xm
    while hi < 40 and log_range_integrand_d(hi, float(w), k) > hm - 70:
        hi += 1
    cuts = [mp.mpf(lo) + j for j in range(int(round(hi - lo)) + 1)]

    def f(x):
        a = mp.ncdf(-x)
        b = mp.ncdf(-(x + w))
        return mp.npdf(x) * a ** (k - 1) * -mp.expm1((k - 1) * mp.log1p(-b / a))
    return k * composite(f, cuts, n)


def upper_mp(q, k, nu, n):
    q = mp.mpf(q)
    if nu == 0:
        return range_upper_mp(q, k, n)
    h = mp.mpf(nu) / 2
    c = mp.log(2) + h * mp.log(h) - mp.loggamma(h)
    f = lambda t: mp.exp(c + nu * t - h * mp.exp(2 * t)) * range_upper_mp(q * mp.exp(t), k, n)
    cuts = [mp.mpf(t) for t in outer_panels(float(q), k, nu)]
    return composite(f, cuts, n)


def lower_form_mp(q, k):
    """1 - P(R < q) from the textbook lower form, 40 digits (infinite nu)."""
    with mp.workdps(40):
        q = mp.mpf(q)
        f = lambda z: mp.npdf(z) * (mp.ncdf(z) - mp.ncdf(z - q)) ** (k - 1)
        return 1 - k * mp.quad(f, [-mp.inf] + [mp.mpf(j) / 2 for j in range(-24, 25)] + [mp.inf])


def r_ptukey(rows):
    args = ";".join("cat(sprintf('%%.17g\\n', ptukey(%s, %d, %s, lower.tail = FALSE)))"
                    % (q, k, nu if nu else "Inf") for k, nu, q in rows)
    out = subprocess.run(["Rscript", "-e", args], capture_output=True, text=True, check=True)
    return [float(v) for v in out.stdout.split()]


def one_row(case):
    k, nu, target = case
    mp.mp.dps = DIGITS
    q = float("%.6g" % q_for(target, k, nu))
    a = upper_mp(q, k, nu, 12)
    b = upper_mp(q, k, nu, 24)
    rel = float(abs(a - b) / abs(b))
    d = math.exp(log_upper_d(q, k, nu))
    lines = ["%d %d %s %s rules %.1e double %.1e" % (k, nu, q, mp.nstr(b, 15), rel,
                                                      abs(d / float(b) - 1))]
    lower = None
    if nu == 0:
        lower = float(abs(lower_form_mp(q, k) / b - 1))
        lines.append("   lower form: %.1e" % lower)
    return (k, nu, "%.6g" % q, f17(b)), rel, lower, lines


def main():
    cases = [(k, nu, t) for k in (2, 5, 20, 200) for nu in (3, 20, 1000, 0)
             for t in (0.05, 1e-3, 1e-6, 1e-9, 1e-12)]
    with multiprocessing.Pool(2) as pool:
        results = pool.map(one_row, cases, chunksize=1)
    rows = []
    worst = 0.0
    for row, rel, lower, lines in results:
        print("\n".join(lines))
        worst = max(worst, rel)
        if rel > 1e-11:
            raise SystemExit("the two rules disagree: %s" % (row,))
        if lower is not None and lower > 1e-12:
            raise SystemExit("the lower form disagrees: %s" % (row,))
        rows.append(row)
    checked = [(k, nu, q) for k, nu, q, p in rows if float(p) >= 1e-4]
    for (k, nu, q), r in zip(checked, r_ptukey(checked)):
        p = next(float(v) for kk, nn, qq, v in rows if (kk, nn, qq) == (k, nu, q))
        print("ptukey", k, nu, q, "%.1e" % abs(r / p - 1))
    with open(os.path.join(HERE, "studentized_range_tail.csv"), "w", newline="") as out:
        w = csv.writer(out)
        w.writerow(["k", "nu", "q", "p"])
        w.writerows(rows)
    print("largest relative disagreement of the two rules: %.1e" % worst)


if __name__ == "__main__":
    main()

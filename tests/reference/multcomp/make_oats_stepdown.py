#!/usr/bin/python3
# The step-down adjusted p-values of the six differences of the nitrogen
# LS-means of MASS's oats at 25 digits: Tukey's step-down (the multivariate
# t over the differences not yet passed) and GT-2's (the studentized maximum
# modulus of as many uncorrelated comparisons), from the cases that
# make_oats_stepdown.R writes. The tests read the result; they never run
# Python.
#
# Run from the repository root after make_oats_stepdown.R:
#   /usr/bin/python3 tests/reference/multcomp/make_oats_stepdown.py
# Writes tests/reference/multcomp/oats_stepdown.csv: per difference in table
# order level1, level2 (numbers of the levels 0.0cwt .. 0.6cwt, 1 to 4), t,
# raw_p, step, tukey_step (the tail of the step's
# set), tukey (the running maximum along the steps), smm_step, smm, and
# tukey_single, the single-step Tukey p-value (the tail of all six at the
# difference's own statistic).
#
# The LS-means are four iid means (make_oats_stepdown.R checks it); with
# them standard normal, a difference's |T| >= x is |X_a - X_b| >= h with
# h = x sqrt(2) s, s = sqrt(chi-square(df) / df). A set of differences is a
# graph on the means, and the normal tail Q(h) = P(some edge has
# |X_a - X_b| >= h) is written with positive terms only (no 1 - P):
#   all six (K4): the range of four, 4 int phi(x) B (3 A^2 - 3 A B + B^2) dx
#     with A = Phic(x), B = Phic(x + h) (x the smallest mean);
#   K4 less the edge a-d: b and c are joined to every mean, so given them
#     (u = |X_b - X_c|, v their centre) a and d lie each in an interval of
#     half-width w = h - u/2 about v, of mass m:
#     Q = 2 Phic(h / sqrt 2) + (1/pi) int_0^h int e^(-v^2 - u^2/4)
#         (1 - m)(1 + m) dv du, 1 - m = Phi(v - w) + Phic(v + w);
#   a hub b joined to a, c and d, and c joined to d: given X_b, a and c lie
#     in J = (X_b - h, X_b + h) of mass m1, d in J and within h of c:
#     Q = int phi(x_b) [(1 - m1)(1 + m1) + m1 int_J phi(x_c) (1 - m_cd) dx_c]
#     with 1 - m_cd = Phi(max(x_b, x_c) - h) + Phic(min(x_b, x_c) + h).
# Three differences or fewer are TVPACK's exact inclusion-exclusion sums of
# make_oats_stepdown.R; the sets with more must lie within its bounds.
# GT-2: 1 - (1 - q)^m with q = 2 Phic(x s), as -expm1(m log1p(-q)).
# The t tails integrate over t = ln s, f(t) = 2 (df/2)^(df/2) / Gamma(df/2)
# e^(df t - df e^(2t) / 2), on panels over the mass of the single tail's
# integrand. Every integral is a composite 12-point Gauss-Legendre rule; each
# value is computed a second time with every panel halved and kept only when
# the two agree to 1e-13 relative.
import csv
import math
import multiprocessing
import os
import sys

import mpmath as mp

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from mpformat import f17  # noqa: E402

mp.mp.dps = 25
HERE = os.path.dirname(os.path.abspath(__file__))
NODES = mp.calculus.quadrature.GaussLegendre(mp.mp).calc_nodes(3, mp.mp.prec)


def composite(f, cuts, split):
    """The integral of f over the panels between cuts, each cut in `split`."""
    total = mp.mpf(0)
    for a, b in zip(cuts[:-1], cuts[1:]):
        step = (b - a) / split
        for i in range(split):
            lo = a + i * step
            h = step / 2
            m = lo + h
            total += h * mp.fsum(w * f(m + h * x) for x, w in NODES)
    return total


def panels(lo, hi, width):
    n = max(1, int(math.ceil(float((hi - lo) / width))))
    return [lo + (hi - lo) * mp.mpf(i) / n for i in range(n + 1)]


def ncdf(x):
    return mp.ncdf(x)


def phic(x):
    return mp.ncdf(-x)


# --- the normal tails of the graphs --------------------------------------

def tail_k4(h, split):
    def f(x):
        a = phic(x)
        b = phic(x + h)
        return mp.npdf(x) * b * (3 * a * a - 3 * a * b + b * b)
    c = -h / 2
    return 4 * composite(f, panels(c - 12, c + 12, 1), split)


def tail_k4_less_edge(h, split):
    def inner(u):
        w = h - u / 2

        def g(v):
            miss = ncdf(v - w) + phic(v + w)
            return mp.exp(-v * v) * miss * (2 - miss)
        # Even in v.
        return mp.exp(-u * u / 4) * 2 * composite(g, panels(mp.mpf(0), w + 9, 2), split)
    return 2 * phic(h / mp.sqrt(2)) + composite(inner, panels(mp.mpf(0), h, 2), split) / mp.pi


def tail_paw(h, split):
    def outer(xb):
        m1 = ncdf(xb + h) - ncdf(xb - h)
        miss1 = ncdf(xb - h) + phic(xb + h)

        def g(xc):
            return mp.npdf(xc) * (ncdf(max(xb, xc) - h) + phic(min(xb, xc) + h))
        inside = (composite(g, panels(xb - h, xb, 2), split) +
                  composite(g, panels(xb, xb + h, 2), split))
        return mp.npdf(xb) * (miss1 * (1 + m1) + m1 * inside)
    # Even in x_b.
    return 2 * composite(outer, panels(mp.mpf(0), h + 9, 2), split)


def smm_normal_tail(m, z, split):
    q = 2 * phic(z)
    return -mp.expm1(m * mp.log1p(-q))


# --- over the scale --------------------------------------------------------

def log_f(t, nu):
    h = mp.mpf(nu) / 2
    return mp.log(2) + h * mp.log(h) - mp.loggamma(h) + nu * t - h * mp.exp(2 * t)


def scale_panels(x, nu):
    """Panels over t = ln s where f(t) P(|Z| >= x e^t) has its mass."""
    with mp.workdps(15):
        proxy = lambda t: float(log_f(t, nu) + mp.log(phic(x * mp.exp(t))))
        grid = [i / 100 for i in range(-600, 201)]
        values = [proxy(t) for t in grid]
        top = max(range(len(grid)), key=lambda i: values[i])
        peak = grid[top]
        lo = hi = peak
        while proxy(lo) > values[top] - 80:
            lo -= 0.05
        while proxy(hi) > values[top] - 80:
            hi += 0.05
    return panels(mp.mpf(lo), mp.mpf(hi), (hi - lo) / 10)


def t_tail(x, nu, normal_tail, scale, split):
    """int f(t) Q(scale x e^t) dt, Q one of the normal tails above."""
    x = mp.mpf(x)
    cuts = scale_panels(x, nu)
    return composite(lambda t: mp.exp(log_f(t, nu)) * normal_tail(scale * x * mp.exp(t), split),
                     cuts, split)


def checked(name, compute):
    a = compute(1)
    b = compute(2)
    ok = abs(a - b) <= 1e-13 * abs(b)
    print(name, mp.nstr(a, 20), mp.nstr(b, 20), "ok" if ok else "DISAGREES", flush=True)
    if not ok:
        sys.exit("the two rules disagree")
    return b


def graph_of(mask):
    pairs = [(0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3)]
    return [pairs[i] for i, c in enumerate(mask) if c == "1"]


def tukey_tail(row):
    edges = graph_of(row["set"])
    x = abs(float(row["t"]))
    nu = int(row["df"])
    sq2 = mp.sqrt(2)
    lower, upper = mp.mpf(row["lower"]), mp.mpf(row["upper"])
    if len(edges) <= 3:
        return upper  # S1 - S2 + S3: the whole sum
    degree = [sum(v in e for e in edges) for v in range(4)]
    if len(edges) == 6:
        tail = tail_k4
    elif len(edges) == 5:
        tail = tail_k4_less_edge
    elif len(edges) == 4 and sorted(degree) == [1, 2, 2, 3]:
        tail = tail_paw
    else:
        sys.exit("no form for the graph " + row["set"])
    p = checked("tukey step %s" % row["step"], lambda split: t_tail(x, nu, tail, sq2, split))
    # TVPACK's bounds, to their absolute precision.
    slack = mp.mpf("2e-15")
    if not lower - slack <= p <= upper + slack:
        sys.exit("step %s: %s outside the bounds %s .. %s" % (row["step"], p, lower, upper))
    return p


def smm_tail(row):
    m = 7 - int(row["step"])
    x = abs(float(row["t"]))
    nu = int(row["df"])
    return checked("smm step %s" % row["step"],
                   lambda split: t_tail(x, nu, lambda z, s: smm_normal_tail(m, z, s), 1, split))


def single_tail(row):
    x = abs(float(row["t"]))
    return checked("tukey single %s" % row["step"],
                   lambda split: t_tail(x, int(row["df"]), tail_k4, mp.sqrt(2), split))


def run_task(row, kind):
    return (tukey_tail, smm_tail, single_tail)[kind](row)


def main():
    rows = list(csv.DictReader(open(os.path.join(HERE, "oats_stepdown_cases.csv"))))
    tasks = [(i, k) for k in range(3) for i in range(len(rows))]
    with multiprocessing.Pool(2) as pool:
        done = pool.starmap(run_task, [(rows[i], k) for i, k in tasks])
    tails = [[None] * 3 for _ in rows]
    for (i, k), value in zip(tasks, done):
        tails[i][k] = value
    by_step = sorted(range(len(rows)), key=lambda i: int(rows[i]["step"]))
    running = [mp.mpf(0), mp.mpf(0)]
    adjusted = [None] * len(rows)
    for i in by_step:
        running = [max(running[k], tails[i][k]) for k in range(2)]
        adjusted[i] = running
    with open(os.path.join(HERE, "oats_stepdown.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["level1", "level2", "t", "raw_p", "step", "tukey_step", "tukey", "smm_step",
                    "smm", "tukey_single"])
        levels = sorted(set(r["level1"] for r in rows) | set(r["level2"] for r in rows))
        for i, r in enumerate(rows):
            w.writerow([levels.index(r["level1"]) + 1, levels.index(r["level2"]) + 1, r["t"], r["raw_p"], r["step"],
                        f17(tails[i][0]), f17(adjusted[i][0]), f17(tails[i][1]),
                        f17(adjusted[i][1]), f17(tails[i][2])])


if __name__ == "__main__":
    main()

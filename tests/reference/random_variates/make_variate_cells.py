#!/usr/bin/python3
"""Cells and closed-form moments for the distribution checks of the random
variates and samplers, from scipy's distribution functions.

For each case (one row of variate_cells.txt) the row holds:
  id  K  bound  mean  variance  excess_kurtosis  e_1 .. e_{K-1}  p_1 .. p_K
The draws are sorted into K cells by the edges (cell j holds the draws x with
e_j <= x < e_{j+1}, the first cell everything below e_1, the last everything
from e_{K-1} up); p_j is the exact probability of cell j. The test forms the
chi-square statistic of N = 1e6 draws against N p_j and asserts it below
bound, the upper 1e-6 quantile of chi-square with K - 1 degrees of freedom.
Continuous distributions get K = 100 cells of probability 1/100 each (edges
from the quantile function); discrete ones get cells of whole numbers, edges
at half-integers, grown until each holds at least 2e-5 of the probability.
Moments that do not exist are written as nan and not checked.

Two samplers draw from an approximation by design: the Poisson method from
mean 85 on and the binomial method with n > 300, n p > 5 and n (1 - p) > 5
round a normal variate. Their cells hold the exact probabilities of what they
draw: P(X = k) = Phi((k + 0.5 - m) / s) - Phi((k - 0.5 - m) / s), with the
mass below 0 at 0 (Poisson, max(0, x)) or renormalised over 0..n (binomial,
redrawn until in range).

Run: /usr/bin/python3 make_variate_cells.py   (writes variate_cells.txt here)
"""
import math
import os

import numpy as np
from scipy import stats

HERE = os.path.dirname(os.path.abspath(__file__))
ALPHA = 1e-6
K_CONTINUOUS = 100
MIN_CELL = 2e-5


def continuous(dist):
    q = np.arange(1, K_CONTINUOUS) / K_CONTINUOUS
    edges = [float(dist.ppf(x)) for x in q]
    probs = [1.0 / K_CONTINUOUS] * K_CONTINUOUS
    m, v, k = (float(x) for x in dist.stats(moments="mvk"))
    return edges, probs, m, v, k


def cells_from_pmf(support, pmf):
    """Groups consecutive whole numbers into cells of at least MIN_CELL."""
    total = float(np.sum(pmf))
    cells = []  # (first value, probability)
    acc, first = 0.0, None
    for x, p in zip(support, pmf):
        if first is None:
            first = x
        acc += p
        if acc >= MIN_CELL:
            cells.append([first, acc])
            acc, first = 0.0, None
    if first is not None:
        cells[-1][1] += acc  # the tail joins the last cell
    edges = [c[0] - 0.5 for c in cells[1:]]
    probs = [c[1] / total for c in cells]
    return edges, probs


def moments_from_pmf(support, pmf):
    pmf = np.asarray(pmf) / np.sum(pmf)
    x = np.asarray(support, dtype=float)
    m = float(np.sum(x * pmf))
    v = float(np.sum((x - m) ** 2 * pmf))
    k = float(np.sum((x - m) ** 4 * pmf) / v**2 - 3.0)
    return m, v, k


def discrete(dist, lo=None, hi=None):
    lo = int(dist.ppf(1e-15)) - 1 if lo is None else lo
    hi = int(dist.ppf(1 - 1e-15)) + 1 if hi is None else hi
    support = np.arange(max(lo, int(dist.support()[0])), hi + 1)
    pmf = dist.pmf(support)
    edges, probs = cells_from_pmf(support, pmf)
    m, v, k = (float(x) for x in dist.stats(moments="mvk"))
    return edges, probs, m, v, k


def rounded_normal(mean, sd, lo, hi, clamp_low):
    """Exact law of floor(0.5 + mean + sd z) on lo..hi: clamped at lo (all
    mass below lands on lo) or renormalised (draws outside are redrawn)."""
    support = np.arange(lo, hi + 1)
    upper = stats.norm.cdf((support + 0.5 - mean) / sd)
    lower = stats.norm.cdf((support - 0.5 - mean) / sd)
    pmf = upper - lower
    if clamp_low:
        pmf[0] = upper[0]
    edges, probs = cells_from_pmf(support, pmf)
    return (edges, probs) + moments_from_pmf(support, pmf)


def inverse_gaussian(shape, mean):
    return stats.invgauss(mu=mean / shape, scale=shape)


CASES = [
    # The library's variate routines.
    (1, continuous(stats.norm())),
    (2, continuous(stats.cauchy())),
    (3, continuous(stats.gamma(0.3))),
    (4, continuous(stats.gamma(1.0))),
    (5, continuous(stats.gamma(2.5))),
    (6, continuous(stats.gamma(40.0))),
    (7, continuous(stats.beta(0.4, 0.6))),
    (8, continuous(stats.beta(2.0, 3.5))),
    (9, continuous(stats.beta(3.5, 2.0))),
    (10, continuous(stats.beta(0.5, 4.0))),
    (11, continuous(stats.beta(4.0, 0.5))),
    (12, continuous(stats.beta(2.0, 1.0))),
    (13, continuous(stats.beta(1.0, 3.0))),
    (14, continuous(inverse_gaussian(2.0, 1.5))),
    (15, continuous(inverse_gaussian(0.5, 3.0))),
    (16, continuous(stats.uniform())),
    (20, discrete(stats.poisson(0.6))),
    (21, discrete(stats.poisson(7.5))),
    (22, discrete(stats.poisson(8.0))),
    (23, discrete(stats.poisson(20.5))),
    (24, discrete(stats.poisson(84.9))),
    (25, rounded_normal(85.0, math.sqrt(85.0), 0, 200, True)),
    (26, rounded_normal(400.0, math.sqrt(400.0), 0, 700, True)),
    (27, discrete(stats.binom(300, 0.5), 0, 300)),
    (28, rounded_normal(301 * 0.5, math.sqrt(301 * 0.25), 0, 301, False)),
    (29, discrete(stats.binom(40, 0.8), 0, 40)),
    (30, discrete(stats.binom(5000, 0.9999), 4970, 5000)),
    (31, discrete(stats.binom(1000, 0.003), 0, 1000)),
    (32, discrete(stats.randint(1, 5))),  # placeholder, replaced below
    # The samplers of a sampler stream.
    (40, continuous(stats.chi2(3.7))),
    (41, continuous(stats.t(4.5))),
    (42, continuous(stats.t(0.5))),
    (43, continuous(stats.f(3.0, 7.5))),
    (44, continuous(stats.weibull_min(1.7, scale=2.5))),
    (45, continuous(stats.triang(0.3))),
    (46, continuous(stats.lognorm(1.0))),
    (47, continuous(stats.expon())),
    (48, continuous(stats.gamma(3.0))),
    (49, continuous(stats.gamma(0.7))),
    (50, continuous(stats.beta(0.8, 0.3))),
    (51, continuous(stats.f(0.6, 2.4))),
    (60, discrete(stats.geom(0.3))),
    (61, discrete(stats.geom(0.0005), 1, 80000)),
    (62, discrete(stats.hypergeom(50, 20, 10), 0, 10)),
    (63, discrete(stats.nbinom(2.5, 0.4))),
    (64, discrete(stats.bernoulli(0.3), 0, 1)),
    (65, rounded_normal(2000 * 0.3, math.sqrt(2000 * 0.21), 0, 2000, False)),
    (66, discrete(stats.poisson(3.2))),
]


def table_case():
    """The finite discrete distribution with probabilities 0.2, 0.3, 0.4: the
    values 1, 2, 3 and 4 for the rest."""
    support = np.arange(1, 5)
    pmf = np.array([0.2, 0.3, 0.4, 0.1])
    edges, probs = cells_from_pmf(support, pmf)
    return (edges, probs) + moments_from_pmf(support, pmf)


def fmt(x):
    return "nan" if not math.isfinite(x) else repr(float(x))


def main():
    lines = [
        "# Cells and moments for the variate distribution checks; made by",
        "# make_variate_cells.py with scipy " + __import__("scipy").__version__ + ".",
        "# id K bound mean variance excess_kurtosis edges(K-1) probabilities(K)",
    ]
    for case_id, made in CASES:
        if case_id == 32:
            made = table_case()
        edges, probs, m, v, k = made
        kk = len(probs)
        bound = float(stats.chi2.isf(ALPHA, kk - 1))
        fields = [str(case_id), str(kk), fmt(bound), fmt(m), fmt(v), fmt(k)]
        fields += [fmt(e) for e in edges] + [fmt(p) for p in probs]
        lines.append(" ".join(fields))
    with open(os.path.join(HERE, "variate_cells.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

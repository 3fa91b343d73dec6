#!/usr/bin/python3
"""Reference values of the sweep tests: exact least-squares fits in rational
arithmetic, and inverses of generated matrices by numpy.

Run with /usr/bin/python3 from this folder: writes sweep.txt next to it. The
tests read the fixture; they never run this script.

Regressions: the crossproduct matrix of [1, X, y], bordered by y, is formed
exactly from the decimal data with fractions.Fraction and stored rounded to
the nearest double (packed rows); the coefficients, the residual sum of
squares and the standard errors are solved exactly in rational arithmetic and
rounded at the end (square roots by mpmath at 60 digits).
  - longley: R datasets::longley, Employed on GNP.deflator, GNP, Unemployed,
    Armed.Forces, Population and Year (16 observations; the classic
    collinear data set).
  - cars: R datasets::cars, dist on speed and speed^2 (50 observations).
"""
from fractions import Fraction

import mpmath
import numpy as np

from linalg_reference import Writer, dominant_spd, packed

LONGLEY = """
83 234.289 235.6 159 107.608 1947 60.323
88.5 259.426 232.5 145.6 108.632 1948 61.122
88.2 258.054 368.2 161.6 109.773 1949 60.171
89.5 284.599 335.1 165 110.929 1950 61.187
96.2 328.975 209.9 309.9 112.075 1951 63.221
98.1 346.999 193.2 359.4 113.27 1952 63.639
99 365.385 187 354.7 115.094 1953 64.989
100 363.112 357.8 335 116.219 1954 63.761
101.2 397.469 290.4 304.8 117.388 1955 66.019
104.6 419.18 282.2 285.7 118.734 1956 67.857
108.4 442.769 293.6 279.8 120.445 1957 68.169
110.8 444.546 468.1 263.7 121.95 1958 66.513
112.6 482.704 381.3 255.2 123.366 1959 68.655
114.2 502.601 393.1 251.4 125.368 1960 69.564
115.7 518.173 480.6 257.2 127.852 1961 69.331
116.9 554.894 400.7 282.7 130.081 1962 70.551
"""

CARS = """
4 2 4 10 7 4 7 22 8 16 9 10 10 18 10 26 10 34 11 17 11 28 12 14 12 20 12 24 12 28
13 26 13 34 13 34 13 46 14 26 14 36 14 60 14 80 15 20 15 26 15 54 16 32 16 40 17 32
17 40 17 50 18 42 18 56 18 76 18 84 19 36 19 46 19 68 20 32 20 48 20 52 20 56 20 64
22 66 23 54 24 70 24 92 24 93 24 120 25 85
"""


def solve_exact(a, b):
    """Solves a x = b by Gauss-Jordan elimination over the rationals."""
    n = len(a)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = next(r for r in range(c, n) if m[r][c] != 0)
        m[c], m[p] = m[p], m[c]
        piv = m[c][c]
        m[c] = [v / piv for v in m[c]]
        for r in range(n):
            if r != c and m[r][c] != 0:
                f = m[r][c]
                m[r] = [vr - f * vc for vr, vc in zip(m[r], m[c])]
    return [m[i][n] for i in range(n)]


def inverse_diagonal(a):
    n = len(a)
    out = []
    for j in range(n):
        e = [Fraction(int(i == j)) for i in range(n)]
        out.append(solve_exact(a, e)[j])
    return out


def regression(w, name, rows):
    """rows: lists of Fractions, the last one the response."""
    p = len(rows[0]) - 1
    z = [[Fraction(1)] + r for r in rows]  # intercept, X, y
    q = p + 2
    cp = [[sum(r[i] * r[j] for r in z) for j in range(q)] for i in range(q)]
    xtx = [row[: q - 1] for row in cp[: q - 1]]
    xty = [cp[i][q - 1] for i in range(q - 1)]
    beta = solve_exact(xtx, xty)
    rss = cp[q - 1][q - 1] - sum(b * v for b, v in zip(beta, xty))
    dfe = len(rows) - (q - 1)
    diag = inverse_diagonal(xtx)
    mpmath.mp.dps = 60
    se = [mpmath.sqrt(mpmath.mpf(rss.numerator) / rss.denominator / dfe
                      * mpmath.mpf(d.numerator) / d.denominator) for d in diag]
    w.put(name + "_xpx", [float(cp[i][j]) for i in range(q) for j in range(i + 1)])
    w.put(name + "_beta", [float(b) for b in beta])
    w.put(name + "_rss", float(rss))
    w.put(name + "_se", [float(s) for s in se])
    w.put(name + "_dfe", dfe)


def main():
    w = Writer("sweep.txt", "exact least-squares fits and inverses for the sweep tests")
    longley = [[Fraction(t) for t in line.split()] for line in LONGLEY.strip().splitlines()]
    regression(w, "longley", longley)
    v = [Fraction(t) for t in CARS.split()]
    cars = [[v[i], v[i] * v[i], v[i + 1]] for i in range(0, len(v), 2)]
    regression(w, "cars", cars)
    for n, seed in ((5, 31), (12, 32), (40, 33)):
        a = dominant_spd(n, seed)
        w.put("inv%d" % n, packed(np.linalg.inv(a)))
        w.put("logdet%d" % n, np.linalg.slogdet(a)[1])
    w.close()


if __name__ == "__main__":
    main()

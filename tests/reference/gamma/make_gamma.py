#!/usr/bin/python3
"""Reference values of log-gamma, digamma, trigamma, the log multivariate gamma
function and digamma differences, computed with mpmath at 50 significant digits.
Writes gamma_functions.csv, log_multivariate_gamma.csv and digamma_difference.csv.

Every argument is a double in its shortest round-trip form; every value is the
exact function of that double, rounded to 17 significant digits. Columns that
are undefined at an argument (log-gamma for x <= 0) hold "nan".
Run: /usr/bin/python3 make_gamma.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from mpformat import mp, f17  # noqa: E402


def arguments():
    xs = set()
    for k in range(0, 601):
        xs.add(10.0 ** (-300 + k * 0.5 * 1.01))          # 1e-300 .. about 1e3, log spaced
    for k in range(1, 2001):
        xs.add(k / 100.0)                               # 0.01 .. 20
    for k in range(1, 200):
        xs.add(20.0 + k * 0.25)                         # 20 .. 70
    for e in range(3, 301, 3):
        xs.add(1.37 * 10.0 ** e)                        # large
    for b in (1.0, 1.5, 2.0, 14.999, 15.0, 20.0, 25.0, 1.4616321449683622):
        for d in (-1e-6, -1e-9, 0.0, 1e-9, 1e-6):
            xs.add(b + d)
    # Negative arguments (digamma and trigamma), away from the poles.
    for k in range(1, 1000):
        x = -k / 20.0 - 0.0137
        xs.add(x)
    for n in (1, 2, 5, 30, 1000):
        for d in (0.001, 0.1, 0.5, 0.9):
            xs.add(-n + d)
    xs.update([-1.5, -30.5, 0.5, 4.5, 12.5])
    return sorted(xs)


def gamma_functions():
    with open(os.path.join(HERE, "gamma_functions.csv"), "w") as fh:
        fh.write("# x, ln Gamma(x) (nan for x <= 0), digamma(x), trigamma(x)\n")
        for x in arguments():
            m = mp.mpf(x)
            lg = f17(mp.loggamma(m).real) if x > 0 else "nan"
            fh.write(f"{x!r},{lg},{f17(mp.digamma(m))},{f17(mp.psi(1, m))}\n")


def log_multivariate_gamma():
    with open(os.path.join(HERE, "log_multivariate_gamma.csv"), "w") as fh:
        fh.write("# x, p, ln Gamma_p(x)\n")
        for p in (1, 2, 3, 4, 7, 10, 25):
            for x in (0.5 * (p - 1) + 0.01, 0.5 * (p - 1) + 0.7, p + 0.3, 2.5 * p, 17.25, 150.5, 1e5):
                m = mp.mpf(x)
                v = mp.log(mp.pi) * p * (p - 1) / 4 + mp.fsum(mp.loggamma(m + mp.mpf(1 - j) / 2)
                                                             for j in range(1, p + 1))
                fh.write(f"{x!r},{p},{f17(v)}\n")


def digamma_difference():
    pairs = [(1000.5, 1000.0), (1000.0, 1000.5), (30.0, 30.0 + 1e-9), (21.0, 25.5),
             (25.5, 21.0), (1e6, 1e6 + 1), (1e6 + 0.001, 1e6), (900.0, 50.0),
             (50.0, 1049.0), (2.5, 7.25), (0.3, 0.7), (-2.25, 3.5), (-0.5, 40.0),
             (-20.25, 100.0), (1e15, 1e15 + 64.0), (123.456, 123.4561), (5e7, 5e7 + 999.5)]
    with open(os.path.join(HERE, "digamma_difference.csv"), "w") as fh:
        fh.write("# a, b, digamma(a) - digamma(b)\n")
        for a, b in pairs:
            v = mp.digamma(mp.mpf(a)) - mp.digamma(mp.mpf(b))
            fh.write(f"{a!r},{b!r},{f17(v)}\n")


if __name__ == "__main__":
    gamma_functions()
    log_multivariate_gamma()
    digamma_difference()

#!/usr/bin/python3
"""Reference values of the limiting Cramer-von Mises distribution and of the
modified Bessel function K_1/4, computed with mpmath at 50 significant digits.
Writes cramer_von_mises.csv and bessel_k_quarter.csv here.

The distribution function is the series of Anderson and Darling (1952),
F(x) = 1/(pi sqrt x) sum_j Gamma(j + 1/2)/(Gamma(1/2) j!) sqrt(4j + 1)
       exp(-z_j) K_1/4(z_j),  z_j = (4j + 1)^2/(16 x),
summed with mpmath's own K_1/4 until the terms fall below 1e-45 of the sum.
Quantiles are the roots of F(x) = p by mpmath's findroot.
Run: /usr/bin/python3 make_cramer_von_mises.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from mpformat import mp, f17  # noqa: E402

QUARTER = mp.mpf(1) / 4


def cdf(x):
    x = mp.mpf(x)
    total = mp.mpf(0)
    j = 0
    c = mp.mpf(1)
    while True:
        z = (4 * j + 1) ** 2 / (16 * x)
        term = c * mp.sqrt(4 * j + 1) * mp.exp(-z) * mp.besselk(QUARTER, z)
        total += term
        if term < mp.mpf('1e-45') * total:
            break
        j += 1
        c = c * (j - mp.mpf(1) / 2) / j
    return total / (mp.pi * mp.sqrt(x))


def main():
    xs = sorted(set([0.005, 0.01, 0.02, 0.03, 0.05, 0.08, 0.1, 0.15, 0.2, 0.25, 0.3, 0.347, 0.4,
                     0.4614, 0.5, 0.6, 0.7435, 0.8, 1.0, 1.1679, 1.5, 2.0, 2.5, 3.0, 4.0]))
    with open(os.path.join(HERE, "cramer_von_mises.csv"), "w") as fh:
        fh.write("# x, F(x) of the limiting Cramer-von Mises distribution\n")
        for x in xs:
            fh.write(f"{x!r},{f17(cdf(x))}\n")
    with open(os.path.join(HERE, "cramer_von_mises_quantile.csv"), "w") as fh:
        fh.write("# p, x with F(x) = p\n")
        for p in [0.001, 0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99, 0.999, 0.9999]:
            x = mp.findroot(lambda t: cdf(t) - p, (mp.mpf('0.003'), mp.mpf(5)), solver='illinois')
            fh.write(f"{p!r},{f17(x)}\n")
    zs = set()
    for k in range(1, 400):
        zs.add(k / 40.0)                       # 0.025 .. 9.975
    for e in range(-12, 3):
        zs.add(10.0 ** e)
    for b in (1.0, 5.0):
        for d in (-1e-12, -1e-9, 0.0, 1e-9, 1e-12):
            zs.add(b + d)
    zs.update([20.0, 50.0, 100.0, 300.0, 700.0])
    with open(os.path.join(HERE, "bessel_k_quarter.csv"), "w") as fh:
        fh.write("# z, K_1/4(z)\n")
        for z in sorted(zs):
            fh.write(f"{z!r},{f17(mp.besselk(QUARTER, z))}\n")


if __name__ == "__main__":
    main()

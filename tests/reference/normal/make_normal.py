#!/usr/bin/python3
"""Reference values of the standard normal functions, computed with mpmath at
50 significant digits. Writes normal_functions.csv and normal_quantile.csv here.

Every argument is a double written in its shortest round-trip form; every value
is the exact function of that double, rounded to 17 significant digits.
Run: /usr/bin/python3 make_normal.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from mpformat import mp, f17  # noqa: E402


def arguments():
    xs = set()
    for k in range(-750, 751):
        xs.add(k / 20.0)                      # -37.5 .. 37.5 step 0.05
    for k in range(1, 400):
        xs.add(k / 400.0 * 0.6)               # fine near 0
    # Range boundaries of the error functions (in erf's argument and in Phi's)
    # and of the Mills ratio, on both sides.
    for b in (0.46875, 4.0, 0.46875 * 2 ** 0.5, 4.0 * 2 ** 0.5, 5.0, 10.0):
        for d in (-1e-9, -1e-12, 0.0, 1e-12, 1e-9):
            xs.add(b + d)
    for e in range(-300, 0, 7):
        xs.add(10.0 ** e)
    xs.update([4.2e-16, 4.3e-16, 1e-17, 37.49, 37.4999])
    out = set()
    for x in xs:
        if abs(x) <= 37.5:
            out.add(x)
            out.add(-x)
    return sorted(out)


def normal_functions():
    path = os.path.join(HERE, "normal_functions.csv")
    with open(path, "w") as fh:
        fh.write("# x, Phi(x), 1-Phi(x), erf(x), erfc(x), Mills ratio (1-Phi(x))/phi(x), "
                 "ln Phi(x), ln(1-Phi(x)), ln phi(x)\n")
        for x in arguments():
            m = mp.mpf(x)
            lower = mp.ncdf(m)
            upper = mp.ncdf(-m)
            density = mp.npdf(m)
            # The log of the larger tail from the smaller one, which keeps its digits.
            log_lower = mp.log(lower) if m <= 0 else mp.log1p(-upper)
            log_upper = mp.log(upper) if m >= 0 else mp.log1p(-lower)
            row = [repr(x), f17(lower), f17(upper), f17(mp.erf(m)), f17(mp.erfc(m)),
                   f17(upper / density), f17(log_lower), f17(log_upper), f17(mp.log(density))]
            fh.write(",".join(row) + "\n")


def quantile(p):
    """The exact p-quantile of a double p in (0, 1)."""
    p = mp.mpf(p)
    if p > 0.5:
        return -quantile(1 - p)
    if p == 0.5:
        return mp.mpf(0)
    z0 = -mp.sqrt(-2 * mp.log(p))
    return mp.findroot(lambda z: mp.log(mp.ncdf(z)) - mp.log(p), z0, tol=mp.mpf(10) ** -45)


def probabilities():
    ps = set()
    for k in range(0, 601):
        ps.add(10.0 ** (-300 + k * 0.5))      # 1e-300 .. 1, half decades
    for k in range(1, 200):
        ps.add(k / 200.0)                      # linear
    for k in range(1, 53):
        ps.add(0.5 - 2.0 ** -k)                # towards 1/2 from both sides
        ps.add(0.5 + 2.0 ** -k)
    for k in range(1, 17):
        ps.add(1.0 - 10.0 ** -k)               # towards 1
    ps.update([0.01, 0.0100000001, 0.0099999999, 1e-16, 1.0000001e-16, 9.999999e-17,
               1.0 - 2.0 ** -53, 0.975, 0.025, 5e-324, 2.2250738585072014e-308])
    return sorted(p for p in ps if 0.0 < p < 1.0)


def normal_quantile():
    path = os.path.join(HERE, "normal_quantile.csv")
    with open(path, "w") as fh:
        fh.write("# p, quantile(p)\n")
        for p in probabilities():
            fh.write(f"{p!r},{f17(quantile(p))}\n")


if __name__ == "__main__":
    normal_functions()
    normal_quantile()

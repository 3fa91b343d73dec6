#!/usr/bin/python3
"""Reference quantiles of t with one degree of freedom (the Cauchy
distribution), computed with mpmath at 50 significant digits: for each double
p, t = tan(pi (p - 1/2)), the quantile of P(T <= t) = 1/2 + atan(t)/pi, formed
as -cot(pi p) below 1/2 and cot(pi (1 - p)) above (1 - p is exact for a double
p above 1/2), so that a p next to 0 or 1 keeps its digits.
The p are doubles spread over the far tails, the tails, the quartiles and the
centre (outside |p - 1/2| < 0.001), each written with 17 digits so that it
reads back as the same double. Writes cauchy_quantile.csv here.
Run: /usr/bin/python3 make_cauchy_quantile.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from mpformat import mp, f17  # noqa: E402


def ps():
    small = [mp.mpf(10) ** -e for e in (300, 200, 150, 149, 100, 50, 20, 12, 8, 5, 4, 3)]
    small += [mp.mpf(1) / 3 * mp.mpf(10) ** -e for e in (151, 30, 7)]
    grid = [mp.mpf(k) / 97 for k in range(1, 97)]
    near = [mp.mpf("0.5") + s * mp.mpf(x) for s in (-1, 1) for x in ("0.0011", "0.002", "0.01")]
    quart = [mp.mpf("0.25") + s * mp.mpf(x) for s in (-1, 1) for x in ("1e-9", "1e-4")] + [mp.mpf("0.25")]
    out = small + grid + near + quart
    out += [1 - v for v in small]
    # Each p as the double it rounds to.
    return sorted({float(v) for v in out if 0 < float(v) < 1})


def main():
    rows = []
    for p in ps():
        if abs(p - 0.5) < 0.001:
            continue
        if p < 0.5:
            t = -1 / mp.tan(mp.pi * mp.mpf(p))
        else:
            t = 1 / mp.tan(mp.pi * mp.mpf(1.0 - p))
        rows.append(f"{f17(mp.mpf(p))},{f17(t)}")
    with open(os.path.join(HERE, "cauchy_quantile.csv"), "w") as out:
        out.write("# p, t with P(T <= t) = p for t with one degree of freedom\n")
        out.write("".join(r + "\n" for r in rows))


if __name__ == "__main__":
    main()

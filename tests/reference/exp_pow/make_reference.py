#!/usr/bin/python3
"""Reference values of e^x, x^y, ln(1+x) and e^x - 1, computed with mpmath at
60 significant digits and rounded once to the nearest double.

Run by hand (python3 with mpmath); the tests read the files this writes:
  exp.txt        x            e^x
  pow.txt        x  y         x^y          (only values in the normal range)
  log1p.txt      x            ln(1 + x)
  expm1.txt      x            e^x - 1
Every number is written as a C hexadecimal floating constant, so it reads back
exactly.
"""
import os
import random

import mpmath

mpmath.mp.dps = 60
HERE = os.path.dirname(os.path.abspath(__file__))
DBL_MAX = 1.7976931348623157e308
DBL_MIN = 2.2250738585072014e-308


def rounded(v):
    return float(mpmath.mpf(v))


def write(name, header, rows):
    with open(os.path.join(HERE, name), "w") as f:
        f.write("# " + header + "\n")
        for row in rows:
            f.write(" ".join(float.hex(float(v)) for v in row) + "\n")


rng = random.Random(20240611)

# e^x over the whole range the routine returns a normal value for.
xs = [1e-19, -1e-19, 3e-20, 1e-10, -1e-10, 0.5, -0.5, 1.0, -1.0, 2.0, 10.0, -10.0,
      0.6931471805599453, 100.0, -100.0, 700.0, -700.0, 709.0, -708.0, 709.78]
xs += [rng.uniform(-708.0, 709.7) for _ in range(400)]
xs += [rng.uniform(-2.0, 2.0) for _ in range(200)]
write("exp.txt", "x exp(x)", [(x, rounded(mpmath.exp(mpmath.mpf(x)))) for x in xs])

# x^y: fractional exponents of positive bases, and integer powers.
pow_rows = []
for _ in range(300):
    x = rng.choice([rng.uniform(0.0, 4.0), rng.uniform(0.0, 1000.0), 10 ** rng.uniform(-30, 30)])
    y = rng.uniform(-40.0, 40.0)
    pow_rows.append((x, y))
for _ in range(200):
    x = rng.uniform(-3.0, 3.0)
    y = float(rng.randint(-60, 60))
    pow_rows.append((x, y))
pow_rows += [(3.0, 33.0), (10.0, 22.0), (2.0, 1023.0), (2.0, -1022.0), (-2.0, 63.0),
             (0.5, 10.0), (7.0, 18.0), (-3.0, -5.0), (1.5, 0.5), (2.0, 0.5), (10.0, 300.5),
             (0.1, 300.5), (1e-5, 61.7), (123.456, -7.25)]
rows = []
for x, y in pow_rows:
    v = mpmath.power(mpmath.mpf(x), mpmath.mpf(y))
    if v != 0 and DBL_MIN <= abs(v) <= DBL_MAX:
        rows.append((x, y, rounded(v)))
write("pow.txt", "x y pow(x, y)", rows)

# ln(1 + x) and e^x - 1 near zero, where cancellation would show, and beyond.
small = [0.03125, -0.03125, 0.0313, -0.0313, 1e-10, -1e-10, 1e-300, 0.01, -0.01, 0.0100001,
         0.5, -0.5, 3.0, 1e-17]
small += [rng.uniform(-0.04, 0.04) for _ in range(200)]
small += [rng.uniform(-0.9, 5.0) for _ in range(100)]
write("log1p.txt", "x log1p(x)", [(x, rounded(mpmath.log1p(mpmath.mpf(x)))) for x in small])
write("expm1.txt", "x expm1(x)", [(x, rounded(mpmath.expm1(mpmath.mpf(x)))) for x in small])

#!/usr/bin/python3
# Effect means of a small weighted data set, from numpy's weighted average.
#
# Run with /usr/bin/python3 (numpy) from this folder: writes means.txt. The
# tests read it; they never run Python.
#
# Data: x, x2, g (levels 0 and 1) and weights w, as in DATA below.
# Effects, columns with the first constructed member slowest and g fastest:
#   E0 POLYNOMIAL(x, degree 2) * g: x*g0, x*g1, x^2*g0, x^2*g1
#   E1 COLLECTION(x, x2, g) alone:   x, x2, g0, g1
#   E2 SPLINE(x; truncated power, degree 1, knot 0.5, powers of x) * g:
#      x*g0, x*g1, (x-0.5)+*g0, (x-0.5)+*g1
# With a = 1 / sum(w) and S the weighted column sums:
#   M[E] = a * sum of E's column sums = np.average(row sums of E, weights=w).
#   Column values B:
#   E0: each block of the two g columns of one polynomial term takes
#       a * (sum over the block) = np.average(term, weights=w);
#   E1: (3 mean x, 3 mean x2, 3, 3), the means weighted, 3 the member count;
#   E2: each column the average of the two columns of its spline column:
#       np.average(spline column, weights=w) / 2.
# Lines: "M m0 m1 m2" is written as 0 m0 m1 m2, then one line per effect:
#   e B[0] B[1] B[2] B[3] (e = 1, 2, 3 for E0, E1, E2).
import numpy as np

DATA = [  # x, x2, g, w
    (0.25, 3.0, 0, 1.0),
    (1.5, -1.0, 1, 2.0),
    (-0.75, 0.5, 1, 0.5),
    (0.9, 2.25, 0, 3.0),
    (2.0, 0.4, 1, 1.5),
]
x, x2, g, w = (np.array(c, dtype=float) for c in zip(*DATA))
g0 = (g == 0).astype(float)
g1 = (g == 1).astype(float)
tp = np.where(x - 0.5 > 0, x - 0.5, 0.0)

E0 = np.column_stack([x * g0, x * g1, x**2 * g0, x**2 * g1])
E1 = np.column_stack([x, x2, g0, g1])
E2 = np.column_stack([x * g0, x * g1, tp * g0, tp * g1])

M = [np.average(E.sum(axis=1), weights=w) for E in (E0, E1, E2)]
B0 = [np.average(x, weights=w)] * 2 + [np.average(x**2, weights=w)] * 2
B1 = [3 * np.average(x, weights=w), 3 * np.average(x2, weights=w), 3.0, 3.0]
B2 = [np.average(x, weights=w) / 2] * 2 + [np.average(tp, weights=w) / 2] * 2

with open("means.txt", "w") as out:
    out.write("# effect means and column values, numpy %s average with weights\n" % np.__version__)
    out.write(" ".join(["0"] + [repr(float(v)) for v in M]) + "\n")
    for e, B in enumerate((B0, B1, B2), start=1):
        out.write(" ".join([str(e)] + [repr(float(v)) for v in B]) + "\n")

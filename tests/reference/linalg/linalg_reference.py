#!/usr/bin/python3
"""Reference values of the linear-algebra tests (numpy, scipy/LAPACK, mpmath).

Run with /usr/bin/python3 from this folder: writes the *.txt fixtures next to
it. The tests read the fixtures; they never run this script.

Matrices marked "generated" come from the xorshift64* generator below, which
the tests mirror exactly (tests/numeric/linalg_support.cpp), so only the
results need to be stored; the others are stored in full.
"""
import math
import sys

import mpmath
import numpy as np
import scipy
import scipy.linalg as sla

MASK = (1 << 64) - 1


class Generator:
    def __init__(self, seed):
        self.s = seed & MASK

    def next(self):
        s = self.s
        s ^= s >> 12
        s ^= (s << 25) & MASK
        s ^= s >> 27
        self.s = s
        r = (s * 2685821657736338717) & MASK
        return float(r >> 11) * 2.0 ** -52 - 1.0


def dominant_spd(n, seed):
    """Packed rows of the generated diagonally dominant SPD matrix."""
    g = Generator(seed)
    a = np.zeros((n, n))
    for i in range(n):
        for j in range(i + 1):
            u = g.next()
            a[i, j] = a[j, i] = u + n if i == j else u
    return a


def packed(a):
    n = a.shape[0]
    return np.array([a[i, j] for i in range(n) for j in range(i + 1)])


class Writer:
    def __init__(self, name, note):
        self.f = open(name, "w")
        self.f.write("# %s\n# made by linalg_reference.py with numpy %s, scipy %s, mpmath %s\n"
                     % (note, np.__version__, scipy.__version__, mpmath.__version__))

    def put(self, name, values):
        values = np.atleast_1d(np.asarray(values, dtype=float)).ravel()
        self.f.write("%s %d\n" % (name, values.size))
        for k in range(0, values.size, 4):
            self.f.write(" ".join(repr(float(v)) for v in values[k:k + 4]) + "\n")

    def close(self):
        self.f.close()


def vector_kernels():
    w = Writer("vector_kernels.txt", "sums, norms, maxima and packed row products")
    rng = np.random.default_rng(102)
    n = 257
    x = rng.standard_normal(n) * np.exp(rng.uniform(-20, 20, n))
    w.put("x", x)
    mpmath.mp.prec = 200
    w.put("sum", float(mpmath.fsum([mpmath.mpf(v) for v in x])))
    w.put("sum_abs", float(mpmath.fsum([abs(mpmath.mpf(v)) for v in x])))
    w.put("norm2", float(mpmath.sqrt(mpmath.fsum([mpmath.mpf(v) ** 2 for v in x]))))
    w.put("norm2_stride3", float(mpmath.sqrt(mpmath.fsum([mpmath.mpf(v) ** 2
                                                          for v in x[::3]]))))
    w.put("max", x.max())
    w.put("max_abs", np.abs(x).max())
    # Huge and tiny vectors whose squares overflow or underflow.
    big = rng.uniform(-1, 1, 40) * 1e300
    tiny = rng.uniform(-1, 1, 40) * 1e-300
    w.put("big", big)
    w.put("norm2_big", float(mpmath.sqrt(mpmath.fsum([mpmath.mpf(v) ** 2 for v in big]))))
    w.put("tiny", tiny)
    w.put("norm2_tiny", float(mpmath.sqrt(mpmath.fsum([mpmath.mpf(v) ** 2 for v in tiny]))))
    # Products of whole rows of two packed symmetric matrices of order 23.
    m = 23
    a = rng.standard_normal((m, m)); a = a + a.T
    b = rng.standard_normal((m, m)); b = b + b.T
    w.put("A", packed(a))
    w.put("B", packed(b))
    w.put("rows_dot_AB", (a @ b.T).ravel())   # element (i, j) = row i of A . row j of B
    w.close()


if __name__ == "__main__":
    which = sys.argv[1:] or ["vector_kernels"]
    for name in which:
        globals()[name]()

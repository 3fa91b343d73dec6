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


def gen_values(count, seed):
    g = Generator(seed)
    return np.array([g.next() for _ in range(count)])


def conditioned_spd(n, cond, rng):
    """Q diag(d) Q' with eigenvalues spread log-uniformly over [1/cond, 1]."""
    q, _ = np.linalg.qr(rng.standard_normal((n, n)))
    d = np.exp(np.linspace(0.0, -math.log(cond), n))
    a = (q * d) @ q.T
    return (a + a.T) / 2


def cholesky():
    w = Writer("cholesky.txt", "Cholesky roots, solves and log-determinants (numpy/LAPACK)")
    for n in (5, 50, 300):
        a = dominant_spd(n, 100 + n)
        b = gen_values(n, 200 + n)
        l = np.linalg.cholesky(a)
        if n <= 50:
            w.put("gen%d_L" % n, packed(l))
        w.put("gen%d_diagL" % n, np.diag(l))
        w.put("gen%d_logdet" % n, np.linalg.slogdet(a)[1])
        w.put("gen%d_solve" % n, np.linalg.solve(a, b))
        w.put("gen%d_forward" % n, sla.solve_triangular(l, b, lower=True))
    rng = np.random.default_rng(130)
    a = conditioned_spd(40, 1e6, rng)
    b = rng.standard_normal(40)
    w.put("cond40_A", packed(a))
    w.put("cond40_b", b)
    w.put("cond40_L", packed(np.linalg.cholesky(a)))
    w.put("cond40_logdet", np.linalg.slogdet(a)[1])
    w.put("cond40_solve", np.linalg.solve(a, b))
    w.close()


def products():
    w = Writer("products.txt", "packed symmetric products and forms (numpy)")
    for n in (7, 25, 300):
        a = dominant_spd(n, 1000 + n)
        b = dominant_spd(n, 2000 + n)
        x = gen_values(n, 3000 + n)
        y = gen_values(n, 4000 + n)
        t = np.linalg.cholesky(a)
        w.put("quad%d" % n, x @ a @ x)
        w.put("bilinear%d" % n, x @ a @ y)
        w.put("trace%d" % n, np.trace(a @ b))
        w.put("Ax%d" % n, a @ x)
        w.put("Tx%d" % n, t @ x)
        if n > 25:
            continue
        lrows = gen_values(5 * n, 5000 + n).reshape(5, n)
        q = gen_values(3 * n, 6000 + n).reshape(n, 3)
        pm = gen_values(4 * n, 7000 + n).reshape(n, 4)
        m1 = gen_values(5 * n, 8000 + n).reshape(5, n)
        w.put("T%d" % n, packed(t))
        w.put("LAL%d" % n, packed(lrows @ a @ lrows.T))
        w.put("ABA%d" % n, packed(a @ b @ a))
        w.put("AQ%d" % n, a @ q)
        w.put("TQ%d" % n, t @ q)
        w.put("PAP%d" % n, packed(pm.T @ a @ pm))
        w.put("M1Q%d" % n, m1 @ q)
        w.put("TAT%d" % n, packed(t @ b @ t.T))
        w.put("TtAT%d" % n, packed(t.T @ b @ t))
        w.put("TTt%d" % n, packed(t @ t.T))
        w.put("TtT%d" % n, packed(t.T @ t))
        w.put("M1T%d" % n, m1 @ t)
        w.put("AB%d" % n, a @ b)
        w.put("AA%d" % n, packed(a @ a))
        w.put("ABplusBA%d" % n, packed(a @ b + b @ a))
        w.put("AT%d" % n, a @ t)
        w.put("PtAP_sum%d" % n, np.trace(pm.T @ a @ pm))
        w.put("MtM%d" % n, packed(m1.T @ m1))
        w.put("MMt%d" % n, packed(m1 @ m1.T))
    w.close()


def qr():
    w = Writer("qr.txt", "QR factors with a positive diagonal of R (numpy/LAPACK), ranks")
    rng = np.random.default_rng(141)
    full = rng.standard_normal((30, 8)) * np.exp(rng.uniform(-5, 5, 8))
    deficient = full.copy()
    deficient[:, 5] = deficient[:, 1] + 2 * deficient[:, 3]
    deficient[:, 7] = 0.0
    for name, a in (("full", full), ("deficient", deficient)):
        q, r = np.linalg.qr(a)
        sign = np.sign(np.diag(r))
        sign[sign == 0] = 1
        w.put(name + "_A", a)
        w.put(name + "_Q", q * sign)
        w.put(name + "_R", (r.T * sign).T)
        w.put(name + "_rank", np.linalg.matrix_rank(a))
    w.close()


def generated_symmetric(n, seed):
    """Packed rows of the generated symmetric matrix: element (i, j), j <= i,
    is the next generated value taken row by row."""
    g = Generator(seed)
    a = np.zeros((n, n))
    for i in range(n):
        for j in range(i + 1):
            a[i, j] = a[j, i] = g.next()
    return a


def wilkinson_plus(n):
    m = (n - 1) // 2
    return np.diag(np.abs(np.arange(n) - m).astype(float)) + np.eye(n, k=1) + np.eye(n, k=-1)


def eigen():
    w = Writer("eigen.txt", "eigenvalues (descending) and eigenvectors (rows) by LAPACK "
               "dsyevr, scipy.linalg.eigh(driver='evr')")
    rng = np.random.default_rng(131)
    mats = {}
    mats["random40"] = (generated_symmetric(40, 131), False)
    mats["random200"] = (generated_symmetric(200, 1131), False)
    q, _ = np.linalg.qr(rng.standard_normal((30, 30)))
    lam = np.array([5, 5, 5, 3, 3, 2 + 1e-14, 2, 1, 1] + list(np.linspace(-1, 0.5, 21)))
    c = (q * lam) @ q.T
    mats["clustered30"] = ((c + c.T) / 2, True)
    g = rng.standard_normal((20, 20))
    g = (g + g.T) / 2
    scale = 10.0 ** (-np.arange(20) / 2.0)
    mats["graded20"] = (g * np.outer(scale, scale), True)
    mats["wilkinson21"] = (wilkinson_plus(21), False)
    for name, (a, stored) in mats.items():
        vals, vecs = sla.eigh(a, driver="evr")
        order = np.argsort(-vals, kind="stable")
        if stored:
            w.put(name + "_A", packed(a))
        w.put(name + "_values", vals[order])
        if a.shape[0] <= 40:
            w.put(name + "_vectors", vecs[:, order].T)
    w.close()


if __name__ == "__main__":
    which = sys.argv[1:] or ["vector_kernels", "cholesky", "products", "qr", "eigen"]
    for name in which:
        globals()[name]()

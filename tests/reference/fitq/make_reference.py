#!/usr/bin/python3
"""Reference values of the fit-quantity tests (tests/fit/).

Run from this folder:  /usr/bin/python3 make_reference.py  (needs numpy; the
Longley data come from R's datasets package through longley.csv, which
make_reference.R writes first).

1. Certified-style least-squares sets (written strd_<name>.csv with the data
   and strd_<name>.ref with the values): the least-squares solution computed
   in exact rational arithmetic (fractions), so the values are exact up to
   the last printed digit. The sets are those of the NIST StRD linear
   regression collection whose data could be had here: Longley (R's copy of
   the data, scaled back to the published units: GNP, Population and
   Employed x 1000, Unemployed and Armed.Forces x 10, all exact integers),
   Wampler1 and Wampler2 (exact polynomials of x = 0..20), NoInt1 and NoInt2.
   .ref lines: "coef v...", "sd v...", "rss v", "residual_sd v", "n v", "p v".
   Norris, Pontius, Filip and Wampler3-5 come as NIST StRD text files
   (strd_<name>.dat: the certified values and the data, the published files
   with their citation lines left blank). Their .csv
   holds the data as printed and their .ref the certified values as printed
   (the residual standard deviation is sqrt(rss / (n - p)) when the file does
   not print it); the exact solution is computed as a check only, and the
   digits by which it agrees with the certified values are printed. Norris is
   y = B0 + B1 x, Pontius a quadratic, Filip a polynomial of degree 10 and
   Wampler3-5 polynomials of degree 5 in x.
2. Weighted and frequency passes (weighted.csv, weighted.ref): X'HX with
   H = diag(w * floor(f)) over the admitted observations, the weighted and
   the frequency-only means of the continuous variables, by numpy.
3. Posterior moments (samples.csv, samples.ref): numpy mean and the
   covariance with divisor k (bias=True) of the samples without a NaN.
"""
import csv
import decimal
import random
import re
from fractions import Fraction

import numpy as np


def solve_exact(X, y):
    """Least squares by the normal equations in exact arithmetic."""
    n, p = len(X), len(X[0])
    A = [[sum(X[k][i] * X[k][j] for k in range(n)) for j in range(p)] for i in range(p)]
    b = [sum(X[k][i] * y[k] for k in range(n)) for i in range(p)]
    # Gauss-Jordan on [A | I | b]
    M = [A[i][:] + [Fraction(int(i == j)) for j in range(p)] + [b[i]] for i in range(p)]
    for c in range(p):
        r = next(r for r in range(c, p) if M[r][c] != 0)
        M[c], M[r] = M[r], M[c]
        piv = M[c][c]
        M[c] = [v / piv for v in M[c]]
        for r in range(p):
            if r != c and M[r][c] != 0:
                f = M[r][c]
                M[r] = [a - f * b_ for a, b_ in zip(M[r], M[c])]
    inv = [row[p:2 * p] for row in M]
    beta = [row[2 * p] for row in M]
    res = [y[k] - sum(X[k][j] * beta[j] for j in range(p)) for k in range(n)]
    rss = sum(r * r for r in res)
    return beta, inv, rss


def dec_sqrt(fr):
    decimal.getcontext().prec = 40
    return (decimal.Decimal(fr.numerator) / decimal.Decimal(fr.denominator)).sqrt()


def fmt(v):
    if isinstance(v, Fraction):
        decimal.getcontext().prec = 40
        v = decimal.Decimal(v.numerator) / decimal.Decimal(v.denominator)
    return format(v, ".25g") if isinstance(v, decimal.Decimal) else repr(v)


def write_set(name, columns, rows, xcols, ycol, intercept):
    with open(f"strd_{name}.csv", "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(columns)
        for r in rows:
            w.writerow(r)
    data = [[Fraction(v) for v in r] for r in rows]
    X = [([Fraction(1)] if intercept else []) + [r[columns.index(c)] for c in xcols] for r in data]
    y = [r[columns.index(ycol)] for r in data]
    beta, inv, rss = solve_exact(X, y)
    n, p = len(X), len(X[0])
    s2 = rss / (n - p)
    sd = [dec_sqrt(inv[j][j] * s2) for j in range(p)]
    with open(f"strd_{name}.ref", "w") as f:
        f.write("coef " + " ".join(fmt(b) for b in beta) + "\n")
        f.write("sd " + " ".join(format(s, ".25g") for s in sd) + "\n")
        f.write("rss " + fmt(rss) + "\n")
        f.write("residual_sd " + format(dec_sqrt(s2), ".25g") + "\n")
        f.write(f"n {n}\np {p}\n")


def strd_sets():
    with open("longley.csv") as f:
        r = list(csv.reader(f))
    scale = {"GNP.deflator": 1, "GNP": 1000, "Unemployed": 10, "Armed.Forces": 10,
             "Population": 1000, "Year": 1, "Employed": 1000}
    head = r[0]
    names = ["y", "x1", "x2", "x3", "x4", "x5", "x6"]
    order = ["Employed", "GNP.deflator", "GNP", "Unemployed", "Armed.Forces", "Population", "Year"]
    rows = []
    for line in r[1:]:
        vals = {h: Fraction(v) * scale[h] for h, v in zip(head, line)}
        out = []
        for o in order:
            v = vals[o]
            out.append(str(v.numerator) if v.denominator == 1 else str(float(v)))
        rows.append(out)
    write_set("longley", names, rows, names[1:], "y", True)

    xs = list(range(21))
    pw = lambda x: [str(x ** k) for k in range(1, 6)]
    w1 = [pw(x) + [str(sum(x ** k for k in range(6)))] for x in xs]
    cols = ["x1", "x2", "x3", "x4", "x5", "y"]
    write_set("wampler1", cols, w1, cols[:5], "y", True)
    w2 = []
    for x in xs:
        y = sum(Fraction(1, 10 ** k) * x ** k for k in range(6))
        w2.append(pw(x) + [str(float(y)) if y.denominator != 1 else str(y.numerator)])
    write_set("wampler2", cols, w2, cols[:5], "y", True)
    write_set("noint1", ["x", "y"], [[str(x), str(x + 70)] for x in range(60, 71)], ["x"], "y",
              False)
    write_set("noint2", ["x", "y"], [["4", "3"], ["5", "4"], ["6", "4"]], ["x"], "y", False)


def read_nist(path):
    """The certified values and the data of a NIST StRD linear regression file."""
    with open(path) as f:
        lines = [line.rstrip() for line in f]
    coef, sd, rss, df, resid_sd = [], [], None, None, None
    data_at = None
    for i, line in enumerate(lines):
        t = line.split()
        if len(t) == 3 and re.fullmatch(r"B\d+", t[0]):
            coef.append(t[1])
            sd.append(t[2])
        elif len(t) == 4 and t[0] == "Standard" and t[1] == "Deviation" and lines[i - 1].split() == ["Residual"]:
            resid_sd = t[3]
        elif len(t) >= 3 and t[0] == "Residual" and t[1].isdigit():
            df, rss = int(t[1]), t[2]
        elif len(t) >= 3 and t[0] == "Data:" and all(re.fullmatch(r"[a-z]\w*", v) for v in t[1:]):
            data_at = i
    names = lines[data_at].split()[1:]
    rows = [line.split() for line in lines[data_at + 1:] if line.strip()]
    assert all(len(r) == len(names) for r in rows), path
    assert len(rows) - len(coef) == df, path
    return names, rows, coef, sd, rss, resid_sd


def digits(got, want):
    if got == want:
        return 40.0
    return float(-(abs((got - want) / want)).log10()) if want != 0 else float(-abs(got).log10())


def nist_set(name, degree):
    """strd_<name>.csv and .ref from strd_<name>.dat: y on the powers 1..degree of x."""
    names, rows, coef, sd, rss, resid_sd = read_nist(f"strd_{name}.dat")
    with open(f"strd_{name}.csv", "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["x", "y"])
        for r in rows:
            w.writerow([r[names.index("x")], r[names.index("y")]])
    n, p = len(rows), degree + 1
    assert len(coef) == p, name
    decimal.getcontext().prec = 40
    if resid_sd is None:
        resid_sd = format((decimal.Decimal(rss) / (n - p)).sqrt(), ".15g")
    with open(f"strd_{name}.ref", "w") as f:
        f.write("coef " + " ".join(coef) + "\n")
        f.write("sd " + " ".join(sd) + "\n")
        f.write(f"rss {rss}\nresidual_sd {resid_sd}\nn {n}\np {p}\n")
    # Check: the exact least-squares solution rounds to the certified values.
    X = [[Fraction(r[names.index("x")]) ** k for k in range(p)] for r in rows]
    y = [Fraction(r[names.index("y")]) for r in rows]
    beta, inv, exact_rss = solve_exact(X, y)
    dec = lambda v: decimal.Decimal(v.numerator) / decimal.Decimal(v.denominator)
    agree = [digits(dec(b), decimal.Decimal(c)) for b, c in zip(beta, coef)]
    agree.append(digits(dec(exact_rss), decimal.Decimal(rss)))
    s2 = exact_rss / (n - p)
    agree += [digits(dec_sqrt(inv[j][j] * s2), decimal.Decimal(v)) for j, v in enumerate(sd)]
    print(f"{name}: the exact solution agrees with the certified values to "
          f"{min(agree):.1f} digits or more")
    assert min(agree) > 13, name


def weighted_set():
    rnd = random.Random(20261214)
    rows = []
    for i in range(300):
        a = rnd.choice(["p", "q", "r"])
        x1 = round(rnd.uniform(-5, 5), 6)
        x2 = round(rnd.uniform(0, 100), 4)
        y = round(1.5 + 0.7 * x1 - 0.02 * x2 + rnd.gauss(0, 1), 6)
        w = round(rnd.uniform(0.1, 3), 5)
        f = round(rnd.uniform(0, 4), 2)
        rows.append([a, x1, x2, y, w, f])
    # The admission cases: weights 0, negative and missing; frequencies
    # 2.7, 0.9, 0, negative and missing; a missing response; a missing x.
    specials = [(0, 4, 0.0), (1, 4, -1.0), (2, 4, None), (3, 5, 2.7), (4, 5, 0.9), (5, 5, 0.0),
                (6, 5, -2.0), (7, 5, None), (8, 3, None), (9, 1, None)]
    for i, col, v in specials:
        rows[i][col] = v
    with open("weighted.csv", "w", newline="") as fh:
        w = csv.writer(fh, lineterminator="\n")
        w.writerow(["a", "x1", "x2", "y", "w", "f"])
        for r in rows:
            w.writerow(["." if v is None else v for v in r])
    levels = ["p", "q", "r"]
    X, Y, H, F, Z = [], [], [], [], []
    cm_num = np.zeros(2); cm_den = 0.0
    cmn_num = np.zeros(2); cmn_den = 0.0
    n_used = 0
    for a, x1, x2, y, wt, fq in rows:
        w_ok = wt is not None and wt > 0
        f_ok = fq is not None and np.floor(fq) > 0
        f = np.floor(fq) if f_ok else 1.0
        h = wt * f if w_ok else 0.0
        x_ok = x1 is not None and x2 is not None
        y_ok = y is not None
        if x_ok and w_ok and f_ok:
            cm_num += h * np.array([x1, x2]); cm_den += h
            if y_ok:
                cmn_num += f * np.array([x1, x2]); cmn_den += f
        if w_ok and f_ok and x_ok and y_ok:
            # full-rank reference coding, last level the reference
            X.append([1.0] + [float(a == l) for l in levels[:2]] + [x1, x2])
            Y.append(y); H.append(h); F.append(f)
            n_used += 1
    X = np.array(X); Y = np.array(Y); H = np.array(H)
    Xa = np.column_stack([X, Y])
    xpxy = Xa.T @ np.diag(H) @ Xa
    with open("weighted.ref", "w") as fh:
        fh.write("xpxy " + " ".join(repr(xpxy[i, j]) for i in range(6) for j in range(i + 1)) + "\n")
        fh.write("cont_means " + " ".join(repr(v) for v in cm_num / cm_den) + "\n")
        fh.write("cont_means_nm " + " ".join(repr(v) for v in cmn_num / cmn_den) + "\n")
        fh.write(f"n_used {n_used}\nn_read {len(rows)}\n")
        f_read = sum((np.floor(r[5]) if (r[5] is not None and np.floor(r[5]) > 0) else 1.0)
                     for r in rows)
        fh.write(f"f_read {f_read!r}\nf_used {float(sum(F))!r}\n")


def samples_set():
    rnd = random.Random(7)
    S = [[rnd.gauss(0, 1) * (j + 1) + j for j in range(4)] for _ in range(40)]
    S[5][2] = float("nan")
    S[17][0] = float("nan")
    with open("samples.csv", "w", newline="") as fh:
        w = csv.writer(fh, lineterminator="\n")
        for s in S:
            w.writerow([repr(v) for v in s])
    K = np.array([s for s in S if not any(np.isnan(s))])
    mean = K.mean(axis=0)
    cov = np.cov(K, rowvar=False, bias=True)
    with open("samples.ref", "w") as fh:
        fh.write("mean " + " ".join(repr(v) for v in mean) + "\n")
        fh.write("cov " + " ".join(repr(cov[i, j]) for i in range(4) for j in range(i + 1)) + "\n")
        fh.write(f"kept {len(K)}\n")


if __name__ == "__main__":
    strd_sets()
    for name, degree in (("norris", 1), ("pontius", 2), ("filip", 10), ("wampler3", 5),
                         ("wampler4", 5), ("wampler5", 5)):
        nist_set(name, degree)
    weighted_set()
    samples_set()

#!/usr/bin/python3
# The upper tails of the analysis of means of k balanced groups (k = 3, 4),
# P(max_j |T_j| >= x), and of three comparisons with a control, at 30
# digits: the references of the extension's tails.
#
# Run from the repository root after make_anom_tail.R (which writes the cases
# with its own double-precision values and the TVPACK bounds):
#   /usr/bin/python3 tests/reference/multcomp/make_anom_tail.py
# Writes tests/reference/multcomp/anom_tail.csv: k, df ("Inf" for the normal),
# x and p; and control_tail.csv: df, x and p. The tests read them; they never
# run Python.
#
# The formula is make_anom_tail.R's (see there): the comparisons are
# Y_j = X_j - mean(X) over k iid standard normals, each of standard deviation
# sd = sqrt((k-1)/k), and with the two-fold convolution of the truncated
# normal in closed form the normal tail Q(a) = P(max |Y_j| >= a) is
#   k = 3: erfc(sqrt(3) a / 2) + sqrt(3/pi) int_0^a exp(-3v^2/4) erfc(a - v/2) dv
#   k = 4: erfc(sqrt(2) a) + sqrt(2/pi) int_0^2a exp(-u^2/2) erfc(a - u/2)
#          (2 - erfc(a - u/2)) du,
# every term positive. The t tail is int_0^inf f(s) Q(x s sd) ds with f the
# density of s = sqrt(chi-square(df)/df). Both integrals by mpmath's
# tanh-sinh rule at 30 digits on panels (the inner one cut near its mass at
# u = 2a, the outer at the points where the integrand's mass lies). Each value
# is checked against R's integrate() value of the same formula (1e-9
# relative) and against the inclusion-exclusion bounds S1 - S2 <= P <=
# S1 - S2 + S3 of mvtnorm's TVPACK, which hold about 1e-16 absolute.
#
# Comparisons with a control: groups of 5, 8 and 12 against one of 10, the
# correlation v_i v_j with v_i = sqrt(n_i / (n_i + 10)), so that
# Z_i = v_i W + sqrt(1 - v_i^2) E_i with W and the E_i independent standard
# normals. The tail is 1 - P(max |T_i| < x) here, with
#   P = int f(s) int phi(w) prod_i [Phi((x s - v_i w) / sd_i)
#                                  - Phi((-x s - v_i w) / sd_i)] dw ds,
# at 30 digits (so that 1 - P keeps 16 of them at 1e-14): another form than
# the extension's, which adds up the tail's terms. Each value is checked against
# make_anom_tail.R's exact inclusion-exclusion sum S1 - S2 + S3 by TVPACK
# (1e-16 absolute).
import csv
import os
import sys

import mpmath as mp

mp.mp.dps = 30
HERE = "tests/reference/multcomp"


def erfc(z):
    return mp.erfc(z)


def normal_tail(k, a):
    a = mp.mpf(a)
    if a <= 0:
        return mp.mpf(1)
    if k == 3:
        f = lambda v: mp.exp(-3 * v**2 / 4) * erfc(a - v / 2)
        pts = sorted(set([mp.mpf(0), max(mp.mpf(0), a - 6), a]))
        return erfc(mp.sqrt(3) * a / 2) + mp.sqrt(3 / mp.pi) * mp.quad(f, pts)
    assert k == 4

    def f(u):
        e = erfc(a - u / 2)
        return mp.exp(-u**2 / 2) * e * (2 - e)

    pts = sorted(set([mp.mpf(0), max(mp.mpf(0), 2 * a - 8), max(mp.mpf(0), 2 * a - 2), 2 * a]))
    return erfc(mp.sqrt(2) * a) + mp.sqrt(2 / mp.pi) * mp.quad(f, pts)


def anom_tail(k, df, x):
    sd = mp.sqrt(mp.mpf(k - 1) / k)
    x = mp.mpf(x)
    if df is None:
        return normal_tail(k, x * sd)
    nu = mp.mpf(df)
    logc = mp.log(2) + (nu / 2) * mp.log(nu / 2) - mp.loggamma(nu / 2)

    def g(s):
        if s <= 0:
            return mp.mpf(0)
        return mp.exp(logc + (nu - 1) * mp.log(s) - nu * s**2 / 2) * normal_tail(k, x * s * sd)

    # The integrand's mass: find its peak on a grid, then panels around it.
    grid = [mp.mpf(i) / 20 for i in range(1, 81)]
    values = [g(s) for s in grid]
    peak = grid[max(range(len(grid)), key=lambda i: values[i])]
    pts = sorted(set([mp.mpf(0)] + [p for p in (peak * f for f in
                                                   (0.25, 0.5, 0.75, 0.9, 1, 1.1, 1.3, 1.6, 2, 3))
                                     if p > 0] + [mp.mpf(1), mp.mpf(2), mp.mpf(4), mp.inf]))
    return mp.quad(g, pts)


def control_tail(df, x):
    v = [mp.sqrt(mp.mpf(n) / (n + 10)) for n in (5, 8, 12)]
    sd = [mp.sqrt(1 - t**2) for t in v]
    x = mp.mpf(x)

    def inside(h):
        def f(w):
            prod = mp.npdf(w)
            for vi, si in zip(v, sd):
                prod *= mp.ncdf((h - vi * w) / si) - mp.ncdf((-h - vi * w) / si)
            return prod
        # Beyond |w| = 40 the density is below 1e-340.
        return mp.quad(f, [-40, -h, 0, h, 40], method="gauss-legendre")

    if df is None:
        return 1 - inside(x)
    nu = mp.mpf(df)
    logc = mp.log(2) + (nu / 2) * mp.log(nu / 2) - mp.loggamma(nu / 2)
    g = lambda s: mp.exp(logc + (nu - 1) * mp.log(s) - nu * s**2 / 2) * inside(x * s)
    # Past s = 6 the density of s is below 1e-150 for the df used here.
    return 1 - mp.quad(g, [0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 6], method="gauss-legendre")


def main():
    rows = list(csv.DictReader(open(os.path.join(HERE, "anom_tail_cases.csv"))))
    out = []
    for r in rows:
        k = int(r["k"])
        df = None if r["df"] == "Inf" else float(r["df"])
        x = mp.mpf(r["x"])
        p = anom_tail(k, df, x)
        p_r = float(r["p_integrate"])
        lower = float(r["lower"])
        upper = float(r["upper"])
        slack = 1e-15 + 1e-9 * float(p)
        ok = abs(float(p) - p_r) <= 1e-9 * float(p) and lower - slack <= p <= upper + slack
        print(k, r["df"], mp.nstr(x, 17), mp.nstr(p, 20), p_r, "ok" if ok else "DISAGREES",
              flush=True)
        if not ok:
            sys.exit("the reference disagrees with its checks")
        out.append([k, r["df"], r["x"], mp.nstr(p, 20, min_fixed=0, max_fixed=0)])
    with open(os.path.join(HERE, "anom_tail.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["k", "df", "x", "p"])
        w.writerows(out)
    out = []
    for r in csv.DictReader(open(os.path.join(HERE, "control_tail_cases.csv"))):
        df = None if r["df"] == "Inf" else float(r["df"])
        p = control_tail(df, r["x"])
        p_ie = float(r["p_ie"])
        ok = abs(float(p) - p_ie) <= 2e-16 + 1e-9 * float(p)
        print("control", r["df"], r["x"], mp.nstr(p, 20), p_ie, "ok" if ok else "DISAGREES",
              flush=True)
        if not ok:
            sys.exit("the reference disagrees with its check")
        out.append([r["df"], r["x"], mp.nstr(p, 20, min_fixed=0, max_fixed=0)])
    with open(os.path.join(HERE, "control_tail.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["df", "x", "p"])
        w.writerows(out)


if __name__ == "__main__":
    main()

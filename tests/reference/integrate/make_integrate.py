#!/usr/bin/python3
"""Closed-form integrals for the trapezoidal integrators, from mpmath at 40
digits, written with 17 significant digits:
  gamma_upper.csv:   s, a, ln of the integral of t^(s-1) e^-t over (a, inf),
                     ln Gamma(s, a) (mpmath gammainc(s, a));
  beta_interval.csv: alpha, beta, lo, hi, ln of the integral of
                     (x-lo)^(alpha-1) (hi-x)^(beta-1) over (lo, hi),
                     (alpha + beta - 1) ln(hi - lo) + ln B(alpha, beta).
Run: /usr/bin/python3 make_integrate.py"""
import mpmath as mp

mp.mp.dps = 40


def s17(v):
    return mp.nstr(v, 17, min_fixed=-2, max_fixed=2)


with open("gamma_upper.csv", "w") as out:
    out.write("# s, a, ln Gamma(s, a)\n")
    for s in ["0.5", "1", "2.5", "10", "100", "10000"]:
        for a in ["0", "0.1", "1", "5", "50", "500"]:
            value = mp.log(mp.gammainc(mp.mpf(s), mp.mpf(a)))
            out.write(f"{s},{a},{s17(value)}\n")

with open("beta_interval.csv", "w") as out:
    out.write("# alpha, beta, lo, hi, ln integral\n")
    for alpha in ["1", "1.5", "3", "20"]:
        for beta in ["1", "2.5", "4.5"]:
            for lo, hi in [("0", "1"), ("-2", "3"), ("10", "10.5")]:
                A, B, L, H = (mp.mpf(v) for v in (alpha, beta, lo, hi))
                value = (A + B - 1) * mp.log(H - L) + mp.log(mp.beta(A, B))
                out.write(f"{alpha},{beta},{lo},{hi},{s17(value)}\n")

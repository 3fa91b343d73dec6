"""Reference tables of the far regions of the t, F, chi-square, incomplete beta
and incomplete gamma routines (mpmath at 50 digits, through farref.py): shapes
and degrees of freedom from 1e-13 to 1e10, tails down to 1e-300, points next to
the centre of large-df t and next to 1 for the beta. Every point is a double;
the values are those of that double. Writes the *.csv tables of this folder.
Run: python3 make_far_regions.py"""
import sys

import mpmath as mp

import farref
from farref import f17


def write(name, header, rows):
    with open(name, "w") as out:
        out.write("# " + header + "\n")
        for r in rows:
            out.write(",".join(f17(v) if not isinstance(v, float) else f17(mp.mpf(v)) for v in r) + "\n")


def dbl(v):
    return float(mp.mpf(v))



# --- incomplete beta: x, a, b, I_x(a, b), 1 - I_x(a, b) ---------------------
def section_beta():
    rows = []
    pairs = [(0.5, 5e9), (5e9, 0.5), (5e9, 5e9), (1e8, 3e9), (2e3, 7e3), (30.0, 50.0), (0.5, 2.5e3),
             (1e-3, 1e-3), (1e-3, 1e4), (3.8e-4, 1.4e-11), (1e-6, 2.0), (2.0, 1e-6), (0.05, 4e-5)]
    for a, b in pairs:
        n = mp.mpf(a) + b
        mean = mp.mpf(a) / n
        sd = mp.sqrt(mp.mpf(a) * b / (n * n * (n + 1)))
        xs = set()
        if min(a, b) >= 1:
            for z in (-30, -8, -2, -0.3, 0, 0.3, 2, 8, 30):
                x = mean + z * sd
                if 0 < x < 1:
                    xs.add(dbl(x))
        else:
            for x in (1e-300, 1e-30, 1e-8, 0.01, 0.3, 0.5, 0.767, 0.99, 1 - 2.0 ** -30):
                xs.add(dbl(x))
        for x in sorted(xs):
            lo, up = farref.beta_tails(x, a, b)
            if lo > 0 and up > 0 and lo > mp.mpf("1e-307") and up > mp.mpf("1e-307"):
                rows.append((x, a, b, lo, up))
    write("incomplete_beta.csv", "x, a, b, I_x(a, b), 1 - I_x(a, b)", rows)

# --- incomplete gamma: x, a, P(a, x), Q(a, x) -------------------------------
def section_gamma():
    rows = []
    for a in (4.7e-13, 1e-6, 1e-3, 0.3, 3.5, 150.0, 7e4, 1e6, 5e7, 1e9, 4e9, 1e10):
        xs = set()
        if a < 1:
            xs.update([1e-10, 1e-3, 0.1, 1.0, 5.0, 30.0, 91.0, 300.0])
        else:
            s = mp.sqrt(a)
            for z in (-35, -10, -3, -1, -0.1, 0, 0.1, 1, 3, 10, 35):
                x = a + z * s
                if x > 0:
                    xs.add(dbl(x))
            xs.update([dbl(0.4 * a), dbl(0.55 * a), dbl(1.45 * a), dbl(1.7 * a)])
        for x in sorted(xs):
            lo, up = farref.gamma_tails(x, a)
            if lo > mp.mpf("1e-307") and up > mp.mpf("1e-307"):
                rows.append((x, a, lo, up))
    write("incomplete_gamma.csv", "x, a, P(a, x), Q(a, x)", rows)

# --- the request objects' log tails far below the double range: kind (0 beta,
# 1 gamma), x, a, b (0 for the gamma), ln P(X <= x), ln P(X > x) -------------
BETA_LOG_POINTS = ((0.4, 5e9, 5e9), (0.6, 5e9, 5e9), (0.01, 1e8, 3e9), (0.2, 1e8, 3e9), (0.3, 2e3, 7e3),
                   (0.01, 2e3, 7e3), (1e-7, 0.5, 5e9), (0.9, 3e9, 0.5), (0.5, 3e9, 20.0))
GAMMA_LOG_POINTS = tuple((f * s, s) for f in (0.4, 1.7) for s in (600.0, 1e5, 1e8, 1e10)) + (
    (500.0, 1e4), (5e7, 1e9), (3e4, 1e4), (3e9, 1e9))


def section_log_tails():
    rows = []
    for x, a, b in BETA_LOG_POINTS:
        lo, up = farref.beta_tails(x, a, b)
        rows.append((0.0, x, a, b, mp.log(lo), mp.log(up)))
    for x, a in GAMMA_LOG_POINTS:
        lo, up = farref.gamma_tails(x, a)
        rows.append((1.0, x, a, 0.0, mp.log(lo), mp.log(up)))
    write("request_log_tails.csv", "kind (0 beta, 1 gamma), x, a, b (0 for the gamma), ln P(X <= x), ln P(X > x)",
          rows)


# --- chi-square upper tail at whole df, above the series limit --------------
def section_chisq():
    rows = []
    for df in (150001, 1000000, 99999999, 2000000001):
        s = mp.sqrt(2 * mp.mpf(df))
        for z in (-20, -3, -0.5, 0, 0.5, 3, 20):
            x = dbl(df + z * s)
            lo, up = farref.gamma_tails(x / 2, mp.mpf(df) / 2)
            rows.append((x, df, up, lo))
    write("chisq_upper.csv", "x, df, P(chi2 > x), P(chi2 <= x)", rows)

# --- t: p, df, t (the double nearest the quantile), P(T <= t), P(T > t) -----
# The full grid of p below 1e3 df; above, where each reference takes a
# quadrature per step, the points of the far regions named beside them.
T_DFS = (0.15, 0.19, 0.5, 1.0, 3.0, 30.0)
T_LARGE = ((1e3, "1e-30"), (1e3, "0.3"), (4.7e6, "0.5000757990287883"), (4.3e7, "0.4984"), (1.5e8, "0.3"),
           (1.5e8, "0.7"), (1e9, "2.1e-33"), (1e9, "0.1"), (3.5e9, "0.4999"), (4e9, "0.9"), (1e10, "0.3"),
           (1e10, "1e-20"))
# df of 0.004 and 0.02, whose quartiles lie far out (mpmath's betainc settles
# slowly there, so these too run one to a process): between the quartiles the
# beta point is 1 less a value next to 1.
T_SMALL = ((0.004, "0.52"), (0.004, "0.2"), (0.02, "0.05"), (0.02, "0.8"))


def t_rows(df, ps=("1e-300", "1e-100", "2.1e-33", "2.7e-26", "1e-10", "1e-3", "0.1", "0.3", "0.45", "0.4984",
                   "0.4999", "0.5004", "0.55", "0.7", "0.99")):
    """The rows of one df."""
    rows = []
    for p in ps:
        p = dbl(p)
        try:
            t = farref.t_quantile(p, df)
        except Exception:  # noqa: BLE001  (beyond the double range or no root: left out)
            continue
        t = dbl(t)
        lo, up = farref.t_tails(t, df)
        rows.append((p, df, t, lo, up))
    return rows


def section_t():
    """The small-df grid in this process; each large-df point in a process of
    its own (mpmath's quadrature caches grow by gigabytes over many points),
    given a minute (the far tails of large df take the quadrature much longer,
    and are left to the points below 1e-20 at df 1e3 and the issue's cases)."""
    import subprocess
    rows = [r for df in T_DFS for r in t_rows(df)]
    lines = [",".join(f17(mp.mpf(v)) for v in r) for r in rows]
    for df, p in T_LARGE + T_SMALL:
        try:
            out = subprocess.run([sys.executable, __file__, "t_point", repr(df), p], capture_output=True,
                                 text=True, timeout=60).stdout
        except subprocess.TimeoutExpired:
            print("df", df, "p", p, "left out: no reference within a minute", file=sys.stderr)
            continue
        lines += [ln for ln in out.splitlines() if ln]
    with open("t_quantile.csv", "w") as out:
        out.write("# p, df, t with P(T <= t) = p (rounded), P(T <= t), P(T > t) at that double\n")
        out.write("".join(ln + "\n" for ln in lines))


def section_t_point(df, p):
    for r in t_rows(float(df), (p,)):
        print(",".join(f17(mp.mpf(v)) for v in r), flush=True)


# --- F upper tail: f, ndf, ddf, P(F > f) -----------------------------------
def section_f():
    rows = []
    for f, ndf, ddf in ((1e305, 1e4, 1.0), (1e-14, 3.0, 1.0), (3e-13, 1.0, 7.0), (1e-14, 1e6, 1e8),
                        (2.0, 5e9, 5e9), (1.00001, 5e9, 5e9), (0.5, 3.0, 2e9), (1e300, 0.5, 0.5)):
        n, d = mp.mpf(ndf), mp.mpf(ddf)
        y = d / (mp.mpf(f) * n + d)
        lo, up = farref.beta_tails_exact(y, d / 2, n / 2)
        rows.append((f, ndf, ddf, lo, up))
    write("f_upper.csv", "f, ndf, ddf, P(F > f), P(F <= f)", rows)

    # --- F quantiles, from the closed forms of F(2, d), F(n, 2) and F(1, 1):
    # P(F(2, d) > f) = (1 + 2f/d)^(-d/2); P(F(n, 2) <= f) = (n f/(n f + 2))^(n/2);
    # P(F(1, 1) <= f) = (2/pi) atan(sqrt f).
    def upper_2d(alpha, d):  # F(2, d) with P(F > f) = alpha
        return d / 2 * mp.expm1(-2 / mp.mpf(d) * mp.log(mp.mpf(alpha)))

    def lower_2d(p, d):  # F(2, d) with P(F <= f) = p
        return d / 2 * mp.expm1(-2 / mp.mpf(d) * mp.log1p(-mp.mpf(p)))

    def lower_n2(p, n):  # F(n, 2) with P(F <= f) = p
        x = mp.mpf(p) ** (2 / mp.mpf(n))
        return 2 * x / (n * -mp.expm1(2 / mp.mpf(n) * mp.log(mp.mpf(p))))

    def upper_n2(alpha, n):  # F(n, 2) with P(F > f) = alpha
        n = mp.mpf(n)
        one_minus_x = -mp.expm1(2 / n * mp.log1p(-mp.mpf(alpha)))
        return 2 * (1 - one_minus_x) / (n * one_minus_x)

    def lower_11(p):
        return mp.tan(mp.pi * mp.mpf(p) / 2) ** 2

    rows = []
    one_less = dbl(1 - mp.mpf(2) ** -53)  # the double just below 1
    for alpha, d in ((dbl("1e-300"), 3.0), (dbl("1e-17"), 4.0), (dbl("6.2e-16"), 5.0), (one_less, 4.0),
                     (dbl("0.999"), 7.0), (dbl("0.5"), 3e9), (dbl("0.01"), 1e9)):
        rows.append((alpha, 2.0, d, upper_2d(alpha, d)))
    # The upper-tail quantile at alpha next to 1 with ndf = 1: F(1, 1) at 1 - alpha.
    rows.append((one_less, 1.0, 1.0, lower_11(1 - mp.mpf(one_less))))
    # F(n, 2) with n = 1e-3 far out: P(F > f) = 1 - (n f/(n f + 2))^(n/2).
    for alpha in (dbl("1e-300"), dbl("1e-30")):
        rows.append((alpha, 1e-3, 2.0, upper_n2(alpha, 1e-3)))
    write("f_upper_quantile.csv", "alpha, ndf, ddf, F with P(F > F) = alpha", rows)
    rows = []
    for p, d in ((dbl("1e-17"), 4.0), (dbl("6.2e-16"), 2.0), (dbl("1e-300"), 3.0), (dbl("0.3"), 2e9)):
        rows.append((p, 2.0, d, lower_2d(p, d)))
    for p, n in ((dbl("1e-17"), 1.0), (dbl("6.2e-16"), 3.0), (dbl("1e-300"), 5.0), (dbl("0.3"), 2e9)):
        rows.append((p, n, 2.0, lower_n2(p, n)))
    for p in (dbl("1.9e-26"), dbl("1e-150"), dbl("0.01")):
        rows.append((p, 1.0, 1.0, lower_11(p)))
    rows.append((dbl("0.9999999999"), 1e-3, 2.0, lower_n2(dbl("0.9999999999"), 1e-3)))
    write("f_lower_quantile.csv", "p, ndf, ddf, F with P(F <= F) = p", rows)


if __name__ == "__main__":
    if sys.argv[1:2] == ["t_point"]:
        section_t_point(sys.argv[2], sys.argv[3])
    else:
        for name in sys.argv[1:] or ["beta", "gamma", "log_tails", "chisq", "t", "f"]:
            globals()["section_" + name]()

#!/usr/bin/python3
"""Reference values of the noncentral t distribution, written to
noncentral_t.csv: t, df, delta, ln P(T <= t), ln P(T > t), ln f(t), each
value at 30 digits from mpmath (nct_mp.py beside this file) and written with
17 significant digits.

The points t are placed at scipy's nct quantiles of the lower-tail
probabilities in PROBABILITIES (only to spread them over both tails; the values
themselves come from mpmath alone), plus fixed far points. Every row is checked:
the two tails must add up to 1 within 1e-25.
Run: /usr/bin/python3 make_noncentral_t.py   (about five minutes on 4 cores)"""
import math
import multiprocessing

import mpmath as mp
from scipy import stats

import nct_mp

DFS = [1, 2.5, 10, 50, 1000, 10000]
DELTAS = [-40, -20, -5, -1, 0, 0.5, 2, 5, 10, 25, 40]
PROBABILITIES = [1e-12, 1e-6, 0.01, 0.2, 0.5, 0.8, 0.99, 1 - 1e-6, 1 - 1e-12]
FAR = [-1000.0, -30.0, 30.0, 1000.0]


def points(df, delta):
    ts = []
    for p in PROBABILITIES:
        t = float(stats.nct.ppf(p, df, delta)) if delta != 0 else float(stats.t.ppf(p, df))
        if math.isfinite(t) and abs(t) < 1e12:
            ts.append(float(f"{t:.6g}"))
    ts += FAR
    return sorted(set(ts))


def row(args):
    t, df, delta = args
    lc = nct_mp.log_cdf(t, df, delta)
    lu = nct_mp.log_upper(t, df, delta)
    ld = nct_mp.log_density(t, df, delta)
    total = mp.exp(lc) + mp.exp(lu) - 1
    assert abs(total) < mp.mpf("1e-25"), (t, df, delta, total)
    return ",".join([repr(t), repr(float(df)), repr(float(delta))] + [mp.nstr(v, 17, min_fixed=-2, max_fixed=2) for v in (lc, lu, ld)])


def main():
    jobs = [(t, df, delta) for df in DFS for delta in DELTAS for t in points(df, delta)]
    with multiprocessing.Pool(4) as pool:
        lines = pool.map(row, jobs, chunksize=4)
    with open("noncentral_t.csv", "w") as out:
        out.write("# t, df, delta, ln P(T <= t), ln P(T > t), ln f(t)\n")
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

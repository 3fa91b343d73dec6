#!/usr/bin/python3
"""Reference values of the noncentral t distribution at large degrees of
freedom, written to noncentral_t_large_df.csv: t, df, delta, ln P(T <= t),
ln P(T > t), ln f(t), each from mpmath at 50 digits (nct_mp.py beside this file) and
written with 17 significant digits.

df runs from 150 to 1e10, beyond 2^31 - 1; the points t lie at delta + z s for
z from -200 to 200, s = sqrt(1 + delta^2/(2 df)) (about the standard deviation
of T), rounded to 6 digits, so that both tails reach far below the smallest
double. Every row is checked: the two tails must add up to 1 within 1e-25.
Run: /usr/bin/python3 make_noncentral_t_large_df.py   (about fifteen minutes on 3 cores)"""
import math
import multiprocessing

import mpmath as mp

import nct_mp

DFS = [150.0, 2e4, 2.4e6, 1e8, 3e9, 1e10]
DELTAS = [-30.0, -3.0, 0.5, 2.0, 10.0, 38.0]
ZS = [-200, -30, -5, -1, 0.1, 1, 5, 30, 200]


def row(args):
    t, df, delta = args
    mp.mp.dps = 50
    lc = nct_mp.log_cdf(t, df, delta)
    lu = nct_mp.log_upper(t, df, delta)
    ld = nct_mp.log_density(t, df, delta)
    total = mp.exp(lc) + mp.exp(lu) - 1
    assert abs(total) < mp.mpf("1e-25"), (t, df, delta, total)
    return ",".join([repr(t), repr(df), repr(delta)] + [mp.nstr(v, 17, min_fixed=-2, max_fixed=2) for v in (lc, lu, ld)])


def main():
    jobs = []
    for df in DFS:
        for delta in DELTAS:
            s = math.sqrt(1 + delta * delta / (2 * df))
            jobs += [(float(f"{delta + z * s:.6g}"), df, delta) for z in ZS]
    with multiprocessing.Pool(3) as pool:
        lines = pool.map(row, jobs, chunksize=2)
    with open("noncentral_t_large_df.csv", "w") as out:
        out.write("# t, df, delta, ln P(T <= t), ln P(T > t), ln f(t)\n")
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Reference values of the noncentral t distribution at points far out for
df from 100 to 1e6, written to noncentral_t_far_points.csv: t, df, delta,
ln P(T <= t), ln P(T > t), each from mpmath at 50 digits (nct_mp.py beside
this file) and written with 17 significant digits. |t| is 1e3, 1e5 and 1e8,
where the mixture's mass lies far below the gamma density's own peak (near
x = df^2/(2 t^2)). Every row is checked: the two tails must add up to 1 within
1e-25.
Run: /usr/bin/python3 make_noncentral_t_far_points.py   (about three minutes on 3 cores)"""
import multiprocessing

import mpmath as mp

import nct_mp

TS = [1e3, 1e5, 1e8]
DFS = [100.0, 150.0, 1e3, 1e4, 1e6]
DELTAS = [-40.0, -1.0, 0.5, 5.0, 40.0]


def row(args):
    t, df, delta = args
    mp.mp.dps = 50
    lc = nct_mp.log_cdf(t, df, delta)
    lu = nct_mp.log_upper(t, df, delta)
    total = mp.exp(lc) + mp.exp(lu) - 1
    assert abs(total) < mp.mpf("1e-25"), (t, df, delta, total)
    return ",".join([repr(t), repr(df), repr(delta)] + [mp.nstr(v, 17, min_fixed=-2, max_fixed=2) for v in (lc, lu)])


def main():
    jobs = [(s * t, df, delta) for t in TS for s in (-1, 1) for df in DFS for delta in DELTAS]
    with multiprocessing.Pool(3) as pool:
        lines = pool.map(row, jobs, chunksize=3)
    with open("noncentral_t_far_points.csv", "w") as out:
        out.write("# t, df, delta, ln P(T <= t), ln P(T > t)\n")
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Reference values of the noncentral t CDF entry (prob_nct_cdf), written to
noncentral_t_cdf_entry.csv: t, df, delta, ln P(T <= t), ln P(T > t), each
from mpmath at 40 digits (nct_mp.py beside this file) with 17 significant
digits. The regions: df below 0.5, df above 600 (up to 1e6), far lower tails
(t far below 0 with either sign of delta) and the points that failed or went
wrong before. Every row is checked: the two tails must add up to 1 within
1e-25.
Run: /usr/bin/python3 make_noncentral_t_cdf_entry.py   (about ten minutes on 7 cores)"""
import itertools
import multiprocessing

import mpmath as mp

import nct_mp

POINTS = [(-412.78, 15.17, 6.248), (-2110.0, 35.98, -15.22), (11.33, 43579.0, 17.03),
          (54639.3, 3.52e9, -19.885)]
POINTS += list(itertools.product([-50.0, 3.0], [0.3, 0.45], [-3.0, 6.0]))
POINTS += list(itertools.product([-5.0, 11.33, 30.0], [800.0, 43579.0, 1e6], [-4.0, 17.03]))
POINTS += list(itertools.product([-1e3, -200.0], [3.0, 15.17, 35.98], [2.0, 6.248, -15.22]))


def row(args):
    t, df, delta = args
    mp.mp.dps = 40
    lc = nct_mp.log_cdf(t, df, delta)
    lu = nct_mp.log_upper(t, df, delta)
    total = mp.exp(lc) + mp.exp(lu) - 1
    assert abs(total) < mp.mpf("1e-25"), (t, df, delta, total)
    return ",".join([repr(t), repr(df), repr(delta)] + [mp.nstr(v, 17, min_fixed=-2, max_fixed=2) for v in (lc, lu)])


if __name__ == "__main__":
    with multiprocessing.Pool(7) as pool:
        rows = pool.map(row, POINTS)
    with open("noncentral_t_cdf_entry.csv", "w") as f:
        f.write("# t, df, delta, ln P(T <= t), ln P(T > t)\n")
        f.write("\n".join(rows) + "\n")

"""Stiff one-way layouts and their exact analysis of variance.

Each set has a few groups of observations that share a large common offset
(1, 1e6, 1e12) and differ only in their last digits, the kind of data whose
sums of squares lose every digit when they are formed from raw crossproducts.
The script writes the data (stiff_<name>.csv: group, y) and the exact
one-way analysis of each set (stiff_anova.csv, one row per set numbered in
the order of SETS: low, average, high, high_large, unbalanced), computed with rational
arithmetic twice:
  dec_*  from the decimal values as written in the data file;
  bin_*  from the doubles a reader makes of them (the nearest binary value).
The two differ where the offset leaves the double too few bits for the
decimal digits (at 1e12 a double's spacing is 2^-13 ~ 1.2e-4), so a double
program can reach the dec_* values only to that representation's accuracy
and the bin_* values to its own.  p-values: mpmath at 50 digits.

Run: python3 make_stiff.py (in this folder).
"""
import os
import sys
from fractions import Fraction

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from mpformat import mp, f17  # noqa: E402  (sets mp.mp.dps = 50)


def balanced(groups, per_group):
    """groups x per_group small integers k (the value is offset + k / 10^decimals).  Groups
    alternate between two centres; within a group the digits run through a
    fixed pattern, so every group has a spread and the F is moderate."""
    rows = []
    for g in range(1, groups + 1):
        centre = 3 + (g % 2) * 2 + (g % 3)
        for j in range(per_group):
            k = centre + ((7 * j + 3 * g) % 5) - 2
            rows.append((g, k))
    return rows


def unbalanced(sizes):
    rows = []
    for g, size in enumerate(sizes, start=1):
        centre = 40 + 9 * g
        for j in range(size):
            k = centre + ((11 * j + 5 * g) % 17) - 8
            rows.append((g, k))
    return rows


def text_of(offset_text, k, decimals):
    """The decimal text of offset + k / 10^decimals."""
    whole = Fraction(offset_text) + Fraction(k, 10 ** decimals)
    q, r = divmod(whole.numerator * 10 ** decimals, whole.denominator)
    assert r == 0
    s = str(q).rjust(decimals + 1, "0")
    return s[:-decimals] + "." + s[-decimals:]


SETS = [
    # name, offset text, decimals, rows
    ("low", "1", 1, lambda: balanced(9, 21)),
    ("average", "1000000", 1, lambda: balanced(9, 21)),
    ("high", "1000000000000", 1, lambda: balanced(9, 21)),
    ("high_large", "1000000000000", 1, lambda: balanced(9, 201)),
    ("unbalanced", "107", 7, lambda: unbalanced((5, 8, 11, 13, 7))),
]


def anova(groups, values):
    """Exact one-way analysis: between and within sums of squares, F, R-square."""
    n = len(values)
    total_mean = sum(values) / n
    by = {}
    for g, v in zip(groups, values):
        by.setdefault(g, []).append(v)
    ss_between = sum(len(vs) * (sum(vs) / len(vs) - total_mean) ** 2 for vs in by.values())
    ss_within = sum(sum((v - sum(vs) / len(vs)) ** 2 for v in vs) for vs in by.values())
    df_b = len(by) - 1
    df_w = n - len(by)
    f = (ss_between / df_b) / (ss_within / df_w)
    r2 = ss_between / (ss_between + ss_within)
    return ss_between, ss_within, df_b, df_w, f, r2


def mpf_of(q):
    return mp.mpf(q.numerator) / q.denominator


def upper_f(f, d1, d2):
    """P(F(d1, d2) > f), 50 digits."""
    x = mp.mpf(d2) / (mp.mpf(d2) + d1 * f)
    return mp.betainc(mp.mpf(d2) / 2, mp.mpf(d1) / 2, 0, x, regularized=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = ["set,n,df_between,df_within,"
           "dec_ss_between,dec_ss_within,dec_f,dec_p,dec_rsquare,"
           "bin_ss_between,bin_ss_within,bin_f,bin_p,bin_rsquare"]
    for number, (name, offset_text, decimals, make) in enumerate(SETS, start=1):
        rows = make()
        groups = [g for g, _ in rows]
        texts = [text_of(offset_text, k, decimals) for _, k in rows]
        with open(os.path.join(here, "stiff_" + name + ".csv"), "w") as f:
            f.write("group,y\n")
            for g, t in zip(groups, texts):
                f.write("%d,%s\n" % (g, t))
        dec = anova(groups, [Fraction(t) for t in texts])
        binary = anova(groups, [Fraction(float(t)) for t in texts])
        line = [str(number), str(len(texts)), str(dec[2]), str(dec[3])]
        for a in (dec, binary):
            f = mpf_of(a[4])
            line += [f17(mpf_of(a[0])), f17(mpf_of(a[1])), f17(f),
                     f17(upper_f(f, a[2], a[3])), f17(mpf_of(a[5]))]
        out.append(",".join(line))
    with open(os.path.join(here, "stiff_anova.csv"), "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

# Standardization sums of the levelization data pass on data_pass.csv, with
# numpy. Each continuous variable has the centre and half-range of its
# non-missing values (as the levelization leaves them). A row is used when no
# value is missing, its weight is above 0 and its frequency at least 1; it
# counts f = floor(frequency) times. The unweighted record sums f*d and
# f*d*d with d = value - centre, the weighted one (f*w)*d and (f*w)*d*d.
# The polynomial centres and scales are the weighted mean and the standard
# deviation with (sum of frequencies - 1) in the denominator.
# Writes data_pass_sums.txt:
#   "centre" var centre halfrange
#   "plain"/"weighted" var sum squares     (one line per variable x, z)
#   "totals" plain|weighted freqs observations weights
#   "poly" plain|weighted var centre scale
import csv

import numpy as np

rows = list(csv.DictReader(open("data_pass.csv")))


def num(s):
    return np.nan if s == "." else float(s)


x = np.array([num(r["x"]) for r in rows])
z = np.array([num(r["z"]) for r in rows])
f = np.array([num(r["f"]) for r in rows])
w = np.array([num(r["w"]) for r in rows])
values = {"x": x, "z": z}
out = []
centres = {}
for name, v in values.items():
    ok = ~np.isnan(v)
    lo, hi = v[ok].min(), v[ok].max()
    centres[name] = ((lo + hi) / 2, (hi - lo) / 2)
    out.append("centre %s %.17g %.17g" % (name, centres[name][0], centres[name][1]))
use = ~np.isnan(x) & ~np.isnan(z) & (w > 0) & (f >= 1)
fr = np.floor(f[use])
for kind, factor in (("plain", fr), ("weighted", fr * w[use])):
    for name, v in values.items():
        d = v[use] - centres[name][0]
        out.append("%s %s %.17g %.17g" % (kind, name, np.sum(factor * d), np.sum(factor * d * d)))
    out.append("totals %s %.17g %.17g %.17g" % (kind, fr.sum(), use.sum(), factor.sum()))
    for name, v in values.items():
        mean = np.average(v[use], weights=factor)
        scale = np.sqrt(np.sum(factor * (v[use] - mean) ** 2) / (fr.sum() - 1))
        out.append("poly %s %s %.17g %.17g" % (kind, name, mean, scale))
open("data_pass_sums.txt", "w").write("\n".join(out) + "\n")

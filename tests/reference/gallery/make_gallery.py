#!/usr/bin/env python3
"""Writes gallery.csv, the data of tests/programs/graph_gallery.qor: a
response y over two continuous regressors (x, z) and classifications of 2,
12 and 120 levels, one of them with 200-character level texts and one with
non-ASCII level texts. Seeded, so that the file is the same on every run."""
import csv
import math
import random

rng = random.Random(71)
two = ["Zürich-Süd", "Ørsted Ålborg"]
twelve = ["Group %02d μ-level" % (i + 1) for i in range(12)]
many = ["item%03d" % (i + 1) for i in range(120)]
long_words = "a very long level text that keeps going past any page width "
longs = [(p + long_words * 4)[:200] for p in ("first: ", "second: ")]

with open("gallery.csv", "w", newline="", encoding="utf-8") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["y", "x", "z", "two", "twelve", "many", "long", "ok"])
    for i in range(360):
        a, b, c, d = (i // 12) % 2, i % 12, i % 120, (i // 24) % 2
        x = round(rng.uniform(0, 10), 3)
        z = round(rng.uniform(-5, 5), 3)
        y = 10 + 2 * a + 0.5 * b + 0.02 * c + 0.8 * x - 0.3 * z + 1.5 * d + rng.gauss(0, 1.5)
        ok = 1 if y + rng.gauss(0, 2) > 16 else 0
        w.writerow([round(y, 4), x, z, two[a], twelve[b], many[c], longs[d], ok])

"""Reference values of the transform and of order statistics, from numpy.

Run from this directory:  python3 make_numpy_references.py
fft_lengths.txt: for every length n from 2 to 1000 whose prime factors are at
most 23, the series y[t] = sin(0.37 t^2 + 1) + 0.1 t (computed again by the
test) and, at the frequencies 0, 1, n/3 and n/2 (integer division), the real
and imaginary parts of sum y[t] exp(+2 pi i t k / n) from numpy.fft.rfft
(conjugated for the sign +1). fft_full.txt: every stored value of the
half-complex result for a few lengths.
order_statistics.txt: numpy.partition of a fixed array of values with ties.
"""
import numpy as np


def hexrow(values):
    return " ".join(float(v).hex() for v in values)


def small_primes_only(n):
    for p in range(2, 24):
        while n % p == 0:
            n //= p
    return n == 1


def series(n):
    t = np.arange(n, dtype=float)
    return np.sin(0.37 * t * t + 1.0) + 0.1 * t


with open("fft_lengths.txt", "w") as f:
    f.write("# n  then (re, im) at k = 0, 1, n/3, n/2\n")
    for n in range(2, 1001):
        if not small_primes_only(n):
            continue
        X = np.conj(np.fft.rfft(series(n)))
        row = [n]
        for k in (0, 1, n // 3, n // 2):
            row += [X[k].real, X[k].imag]
        f.write(hexrow(row) + "\n")

with open("fft_full.txt", "w") as f:
    f.write("# n then data[0..n-1] in the half-complex layout, sign +1\n")
    for n in (2, 8, 9, 16, 30, 200, 418):
        X = np.conj(np.fft.rfft(series(n)))
        data = [X[k].real for k in range(n // 2 + 1)]
        data += [X[k].imag for k in range(1, (n + 1) // 2)]
        f.write(hexrow([n] + data) + "\n")

rng = np.random.default_rng(20261214)
values = np.floor(rng.normal(size=501) * 4.0)  # many ties
np.savetxt("order_values.txt", values, fmt="%.1f", header="values with ties (501)")
ranks = [0, 1, 2, 17, 100, 250, 251, 400, 498, 499, 500]
with open("order_statistics.txt", "w") as f:
    f.write("# rank lower upper (numpy.partition)\n")
    for r in ranks:
        lo = np.partition(values, r)[r]
        up = np.partition(values, min(r + 1, 500))[min(r + 1, 500)]
        f.write(hexrow([r, lo, up]) + "\n")

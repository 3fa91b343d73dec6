"""Shared by the reference scripts: mpmath at 50 digits and the 17-digit form
of a value in the tables."""
import mpmath as mp

mp.mp.dps = 50


def f17(v):
    """v rounded to 17 significant digits (enough to round-trip a double)."""
    return mp.nstr(v, 17, min_fixed=1, max_fixed=0) if v != 0 else "0"

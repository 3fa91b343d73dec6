# POLYNOMIAL terms from Python's itertools: for each case (n variables, degree
# d, power limit m) the terms of degree 1..d in lexicographic order of
# variable positions (combinations_with_replacement), without the terms in
# which a variable occurs more than m times (collections.Counter). Writes
# polynomial_terms.txt: "n d m count" then the positions of every term, in order.
import itertools
from collections import Counter

cases = [(1, 3, 3), (1, 3, 2), (2, 3, 1), (3, 2, 1), (3, 2, 2), (2, 3, 2), (3, 4, 2),
         (4, 3, 3), (2, 1, 1), (3, 3, 1), (5, 4, 2)]
with open("polynomial_terms.txt", "w") as out:
    out.write("# n d m count positions... (see make_polynomial_terms.py)\n")
    for n, d, m in cases:
        terms = []
        for k in range(1, d + 1):
            for t in itertools.combinations_with_replacement(range(n), k):
                if max(Counter(t).values()) <= m:
                    terms.append(t)
        flat = [p for t in terms for p in t]
        out.write(" ".join(str(v) for v in [n, d, m, len(terms)] + flat) + "\n")

#!/usr/bin/env bash
# Regenerates the reference tables of this folder. Needs Debian's
# libmurmurhash-dev (the published MurmurHash3) and a C++ compiler; CI only
# reads the tables.
set -euo pipefail
cd "$(dirname "$0")"
g++ -std=c++20 -O2 -o /tmp/kelvorin_random_reference make_reference.cpp -lmurmurhash
/tmp/kelvorin_random_reference
# RANUNI: x -> 397204094 x mod (2^31 - 1) in exact integer arithmetic.
/usr/bin/python3 - <<'PY'
with open("ranuni.txt", "w") as f:
    f.write("# x next  (exact integers: 397204094 x mod 2147483647, x taken mod 2^32 first)\n")
    for x in [0, 1, 2, 12345, 397204094, 2147483646, 2147483647, 2147483648,
              4294967294, 4294967295, 1000000007, 3000000000]:
        f.write("%d %d\n" % (x, (397204094 * x) % 2147483647))
    x = 1
    seq = []
    for _ in range(5):
        x = (397204094 * x) % 2147483647
        seq.append(x)
    f.write("# sequence from 1: " + " ".join(map(str, seq)) + "\n")
PY

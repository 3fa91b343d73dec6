#!/usr/bin/python3
"""The Unicode data of the 16-bit range that the wide-character tables are
checked against, from the Unicode Character Database that Debian's
unicode-data package installs in /usr/share/unicode.

Run by hand: python3 make_reference.py [UCD directory] > unicode_bmp.txt

One record a line, numbers in hexadecimal:
  1 first last category   a run of code units of one general category; the
                          category is its index in CATEGORIES below
  2 code upper            simple upper-case mapping
  3 code lower            simple lower-case mapping
  4 first last            a range of the White_Space property
  5 first last            a range of the Hex_Digit property
"""
import os
import sys

UCD = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
CATEGORIES = ["Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd",
              "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc",
              "Cf", "Cs", "Co", "Cn"]

category = ["Cn"] * 0x10000
upper = {}
lower = {}
first = None
for line in open(os.path.join(UCD, "UnicodeData.txt"), encoding="utf-8"):
    f = line.rstrip("\n").split(";")
    cp = int(f[0], 16)
    if cp > 0xFFFF:
        break
    if f[1].endswith(", First>"):
        first = cp
        continue
    if f[1].endswith(", Last>"):
        for c in range(first, cp + 1):
            category[c] = f[2]
        continue
    category[cp] = f[2]
    if f[12]:
        upper[cp] = int(f[12], 16)
    if f[13]:
        lower[cp] = int(f[13], 16)

version = "?"
props = {"White_Space": [], "Hex_Digit": []}
for line in open(os.path.join(UCD, "PropList.txt"), encoding="utf-8"):
    if line.startswith("# PropList-"):
        version = line.strip()[2:]
    body = line.split("#")[0].strip()
    if not body:
        continue
    span, name = [x.strip() for x in body.split(";")]
    if name in props:
        lo, _, hi = span.partition("..")
        lo = int(lo, 16)
        hi = int(hi, 16) if hi else lo
        if lo <= 0xFFFF:
            props[name].append((lo, min(hi, 0xFFFF)))

out = ["# Unicode data of code units 0000-FFFF, from %s and its UnicodeData.txt" % version]
start = 0
for c in range(1, 0x10001):
    if c == 0x10000 or category[c] != category[start]:
        out.append("1 0x%04X 0x%04X 0x%X" % (start, c - 1, CATEGORIES.index(category[start])))
        start = c
for c in sorted(upper):
    out.append("2 0x%04X 0x%04X" % (c, upper[c]))
for c in sorted(lower):
    out.append("3 0x%04X 0x%04X" % (c, lower[c]))
for kind, name in ((4, "White_Space"), (5, "Hex_Digit")):
    for lo, hi in props[name]:
        out.append("%d 0x%04X 0x%04X" % (kind, lo, hi))
sys.stdout.write("\n".join(out) + "\n")

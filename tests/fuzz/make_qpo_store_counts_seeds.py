#!/usr/bin/env python3
"""Inputs of the qpo_store_counts fuzz target, and its sound seed store.

class_effects.qis (in corpus/qpo_store) is the store of
examples/toothgrowth.qor (len = supp dose supp*dose, CLASS supp dose), made
by `qor` and vacuumed. The inputs name a seed store (byte 0: 0 one_group,
1 by_groups, 2 class_effects) and changes of 12 bytes each: the record (its
index among the records with int fields, ordered by entry and seq), the int
field and the new value, as the target decodes them:

  sound_class_effects      no change
  effect_count_huge        ZLEVMOD says 1e8 effects
  column_count_max         supp's Sizes say INT_MAX columns
  class_member_outside     supp*dose lists classification variable 7
  label_width_max          ZLEVMOD's label width is INT_MAX
  by_first_column          the first group's wt starts at column 5

Run from tests/fuzz/corpus/qpo_store_counts: python3 ../../make_qpo_store_counts_seeds.py
"""
import re
import sqlite3
import struct

SEEDS = ["one_group.qis", "by_groups.qis", "class_effects.qis"]


def int_fields(signature, data):
    out, at = [], 0
    for star, count, letter in re.findall(r"(\*?)(\d*)([a-z])", signature):
        size = {"d": 8, "i": 4, "l": 4}.get(letter, 1)
        n = int(count) if count else 1
        if star:
            n = struct.unpack_from("<i", data, at)[0]
            at += 4
        if size == 4:
            out += [at + 4 * k for k in range(n)]
        at += n * size
    return out


def records(seed):
    c = sqlite3.connect("../qpo_store/" + SEEDS[seed])
    rows = c.execute(
        "select e.name, r.entry, r.seq, r.signature, r.data from record r "
        "join entry e on e.id = r.entry order by r.entry, r.seq").fetchall()
    c.close()
    return [r for r in rows if int_fields(r[3], r[4])]


def change(seed, name, seq, field, value, nth=0):
    rows = [i for i, r in enumerate(records(seed)) if r[0] == name and r[2] == seq]
    return struct.pack("<IIi", rows[nth], field, value)


def write(name, seed, *changes):
    with open(name, "wb") as f:
        f.write(bytes([seed]) + b"".join(changes))


write("sound_class_effects", 2)
write("effect_count_huge", 2, change(2, "ZLEVMOD", 0, 1, 100000000))
write("column_count_max", 2, change(2, "Sizes", 0, 2, 2147483647, nth=1))
write("class_member_outside", 2, change(2, "varLists", 1, 2, 7, nth=2))
write("label_width_max", 2, change(2, "ZLEVMOD", 0, 8, 2147483647))
write("by_first_column", 1, change(1, "Sizes", 0, 1, 5, nth=1))

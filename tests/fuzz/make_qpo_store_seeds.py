#!/usr/bin/env python3
"""Damaged copies of a stored model for the qpo_store fuzz corpus.

one_group.qis and by_groups.qis are stores the test fixture
tests/support/stored_model.cpp writes (R's mpg ~ wt + hp, without and with
BY am), copied from a test run. This script derives the damaged copies from
one_group.qis by rewriting single records of the store file:

  program_longest_short.qis    Program says its longest line has 2 characters
  program_count_huge.qis       Program claims 2147483647 lines of that length
  names_count_huge.qis         Names claims a million effect names
  created_length_past_end.qis  CreatedDS claims more bytes than it holds
  constructed_unlisted.qis     the Intercept's Sizes count a constructed
                               member that EftVarInfo does not list (the
                               null list once read by statement processing)

class_effects.qis is the store `qor` writes for examples/toothgrowth.qor,
vacuumed: classification variables and their interaction.

Run from tests/fuzz/corpus/qpo_store: python3 ../../make_qpo_store_seeds.py
"""
import shutil
import sqlite3
import struct


def variant(name, edits):
    shutil.copy("one_group.qis", name)
    c = sqlite3.connect(name)
    for entry, seq, data in edits:
        c.execute(
            "update record set data = ? where seq = ? and "
            "entry = (select id from entry where name = ?)",
            (data, seq, entry),
        )
    c.commit()
    c.execute("vacuum")
    c.close()


def i32(v):
    return struct.pack("<i", v)


def with_int(entry, seq, offset, value):
    c = sqlite3.connect("one_group.qis")
    data = bytearray(c.execute(
        "select data from record where seq = ? and "
        "entry = (select id from entry where name = ?)", (seq, entry)).fetchone()[0])
    c.close()
    struct.pack_into("<i", data, offset, value)
    return (entry, seq, bytes(data))


variant("program_longest_short.qis", [("Program", 1, i32(2))])
variant("program_count_huge.qis", [("Program", 0, i32(2147483647)), ("Program", 1, i32(2147483647))])
variant("names_count_huge.qis", [("Names", 0, i32(1000000))])
variant("created_length_past_end.qis", [("CreatedDS", 0, i32(100000) + b"SLIB.CARS")])
variant("constructed_unlisted.qis", [with_int("Sizes", 0, 40, 1)])

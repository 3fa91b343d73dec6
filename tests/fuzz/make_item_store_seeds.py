#!/usr/bin/env python3
"""Makes the item-store seeds of the fuzz corpus that hold every section.

every_section.qis is a store this host wrote: the test
ModelSections.AStoreWithEverySectionReadsBackWhole copies its store there when
KELVORIN_WRITE_FUZZ_SEEDS names the corpus directory:

    KELVORIN_WRITE_FUZZ_SEEDS=$PWD/tests/fuzz/corpus/item_store \\
        build/bin/test_store --gtest_filter='*AStoreWithEverySection*'
    tests/fuzz/make_item_store_seeds.py tests/fuzz/corpus/item_store

This script then writes damaged copies of it, one fault each, in the records
the response layout, parameter names, samples and formats directory keep.
"""
import shutil
import sqlite3
import struct
import sys
from pathlib import Path


def record_of(db, entry_name, seq=0):
    row = db.execute(
        "SELECT r.entry FROM record r JOIN entry e ON e.id = r.entry "
        "WHERE e.name = ? AND r.seq = ?", (entry_name, seq)).fetchone()
    if row is None:
        sys.exit(f"no record {seq} of {entry_name}")
    return row[0]


def damaged(source, target, change):
    shutil.copyfile(source, target)
    db = sqlite3.connect(target)
    change(db)
    db.commit()
    db.execute("VACUUM")
    db.close()


def qpo_short(db):
    # A response layout of two ints where three are signed.
    entry = record_of(db, "QPOInfo")
    db.execute("UPDATE record SET data = ? WHERE entry = ? AND seq = 0",
               (struct.pack("<ii", 0, 2), entry))


def name_negative(db):
    # A parameter name whose stored length is below zero.
    entry = record_of(db, "ParmNames")
    db.execute("UPDATE record SET data = ? WHERE entry = ? AND seq = 0",
               (struct.pack("<i", -5) + b"P0", entry))


def samples_signature(db):
    # Sample records that claim far more values than their bytes hold.
    entry = record_of(db, "ParmSample", 1)
    db.execute("UPDATE record SET signature = '999999999d' WHERE entry = ? AND seq > 0",
               (entry,))


def format_foreign(db):
    # A saved format that names no format of this host.
    entry = record_of(db, "BEST")
    db.execute("UPDATE record SET data = ? WHERE entry = ? AND seq = 0",
               (struct.pack("<i", 5) + b"MYFMT", entry))


def main():
    corpus = Path(sys.argv[1] if len(sys.argv) > 1 else "tests/fuzz/corpus/item_store")
    source = corpus / "every_section.qis"
    for name, change in [("every_section_qpo_short.qis", qpo_short),
                         ("every_section_name_negative.qis", name_negative),
                         ("every_section_samples_signature.qis", samples_signature),
                         ("every_section_format_foreign.qis", format_foreign)]:
        damaged(source, corpus / name, change)


if __name__ == "__main__":
    main()

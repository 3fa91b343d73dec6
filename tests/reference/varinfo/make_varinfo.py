#!/usr/bin/env python3
"""The 112-byte VarInfo record of one variable, packed with Python's struct
module from the field table (little-endian):

  i16 format_extra, i16 format_flag_a, i16 format_width, 2 zero bytes,
  i32 format_flag_b, u8 type, 3 zero bytes, i32 number, i32 storage_length,
  i32 length, i32 format-name length, 32-byte format name,
  i32 level_count, i32 level_width, i32 var_setting_b, i32 coding,
  i32 var_setting_d, i32 var_setting_c, i32 var_setting_a, i32 position,
  16 zero bytes.

Writes varinfo.hex (one line of 224 hex digits) next to this script.
"""
import os
import struct

record = struct.pack(
    "<hhh2xiB3xiiii32siiiiiiii16x",
    -3,  # format_extra
    0,  # format_flag_a
    10,  # format_width
    0,  # format_flag_b
    1,  # type: numeric
    7,  # variable number
    8,  # storage_length
    12,  # length
    0,  # format-name length: no format
    b"",  # format name
    3,  # level_count
    10,  # level_width
    22,  # var_setting_b
    2,  # coding
    44,  # var_setting_d
    33,  # var_setting_c
    11,  # var_setting_a
    5,  # position
)
assert len(record) == 112
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "varinfo.hex"), "w") as f:
    f.write(record.hex() + "\n")

#!/usr/bin/env bash
# Regenerates threefry_kat.txt from Debian's librandom123-dev (header-only).
# CI only reads the table.
set -euo pipefail
cd "$(dirname "$0")"
g++ -std=c++20 -O2 -o /tmp/kelvorin_threefry_reference make_threefry.cpp
/tmp/kelvorin_threefry_reference

#!/usr/bin/env bash
# Regenerates pcg_rxs_m_xs.txt with Debian's libpcg-cpp-dev (header-only), a
# test oracle installed only to make this table; CI only reads the table.
set -euo pipefail
cd "$(dirname "$0")"
g++ -std=c++20 -O2 -o /tmp/kelvorin_pcg_reference make_pcg.cpp
/tmp/kelvorin_pcg_reference

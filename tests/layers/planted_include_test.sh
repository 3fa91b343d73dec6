#!/usr/bin/env bash
# The include check on a copy of the tree's layer table and a few planted
# files: it passes a clean tree and refuses each kind of wrong include.
set -euo pipefail
source_dir=$1
check="$source_dir/scripts/check-layers"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

plant() {  # plant FILE TEXT
  mkdir -p "$work/$(dirname "$1")"
  printf '%s\n' "$2" > "$work/$1"
}
expect() {  # expect STATUS PATTERN
  local status=0 out
  out=$("$check" "$work" 2>&1) || status=$?
  if [[ $status -ne $1 ]] || ! grep -q -- "$2" <<<"$out"; then
    echo "expected status $1 and '$2'; got status $status:"
    echo "$out"
    exit 1
  fi
}

mkdir -p "$work/cmake"
cp "$source_dir/cmake/layers.txt" "$work/cmake/"
plant host/interface.h '#pragma once'
plant engine/kernel/text.h '#include "host/interface.h"'
plant numeric/normal.cpp '#include "engine/kernel/text.h"'
plant engine/module.cpp '#include "numeric/normal.h"'
plant qorhost/session.cpp '#include "host/interface.h"
#include "numeric/normal.h"'
expect 0 "every include keeps to the layering"

# A lower layer reaching up.
plant engine/kernel/text.cpp '#include "numeric/normal.h"'
expect 1 "engine/kernel/text.cpp:1: includes numeric/normal.h of layer 'numeric', which layer 'kernel' may not use"
rm "$work/engine/kernel/text.cpp"

# A file split out of its folder's layer keeps its own place.
plant numeric/exp_pow.cpp '#include "engine/kernel/vector.h"'
expect 1 "numeric/exp_pow.cpp:1: includes engine/kernel/vector.h of layer 'kernel_math', which layer 'numeric_fp' may not use"
rm "$work/numeric/exp_pow.cpp"

# The module including the host's own headers.
plant random/stream.cpp '#include "qorhost/session.h"'
expect 1 "random/stream.cpp:1: includes qorhost/session.h: the module never includes the host's own headers"
rm "$work/random/stream.cpp"

# The host reaching past what it may link.
plant qorhost/procs/qpo.cpp '#include "engine/module.h"'
expect 1 "qorhost/procs/qpo.cpp:1: includes engine/module.h of layer 'shell', which layer 'qorhost' may not use"
rm "$work/qorhost/procs/qpo.cpp"

# A file in a folder no layer names.
plant stray/thing.cpp '#include "host/interface.h"'
expect 1 "stray/thing.cpp: the file is in no layer"
echo "planted includes: all refused"

#!/usr/bin/env bash
# Every posterior summary of one parameter of 1e6 draws, the engine beside R
# coda, timed in the same run so that both see the same machine and load:
# coda first (one BLAS thread), then BM_AllSummariesPerParameter, then the
# ratio of processor times. Usage: posterior_beside_coda.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
bench="$build/bench/bench_posterior"
[ -x "$bench" ] || { echo "no $bench: build the target bench_posterior first" >&2; exit 1; }
coda=$(OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 Rscript "$here/coda_all_summaries.R")
echo "$coda"
engine=$("$bench" --benchmark_filter='BM_AllSummariesPerParameter$' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '$1 ~ /_median"?$/ { print $4 }')
coda_ms=$(echo "$coda" | awk '/all summaries/ { print $(NF-4) }')
echo "engine all summaries: $engine ms processor per parameter (median of 5)"
awk -v c="$coda_ms" -v e="$engine" 'BEGIN { printf "coda / engine: %.1f\n", c / e }'

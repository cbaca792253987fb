#!/usr/bin/env bash
# Runs every benchmark of a bench build side by side in one run.
set -euo pipefail
build=${1:-build/bench}
for b in "$build"/bin/bench_*; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
for s in "$(dirname "$0")"/scripts/*.sh; do
  [[ -x "$s" ]] || continue
  echo "== $(basename "$s")"
  "$s" "$build"
done

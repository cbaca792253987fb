#!/usr/bin/env bash
# Runs each libFuzzer target of a fuzz build for a while (FUZZ_SECONDS, 60).
set -euo pipefail
build=${1:-build/fuzz}
secs=${FUZZ_SECONDS:-60}
here=$(cd "$(dirname "$0")" && pwd)
for f in "$build"/bin/fuzz_*; do
  [[ -x "$f" ]] || continue
  name=$(basename "$f")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [[ -d "$here/seeds/$name" ]] && seeds+=("$here/seeds/$name")
  echo "== $name for ${secs}s"
  "$f" -max_total_time="$secs" "$corpus" "${seeds[@]}"
done

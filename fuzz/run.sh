#!/usr/bin/env bash
# Runs each libFuzzer target of a fuzz build for a while (FUZZ_SECONDS, 60),
# from its committed seeds under seeds/ plus what earlier runs found
# (build/fuzz/corpus). Flags of a target: options/NAME, read from options/.
# fuzz_picture also starts from the BMP files of the shared conformance
# suite, read in place. A crash or a failed check stops with exit 1.
set -euo pipefail
build=$(cd "${1:-build/fuzz}" && pwd)
secs=${FUZZ_SECONDS:-60}
here=$(cd "$(dirname "$0")" && pwd)
suite="$here/../../shared/testdata/bmpsuite"
for f in "$build"/bin/fuzz_*; do
  [[ -x "$f" ]] || continue
  name=$(basename "$f")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  args=(-max_total_time="$secs" -print_final_stats=1 -artifact_prefix="$build/crash-$name-")
  if [[ -f "$here/options/$name" ]]; then
    read -r -a flags <"$here/options/$name"
    for flag in "${flags[@]}"; do
      [[ "$flag" == -dict=* ]] && flag="-dict=$here/options/${flag#-dict=}"
      args+=("$flag")
    done
  fi
  if [[ "$name" == fuzz_picture ]]; then
    if [[ -d "$suite" ]]; then
      find "$suite" -name '*.bmp' -type f | paste -sd, >"$build/$name.seed_list"
      args+=(-seed_inputs=@"$build/$name.seed_list")
    else
      echo "(the shared BMP suite is not beside the project: only the committed seeds)"
    fi
  fi
  echo "== $name for ${secs}s"
  log="$build/$name.log"
  rc=0
  "$f" "${args[@]}" "$corpus" "$here/seeds/$name" >"$log" 2>&1 || rc=$?
  if [[ $rc -ne 0 ]]; then
    tail -n 60 "$log"
    echo "fuzz: $name failed (exit $rc); its input is saved as $build/crash-$name-*, the whole log in $log" >&2
    exit 1
  fi
  # The last progress line (executions, coverage, speed) and the final stats.
  grep -E '^#[0-9]+' "$log" | tail -n 1
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" | tr '\n' ' '
  echo
done

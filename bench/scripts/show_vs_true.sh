#!/usr/bin/env bash
# `nimbrel-cli show` on a full settings file (every sector of the update
# grid) against the start of /bin/true: a command that prints two values
# should cost little more than starting a program. Runs come in pairs whose
# order alternates; printed are the medians of each time and of the per-pair
# ratio.
#
#   show_vs_true.sh [BUILD_DIR]    env: ROUNDS=31 CLI=path
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_setup "${1:-}" bench-data-show
cli=${CLI:-$bin/nimbrel-cli}
rounds=${ROUNDS:-31}
"$bin/gen_world_save" settings "$data/nastaveni.scp"
cat "$data/nastaveni.scp" >/dev/null # in the page cache for every run alike

# measure prints milliseconds here: a start is a few of them.
ms() { "$bin/measure" "$@" | awk '{ printf "%.3f %s\n", $1 * 1000, $2 }'; }
true_t=(); show_t=(); ratio=()
for ((round = 0; round < rounds; ++round)); do
  run_true() { read -r tt _ < <(ms /bin/true); }
  run_show() { read -r st sm < <(ms "$cli" show --settings "$data/nastaveni.scp" 3200,2048 | tail -1); }
  if (( round % 2 == 0 )); then run_true; run_show; else run_show; run_true; fi
  true_t+=("$tt"); show_t+=("$st")
  ratio+=("$(awk -v s="$st" -v t="$tt" 'BEGIN { printf "%.2f", s / t }')")
done
printf '%-28s %10s %10s\n' what median_ms peak_KiB "/bin/true" "$(printf '%s\n' "${true_t[@]}" | median)" - \
  "nimbrel-cli show" "$(printf '%s\n' "${show_t[@]}" | median)" "$sm"
echo "show / true (median of $rounds interleaved pairs): $(printf '%s\n' "${ratio[@]}" | median)   (goal <= 4)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

#!/usr/bin/env bash
# "Apply on worldsave" against a plain copy of the same world save, side by
# side in one run on the same disk, at 50 MB and 200 MB: wall time (median of
# three) and peak memory. apply ends with fsync, so "cp + sync" is the
# like-for-like durable copy; plain cp is shown as well.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_setup "${1:-}" bench-data

"$bin/gen_world_save" settings "$data/nastaveni.scp"

printf '%-7s %-10s %9s %12s\n' size what seconds peak_KiB
for mb in 50 200; do
  src="$data/world$mb.scp"
  "$bin/gen_world_save" world "$mb" "$src"
  cp_t=(); sync_t=(); apply_t=(); cp_m=0; apply_m=0
  for round in 1 2 3; do
    read -r t m < <("$bin/measure" cp "$src" "$data/copy.scp")
    cp_t+=("$t"); cp_m=$m
    rm -f "$data/copy.scp"
    read -r t m < <("$bin/measure" sh -c "cp '$src' '$data/copy.scp' && sync '$data/copy.scp'")
    sync_t+=("$t")
    rm -f "$data/copy.scp"
    cp "$src" "$data/work.scp"
    read -r t m < <("$bin/measure" "$bin/nimbrel-cli" apply --settings "$data/nastaveni.scp" --world "$data/work.scp" 2>/dev/null | tail -1)
    apply_t+=("$t"); apply_m=$m
  done
  cp_med=$(printf '%s\n' "${cp_t[@]}" | median)
  sync_med=$(printf '%s\n' "${sync_t[@]}" | median)
  apply_med=$(printf '%s\n' "${apply_t[@]}" | median)
  size=$(stat -c %s "$src")
  printf '%-7s %-10s %9s %12s\n' "${mb}MB" cp "$cp_med" "$cp_m" "${mb}MB" "cp+sync" "$sync_med" - "${mb}MB" apply "$apply_med" "$apply_m"
  awk -v a="$apply_med" -v c="$cp_med" -v s="$sync_med" -v b="$size" \
    'BEGIN { printf "        world save %d bytes: apply/cp = %.2f, apply/(cp+sync) = %.2f\n", b, a / c, a / s }'
  rm -f "$src" "$data/work.scp"
done

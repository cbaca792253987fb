#!/usr/bin/env bash
# `nimbrel-cli overview --world` on the 200 MB world save against a bare
# count of its lines (`wc -l`), side by side in one run on the same file,
# warm in the page cache: wall time (median of nine) and peak memory. The
# overview is written as BMP (no compression) and as PNG.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_setup "${1:-}" bench-data-overview

world="$data/world200.scp"
"$bin/gen_world_save" world 200 "$world"
cat "$world" >/dev/null # into the page cache for every contender alike

# Rounds interleave the three, so a change in the machine's load hits each
# alike; the median of nine is reported.
wc_t=(); bmp_t=(); png_t=()
for _ in 1 2 3 4 5 6 7 8 9; do
  read -r t wc_m < <("$bin/measure" wc -l "$world" | tail -1); wc_t+=("$t")
  read -r t bmp_m < <("$bin/measure" "$bin/nimbrel-cli" overview --world "$world" -o "$data/o.bmp"); bmp_t+=("$t")
  read -r t png_m < <("$bin/measure" "$bin/nimbrel-cli" overview --world "$world" -o "$data/o.png"); png_t+=("$t")
done
wc_t=$(printf '%s\n' "${wc_t[@]}" | median)
bmp_t=$(printf '%s\n' "${bmp_t[@]}" | median)
png_t=$(printf '%s\n' "${png_t[@]}" | median)
printf '%-26s %9s %10s\n' what seconds peak_KiB "wc -l" "$wc_t" "$wc_m" "overview -o .bmp" "$bmp_t" "$bmp_m" \
  "overview -o .png" "$png_t" "$png_m"
awk -v w="$wc_t" -v b="$bmp_t" -v p="$png_t" -v s="$(stat -c %s "$world")" \
  'BEGIN { printf "        world save %d bytes: overview(bmp)/wc -l = %.2f, overview(png)/wc -l = %.2f (goal <= 2)\n", s, b / w, p / w }'

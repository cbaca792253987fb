#!/usr/bin/env bash
# `nimbrel-cli raster` against ImageMagick drawing the same grid (96 vertical
# and 64 horizontal red 1-pixel lines, 8 pixels apart, no smoothing) into the
# same BMP: the picture of a 6144 × 4096 map (768 × 512), of a 7168 × 4096
# map (896 × 512), of a 1448 × 1448 map (181 × 181), and a 4096 × 4096
# picture. Runs come in pairs whose order alternates; printed are the
# medians of each time and of the per-pair ratio (below 1: Nimbrel is ahead).
# BASELINE names another nimbrel-cli (an older build) to time in the same
# rounds: its time, and the median ratio of ours to it, are printed too.
#
#   raster_vs_magick.sh [BUILD_DIR]    env: ROUNDS=15 CLI=path BASELINE=path CONVERT=convert
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_setup "${1:-}" bench-data-raster
cli=${CLI:-$bin/nimbrel-cli}
baseline=${BASELINE:-}
convert=${CONVERT:-convert}
rounds=${ROUNDS:-15}
command -v "$convert" >/dev/null || { echo "raster_vs_magick: ImageMagick's convert is not installed" >&2; exit 1; }

draw=""
for ((i = 1; i <= 96; ++i)); do draw+="line $((8 * i)),0 $((8 * i)),511 "; done
for ((i = 1; i <= 64; ++i)); do draw+="line 0,$((8 * i)) 767,$((8 * i)) "; done

printf '%-10s %12s %12s %14s %12s' picture raster_ms magick_ms raster/magick "range"
[[ -n "$baseline" ]] && printf ' %12s %16s' baseline_ms raster/baseline
echo
for size in 768x512 896x512 181x181 4096x4096; do
  src="$data/map$size.bmp"
  "$convert" -size "$size" xc:'#1e5aa0' -type TrueColor "BMP3:$src"
  raster_t=(); magick_t=(); ratio=(); base_t=(); base_ratio=()
  for ((round = 0; round < rounds; ++round)); do
    run_raster() { read -r rt _ < <("$bin/measure" "$cli" raster --map "$src" -o "$data/r.bmp" | tail -1); }
    run_magick() {
      read -r mt _ < <("$bin/measure" "$convert" "$src" +antialias -stroke red -draw "$draw" "BMP3:$data/m.bmp" | tail -1)
    }
    run_base() {
      bt=1
      [[ -n "$baseline" ]] && read -r bt _ < <("$bin/measure" "$baseline" raster --map "$src" -o "$data/b.bmp" | tail -1)
      return 0
    }
    if (( round % 2 == 0 )); then run_raster; run_base; run_magick; else run_magick; run_base; run_raster; fi
    raster_t+=("$rt"); magick_t+=("$mt"); base_t+=("$bt")
    ratio+=("$(awk -v r="$rt" -v m="$mt" 'BEGIN { printf "%.3f", r / m }')")
    base_ratio+=("$(awk -v r="$rt" -v b="$bt" 'BEGIN { printf "%.3f", r / b }')")
  done
  lo=$(printf '%s\n' "${ratio[@]}" | sort -g | head -1)
  hi=$(printf '%s\n' "${ratio[@]}" | sort -g | tail -1)
  printf '%-10s %12.1f %12.1f %14s %12s' "$size" "$(printf '%s\n' "${raster_t[@]}" | median | awk '{ print $1 * 1000 }')" \
    "$(printf '%s\n' "${magick_t[@]}" | median | awk '{ print $1 * 1000 }')" "$(printf '%s\n' "${ratio[@]}" | median)" "$lo-$hi"
  [[ -n "$baseline" ]] && printf ' %12.1f %16s' "$(printf '%s\n' "${base_t[@]}" | median | awk '{ print $1 * 1000 }')" \
    "$(printf '%s\n' "${base_ratio[@]}" | median)"
  echo
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

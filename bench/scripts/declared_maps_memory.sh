#!/usr/bin/env bash
# Peak memory of `nimbrel-cli maps` and `apply --dry-run` against the maps
# the server's settings file declares: the classic map, the largest map a
# server can declare (65536 units a side), and 256 of those. Memory follows
# the sectors the settings file names (two here), not the maps' area: the
# rows stay within a few hundred KiB of each other (dense grids took 2 GB
# for the last).
#
#   declared_maps_memory.sh [BUILD_DIR]    env: CLI=path
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_setup "${1:-}" bench-data-maps
cli=${CLI:-$bin/nimbrel-cli}
printf '[Sector 64,0]\nRainChance=5\n[Sector 65472,65472,0,255]\nRainChance=6\n' >"$data/nastaveni.scp"
printf '[EOF]\n' >"$data/sphereworld.scp"
files=(--settings "$data/nastaveni.scp" --world "$data/sphereworld.scp")

printf '%-28s %14s %14s\n' declared maps_peak_KiB dry_run_peak_KiB
for row in "1 6144 4096" "1 65536 65536" "256 65536 65536"; do
  read -r count width height <<<"$row"
  { echo "NoWeather=0"; for ((m = 0; m < count; ++m)); do echo "MAP$m=$width,$height"; done; } >"$data/sphere.ini"
  read -r _ maps_kib < <("$bin/measure" "$cli" maps "${files[@]}" 2>/dev/null | tail -1)
  read -r _ dry_kib < <("$bin/measure" "$cli" apply --dry-run "${files[@]}" 2>/dev/null | tail -1)
  printf '%-28s %14s %14s\n' "$count × $width × $height" "$maps_kib" "$dry_kib"
done

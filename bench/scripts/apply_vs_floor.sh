#!/usr/bin/env bash
# `nimbrel-cli apply` against the floor of any safe update of the same world
# save, a durable replace (copy to a temporary file, fsync, rename, fsync of
# the folder: bench/durable_replace.cpp), at 50, 200 and 800 MB on the same
# disk. Runs come in pairs whose order alternates, so a change in the
# machine's load hits both alike; printed are the medians of each time and of
# the per-pair ratio, and apply's peak memory. MAPS=6: sectors on the six
# usual maps of a server, whose settings file beside the save declares them.
#
#   apply_vs_floor.sh [BUILD_DIR]    env: SIZES="50 200 800" ROUNDS=7 CLI=path MAPS=1|6
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_setup "${1:-}" bench-data-floor
cli=${CLI:-$bin/nimbrel-cli}
sizes=${SIZES:-50 200 800}
rounds=${ROUNDS:-7}

need=$(( $(echo "$sizes" | tr ' ' '\n' | sort -n | tail -1) * 4 ))
avail=$(df -Pm "$data" | awk 'NR == 2 { print $4 }')
if (( avail < need + 1024 )); then
  echo "apply_vs_floor: $need MB of free disk needed beside $data, $avail MB there" >&2
  exit 1
fi

maps=()
if [[ ${MAPS:-1} == 6 ]]; then
  maps=(maps)
  "$bin/gen_world_save" server "$data/sphere.ini"
fi
"$bin/gen_world_save" settings "$data/nastaveni.scp" "${maps[@]}"

printf '%-6s %10s %10s %12s %12s %14s\n' size floor_s apply_s apply/floor "range" apply_peak_KiB
for mb in $sizes; do
  src="$data/world$mb.scp"
  "$bin/gen_world_save" world "$mb" "$src" "${maps[@]}"
  floor_t=(); apply_t=(); ratio=(); peak=0
  for ((round = 0; round < rounds; ++round)); do
    # Fresh targets, on disk before the clock starts: both replace a file
    # of the same size that nothing else is writing back.
    cp "$src" "$data/floor.scp"
    cp "$src" "$data/work.scp"
    sync "$data/floor.scp" "$data/work.scp"
    run_floor() { read -r ft _ < <("$bin/measure" "$bin/durable_replace" "$src" "$data/floor.scp"); }
    run_apply() {
      read -r at am < <("$bin/measure" "$cli" apply --settings "$data/nastaveni.scp" --world "$data/work.scp" \
        2>/dev/null | tail -1)
    }
    if (( round % 2 == 0 )); then run_floor; run_apply; else run_apply; run_floor; fi
    floor_t+=("$ft"); apply_t+=("$at")
    ratio+=("$(awk -v a="$at" -v f="$ft" 'BEGIN { printf "%.3f", a / f }')")
    (( am > peak )) && peak=$am
  done
  lo=$(printf '%s\n' "${ratio[@]}" | sort -g | head -1)
  hi=$(printf '%s\n' "${ratio[@]}" | sort -g | tail -1)
  printf '%-6s %10s %10s %12.3f %12s %14s\n' "${mb}MB" "$(printf '%s\n' "${floor_t[@]}" | median)" \
    "$(printf '%s\n' "${apply_t[@]}" | median)" "$(printf '%s\n' "${ratio[@]}" | median)" "$lo-$hi" "$peak"
  rm -f "$src" "$data/work.scp" "$data/floor.scp"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

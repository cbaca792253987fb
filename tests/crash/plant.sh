#!/usr/bin/env bash
# Shows that the power-loss explorer notices each way of getting durability
# wrong: builds nimbrel-cli once per planted fault of the replace code in
# src/common (replace.cpp, backup.cpp, in_place.cpp, attributes.cpp,
# sweep.cpp; NIMBREL_PLANT_FAULT, named in replace_internal.h), all in one
# build folder beside build/ci and with its flags, so that ccache has every
# other file and only those are compiled again, and runs the explorer on each. A plant is caught when more of its
# states have a file torn, lost or changed than those of the unchanged build
# ($1, default build/ci/bin/nimbrel-cli); states that only leave a hidden
# file behind are not counted. Exit 1 when a plant goes unnoticed.
set -euo pipefail
cd "$(dirname "$0")/../.."
clean=${1:-build/ci/bin/nimbrel-cli}
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER-$(command -v ccache || true)}

# Runs the explorer on one nimbrel-cli into a log; prints its count of
# states with a file torn, lost or changed.
bad_states() {
  tests/crash/explore.py --cli "$1" >"$2" 2>&1 || true
  local n
  n=$(sed -n 's/^explore: .*, \([0-9]*\) of them with a file torn.*/\1/p; s/^explore: every state.*/0/p' "$2")
  [[ -n "$n" ]] || { cat "$2" >&2; echo "plant: the explorer did not finish on $1" >&2; exit 2; }
  echo "$n"
}

out=build/crash-plant
mkdir -p "$out/logs"
base=$(bad_states "$clean" "$out/logs/unchanged.log")
echo "unchanged build ($clean): $base states with a file torn, lost or changed"
status=0
for fault in 1 2 3 4 5 6 7 8 9; do
  case $fault in
    1) what="no fsync of the new file before its rename" ;;
    2) what="no fsync of the folder after the rename" ;;
    3) what="no fsync of the backup copy" ;;
    4) what="no fsync of the folder after the backup copy's rename" ;;
    5) what="fdatasync instead of fsync of the new file" ;;
    6) what="the in-place rewrite syncs its source, not the file" ;;
    7) what="no fsync of the backup given the save's owner and mode before restore swaps it in" ;;
    8) what="the sweep leaves an interrupted restore's kept save hidden" ;;
    9) what="the sweep removes an interrupted restore's kept save" ;;
  esac
  cmake --preset ci -B "$out" -DNIMBREL_TESTS=OFF -DNIMBREL_PLANT_FAULT=$fault >/dev/null
  cmake --build "$out" --target nimbrel-cli -j2 >/dev/null
  cp "$out/bin/nimbrel-cli" "$out/logs/nimbrel-cli-$fault"
  log=$out/logs/plant-$fault.log
  n=$(bad_states "$out/logs/nimbrel-cli-$fault" "$log")
  if [[ "$n" -gt "$base" ]]; then
    echo "plant $fault ($what): caught, $n states with a file torn, lost or changed; log $log"
  else
    echo "plant $fault ($what): NOT caught, $n states with a file torn, lost or changed; log $log" >&2
    status=1
  fi
  # The operations that caught it.
  sed -n '/^States per operation/,$p' "$log" | grep '^  ' | grep -v -e ' 0 bad states' -e '^  held back' |
    sed 's/^/  /' || true
done
exit $status

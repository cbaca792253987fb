#!/usr/bin/env bash
# Shows that the power-loss explorer notices a missing sync: builds
# nimbrel-cli twice more, each in its own build folder with one sync of
# src/common/replace_file.cpp left out (NIMBREL_PLANT_FAULT), and runs the
# explorer on each. A plant is caught when more of its states have a file
# torn, lost or changed than those of the unchanged build ($1, default
# build/ci/bin/nimbrel-cli), whose count need not be zero: states that only
# leave a hidden file behind are not counted. Exit 1 when a plant goes
# unnoticed.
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

mkdir -p build/crash-plant
base=$(bad_states "$clean" build/crash-plant/unchanged.log)
echo "unchanged build ($clean): $base states with a file torn, lost or changed"
status=0
for fault in 1 2; do
  case $fault in
    1) what="no fsync of the new file before its rename" ;;
    2) what="no fsync of the folder after the rename" ;;
  esac
  dir=build/crash-plant-$fault
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_TESTS=OFF \
    -DNIMBREL_WERROR=ON -DNIMBREL_PLANT_FAULT=$fault >/dev/null
  cmake --build "$dir" --target nimbrel-cli -j2 >/dev/null
  log=build/crash-plant/plant-$fault.log
  n=$(bad_states "$dir/bin/nimbrel-cli" "$log")
  if [[ "$n" -gt "$base" ]]; then
    echo "plant $fault ($what): caught, $n states with a file torn, lost or changed; log $log"
  else
    echo "plant $fault ($what): NOT caught, $n states with a file torn, lost or changed; log $log" >&2
    status=1
  fi
  sed -n '/^States per operation/,$p' "$log" | sed 's/^/  /'
done
exit $status

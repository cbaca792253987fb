#!/usr/bin/env bash
# Shows that the power-loss explorer notices a missing sync: builds
# nimbrel-cli twice more, each in its own build folder with one sync of
# src/common/replace_file.cpp left out (NIMBREL_PLANT_FAULT), and runs the
# explorer on each. A plant is caught when it has more bad states than the
# unchanged build (build/ci, or $1). Exit 1 when a plant goes unnoticed.
set -euo pipefail
cd "$(dirname "$0")/../.."
clean=${1:-build/ci/bin/nimbrel-cli}
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER-$(command -v ccache || true)}

bad_states() { # prints the explorer's count of bad states for one nimbrel-cli
  local out
  out=$(tests/crash/explore.py --cli "$1" "${@:2}" | tee /dev/stderr | tail -1) || true
  sed -n 's/^explore: \([0-9]*\) bad state.*/\1/p; s/^explore: every state.*/0/p' <<<"$out"
}

echo "=== unchanged build: $clean"
base=$(bad_states "$clean" 2>/dev/null)
[[ -n "$base" ]] || { echo "plant: the explorer did not finish on $clean" >&2; exit 2; }
status=0
for fault in 1 2; do
  case $fault in
    1) what="no fsync of the new file before its rename" ;;
    2) what="no fsync of the folder after the rename" ;;
  esac
  dir=build/crash-plant-$fault
  echo "=== plant $fault: $what ($dir)"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_TESTS=OFF \
    -DNIMBREL_WERROR=ON -DNIMBREL_PLANT_FAULT=$fault >/dev/null
  cmake --build "$dir" --target nimbrel-cli -j2 >/dev/null
  n=$(bad_states "$dir/bin/nimbrel-cli")
  if [[ -n "$n" && "$n" -gt "$base" ]]; then
    echo "=== plant $fault caught: $n bad states (unchanged build: $base)"
  else
    echo "=== plant $fault NOT caught: ${n:-?} bad states (unchanged build: $base)" >&2
    status=1
  fi
done
exit $status

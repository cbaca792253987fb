#!/usr/bin/env bash
# The real program under its own Xvfb: from starting the process to its
# window on the screen, with the sample map loaded (median of five).
set -euo pipefail
build=$(cd "${1:-build/bench}" && pwd)
app="$build/workdir/nimbrel"
[[ -x "$app" ]] || { echo "no $app"; exit 0; }
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "Xvfb or xdotool missing: skipped"; exit 0; }

exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "${config:-}"' EXIT
read -r -t 10 -u "$dfd" display
export DISPLAY=":$display"
unset QT_QPA_PLATFORM
config=$(mktemp -d)
export XDG_CONFIG_HOME="$config" # never the user's own
cd "$build/workdir"
times=()
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  ./nimbrel >/dev/null 2>&1 &
  pid=$!
  # Poll finely: xdotool's own --sync waits in half-second steps.
  until xdotool search --onlyvisible --name '^Nimbrel v1.1$' >/dev/null 2>&1; do sleep 0.005; done
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000000 )))
  kill "$pid"; wait "$pid" 2>/dev/null || true
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "start-up to a visible window: median %d ms (of %s)\n", a[3], NR}'

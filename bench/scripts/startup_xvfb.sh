#!/usr/bin/env bash
# The real program under its own Xvfb, from starting the process to its
# window on the screen with the sample map loaded, against a Qt hello world
# of the same size (hello_window) in alternating rounds: medians and the
# median of the rounds' ratios. BASELINE=path/to/nimbrel times another
# build in the same rounds (run from the same folder), for before and after
# side by side. ROUNDS (11) sets the number of rounds.
set -euo pipefail
build=$(cd "${1:-build/bench}" && pwd)
app="$build/workdir/nimbrel"
hello="$build/bin/hello_window"
baseline=${BASELINE:-}
rounds=${ROUNDS:-11}
[[ -x "$app" && -x "$hello" ]] || { echo "no $app or $hello"; exit 0; }
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "Xvfb or xdotool missing: skipped"; exit 0; }
[[ -z "$baseline" || -x "$baseline" ]] || { echo "BASELINE=$baseline is not a program"; exit 2; }

# A display number of its own, away from the low ones other runs on this
# machine take. -noreset: between two programs no client is left, and a
# server that resets then turns the next one away.
xvfb=""
trap '[[ -n "$xvfb" ]] && kill $xvfb 2>/dev/null; rm -rf "${config:-}" "${config:-}.err"' EXIT
for _ in 1 2 3 4 5; do
  display=$((200 + RANDOM % 700))
  [[ -e /tmp/.X$display-lock ]] && continue
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [[ -S /tmp/.X11-unix/X$display ]] && break; sleep 0.05; done
  kill -0 "$xvfb" 2>/dev/null && [[ -S /tmp/.X11-unix/X$display ]] && break
  kill "$xvfb" 2>/dev/null; xvfb=""
done
[[ -n "$xvfb" ]] || { echo "no Xvfb could start"; exit 1; }
export DISPLAY=":$display"
unset QT_QPA_PLATFORM
config=$(mktemp -d)
export XDG_CONFIG_HOME="$config" # never the user's own
cd "$build/workdir"

# Milliseconds from starting $1 to a visible window titled $2; nothing
# remembered from an earlier run.
shown_after() {
  rm -rf "${config:?}"/*
  local start end pid
  start=$(date +%s%N)
  "$1" >/dev/null 2>"$config.err" &
  pid=$!
  # Poll finely: xdotool's own --sync waits in half-second steps. A program
  # that ended, or shows nothing within 20 s, ends the measurement.
  until xdotool search --onlyvisible --name "$2" >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null || (( $(date +%s%N) - start > 20000000000 )); then
      echo "$1 showed no window titled $2:" >&2; cat "$config.err" >&2
      kill "$pid" 2>/dev/null || true
      exit 1
    fi
    sleep 0.005
  done
  end=$(date +%s%N)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  echo $(( (end - start) / 1000000 ))
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

shown_after "$hello" '^Hello world$' >/dev/null # warm the caches for both
a=() h=() b=() ra=() rb=()
for ((i = 0; i < rounds; i++)); do
  # Alternate which goes first, so neither always meets the warmer machine.
  if ((i % 2)); then
    t=$(shown_after "$app" '^Nimbrel v1.1$'); u=$(shown_after "$hello" '^Hello world$')
  else
    u=$(shown_after "$hello" '^Hello world$'); t=$(shown_after "$app" '^Nimbrel v1.1$')
  fi
  a+=("$t") h+=("$u")
  ra+=("$(awk -v x="$t" -v y="$u" 'BEGIN { printf "%.3f", x / y }')")
  if [[ -n "$baseline" ]]; then
    v=$(shown_after "$baseline" '^Nimbrel v1.1$')
    b+=("$v")
    rb+=("$(awk -v x="$v" -v y="$u" 'BEGIN { printf "%.3f", x / y }')")
  fi
done
printf 'start-up to a visible window, median of %d rounds:\n' "$rounds"
printf '  hello world    %s ms\n' "$(printf '%s\n' "${h[@]}" | median)"
printf '  nimbrel        %s ms, %s x the hello world (median of the rounds'"'"' ratios)\n' \
  "$(printf '%s\n' "${a[@]}" | median)" "$(printf '%s\n' "${ra[@]}" | median)"
if [[ -n "$baseline" ]]; then
  printf '  BASELINE       %s ms, %s x the hello world\n' \
    "$(printf '%s\n' "${b[@]}" | median)" "$(printf '%s\n' "${rb[@]}" | median)"
fi

#!/usr/bin/env bash
# The window's command line without a window: `nimbrel --forget` empties
# what is remembered (in a scratch XDG_CONFIG_HOME, never the user's), and a
# folder that is not there is refused before anything opens.
#   forget.sh NIMBREL_BINARY
set -euo pipefail
binary=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME/nimbrel"
conf=$XDG_CONFIG_HOME/nimbrel/nimbrel.ini
printf '[General]\nserverFolder=%s\n\n[boxes]\nEditFilename=mine.scp\n' "$work" >"$conf"

out=$("$binary" --forget)
[[ "$out" == *"$conf"* ]] || fail "--forget printed: $out"
grep -q '=' "$conf" && fail "still remembered: $(cat "$conf")"

status=0
err=$("$binary" "$work/none" 2>&1) || status=$?
[[ $status -eq 2 ]] || fail "a missing folder gave status $status"
[[ "$err" == *"$work/none: no such folder"* ]] || fail "a missing folder printed: $err"
echo PASS

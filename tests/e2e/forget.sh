#!/usr/bin/env bash
# The window's command line without a window: `nimbrel --forget` removes
# what is remembered (in a scratch XDG_CONFIG_HOME, never the user's), and a
# folder that is not there is refused before anything opens. --version,
# --help and --forget work where no display can be opened at all.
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

# No display, and no offscreen platform to fall back on.
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$binary" "$@"; }

out=$(nodisplay --forget) || fail "--forget without a display failed: $out"
[[ "$out" == *"$conf"* ]] || fail "--forget printed: $out"
[[ -e "$conf" ]] && fail "still remembered (an empty file counts too): $(cat "$conf")"

out=$(nodisplay --version) || fail "--version without a display failed: $out"
[[ "$out" == "nimbrel "[0-9]* ]] || fail "--version printed: $out"
out=$(nodisplay --help) || fail "--help without a display failed: $out"
[[ "$out" == *"--forget"* ]] || fail "--help printed: $out"

status=0
err=$("$binary" "$work/none" 2>&1) || status=$?
[[ $status -eq 2 ]] || fail "a missing folder gave status $status"
[[ "$err" == *"$work/none: no such folder"* ]] || fail "a missing folder printed: $err"
echo PASS

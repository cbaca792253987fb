#!/bin/sh
# wine-run.sh PREFIX [PROGRAM.exe ARGS...]: runs a Windows program under wine
# in the given prefix, quiet and headless, with the program's exit status.
# The prefix is made on first use (15 to 20 s); without a program, only
# that. A lock makes parallel test runs wait for the one making it.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No Mono or Gecko: their installers would ask, and console programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Console programs only: no window, even where a display is at hand.
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/system.reg" ] || [ -e "$prefix.making" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/system.reg" ] || [ -e "$prefix.making" ]; then
    # Marked while it is made, so an interrupted start is made again.
    touch "$prefix.making"
    rm -rf "$prefix"
    wine wineboot --init >/dev/null 2>&1 || true
    # Its registry is written when the server ends.
    wineserver -w
    if [ ! -f "$prefix/system.reg" ]; then
      echo "wine-run.sh: could not make the wine prefix $prefix" >&2
      exit 1
    fi
    rm -f "$prefix.making"
  fi
  # Not inherited by wine's server, which would hold it while it runs.
  exec 9>&-
fi
[ $# -eq 0 ] && exit 0
exec wine "$@"

#!/usr/bin/env bash
# `make run` without a display says so and stops before installing or
# building anything: cmake and dpkg-query are stand-ins that leave a trace.
set -u
src=$1
shims=$(mktemp -d)
trap 'rm -rf "$shims"' EXIT
for tool in cmake dpkg-query apt-get sudo; do
  printf '#!/bin/sh\ntouch "%s/called-%s"\nexit 1\n' "$shims" "$tool" >"$shims/$tool"
  chmod +x "$shims/$tool"
done

err=$(env -u DISPLAY PATH="$shims:$PATH" make --no-print-directory -C "$src" run PRESET=no-display-check 2>&1 >/dev/null)
status=$?
fail=0
[[ $status -ne 0 ]] || { echo "make run succeeded without a display"; fail=1; }
[[ $err == *"no display to open the window on"* ]] || { echo "unexpected message: $err"; fail=1; }
if compgen -G "$shims/called-*" >/dev/null; then
  echo "ran before checking the display: $(cd "$shims" && ls called-*)"
  fail=1
fi
[[ ! -e $src/build/no-display-check ]] || { echo "created a build folder"; fail=1; }
exit $fail

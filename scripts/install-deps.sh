#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Nimbrel.
# Idempotent: when every package is already there it only asks dpkg and exits.
set -euo pipefail

packages=(
  make g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev zlib1g-dev
  xvfb xdotool imagemagick x11-utils xauth fonts-dejavu-core fonts-liberation2 bash-completion
)
# `install-deps.sh fuzz` adds what the fuzz build needs, `install-deps.sh
# crash` what the power-loss explorer (tests/crash) runs on, and
# `install-deps.sh package` what building and checking the Debian package
# needs, and `install-deps.sh windows` the cross build of nimbrel-cli for
# Windows (mingw-w64 with POSIX threads, zlib built for it, GoogleTest's
# sources to build it with that compiler) and wine to run its tests.
case "${1:-}" in
  fuzz) packages+=(clang libclang-rt-14-dev) ;;
  crash) packages+=(strace python3 util-linux) ;;
  package) packages+=(dpkg-dev file lintian desktop-file-utils appstream) ;;
  windows) packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 wine) ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "Need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

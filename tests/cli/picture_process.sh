#!/usr/bin/env bash
# The real nimbrel-cli: a BMP map is drawn without loading Qt (the dynamic
# loader's own log names every library it loads), while a map that is an
# icon is handed to nimbrel-cli-picture, which loads Qt and reads it.
#   picture_process.sh NIMBREL_CLI
set -euo pipefail
cli=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
fail() { echo "picture_process: $*" >&2; exit 1; }

convert -size 40x24 xc:'#1e5aa0' -type TrueColor BMP3:map.bmp
convert -size 40x24 xc:'#c82828' map.ico
printf '[Sector 0,0]\nRainChance=40\n' >nastaveni.scp

for cmd in "raster --map map.bmp -o r.bmp" "overview --settings nastaveni.scp --map map.bmp -o o.png"; do
  # shellcheck disable=SC2086
  LD_DEBUG=libs "$cli" $cmd 2>libs.log || fail "$cmd failed: $(grep -v '^ *[0-9]*:' libs.log)"
  ! grep -q 'libQt6' libs.log || fail "$cmd loaded Qt: $(grep -m1 libQt6 libs.log)"
done
[[ "$(head -c 2 r.bmp)" == BM ]] || fail "raster wrote no BMP"

LD_DEBUG=libs "$cli" overview --settings nastaveni.scp --map map.ico -o icon.png 2>libs.log ||
  fail "overview of an icon failed: $(grep -v '^ *[0-9]*:' libs.log)"
grep -q 'libQt6Gui' libs.log || fail "the icon was not read by the picture helper"
[[ "$(head -c 4 icon.png | tail -c 3)" == PNG ]] || fail "overview of an icon wrote no PNG"
err=$("$cli" raster --map map.ico -o r.bmp 2>&1) && fail "raster of an icon succeeded"
[[ "$err" == "nimbrel-cli: map.ico: Can only modify an image if it contains a bitmap." ]] || fail "raster of an icon: $err"
echo "BMP maps drawn without Qt; icons read by the picture helper"

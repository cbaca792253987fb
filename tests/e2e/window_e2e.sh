#!/usr/bin/env bash
# Starts nimbrel under its own Xvfb from a folder of its own (its program
# directory), clicks three cells of the map with xdotool, types a settings
# file name, presses "Set !", checks the file, checks the yellow crosses on a
# screenshot, visits the Weather page and checks a tinted cell there, then
# presses "Exit" and Enter and sees the program end. Then, in a folder whose
# server declares a 7168-wide map 0, scrolls the map right, picks a sector
# east of X = 6144 and presses "Set !"; grown to 1400 x 1000, the window shows
# that map whole, and a click picks its sector without scrolling.
#   window_e2e.sh NIMBREL_BINARY MAP.bmp
set -euo pipefail
binary=$1
map=$2
for tool in Xvfb xdotool import convert xwininfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  # What the program printed, which names the cause.
  for log in "$work"/app*.log; do
    [[ -s "$log" ]] && { echo "--- $log:" >&2; tail -n 40 "$log" >&2; }
  done
  # Keep what the screen showed, for a look afterwards.
  if [[ -n "${DISPLAY:-}" ]] && import -window root "${TMPDIR:-/tmp}/nimbrel-e2e-failure.png" 2>/dev/null; then
    echo "screen at the failure: ${TMPDIR:-/tmp}/nimbrel-e2e-failure.png" >&2
  fi
  exit 1
}

# Xvfb picks a free display itself and tells which; -noreset keeps it up
# while no client is connected, between the two programs.
exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1600x1100x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 10 -u "$dfd" display || fail "Xvfb did not start"
export DISPLAY=":$display"
unset QT_QPA_PLATFORM
# Nothing remembered, and the user's own configuration left alone.
export XDG_CONFIG_HOME="$work/config"

cp "$binary" "$work/nimbrel"
cp "$map" "$work/default.bmp"
# Starts the program in folder $1, its output in $2, and finds its window:
# win, its corner wx, wy and the map's top-left pixel mx, my (the map lies
# 9, 29 inside the client area; buttons are on the page that begins 4, 24
# inside it).
start_window() {
  cd "$1"
  ./nimbrel >"$2" 2>&1 &
  app_pid=$!
  win=$(xdotool search --sync --onlyvisible --name '^Nimbrel v1.1$' | head -1)
  [[ -n "$win" ]] || fail "window did not appear (from $1)"
  sleep 0.5
  read -r wx wy < <(xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
  mx=$((wx + 9)); my=$((wy + 29))
}
start_window "$work" "$work/app.log"
click_cell() { xdotool mousemove --sync $((mx + 8 * $1 + 4)) $((my + 8 * $2 + 4)) click 1; }
click_page() { xdotool mousemove --sync $((wx + 4 + $1)) $((wy + 24 + $2)) click 1; }

click_cell 20 11
click_cell 0 0
click_cell 95 63

# Name the settings file by typing it into the edit box above the list.
click_page 850 15
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "e2e.scp"
click_page 813 548    # "Set !"
for _ in $(seq 100); do [[ -s e2e.scp ]] && break; sleep 0.05; done
expected=$'[Sector 1280,704]\nRainChance=50\nColdChance=50\n[Sector 0,0]\nRainChance=50\nColdChance=50\n[Sector 6080,4032]\nRainChance=50\nColdChance=50\n'
[[ -f e2e.scp ]] || fail "Set ! wrote no e2e.scp"
[[ "$(cat e2e.scp; echo x)" == "${expected}x" ]] || fail "e2e.scp holds: $(cat -A e2e.scp)"

# Move the pointer off the map, then check the crosses on screen.
xdotool mousemove --sync $((wx + 900)) $((wy + 20))
sleep 0.3
import -window root "$work/shot.png"
pixel() { convert "$work/shot.png" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }
for cell in "20 11" "0 0" "95 63"; do
  read -r c r <<<"$cell"
  for d in 1 4 7; do
    got=$(pixel $((mx + 8 * c + d)) $((my + 8 * r + d)))
    [[ "$got" == "255,255,0" ]] || fail "cell $c,$r pixel +$d is $got, not yellow"
  done
done
got=$(pixel $((mx + 8 * 20 + 2)) $((my + 8 * 11 + 1)))
[[ "$got" != "255,255,0" ]] || fail "pixel beside the cross is yellow"

# The Weather page shows the file "Set !" wrote: rain 50 tints cell 20,11 over
# the map as Main loaded it, without its marks; an unset cell is the map.
xdotool mousemove --sync $((wx + 20)) $((wy + 12)) click 1   # the row of tabs
xdotool key --clearmodifiers Right Right Right
xdotool mousemove --sync $((wx + 900)) $((wy + 400))
sleep 0.3
cp "$work/shot.png" "$work/main.png"
import -window root "$work/shot.png"
weather=$(pixel $((mx + 8 * 20 + 2)) $((my + 8 * 11 + 1)))
cp "$work/shot.png" "$work/weather.png"; cp "$work/main.png" "$work/shot.png"
base=$(pixel $((mx + 8 * 20 + 2)) $((my + 8 * 11 + 1)))
untinted=$(pixel $((mx + 8 * 40 + 3)) $((my + 8 * 40 + 3)))
cp "$work/weather.png" "$work/shot.png"
[[ "$(pixel $((mx + 8 * 40 + 3)) $((my + 8 * 40 + 3)))" == "$untinted" ]] || fail "unset cell 40,40 is tinted"
# The ramp at 50 is 242,134,75, laid over the map at 160/255.
expected=$(awk -v b="$base" 'BEGIN { split(b, c, ","); split("242,134,75", t, ",");
  for (i = 1; i <= 3; i++) printf "%s%d", (i > 1 ? "," : ""), int((c[i] * 95 + t[i] * 160 + 127) / 255) }')
[[ "$weather" == "$expected" ]] || fail "Weather page cell 20,11 is $weather, expected $expected over $base"

# "Exit", then Enter answers Yes.
xdotool mousemove --sync $((wx + 20)) $((wy + 12)) click 1
xdotool key --clearmodifiers Left Left Left
click_page 893 548
dialog=$(xdotool search --sync --onlyvisible --name '^Confirm$' | head -1)
xdotool windowfocus --sync "$dialog" key Return
for _ in $(seq 50); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after Exit and Enter"
wait "$app_pid" || fail "the program ended with status $?"
app_pid=""

# A server whose map 0 is 7168 wide: its 896 x 512 picture scrolls inside
# the map view. Cell column 100 (X = 6400, east of the classic 6144) is red.
mkdir "$work/wide"
export XDG_CONFIG_HOME="$work/config-wide"
cp "$binary" "$work/wide/nimbrel"
printf '[SPHERE]\nMAP0=7168,4096,64,0,0\n' >"$work/wide/sphere.ini"
convert -size 896x512 'xc:rgb(0,128,0)' -fill 'rgb(255,0,0)' -draw 'rectangle 800,0 807,511' \
  -type TrueColor "BMP3:$work/wide/default.bmp"
start_window "$work/wide" "$work/app-wide.log"
# The x of the first red pixel in a row of the map view, or nothing.
red_at() { convert "$work/shot.png" -crop "${2:-768}x1+$mx+$1" +repage txt:- | awk -F'[,: ]+' '/#FF0000/ && x == "" {x = $1} END {print x}'; }
xdotool mousemove --sync $((wx + 900)) $((wy + 20))
sleep 0.3
import -window root "$work/shot.png"
[[ -z "$(red_at $((my + 44)))" ]] || fail "cell column 100 shows before scrolling"
# Scroll right: a click in the bar's trough, right of its thumb, at the
# bottom of the map view.
xdotool mousemove --sync $((mx + 700)) $((my + 508)) click 1
xdotool mousemove --sync $((wx + 900)) $((wy + 20))
sleep 0.3
import -window root "$work/shot.png"
col=$(red_at $((my + 44)))
[[ -n "$col" ]] || fail "cell column 100 does not show after scrolling right"
click_cell_at() { xdotool mousemove --sync $((mx + $1 + 4)) $((my + 8 * $2 + 4)) click 1; }
click_cell_at "$col" 5
click_page 813 548    # "Set !"
for _ in $(seq 100); do [[ -s nastaveni.scp ]] && break; sleep 0.05; done
expected=$'[Sector 6400,320]\nRainChance=50\nColdChance=50\n'
[[ "$(cat nastaveni.scp 2>/dev/null; echo x)" == "${expected}x" ]] || fail "nastaveni.scp holds: $(cat -A nastaveni.scp 2>&1)"
xdotool mousemove --sync $((wx + 900)) $((wy + 20))
sleep 0.3
import -window root "$work/shot.png"
got=$(pixel $((mx + col + 4)) $((my + 8 * 5 + 4)))
[[ "$got" == "255,255,0" ]] || fail "the cross at X=6400 is $got, not yellow"

# Grown by 447 x 355, the map view shows all 896 columns from the first:
# column 100 at its own place, and a click on it picks its sector. "Set !"
# keeps its distance to the window's corner.
xdotool windowsize --sync "$win" 1400 1000
xdotool mousemove --sync $((wx + 1300)) $((wy + 20))
sleep 0.3
import -window root "$work/shot.png"
col=$(red_at $((my + 8 * 9 + 4)) 896)
[[ "$col" == 800 ]] || fail "grown, cell column 100 shows at ${col:-no place}, not at 800"
click_cell 100 9
click_page $((813 + 447)) $((548 + 355))    # "Set !"
expected+=$'[Sector 6400,576]\nRainChance=50\nColdChance=50\n'
for _ in $(seq 100); do [[ "$(cat nastaveni.scp; echo x)" == "${expected}x" ]] && break; sleep 0.05; done
[[ "$(cat nastaveni.scp 2>/dev/null; echo x)" == "${expected}x" ]] || fail "grown, nastaveni.scp holds: $(cat -A nastaveni.scp 2>&1)"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "PASS"

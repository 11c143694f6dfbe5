#!/bin/sh
# The application as a user meets it: under Xvfb with openbox it starts, its
# window is found by title and has its size, a synthetic volume is opened
# through the File menu's dialog, a screenshot is taken, and the window
# manager's close ends the program.
# Usage: smoke.sh <lamivex> <study_fixture> <screenshot folder>
# Exits 77 (skipped) where Xvfb, openbox, xdotool or ImageMagick is missing.
set -u
APP=$1 FIXTURE=$2 SHOTS=$3
. "$(dirname "$0")/xsession.sh"

if missing=$(xsession_missing); then
    echo "skipped: $missing is not installed (scripts/install-deps.sh brings it)"
    exit 77
fi
fail() { echo "FAIL: $*"; xsession_stop; exit 1; }

xsession_start 1280x1200 || fail "no display"
trap 'xsession_stop' EXIT INT TERM
DATA="$XSESSION_DIR/data"
mkdir -p "$DATA" "$SHOTS"
"$FIXTURE" small "$DATA" smoke >/dev/null || fail "no fixture"

"$APP" >"$XSESSION_DIR/app.log" 2>&1 &
APP_PID=$!
W=$(app_window) || fail "no window titled Lamivex"
size=$(xdotool getwindowgeometry "$W" | sed -n 's/.*Geometry: //p')
[ "$size" = "850x1000" ] || fail "window size $size, not 850x1000"

# The empty XY view is one flat colour; with the volume it is not.
eval "$(xdotool getwindowgeometry --shell "$W")"
view="200x200+$((X + 400))+$((Y + 150))"
before=$(region_spread "$view")
open_through_file_menu "$W" "$DATA/smoke.mhd" || fail "no file dialog"
i=0
while [ $i -lt 100 ]; do
    after=$(region_spread "$view")
    awk "BEGIN { exit !($after > 0.02) }" && break
    sleep 0.1; i=$((i + 1))
done
import -window root "$SHOTS/smoke.png"
awk "BEGIN { exit !($after > 0.02) }" || fail "volume not shown (spread $before -> $after)"

xdotool windowactivate --sync "$W" key --clearmodifiers alt+F4
i=0
while kill -0 "$APP_PID" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
kill -0 "$APP_PID" 2>/dev/null && fail "the window manager's close did not end the program"
wait "$APP_PID"; rc=$?
APP_PID=
[ $rc -eq 0 ] || fail "exit status $rc"
echo "passed: window $size, volume shown, closed by the window manager ($SHOTS/smoke.png)"

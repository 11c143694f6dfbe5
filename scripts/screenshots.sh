#!/bin/sh
# Writes PNG screenshots of the application, run under Xvfb with openbox,
# into <build>/screenshots: the start window; a study holding a synthetic
# 512 x 496 x 49 volume with its 12 surfaces opened from a surfaces XML file;
# the same in the dark theme; two studies in the vertical layout; the
# segmentation panel's editing steps; the real macula scan of
# $LAMIVEX_REALDATA (default ../shared/realdata) when it is there. Every
# scan is shown with the grey window it gets on open (no Ctrl-drag).
#   ./scripts/screenshots.sh [build folder]     (default build/)
# Builds the application and the fixture writer first. Screenshots are
# never committed.
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake --build "$BUILD" --target lamivex study_fixture >/dev/null
SHOTS="$BUILD/screenshots"
mkdir -p "$SHOTS"
. tests/app/xsession.sh
if missing=$(xsession_missing); then
    echo "screenshots: $missing is missing (run scripts/install-deps.sh)"; exit 1
fi

xsession_start 1280x1200
trap 'xsession_stop' EXIT INT TERM
DATA="$XSESSION_DIR/data"
mkdir -p "$DATA"
"$BUILD/tests/app/study_fixture" spectralis "$DATA" case1 >/dev/null

"$BUILD/app/lamivex" >"$XSESSION_DIR/app.log" 2>&1 &
APP_PID=$!
W=$(app_window)
sleep 1
shot() { sleep "${2:-0.8}"; import -window root "$SHOTS/$1.png"; echo "$SHOTS/$1.png"; }
# Points of the window: offsets from the origin that xdotool reports.
at() { eval "$(xdotool getwindowgeometry --shell "$W")"; xdotool mousemove $((X + $1)) $((Y + $2)); sleep 0.2; }
shot start

# The volume through File > Open image, then its surfaces through
# File > Open surface.
open_through_file_menu "$W" "$DATA/case1.mhd"
sleep 1.5
at 21 50; xdotool click 1; sleep 0.3
xdotool key Down Down Down Return
dialog=$(wait_window '^Open surface file$')
xdotool windowactivate --sync "$dialog" 2>/dev/null
xdotool type --delay 2 "$DATA/case1_Surfaces.xml"
xdotool key Return
sleep 1.5
at 700 700
shot study

# The main toolbar's "Dark theme".
at 306 -4; xdotool click 1
at 700 700
shot study-dark

# "Data" > "New study" (light again), then the vertical layout (L).
at 26 -4; xdotool click 1; sleep 0.3
xdotool key Down Return
sleep 1
xdotool windowactivate --sync "$W" key l
at 700 700
shot two-studies-vertical

xdotool windowactivate --sync "$W" key --clearmodifiers alt+F4
sleep 0.5

# The segmentation panel: the volume alone, Next (the default configuration
# beside the executable), OK to start editing, nudge points right-clicked on
# the B-scan; then Next, "Yes", the final run and points again.
"$BUILD/app/lamivex" >>"$XSESSION_DIR/app.log" 2>&1 &
APP_PID=$!
W=$(app_window)
sleep 1
open_through_file_menu "$W" "$DATA/case1.mhd"
sleep 1.5
nudge() { for x in 420 450 480 510; do at "$x" "$1"; xdotool click 3; sleep 0.1; done; }
# "Next" of StartPre, then of EditPre (the frames differ in height).
at 235 449; xdotool click 1
sleep 8
xdotool key Return
nudge 230
at 700 700
shot panel-EditPre
at 235 437; xdotool click 1
sleep 0.5
xdotool key alt+y
sleep 15
xdotool key Return
nudge 260
at 700 700
shot panel-EditFinal
xdotool windowactivate --sync "$W" key --clearmodifiers alt+F4
sleep 0.5

# The real macula line scan, as it opens.
REAL="${LAMIVEX_REALDATA:-../shared/realdata}/heidelberg-macula-line.vol"
if [ -f "$REAL" ]; then
    "$BUILD/app/lamivex" >>"$XSESSION_DIR/app.log" 2>&1 &
    APP_PID=$!
    W=$(app_window)
    sleep 1
    open_through_file_menu "$W" "$(cd "$(dirname "$REAL")" && pwd)/$(basename "$REAL")"
    sleep 1.5
    at 700 700
    shot real-scan
    xdotool windowactivate --sync "$W" key --clearmodifiers alt+F4
    sleep 0.5
else
    echo "screenshots: no real scan at $REAL"
fi

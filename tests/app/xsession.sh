# Shared by the smoke test and the screenshot script (sourced, POSIX sh):
# a private Xvfb display with openbox, and helpers to drive the application.
#   xsession_start 1280x1200   sets DISPLAY; xsession_stop ends what it started
#   app_window                 prints the id of the visible "Lamivex" window

xsession_missing()
{
    for tool in Xvfb openbox xdotool import; do
        command -v "$tool" >/dev/null 2>&1 || { echo "$tool"; return 0; }
    done
    return 1
}

xsession_start()
{
    XSESSION_DIR=$(mktemp -d)
    Xvfb -displayfd 3 -screen 0 "${1:-1280x1200}x24" -nolisten tcp \
        3>"$XSESSION_DIR/display" >"$XSESSION_DIR/xvfb.log" 2>&1 &
    XVFB_PID=$!
    i=0
    # Up to 30 s: a loaded machine (the whole suite running) can take seconds.
    while [ ! -s "$XSESSION_DIR/display" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
    [ -s "$XSESSION_DIR/display" ] || { echo "Xvfb did not start"; cat "$XSESSION_DIR/xvfb.log"; return 1; }
    DISPLAY=":$(cat "$XSESSION_DIR/display")"
    export DISPLAY
    openbox >"$XSESSION_DIR/openbox.log" 2>&1 &
    OPENBOX_PID=$!
    # openbox is ready once it owns the screen's window-manager selection.
    i=0
    while ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && [ $i -lt 100 ]; do
        sleep 0.05; i=$((i + 1))
    done
}

xsession_stop()
{
    [ -n "${APP_PID:-}" ] && kill "$APP_PID" 2>/dev/null || true
    [ -n "${OPENBOX_PID:-}" ] && kill "$OPENBOX_PID" 2>/dev/null || true
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null
    [ -n "${XSESSION_DIR:-}" ] && rm -rf "$XSESSION_DIR"
    return 0
}

# Waits up to 30 s for a visible window whose name matches $1; prints its id.
wait_window()
{
    i=0
    while [ $i -lt 600 ]; do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.05; i=$((i + 1))
    done
    return 1
}

app_window() { wait_window '^Lamivex$'; }

# Opens a file through the first study's File menu and its dialog, typed as a
# user would. $1 window id, $2 the file's full path.
open_through_file_menu()
{
    eval "$(xdotool getwindowgeometry --shell "$1")"
    # The study toolbar's "File" button; tried again on a loaded machine
    # where the menu opens late.
    attempt=0
    dialog=
    while [ -z "$dialog" ] && [ $attempt -lt 3 ]; do
        attempt=$((attempt + 1))
        pause=$(echo "$attempt" | awk '{ print 0.4 * $1 }')
        xdotool key Escape
        xdotool mousemove $((X + 21)) $((Y + 50))
        sleep "$pause"
        xdotool click 1
        sleep "$pause"
        xdotool key Down Return
        dialog=$(wait_window '^Open image file$') || dialog=
    done
    [ -n "$dialog" ] || return 1
    xdotool windowactivate --sync "$dialog" 2>/dev/null
    xdotool type --delay 2 "$2"
    xdotool key Return
}

# Standard deviation (0..1) of a screenshot's region WxH+X+Y.
region_spread()
{
    import -window root -crop "$1" +repage "$XSESSION_DIR/region.png" 2>/dev/null
    convert "$XSESSION_DIR/region.png" -colorspace Gray -format '%[fx:standard_deviation]' info:
}

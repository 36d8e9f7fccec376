#!/usr/bin/env bash
# The real program under Xvfb: its window appears, titled TAKTOWIK, centred on the screen at its fixed
# size; closing it ends the program with exit code 0. Then a start-up with clip A missing: the error
# box comes first, and after OK the window opens all the same.
# A launcher's request to start minimised (-iconic) reaches the window manager; other arguments are
# ignored.
# Usage: start_and_close.sh <taktowik> <taktowik.faulty> <xwindow> <folder for screenshots>

program=$1 faulty=$2 xwindow=$3 shots=$4
source "$(dirname "$0")/lib.sh"
mkdir -p "$shots"
start_xvfb 1024x768x24

launch_program "$program" || fail "the window TAKTOWIK did not appear"
eval "$(xdotool getwindowgeometry --shell "$id")"
expected="$(((1024 - window_width) / 2)),$(((768 - window_height) / 2)),$window_width,$window_height"
[ "$X,$Y,$WIDTH,$HEIGHT" = "$expected" ] ||
    fail "window at $X,$Y sized ${WIDTH}x$HEIGHT, expected $expected (x, y, width, height)"
sleep 0.5  # let the first paint reach the screen before the picture is taken
"$xwindow" shot "$id" "$shots/taktowik.png" || fail "no screenshot"
close_program "$xwindow"
echo "window shown at $X,$Y, ${WIDTH}x$HEIGHT; closed with exit code 0"

"$program" -iconic --no-such-option extra 2>"$e2e_tmp/stderr" &
app=$!
track_pids "$app"
id=$(wait_window_where TAKTOWIK _NET_WM_STATE _NET_WM_STATE_HIDDEN) || fail "the window did not ask to start minimised"
close_program "$xwindow" "the program started minimised"
echo "started minimised on request, unknown arguments ignored; exit code 0"

"$faulty" --missing 1_wav 2>"$e2e_tmp/stderr" &
app=$!
track_pids "$app"
box=$(wait_window Taktowik 20) || fail "the error box did not appear"
wait_window TAKTOWIK 0 >/dev/null && fail "the window opened before the error box was closed"
sleep 0.5
"$xwindow" shot "$box" "$shots/error-box.png" || fail "no screenshot of the error box"
timeout 10 xdotool windowfocus --sync "$box" key Return || fail "could not press OK"
id=$(wait_window TAKTOWIK 20) || fail "the window did not open after the error box"
close_program "$xwindow" "the program started after a failed start-up"
echo "failed start-up: error box first, then the window; exit code 0"

#!/usr/bin/env bash
# The real program under a real window manager (openbox or xfwm4) on Xvfb, at two screen sizes: the
# window's frame, title bar included, stands at the centre of the screen at its outer size of 300x520,
# read from outside with the frame's size that the window manager gives (_NET_FRAME_EXTENTS). So it
# does at every start, after being minimised and restored, and after requests to fill the screen or
# to maximise it, which it refuses. Started with -iconic it starts minimised (WM_STATE Iconic,
# _NET_WM_STATE_HIDDEN), and takes its place when restored.
# Usage: window_managers.sh <taktowik> <xwindow> <window manager>

program=$1 xwindow=$2 wm=$3
source "$(dirname "$0")/lib.sh"

# Fails unless the frame of window $id comes to stand at $1 ("x,y wxh") and stays there; $2 says when.
expect_frame() {
    local deadline=$((SECONDS + 20)) frame
    while ((SECONDS < deadline)); do
        frame=$("$xwindow" frame "$id")
        [ "$frame" = "$1" ] && break
        sleep 0.1
    done
    # A window manager that is still busy with the window may move it once more.
    sleep 0.5
    frame=$("$xwindow" frame "$id")
    [ "$frame" = "$1" ] || fail "$wm on $size, $2: the frame is at $frame, expected $1"
    echo "$wm on $size, $2: frame at $frame"
}

# Waits up to 20 s for the window manager to give window $id the WM_STATE $1 (Normal or Iconic).
wait_wm_state() {
    local deadline=$((SECONDS + 20))
    while ((SECONDS < deadline)); do
        xprop -id "$id" WM_STATE 2>/dev/null | grep -q "window state: $1" && return 0
        sleep 0.1
    done
    return 1
}

for size in 1920x1080 3840x2160; do
    start_xvfb "${size}x24"
    start_wm "$wm"
    width=${size%x*} height=${size#*x}
    centred="$(((width - window_width) / 2)),$(((height - window_height) / 2)) ${window_width}x$window_height"
    for start in 1 2 3; do
        launch_program "$program" || fail "$wm on $size: the window TAKTOWIK did not appear"
        expect_frame "$centred" "start $start"
        if ((start == 1)); then
            xdotool windowminimize "$id" && wait_wm_state Iconic || fail "$wm on $size: it did not minimise"
            xdotool windowactivate "$id" && wait_wm_state Normal || fail "$wm on $size: it did not come back"
            expect_frame "$centred" "minimised and restored"
            for request in _NET_WM_STATE_FULLSCREEN \
                "_NET_WM_STATE_MAXIMIZED_VERT _NET_WM_STATE_MAXIMIZED_HORZ"; do
                for state in $request; do
                    "$xwindow" state "$id" add "$state" || fail "could not ask for $state"
                done
                sleep 1  # the request reaches the window manager, and its answer the program
                expect_frame "$centred" "asked for ${request// /+}"
                ! xprop -id "$id" _NET_WM_STATE | grep -qE "FULLSCREEN|MAXIMIZED" \
                    || fail "$wm on $size: the window took $request"
            done
        fi
        close_program "$xwindow"
    done

    # Started minimised: of the windows titled TAKTOWIK, the one that the window manager manages.
    "$program" -iconic 2>"$e2e_tmp/stderr" &
    app=$!
    track_pids "$app"
    id=$(wait_window_where TAKTOWIK WM_STATE "window state") \
        || fail "$wm on $size: the window did not appear when started with -iconic"
    wait_wm_state Iconic || fail "$wm on $size: -iconic did not start the window minimised"
    xprop -id "$id" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN \
        || fail "$wm on $size: started minimised, but not hidden"
    echo "$wm on $size: started minimised with -iconic"
    xdotool windowactivate "$id" && wait_wm_state Normal \
        || fail "$wm on $size: the window started minimised did not come back"
    expect_frame "$centred" "started with -iconic and restored"
    close_program "$xwindow" "the program started minimised"
    no_crash_report "$e2e_tmp/stderr"

    stop_process "$wm_pid"
    stop_process "$xvfb_pid"
done
echo "placed at the centre by $wm at every start and after every request; -iconic starts minimised"

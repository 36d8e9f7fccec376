#!/usr/bin/env bash
# The real program on a Wayland desktop (Weston), as a user there starts it: with the session type
# wayland and no X server, so that Qt takes its Wayland platform (qt6-wayland).
# On a headless Weston, the program's own protocol messages (WAYLAND_DEBUG) show its window natively as
# an xdg toplevel, named by the desktop entry's id and titled TAKTOWIK, 300x520 with its title bar, with
# equal minimum and maximum sizes, so that the compositor offers neither resizing nor maximising; the
# window gets a buffer, and the program ends with exit code 0 when asked to.
# On a Weston whose screen is a window on Xvfb, where xdotool's pointer reaches it, the title bar that
# the program draws itself is looked at and clicked as a user would: a screenshot shows two buttons at
# its right end (minimise, close), where Qt's own title bar shows three; a double click on the title
# leaves the window as it is; a click where Qt's own has its maximise button minimises the window, and
# the close button ends the program with exit code 0. Qt's own title bar, chosen with
# QT_WAYLAND_DECORATION, shows that the screenshot and the click would find a maximise button.
# Usage: wayland.sh <taktowik> <folder for screenshots>

program=$1 screenshots=$2
source "$(dirname "$0")/lib.sh"
no_pulse_autospawn
mkdir -p "$screenshots"
# Qt's Wayland client draws its title bars only where EGL works, so it loads Mesa's software driver, and
# unloads it as the program ends, before LeakSanitizer looks: memory that only the driver still held then
# counts as leaked, from a library no suppression can name. Under the leak check the driver is loaded
# from the start, after the sanitizer's runtime as that asks, so it stays to the end.
keep_driver=()
swrast=$(ls /usr/lib/*/dri/swrast_dri.so 2>/dev/null | head -1)
asan=$(ldd "$program" | awk '/libasan/ { print $3 }')
[[ "${ASAN_OPTIONS:-}" == *detect_leaks=1* ]] && [ -n "$swrast" ] && [ -n "$asan" ] &&
    keep_driver=(LD_PRELOAD="$asan $swrast")

# An object in the protocol messages: its interface, then its id, which libwayland writes after an "@"
# (before 1.23) or a "#" (from 1.23 on).
id='[@#][0-9]*'

# Starts the program on the test's Weston with the environment settings given, its protocol messages
# in $e2e_tmp/protocol.<name>, and returns once its window is shown: the compositor's first configure
# is acknowledged and a buffer attached after it. Sets app and log.
start_on_wayland() {
    local name=$1 i
    shift
    log=$e2e_tmp/protocol.$name
    env -u DISPLAY XDG_SESSION_TYPE=wayland WAYLAND_DEBUG=client "${keep_driver[@]}" "$@" "$program" 2>"$log" &
    app=$!
    track_pids "$app"
    for i in $(seq 300); do
        sed -n "/xdg_surface${id}\.ack_configure/,\$p" "$log" |
            grep "wl_surface${id}\.attach(wl_buffer" >/dev/null && return 0
        kill -0 "$app" 2>/dev/null || fail "the program ended on Wayland: $(grep -v '^\[' "$log" | tail -5)"
        sleep 0.1
    done
    fail "the window was not shown on Wayland"
}

# Asks the program to end and fails unless it ends with exit code 0.
end_program() {
    kill -TERM "$app"
    wait_exit "$app" 10
    local rc=$?
    [ "$rc" -eq 0 ] || fail "the program ended with $rc"
}

# The last value of the request $1 of the window's xdg_toplevel or xdg_surface, as "(a, b, ...)".
last_request() {
    grep -o "xdg_[a-z]*${id}\.$1([0-9, ]*)" "$log" | tail -1 | grep -o '([0-9, ]*)'
}

# ---------------------------------------------------------------------------------------------------
# Shown natively on a headless Weston.

start_weston
start_on_wayland headless
grep -q "xdg_toplevel${id}\.set_app_id(\"example\.taktowik\.Taktowik\")" "$log" || fail "the window has not the app id"
grep -q "xdg_toplevel${id}\.set_title(\"TAKTOWIK\")" "$log" || fail "the window has not the title TAKTOWIK"
min=$(last_request set_min_size) max=$(last_request set_max_size)
[ -n "$min" ] && [ "$min" = "$max" ] || fail "the window's minimum size $min differs from its maximum size $max"
geometry=$(last_request set_window_geometry)
[ "$geometry" = "(0, 0, 300, 520)" ] || fail "the window with its title bar is $geometry, not 300x520"
! grep -q "xdg_toplevel${id}\.set_maximized" "$log" || fail "the window asked to be maximised"
echo "shown natively on Wayland: app id example.taktowik.Taktowik, title TAKTOWIK, 300x520 with its title" \
    "bar, minimum = maximum size $min"
end_program
echo "ended on request with exit code 0"
stop_process "$weston_pid"

# ---------------------------------------------------------------------------------------------------
# The title bar, seen and clicked through Weston's screen on Xvfb.

# The X screen is larger than Weston's (1024x768, at its top left corner), so that the pointer can come
# onto Weston's screen from outside it.
start_xvfb 1280x800x24
start_weston x11
for i in $(seq 100); do
    screen=$(xwininfo -root -children 2>/dev/null | grep -o '^ *0x[0-9a-f]* "Weston Compositor' | grep -o '0x[0-9a-f]*')
    [ -n "$screen" ] && break
    sleep 0.1
done
[ -n "$screen" ] || fail "Weston's screen did not appear on the X server"
# Weston on X follows the pointer by its moves from where it last came onto Weston's screen; a pointer
# that was already there when the screen appeared (as the X server's pointer at its centre may be)
# leaves Weston's pointer off by wherever it assumed it stood. So the pointer comes on from outside.
xdotool mousemove 1200 790 sleep 0.2 mousemove --window "$screen" 1000 10

# The number of lines in the protocol log that match $1.
count() {
    grep -c "$1" "$log"
}

# Finds where Weston put the window: moves the pointer over the screen until the window's surface
# tells of the pointer's entry, at a point of its own. Sets surface, left and top.
find_window() {
    local x y i before entry
    surface=$(grep -o "get_xdg_surface(new id xdg_surface${id}, wl_surface${id}" "$log" | head -1 \
        | grep -o "wl_surface${id}$")
    [ -n "$surface" ] || fail "the window has no xdg surface"
    # From above Weston's panel, which no window covers: the window, 300x520, covers one of these points
    # wherever Weston puts it.
    xdotool mousemove --window "$screen" 1000 10
    for y in 100 300 500 700; do
        for x in 75 225 375 525 675 825 975; do
            before=$(count "wl_pointer${id}\.enter([0-9]*, $surface,")
            xdotool mousemove --window "$screen" "$x" "$y"
            for i in $(seq 20); do
                ((before < $(count "wl_pointer${id}\.enter([0-9]*, $surface,"))) && break
                sleep 0.05
            done
            ((before < $(count "wl_pointer${id}\.enter([0-9]*, $surface,"))) || continue
            entry=$(grep -o "wl_pointer${id}\.enter([0-9]*, $surface, [0-9.]*, [0-9.]*)" "$log" | tail -1)
            entry=${entry##*"$surface, "}
            left=$((x - ${entry%%.*})) top=$((y - $(cut -d' ' -f2 <<<"$entry" | cut -d. -f1)))
            return 0
        done
    done
    fail "the pointer never entered the window"
}

# Moves the pointer to the point $1,$2 of the window (its title bar included) and waits until the
# program hears of it there: the events before it are then handled, and a click lands there.
point_at() {
    local i pattern="wl_pointer${id}\.\(motion([0-9]*\|enter([0-9]*, $surface\), $1\.0*, $2\.0*)"
    local before
    before=$(count "$pattern")
    xdotool mousemove --window "$screen" $((left + $1)) $((top + $2))
    for i in $(seq 200); do
        (($(count "$pattern") > before)) && return 0
        sleep 0.05
    done
    fail "the program did not hear of the pointer at $1,$2 of its window"
}

# Takes a screenshot of Weston's screen and looks at the buttons at the right end of the title bar; $1
# names the picture of the title bar kept in the screenshots' folder, $2 is the number of buttons
# expected.
look_at_title_bar() {
    local shot=$e2e_tmp/shot.$1 picture
    mkdir -p "$shot"
    (cd "$shot" && weston-screenshooter) || fail "weston-screenshooter failed"
    picture=$(ls "$shot"/*.png 2>/dev/null | head -1)
    [ -n "$picture" ] || fail "weston-screenshooter took no screenshot"
    python3 "$e2e_dir/title_bar.py" --expect "$2" --crop "$screenshots/wayland-title-bar-$1.png" \
        "$picture" "$left" "$top" 300 || fail "$1: the title bar at $left,$top has not $2 buttons"
}

# Where Qt's own title bar (bradient) has its maximise button, where the program's has its close
# button, and a point of the title's row clear of every button.
qt_maximise=(260 15) close=(283 15) title=(150 15)

# Qt's own title bar offers maximising: its three buttons are seen, and a click on the middle one asks
# to maximise the window (which the program then refuses).
start_on_wayland qt QT_WAYLAND_DECORATION=bradient
find_window
point_at "${title[@]}"
look_at_title_bar qt 3
point_at "${qt_maximise[@]}"
xdotool click 1
for i in $(seq 200); do
    grep -q "xdg_toplevel${id}\.set_maximized" "$log" && break
    sleep 0.05
done
grep -q "xdg_toplevel${id}\.set_maximized" "$log" \
    || fail "a click on the maximise button of Qt's own title bar was not seen"
echo "Qt's own title bar: 3 buttons, and its maximise button asks to maximise the window"
end_program

# The program's title bar: two buttons, and a double click on the title leaves the window as it is;
# then its close button ends the program.
start_on_wayland own
find_window
point_at "${title[@]}"
look_at_title_bar own 2
xdotool click --repeat 2 --delay 80 1
# Once the pointer is heard of elsewhere, the clicks before it are handled.
point_at $((title[0] + 20)) "${title[1]}"
# Each click of the two reached the title bar, which hands it to Weston as the start of a move.
(($(count "xdg_toplevel${id}\.move(") == 2)) || fail "the double click did not reach the title bar"
! grep -q "xdg_toplevel${id}\.set_maximized" "$log" || fail "a double click on the title asked to maximise the window"
! grep -v 'configure(0, 0,' "$log" | grep "xdg_toplevel${id}\.configure(" >/dev/null \
    || fail "Weston gave the window another size: $(grep "xdg_toplevel${id}\.configure(" "$log" | tail -1)"
geometry=$(last_request set_window_geometry)
[ "$geometry" = "(0, 0, 300, 520)" ] \
    || fail "after a double click on the title, the window with its title bar is $geometry"
look_at_title_bar own-after-double-click 2
echo "the program's title bar: 2 buttons; a double click on the title leaves the window at 300x520"
point_at "${close[@]}"
xdotool click 1
wait_exit "$app" 20
rc=$?
[ "$rc" -eq 0 ] || fail "the close button ended the program with $rc"
echo "the close button ended the program with exit code 0"

# A click where Qt's title bar has its maximise button lands on the program's minimise button: the
# window is minimised, never maximised.
start_on_wayland minimise
find_window
point_at "${qt_maximise[@]}"
xdotool click 1
for i in $(seq 200); do
    grep -q "xdg_toplevel${id}\.set_minimized" "$log" && break
    sleep 0.05
done
grep -q "xdg_toplevel${id}\.set_minimized" "$log" || fail "the minimise button did not minimise the window"
! grep -q "xdg_toplevel${id}\.set_maximized" "$log" || fail "the window asked to be maximised"
echo "a click where Qt's title bar has its maximise button minimises the window"
end_program

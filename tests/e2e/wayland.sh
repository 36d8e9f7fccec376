#!/usr/bin/env bash
# The real program on a Wayland desktop (a headless Weston), as a user there starts it: with the
# session type wayland and no X server, so that Qt takes its Wayland platform (qt6-wayland). The
# program's own protocol messages (WAYLAND_DEBUG) show its window natively as an xdg toplevel, named
# by the desktop entry's id and titled TAKTOWIK, with equal minimum and maximum sizes, so that the
# compositor offers neither resizing nor maximising; the window gets a buffer, and the program ends
# with exit code 0 when asked to.
# Usage: wayland.sh <taktowik>

program=$1
source "$(dirname "$0")/lib.sh"
no_pulse_autospawn
start_weston

XDG_SESSION_TYPE=wayland WAYLAND_DEBUG=client "$program" 2>"$e2e_tmp/protocol" &
app=$!
e2e_pids+=("$app")
log=$e2e_tmp/protocol
# Shown: the compositor's first configure is acknowledged and a buffer attached after it.
for i in $(seq 300); do
    sed -n '/xdg_surface@[0-9]*\.ack_configure/,$p' "$log" | grep -q 'wl_surface@[0-9]*\.attach(wl_buffer' && break
    kill -0 "$app" 2>/dev/null || fail "the program ended on Wayland: $(grep -v '^\[' "$log" | tail -5)"
    sleep 0.1
done
sed -n '/xdg_surface@[0-9]*\.ack_configure/,$p' "$log" | grep -q 'wl_surface@[0-9]*\.attach(wl_buffer' \
    || fail "the window was not shown on Wayland"
grep -q 'xdg_toplevel@[0-9]*\.set_app_id("example\.taktowik\.Taktowik")' "$log" || fail "the window has not the app id"
grep -q 'xdg_toplevel@[0-9]*\.set_title("TAKTOWIK")' "$log" || fail "the window has not the title TAKTOWIK"
min=$(grep -o 'xdg_toplevel@[0-9]*\.set_min_size([0-9]*, [0-9]*)' "$log" | tail -1 | grep -o '([0-9, ]*)')
max=$(grep -o 'xdg_toplevel@[0-9]*\.set_max_size([0-9]*, [0-9]*)' "$log" | tail -1 | grep -o '([0-9, ]*)')
[ -n "$min" ] && [ "$min" = "$max" ] || fail "the window's minimum size $min differs from its maximum size $max"
! grep -q 'xdg_toplevel@[0-9]*\.set_maximized' "$log" || fail "the window asked to be maximised"
echo "shown natively on Wayland: app id example.taktowik.Taktowik, title TAKTOWIK, minimum = maximum size $min"

kill -TERM "$app"
wait_exit "$app" 10
rc=$?
[ "$rc" -eq 0 ] || fail "the program ended with $rc"
echo "ended on request with exit code 0"

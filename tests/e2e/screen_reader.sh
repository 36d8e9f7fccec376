#!/usr/bin/env bash
# The real program with a real screen reader: on a D-Bus session and an AT-SPI bus of the test's own,
# screen_reader.py checks what the accessibility bus gives a user (the window's tree, the button and
# the link pressed through their actions, the lists' label, entry and unit, the announcements, the
# focus left alone), while Orca runs headless and its log shows what it speaks: a list's label, entry
# and unit on focus, a change of the entry, and the start and the stop of an exercise.
# Usage: screen_reader.sh <taktowik> <xwindow>, with the build's maker host in TAKTOWIK_MAKER_HOST

program=$1 xwindow=$2
source "$(dirname "$0")/lib.sh"
python=/usr/bin/python3  # the system's, which has the AT-SPI bindings
start_xvfb 1024x768x24
export HOME="$e2e_tmp/home" XDG_CONFIG_HOME="$e2e_tmp/home/.config" LC_ALL=C.UTF-8 LANGUAGE=
mkdir -p "$HOME"

# A session bus of the test's own, and the accessibility bus with its registry on it.
dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$e2e_tmp/bus" || fail "no D-Bus session bus"
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$e2e_tmp/bus")
track_pids "$(sed -n 2p "$e2e_tmp/bus")"
/usr/libexec/at-spi-bus-launcher --launch-immediately 2>"$e2e_tmp/atspi.log" &
track_pids "$!"

# The link's address goes to a fake browser, which writes it down.
mkdir -p "$e2e_tmp/bin"
printf '#!/bin/sh\necho "$1" >>"%s"\n' "$e2e_tmp/opened" >"$e2e_tmp/bin/xdg-open"
chmod +x "$e2e_tmp/bin/xdg-open"
: >"$e2e_tmp/opened"
export PATH="$e2e_tmp/bin:$PATH" BROWSER="$e2e_tmp/bin/xdg-open"

QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 launch_program "$program" || fail "the window did not appear"
timeout 10 xdotool windowfocus --sync "$id" || fail "could not give the window the focus"

# A user's own screen reader runs beside the test: a process named orca of the same user, which the test's
# Orca must neither see nor stop.
ln -s "$(command -v sleep)" "$e2e_tmp/bin/orca"
"$e2e_tmp/bin/orca" 600 &
users_orca=$!
track_pids "$users_orca"

# Orca refuses to start beside another Orca of its user, which it looks for by name among all the
# processes it sees (and one started with --replace would stop it). The test's Orca therefore runs in a
# process namespace of its own, where it sees only itself: as root directly, otherwise in a user namespace
# of the same user. Where neither is allowed, the test cannot run beside a user's Orca, and says so.
isolated=()
for way in "--pid --fork --mount-proc" "--user --map-current-user --pid --fork --mount-proc"; do
    if unshare $way true 2>/dev/null; then
        isolated=(unshare $way --kill-child)
        break
    fi
done
if [ ${#isolated[@]} -eq 0 ]; then
    echo "SKIP: no process namespace may be made here, so the test's Orca cannot run apart from the user's" >&2
    exit 77
fi

# Orca with its speech server unreachable: what it would say is in its log, line by line.
orca_log=$e2e_tmp/orca.log
"${isolated[@]}" "$python" -c '
import builtins, runpy, sys
log, plain_open = sys.argv[1], builtins.open
builtins.open = lambda file, mode="r", *rest, **named: (plain_open(file, mode, 1) if file == log
                                                        else plain_open(file, mode, *rest, **named))
sys.argv = ["orca", "--debug-file=" + log]
runpy.run_path("/usr/bin/orca", run_name="__main__")' "$orca_log" >"$e2e_tmp/orca.out" 2>&1 &
track_pids "$!"
# Orca is ready once it logs the last step before it handles events: "Startup complete" up to Orca 43,
# "Starting Atspi main event loop" later.
orca_ready="Startup complete|Starting Atspi main event loop"
for i in $(seq 600); do
    grep -qE "$orca_ready" "$orca_log" 2>/dev/null && break
    sleep 0.1
done
grep -qE "$orca_ready" "$orca_log" || fail "Orca did not start: $(tail -5 "$e2e_tmp/orca.out")"

if ! "$python" "$(dirname "$0")/screen_reader.py" "$e2e_tmp/opened" "$orca_log"; then
    echo "Orca spoke:" >&2
    grep -o "SPEECH OUTPUT: '[^']*'" "$orca_log" >&2
    fail "a screen reader's user does not get what is needed"
fi

kill -0 "$users_orca" 2>/dev/null || fail "the user's own Orca was stopped"

close_program "$xwindow"
no_crash_report "$e2e_tmp/stderr"

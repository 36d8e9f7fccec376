#!/usr/bin/env bash
# Without any sound server, from start to end: the program starts all the same and runs a whole
# exercise of one minute at one beat a second in silence, with no error box; the exercise ends by
# itself after its minute (at 60 or 61 s, as the beat and the elapsed time fall), the button shows
# START again, and closing the window ends the program with exit code 0. The program says nothing on
# its standard error meanwhile: no audio library's complaint about the missing server or sound card,
# nor libpipewire's about its configuration, which a system without PipeWire does not have, nor Qt's about
# a web browser it does not find.
# Usage: no_sound_server.sh <taktowik> <xwindow>

program=$1 xwindow=$2
source "$(dirname "$0")/lib.sh"
no_pulse_autospawn
export PIPEWIRE_CONFIG_NAME=taktowik-test-absent.conf
start_xvfb 1024x768x24

# Nor is there a web browser to be found: a click on the link then shows nothing and says nothing.
mkdir -p "$e2e_tmp/no-browser"
launch_program env -u BROWSER PATH="$e2e_tmp/no-browser" "$program" || fail "the window did not appear without a sound server"
sleep 1
only_program_window "at start without a sound server"
start_look=$(look)
click_in_window "$id" 90 470

click_button
clicked=$(now)
sleep 0.5
stop_look=$(look)
[ "$stop_look" != "$start_look" ] || fail "the button did not show the STOP look"
[[ "$stop_look" =~ ^#f[0-9a-f]{5}$ ]] || fail "the running look $stop_look is not the red STOP"

# Halfway: the clock runs (the elapsed time is the only thing in the window that changes), and the click
# on the link has shown nothing.
sleep_until "$(add_seconds "$clicked" 30)"
"$xwindow" shot "$id" "$e2e_tmp/half-1.png" || fail "no screenshot"
sleep 1.2
"$xwindow" shot "$id" "$e2e_tmp/half-2.png" || fail "no screenshot"
cmp -s "$e2e_tmp/half-1.png" "$e2e_tmp/half-2.png" && fail "the elapsed time stood still without a sound server"
only_program_window "halfway without a sound server"

# Still running just before the minute is up, and back to START within the two seconds after.
sleep_until "$(add_seconds "$clicked" 59.5)"
[ "$(look)" = "$stop_look" ] || fail "the exercise ended before its minute was up"
ended=
deadline=$(add_seconds "$clicked" 63)
while still_before "$deadline"; do
    if [ "$(look)" = "$start_look" ]; then
        ended=$(now)
        break
    fi
    sleep 0.1
done
[ -n "$ended" ] || fail "the exercise did not end by itself within 63 s"
length=$(seconds_between "$ended" "$clicked")
echo "the exercise ended by itself ${length} s after START (the look is read about every 0.2 s)"
# The look is read late on a busy machine, so only the deadline above bounds the end from above.
awk -v l="$length" 'BEGIN { exit !(l >= 59.9) }' || fail "the exercise lasted $length s, not 60 or 61"
only_program_window "after the exercise without a sound server"
[ -e "$XDG_RUNTIME_DIR/pulse/native" ] && fail "a sound server was started after all; the test did not run without one"

close_program "$xwindow"
no_crash_report "$e2e_tmp/stderr"
if [ -s "$e2e_tmp/stderr" ]; then
    cat "$e2e_tmp/stderr" >&2
    fail "the program wrote to its standard error without a sound server"
fi
echo "a whole exercise without a sound server, silent and without an error box; exit code 0"

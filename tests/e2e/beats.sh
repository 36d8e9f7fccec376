#!/usr/bin/env bash
# The real program under Xvfb with a PulseAudio null sink: a click on START plays the chosen clip at
# once and then every second, out of the default audio output; the button shows STOP meanwhile, and
# a second click brings back START. The sink's monitor is recorded and its onsets are found.
# Usage: beats.sh <taktowik> <xwindow> <onsets>

program=$1 xwindow=$2 onsets=$3
source "$(dirname "$0")/lib.sh"
start_xvfb 1024x768x24
start_pulse

launch_program "$program" || fail "the window did not appear"
sleep 1
look() { "$xwindow" pixel "$id" 84 438; }
start_look=$(look)

start_recording "$e2e_tmp/beats.wav"
sleep 0.5
click_in_window "$id" 140 439
sleep 0.3
stop_look=$(look)
sleep 3.4
click_in_window "$id" 140 439
sleep 0.8
after_look=$(look)
stop_recording

echo "button looks: before $start_look, running $stop_look, after $after_look"
[ "$start_look" != "$stop_look" ] || fail "the button did not show the STOP look"
[ "$after_look" = "$start_look" ] || fail "the button did not show the START look again"
# The STOP look is red, the START look green.
[[ "$stop_look" =~ ^#f[0-9a-f]{5}$ ]] || fail "the running look $stop_look is not the red STOP"

mapfile -t times < <("$onsets" "$e2e_tmp/beats.wav")
echo "onsets (s): ${times[*]}"
((${#times[@]} >= 4)) || fail "expected the START beat and three more, heard ${#times[@]}"
# One second apart, within the scatter of a null sink (a beat now and then some 20 ms off its place).
printf '%s\n' "${times[@]}" | awk 'NR > 1 { gap = $1 - last; if (gap < 0.97 || gap > 1.03) { print "beats " NR - 2 " and " NR - 1 " are " gap " s apart"; bad = 1 } } { last = $1 } END { exit bad }' ||
    fail "the beats are not one second apart"

close_program "$xwindow"
echo "heard ${#times[@]} beats one second apart; exit code 0"

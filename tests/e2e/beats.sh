#!/usr/bin/env bash
# The real program under Xvfb with a sound server of the test's own: a click on START plays the chosen
# clip at once and then every second, out of the default audio output; the button shows STOP meanwhile,
# and a second click brings back START. The default sink's output is recorded and its onsets are found.
# On PulseAudio the null sink's monitor is recorded; on PipeWire (TAKTOWIK_SOUND_SERVER=pipewire) every
# frame the sink plays is, so that there the beats must also lie the exact frame count of a second apart.
# Usage: beats.sh <taktowik> <xwindow> <onsets>

program=$1 xwindow=$2 onsets=$3
source "$(dirname "$0")/lib.sh"
start_xvfb 1024x768x24
start_sound_server
recorder=()
[ "$sound_server" = pipewire ] && recorder=("${timed_recorder[@]}")

launch_program "$program" || fail "the window did not appear"
sleep 1
start_look=$(look)

start_recording "$e2e_tmp/beats.wav" "${recorder[@]}"
sleep 0.5
click_button
sleep 0.3
stop_look=$(look)
sleep 3.4
click_button
sleep 0.8
after_look=$(look)
stop_recording

echo "button looks: before $start_look, running $stop_look, after $after_look"
[ "$start_look" != "$stop_look" ] || fail "the button did not show the STOP look"
[ "$after_look" = "$start_look" ] || fail "the button did not show the START look again"
# The STOP look is red, the START look green.
[[ "$stop_look" =~ ^#f[0-9a-f]{5}$ ]] || fail "the running look $stop_look is not the red STOP"

"$onsets" "$e2e_tmp/beats.wav" >"$e2e_tmp/onsets"
mapfile -t times <"$e2e_tmp/onsets"
echo "onsets (s): ${times[*]}"
((${#times[@]} >= 4)) || fail "expected the START beat and three more, heard ${#times[@]}"
# One second apart, within the scatter of a PulseAudio null sink (a beat now and then some 20 ms off its
# place). The PipeWire sink is recorded frame by frame, up to a block its graph may skip on a busy machine,
# which the recorder tells: there every interval without a lost block must be 48000 frames, +-1 for where
# the onset falls within the clip's first frames. A beat whose request comes later than the output's
# margin on a loaded machine misses its frame, so TAKTOWIK_EXACT=0 leaves the frame count out (it is
# still printed) and holds the intervals to 30 ms, as on PulseAudio.
checks=(--interval 0.03)
if [ "$sound_server" = pipewire ] && [ "${TAKTOWIK_EXACT:-1}" = 0 ]; then
    checks=(--interval 0.03 --lost "$e2e_tmp/beats.wav.lost")
elif [ "$sound_server" = pipewire ]; then
    checks+=(--frames 1 --lost "$e2e_tmp/beats.wav.lost")
fi
# On PipeWire's own protocol the program's frames keep the graph's time line, so a block the graph
# skipped was a gap in the sound, not a shift of the beats after it.
[ "${TAKTOWIK_AUDIO_BACKEND:-}" = pipewire ] && checks+=(--count-lost)
python3 "$e2e_dir/beat_grid.py" "${checks[@]}" "$e2e_tmp/onsets" || fail "the beats are not one second apart"

close_program "$xwindow"
echo "heard ${#times[@]} beats one second apart on $sound_server; exit code 0"

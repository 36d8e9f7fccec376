#!/usr/bin/env bash
# START clicked as soon as the window shows, on a sound server the test has just started, with a client
# recording the sink connecting just before: the stream may well start late then, and the START beat with
# it, but every later beat must lie a whole number of intervals after the START beat as heard. The first
# two intervals are held to the frame, every one to 30 ms as in beats.sh.
# On PulseAudio the null sink's monitor is recorded; on PipeWire (TAKTOWIK_SOUND_SERVER=pipewire) every
# frame the sink plays is.
# Usage: start_at_once.sh <taktowik> <xwindow> <onsets>

program=$1 xwindow=$2 onsets=$3
source "$(dirname "$0")/lib.sh"
no_pulse_autospawn
start_xvfb 1024x768x24
start_sound_server
started=$(now)

start_recording "$e2e_tmp/beats.wav" "${timed_recorder[@]}"
# Another client of the sound server, arriving as the program starts.
parecord --device=@DEFAULT_MONITOR@ --raw >/dev/null 2>&1 &
track_pids "$!"
launch_program "$program" || fail "the window did not appear"
eval "$(xdotool getwindowgeometry --shell "$id")"
xdotool mousemove $((X + button_x)) $((Y + button_y))
clicked=$(now)
xdotool click 1
echo "START clicked $(seconds_between "$clicked" "$started") s after the sound server answered"
sleep_until "$(add_seconds "$clicked" 3.6)"
click_button
stop_recording

"$onsets" "$e2e_tmp/beats.wav" >"$e2e_tmp/onsets"
mapfile -t times <"$e2e_tmp/onsets"
echo "onsets (s): ${times[*]}"
((${#times[@]} >= 4)) || fail "expected the START beat and three more, heard ${#times[@]}"
heard=$(python3 -c "import sys; print('%.3f' % (float(sys.argv[1]) + float(sys.argv[2]) - float(sys.argv[3])))" \
    "$(cat "$e2e_tmp/beats.wav.start")" "${times[0]}" "$clicked")
echo "the START beat was heard $heard s after the click"
lost=()
if [ "$sound_server" = pipewire ]; then
    lost=(--lost "$e2e_tmp/beats.wav.lost")
    [ "${TAKTOWIK_AUDIO_BACKEND:-}" = pipewire ] && lost+=(--count-lost)
fi
# A whole second's frames from the START beat to the next and from that to the third, to a frame for where
# the onset falls within the clip's first frames.
printf '%s\n' "${times[@]:0:3}" | python3 "$e2e_dir/beat_grid.py" --frames 1 "${lost[@]}" - ||
    fail "the first two intervals are not a second's frames"
python3 "$e2e_dir/beat_grid.py" --interval 0.03 "${lost[@]}" "$e2e_tmp/onsets" || fail "the beats are not one second apart"

close_program "$xwindow"
no_crash_report "$e2e_tmp/stderr"
echo "START at once on a fresh $sound_server: the first intervals were a second's frames; exit code 0"

#!/usr/bin/env bash
# START clicked as soon as the window shows, on a sound server the test has just started, with a client
# recording the sink connecting just before: the stream may well start late then, and the START beat with
# it, but every later beat must lie a whole number of intervals after the START beat as heard. Every
# interval heard is held to a second's frames: which one a fault shortens depends on how late the START
# beat came (the second when 0.3 s late, the third when 1.5 s). How late the START beat is, is only told.
# On PulseAudio the recorder is that client, and the null sink hands its monitor nothing for a while after
# it connects; the START beat goes where the monitor begins. On PipeWire (TAKTOWIK_SOUND_SERVER=pipewire)
# every frame the sink plays is recorded from the server's start, and parec is the client.
# Usage: start_at_once.sh <taktowik> <xwindow> <onsets>

program=$1 xwindow=$2 onsets=$3
source "$(dirname "$0")/lib.sh"
no_pulse_autospawn
start_xvfb 1024x768x24
start_sound_server
started=$(now)
[ "$sound_server" = pipewire ] && start_recording "$e2e_tmp/beats.wav" "${timed_recorder[@]}"

launch_program "$program" || fail "the window did not appear"
eval "$(xdotool getwindowgeometry --shell "$id")"
xdotool mousemove $((X + button_x)) $((Y + button_y))
if [ "$sound_server" = pulseaudio ]; then
    "${timed_recorder[@]}" "$e2e_tmp/beats.wav" &
    record_pid=$!
    track_pids "$record_pid"
else
    parec -d @DEFAULT_MONITOR@ >/dev/null 2>&1 &
    track_pids "$!"
fi
# The client has connected once the server lists its recording stream.
recording_client() { pactl list source-outputs 2>/dev/null | grep 'application.name = "parec"' >/dev/null; }
for i in $(seq 200); do
    recording_client && break
    sleep 0.05
done
recording_client || fail "the recording client did not connect"
clicked=$(now)
xdotool click 1
echo "START clicked $(seconds_between "$clicked" "$started") s after the sound server answered"
# The START beat and at least two more, however late the stream starts.
sleep_until "$(add_seconds "$clicked" 5.5)"
click_button
stop_recording

"$onsets" "$e2e_tmp/beats.wav" >"$e2e_tmp/onsets"
mapfile -t times <"$e2e_tmp/onsets"
echo "onsets (s): ${times[*]}"
((${#times[@]} >= 3)) || fail "expected the START beat and two more, heard ${#times[@]}"
# A recording that began within the START beat would find its onset early in the clip.
clip_onset=$("$onsets" "$e2e_dir/../../assets/clips/1.wav" | head -1)
awk -v t="${times[0]}" -v clip="$clip_onset" 'BEGIN { exit !(t >= clip - 1 / 48000) }' ||
    fail "the recording began within the START beat (its onset at ${times[0]} s, the clip's own at $clip_onset s)"
heard=$(awk -v start="$(cat "$e2e_tmp/beats.wav.start")" -v t="${times[0]}" -v clip="$clip_onset" -v at="$clicked" \
    'BEGIN { printf "%.3f\n", start + t - clip - at }')
echo "the START beat was heard $heard s after the click"
lost=()
if [ "$sound_server" = pipewire ]; then
    lost=(--lost "$e2e_tmp/beats.wav.lost")
    [ "${TAKTOWIK_AUDIO_BACKEND:-}" = pipewire ] && lost+=(--count-lost)
fi
# A whole second's frames from each beat to the next, to a frame for where the onset falls within the
# clip's first frames.
python3 "$e2e_dir/beat_grid.py" --frames 1 "${lost[@]}" "$e2e_tmp/onsets" ||
    fail "the intervals from the START beat on are not a second's frames"

close_program "$xwindow"
no_crash_report "$e2e_tmp/stderr"
echo "START at once on a fresh $sound_server: every interval was a second's frames; exit code 0"

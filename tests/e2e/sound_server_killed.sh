#!/usr/bin/env bash
# The sound server dies in the middle of an exercise, and comes back. The program must live on without
# a word (no error box), its clock and its beats going on silently with the button still showing STOP;
# once a sound server answers again, without a restart of the program, the beats must be heard again
# within two beats, on the grid that the exercise began with.
#
# The sound server is PulseAudio, or PipeWire with TAKTOWIK_SOUND_SERVER=pipewire (all of its processes
# die). The recorder of the server's sink (timed_record.py, pipe_record.py) lays the recordings made on the
# two servers on one time line. A freshly started PulseAudio null sink sleeps through its first two
# seconds, which a sound card never does, so the new server is started
# where the program cannot see it, woken by the recording, and only then shown to the program, half a
# beat after a beat was due: the program, which looks for a server about once a second, must then be
# heard at one of the next two beats, whichever way its search falls.
#
# With "late-sink", the program meets the new server before its sink plays, as with a sound card or a
# Bluetooth device slow to start: the server is shown to the program at once, and the recording, which
# on PulseAudio 16 is what wakes the sink (PulseAudio 17's wakes by itself some 0.6 s after the stream
# comes), begins only TAKTOWIK_SINK_DELAY seconds (1 by default) after the program's stream has come.
# Whatever was readied meanwhile must then not sound off the grid: the first beat heard is one of the
# next two due once the sink plays, on the grid like every later one.
# Usage: sound_server_killed.sh <taktowik> <xwindow> <onsets> [late-sink]

program=$1 xwindow=$2 onsets=$3 mode=${4:-}
case "$mode" in
"" | late-sink) ;;
*) echo "unknown mode $mode (late-sink or none)" >&2 && exit 2 ;;
esac
sink_delay=${TAKTOWIK_SINK_DELAY:-1}
here=$(dirname "$0")
source "$here/lib.sh"
no_pulse_autospawn
start_xvfb 1024x768x24
start_sound_server

# Prints the times on the wall clock at which the beats of recording $1 sounded. A PipeWire recording
# lacks the blocks its graph skipped on a busy machine, which its .lost file lists; on PipeWire's own
# protocol, whose frames keep the graph's time line, those were gaps in the sound, and the frames missing
# before an onset are counted back in.
beats_heard() {
    local start
    start=$(cat "$1.start") || fail "the recording $1 has no start time"
    local lost=()
    [ "${TAKTOWIK_AUDIO_BACKEND:-}" = pipewire ] && [ -f "$1.lost" ] && lost=(--lost "$1.lost" --count-lost)
    # A recording begun in the middle of a beat, as when the sink already plays (PulseAudio 17's null sink
    # ends its first idle stretch on its own), shows that beat's rest as an onset on its first frames:
    # its real onset lies before the recording, which cannot time it.
    "$onsets" "$1" | awk '$1 >= 0.001' | python3 "$e2e_dir/beat_grid.py" --offset "$start" "${lost[@]}" --times -
}

launch_program "$program" || fail "the window did not appear"
sleep 1
start_look=$(look)

start_recording "$e2e_tmp/before.wav" "${timed_recorder[@]}"
before_pid=$record_pid
sleep 0.5
click_button
clicked=$(now)
sleep 0.3
stop_look=$(look)
[ "$stop_look" != "$start_look" ] || fail "the button did not show the STOP look"

# Four beats, then the server dies between two of them.
sleep_until "$(add_seconds "$clicked" 3.5)"
kill_sound_server
killed=$(now)
wait_exit "$before_pid" 5 >/dev/null

# While there is no sound server.
sleep 0.5
kill -0 "$app" 2>/dev/null || fail "the program died with the sound server"
only_program_window "without a sound server"
[ "$(look)" = "$stop_look" ] || fail "the button no longer shows STOP without a sound server"
# The elapsed time is the only thing in the window that changes while an exercise runs.
"$xwindow" shot "$id" "$e2e_tmp/outage-1.png" || fail "no screenshot"
sleep 1.2
"$xwindow" shot "$id" "$e2e_tmp/outage-2.png" || fail "no screenshot"
cmp -s "$e2e_tmp/outage-1.png" "$e2e_tmp/outage-2.png" && fail "the elapsed time stood still without a sound server"
sleep 1

mapfile -t before < <(beats_heard "$e2e_tmp/before.wav")
((${#before[@]} >= 4)) || fail "expected four beats before the server died, heard ${#before[@]}"
# The grid is where the beats before the failure were heard: the time of beat 0, fitted to all of them.
# A beat may come out of a null sink up to about 20 ms off its place now and then (docs/performance.md),
# so the beats are held to 25 ms here: enough to tell the exercise's grid from any other.
tolerance=0.025
grid=$(printf '%s\n' "${before[@]}" | python3 "$e2e_dir/beat_grid.py" --phase -)
printf '%s\n' "${before[@]}" | python3 "$e2e_dir/beat_grid.py" --grid $tolerance - >/dev/null ||
    fail "the beats before the failure were not one second apart: ${before[*]}"

# A new server, out of the program's sight until its sink plays (or, late-sink, only until it is asked
# for), shown half a beat after a beat.
start_sound_server "$e2e_tmp/pulse-aside"
if [ -z "$mode" ]; then
    PULSE_RUNTIME_PATH="$e2e_tmp/pulse-aside" start_recording "$e2e_tmp/after.wav" "${timed_recorder[@]}"
    after_pid=$record_pid
fi
# The program's stream shows among the server's events when the program has found the server.
stdbuf -oL env PULSE_RUNTIME_PATH="$e2e_tmp/pulse-aside" pactl subscribe >"$e2e_tmp/events" 2>/dev/null &
track_pids "$!"
next_beat=$(python3 "$e2e_dir/beat_grid.py" --at-phase "$grid" --beat-after "$(add_seconds "$(now)" 0.2)")
sleep_until "$(add_seconds "$next_beat" 0.5)"
reveal_sound_server
revealed=$(now)
reconnected=
for i in $(seq 300); do
    if grep -q "'new' on sink-input" "$e2e_tmp/events"; then
        reconnected=$(now)
        break
    fi
    sleep 0.01
done
if [ -n "$mode" ]; then
    [ -n "$reconnected" ] || fail "the program's stream did not come to the new server within 3 s"
    sleep_until "$(add_seconds "$reconnected" "$sink_delay")"
    start_recording "$e2e_tmp/after.wav" "${timed_recorder[@]}"
    after_pid=$record_pid
    sleep 4.8
else
    sleep_until "$(add_seconds "$revealed" 5.3)"
fi
kill -0 "$app" 2>/dev/null || fail "the program died when the sound server came back"
[ "$(look)" = "$stop_look" ] || fail "the button no longer shows STOP after the sound server came back"
only_program_window "after the sound server came back"
kill -INT "$after_pid"
wait_exit "$after_pid" 5 >/dev/null

mapfile -t after < <(beats_heard "$e2e_tmp/after.wav")
# The beats count from the server's return, or from when the sink first played.
since=$revealed
[ -n "$mode" ] && since=$(cat "$e2e_tmp/after.wav.start")
echo "server killed at beat $(seconds_between "$killed" "$grid"), back at beat $(seconds_between "$revealed" "$grid") of the exercise's grid"
[ -n "$reconnected" ] && [ -z "$mode" ] &&
    echo "the program's stream was back $(seconds_between "$reconnected" "$revealed") s after the server"
[ -n "$mode" ] && echo "the sink played $sink_delay s after the program's stream came, from beat" \
    "$(seconds_between "$since" "$grid") of the exercise's grid"
((${#after[@]} >= 4)) || fail "expected four beats after the sound server came back, heard ${#after[@]}"
# Every beat after the return lies on the exercise's grid, one after the other, the first of them one of
# the next two due; each is told by the time since the server came back. Through pipewire-pulse a block
# the graph skipped on a busy machine (most often as the program's new stream joins it) may have been a gap
# in the sound or may have delayed the program's frames: either way is taken.
# The exercise's grid and the beat readied for the next tick carry over to the new stream, so the beats
# after the return are held to the same 25 ms as those before the failure, however late a tick's own
# request comes.
after_tolerance=$tolerance
printf '%s\n' "${after[@]}" >"$e2e_tmp/after.times"
either=()
[ "$sound_server" = pipewire ] && [ "${TAKTOWIK_AUDIO_BACKEND:-}" != pipewire ] && [ -f "$e2e_tmp/after.wav.lost" ] &&
    either=(--lost "$e2e_tmp/after.wav.lost" --either-lost "$(cat "$e2e_tmp/after.wav.start")")
python3 "$e2e_dir/beat_grid.py" --at-phase "$grid" --since "$since" --consecutive --grid $after_tolerance "${either[@]}" \
    "$e2e_tmp/after.times" || fail "the beats did not come back on the exercise's grid"

close_program "$xwindow"
no_crash_report "$e2e_tmp/stderr"
echo "the program lived through the sound server's death silently and played on its grid when it came back; exit code 0"

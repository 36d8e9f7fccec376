#!/usr/bin/env bash
# Measures the first intervals of an exercise begun on a sound server that has just started, as a new user
# meets it. For each of LAUNCHES launches (10 by default): a fresh sound server with a 48 kHz sink, the
# program launched one second after it answers, START clicked 0.3 s after the window shows, a client
# recording the sink's monitor connecting 0.1 s before the click, the beats recorded until 4.5 s after it.
# On PulseAudio the recorder is itself such a client and connects then too, unwaited for: its sink hands
# the monitor nothing for a while. On PipeWire the recorder reads the sink's FIFO, no client of the server,
# and records from the server's start. In the same run and the same way, on a server as old as the
# program's was at its click, a plain player (pacat) plays a click track of the program's clip once a
# second, eight times, from a file: a peer that keeps every sound at its exact distance from its first.
#   LAUNCHES=10 SERVER=pulseaudio bench/first_beats.sh
# SERVER=pulseaudio (the default), pipewire-native (PipeWire's own protocol; pacat through pipewire-pulse),
# or both. Prints, for each launch, how long after the click (the window tool's release of the button, as
# in beats.sh) or after the player started (pacat) the first sound came, and the first three intervals in
# milliseconds and frames; then, for each, the range of those first sounds and the largest distance of a
# first interval, and of any of the first three, from 1000 ms. Clips of the track that the recording
# missed at its start are counted from the end of the track, which it always holds. An interval over a
# block the recording lacks (PipeWire's recorder names them) is shown but left out of those figures.

set -uo pipefail
cd "$(dirname "$0")/.."
if [ "${SERVER:-}" = both ]; then
    SERVER=pulseaudio "$0" "$@" || exit
    echo
    exec env SERVER=pipewire-native "$0" "$@"
fi
launches=${LAUNCHES:-10}
server=${SERVER:-pulseaudio}
case "$server" in
pipewire-native) export TAKTOWIK_SOUND_SERVER=pipewire TAKTOWIK_AUDIO_BACKEND=pipewire ;;
pulseaudio) export TAKTOWIK_SOUND_SERVER=pulseaudio; unset TAKTOWIK_AUDIO_BACKEND ;;
*) echo "unknown SERVER $server (pulseaudio, pipewire-native or both)" >&2; exit 2 ;;
esac

source bench/lib.sh
no_pulse_autospawn
start_xvfb 1024x768x24

# The peer's click track: the program's clip at 0, 1, ..., 7 s.
track_clips=8
python3 - "$e2e_tmp/track.wav" "$track_clips" <<'PY'
import sys, wave
clip = wave.open("assets/clips/1.wav")
frames = clip.readframes(clip.getnframes())
size = clip.getnchannels() * clip.getsampwidth()
count = int(sys.argv[2])
out = bytearray(count * clip.getframerate() * size)
for k in range(count):
    at = k * clip.getframerate() * size
    out[at:at + len(frames)] = frames
track = wave.open(sys.argv[1], "wb")
track.setnchannels(clip.getnchannels()); track.setsampwidth(clip.getsampwidth()); track.setframerate(clip.getframerate())
track.writeframes(bytes(out))
PY
# Where the clip's own onset lies in it, to find where the clip started from where it is heard.
clip_onset=$("$onsets" assets/clips/1.wav | head -1)

# On PipeWire the recorder is no client of the server, and records the sink from the server's start on.
start_server() {
    start_sound_server
    server_up=$(now)
    [ "$sound_server" = pipewire ] && start_recording "$1" "${timed_recorder[@]}"
}
# The client recording the sink's monitor, which connects just before the click; on PulseAudio, the
# recorder too, not waited for.
start_clients() {
    if [ "$sound_server" = pulseaudio ]; then
        "${timed_recorder[@]}" "$1" &
        record_pid=$!
        track_pids "$record_pid"
    fi
    parec -d @DEFAULT_MONITOR@ >/dev/null 2>&1 &
    client_pid=$!
    track_pids "$client_pid"
}
stop_clients() {
    stop_recording
    stop_process "$client_pid"
}

# Prints, for recording $1 of sounds due every second from the moment $2, a line of figures for the
# summary: the first sound's delay after its due time (ms), then each of the first three intervals in ms
# and frames and whether the recording lacks a block within it (1) or not (0); or "-" and why, when the
# recording holds no such figures. Given $3, the number of sounds played, the sounds the recording missed
# at its start are the ones before those it heard.
figures() {
    local lost=/dev/null
    [ -s "$1.lost" ] && lost=$1.lost
    "$onsets" "$1" | awk -v start="$(cat "$1.start" 2>/dev/null)" -v at="$2" -v played="${3:-0}" -v clip="$clip_onset" \
        -v lost="$lost" '
        BEGIN { while ((getline line < lost) > 0) { split(line, f, " "); gap[++n] = f[1] } }
        { t[NR] = $1 }
        END {
            if (start == "") { print "- nothing was recorded"; exit }
            if (NR < 4) { printf "- only %d sounds heard\n", NR; exit }
            # A recording that began within a clip would find its onset too early in it.
            if (t[1] < clip - 1 / 48000) { print "- the recording began within the first sound heard"; exit }
            missed = played > NR ? played - NR : 0
            late = (start + t[1] - clip - at - missed) * 1000
            if (late > 900) { printf "- the first sound heard came %.0f ms after its due time\n", late; exit }
            printf "%.1f %d", late, missed
            for (k = 2; k <= 4; k++) {
                from = int(t[k - 1] * 48000 + 0.5); to = int(t[k] * 48000 + 0.5); over = 0
                for (i = 1; i <= n; i++) if (gap[i] > from && gap[i] <= to) over = 1
                printf " %.3f %d %d", (t[k] - t[k - 1]) * 1000, to - from, over
            }
            printf "\n"
        }'
}

# Shows a line of figures (see figures) as the per-launch report does.
show() {
    awk '$1 == "-" { sub(/^- /, ""); print; next }
        { printf "first sound %6.1f ms after", $1
          if ($2) printf " (its %d before it not recorded)", $2
          printf ", intervals"
          for (k = 3; k <= 9; k += 3) printf " %8.3f ms (%d)%s", $k, $(k + 1), ($(k + 2) ? " over a lost block" : "")
          printf "\n" }' <<<"$1"
}

echo "first beats on a fresh $server, $launches launches, on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg);" \
    "commit $(git rev-parse --short HEAD 2>/dev/null)"
: >"$e2e_tmp/program.txt"
: >"$e2e_tmp/peer.txt"
for i in $(seq "$launches"); do
    start_server "$e2e_tmp/run-$i.wav"
    sleep_until "$(add_seconds "$server_up" 1)"
    launch_program "$program" || fail "no window"
    appeared=$(now)
    eval "$(xdotool getwindowgeometry --shell "$id")"
    xdotool mousemove $((X + button_x)) $((Y + button_y))
    sleep_until "$(add_seconds "$appeared" 0.2)"
    start_clients "$e2e_tmp/run-$i.wav"
    sleep_until "$(add_seconds "$appeared" 0.3)"
    # The button acts when it is released: the window tool tells the wall-clock times just before and
    # just after it sent the release; the click is taken midway.
    xdotool mousedown 1
    read -r click_before click_after _ < <("$xwindow" release 1)
    clicked=$(awk -v a="$click_before" -v b="$click_after" 'BEGIN { printf "%.6f\n", (a + b) / 2 }')
    age=$(seconds_between "$clicked" "$server_up")
    sleep_until "$(add_seconds "$clicked" 4.5)"
    click_button
    stop_clients
    "$xwindow" close "$id"
    wait_exit "$app" 5 >/dev/null
    kill_sound_server

    # The peer, on a server as old at its start as the program's was at the click.
    start_server "$e2e_tmp/peer-$i.wav"
    sleep_until "$(add_seconds "$server_up" "$(add_seconds "$age" -0.1)")"
    start_clients "$e2e_tmp/peer-$i.wav"
    sleep_until "$(add_seconds "$server_up" "$age")"
    played=$(now)
    pacat --playback --file-format=wav "$e2e_tmp/track.wav"
    sleep 0.3
    stop_clients
    kill_sound_server

    program_line=$(figures "$e2e_tmp/run-$i.wav" "$clicked")
    peer_line=$(figures "$e2e_tmp/peer-$i.wav" "$played" "$track_clips")
    echo "$program_line" >>"$e2e_tmp/program.txt"
    echo "$peer_line" >>"$e2e_tmp/peer.txt"
    echo "launch $i (server ${age} s old at the click): TAKTOWIK $(show "$program_line")"
    echo "                                   pacat    $(show "$peer_line")"
    for recording in run peer; do
        [ -s "$e2e_tmp/$recording-$i.wav.lost" ] &&
            echo "          ($recording: the recording lacks blocks, frame and count: $(tr '\n' ' ' <"$e2e_tmp/$recording-$i.wav.lost"))"
    done
done

summary() {
    awk -v name="$1" -v what="$2" '
        $1 == "-" { missing++; next }
        {
            first[++n] = $1
            if ($2) unrecorded++
            for (k = 3; k <= 9; k += 3) {
                if ($(k + 2)) { lost++; continue }
                d = $k - 1000; if (d < 0) d = -d
                if (k == 3 && d > worst1) worst1 = d
                if (d > worst) worst = d
                counted++; whole += ($(k + 1) == 48000)
            }
        }
        END {
            if (n == 0) { printf "%-8s no launch gave figures (%d without)\n", name, missing; exit }
            lo = hi = first[1]
            for (i = 2; i <= n; i++) { if (first[i] < lo) lo = first[i]; if (first[i] > hi) hi = first[i] }
            printf "%-8s %s to first sound %.1f to %.1f ms; max |interval - 1000 ms|: first %.3f ms, first three %.3f ms;", name, what, lo, hi, worst1, worst
            printf " %d of %d intervals 48000 frames", whole, counted
            if (lost) printf " (%d over a lost block left out)", lost
            if (unrecorded) printf "; in %d launch(es) the recording missed the first sounds", unrecorded
            if (missing) printf "; %d launch(es) without figures", missing
            printf "\n"
        }' "$3"
}
echo "summary over $launches launches on $server:"
summary TAKTOWIK "click" "$e2e_tmp/program.txt"
summary pacat "start" "$e2e_tmp/peer.txt"

#!/usr/bin/env bash
# Measures the first intervals of an exercise begun on a sound server that has just started, as a new user
# meets it: for each of LAUNCHES launches (10 by default) a fresh sound server with a 48 kHz sink, the
# program launched about a second after it, a client recording the sink connecting just before START,
# START clicked 0.3 s after the window shows, four beats recorded. In the same run and the same way, a
# plain player (pacat) plays a click track of the program's clip once a second, as a peer that keeps
# every sound at its exact distance from its first one.
#   bench/first_beats.sh [launches, default 10]
# SERVER=pulseaudio (the default), pipewire-native (PipeWire's own protocol; pacat through pipewire-pulse),
# or both. Prints, for each launch, how late the first sound came after the click (the program) or after
# the player started (pacat) and the first three intervals in milliseconds and frames.

set -uo pipefail
cd "$(dirname "$0")/.."
if [ "${SERVER:-}" = both ]; then
    SERVER=pulseaudio "$0" "$@" || exit
    echo
    exec env SERVER=pipewire-native "$0" "$@"
fi
launches=${1:-10}
server=${SERVER:-pulseaudio}
case "$server" in
pipewire-native) export TAKTOWIK_SOUND_SERVER=pipewire TAKTOWIK_AUDIO_BACKEND=pipewire ;;
pulseaudio) export TAKTOWIK_SOUND_SERVER=pulseaudio; unset TAKTOWIK_AUDIO_BACKEND ;;
*) echo "unknown SERVER $server (pulseaudio, pipewire-native or both)" >&2; exit 2 ;;
esac

cmake --preset release >/dev/null && cmake --build --preset release >/dev/null || exit 1
cmake --preset test >/dev/null && cmake --build --preset test --target onsets xwindow >/dev/null || exit 1
program=build/release/taktowik
onsets=build/test/tests/onsets
xwindow=build/test/tests/xwindow
source tests/e2e/lib.sh
no_pulse_autospawn
start_xvfb 1024x768x24

# The peer's click track: the program's clip at 0, 1, 2 and 3 s.
python3 - "$e2e_tmp/track.wav" <<'PY'
import sys, wave
clip = wave.open("assets/clips/1.wav")
frames = clip.readframes(clip.getnframes())
size = clip.getnchannels() * clip.getsampwidth()
out = bytearray(4 * clip.getframerate() * size)
for k in range(4):
    at = k * clip.getframerate() * size
    out[at:at + len(frames)] = frames
track = wave.open(sys.argv[1], "wb")
track.setnchannels(clip.getnchannels()); track.setsampwidth(clip.getsampwidth()); track.setframerate(clip.getframerate())
track.writeframes(bytes(out))
PY
clip_onset=$("$onsets" assets/clips/1.wav | head -1)

# Prints how late the first onset of recording $1 was heard after the moment $2 (ms), then the first three
# intervals in ms and in frames.
report() {
    local start
    start=$(cat "$1.start")
    "$onsets" "$1" | awk -v start="$start" -v at="$2" -v clip="$clip_onset" '
        { t[NR] = $1 }
        END {
            if (NR < 4) { printf "only %d sounds heard\n", NR; exit }
            printf "first sound %7.1f ms late, intervals", (start + t[1] - clip - at) * 1000
            for (k = 2; k <= 4; k++)
                printf " %8.3f ms (%d)", (t[k] - t[k - 1]) * 1000, int(t[k] * 48000 + 0.5) - int(t[k - 1] * 48000 + 0.5)
            printf "\n"
        }'
    # On PipeWire the recorder names the blocks the recording lacks; an interval over one is that much short.
    [ -s "$1.lost" ] && echo "          (the recording lacks $(wc -l <"$1.lost") block(s): $(tr '\n' ' ' <"$1.lost"))"
    return 0
}

echo "first beats on a fresh $server, $launches launches, on $(nproc) cores; commit $(git rev-parse --short HEAD 2>/dev/null)"
for i in $(seq "$launches"); do
    start_sound_server
    "$program" 2>"$e2e_tmp/stderr" &
    app=$!
    track_pids "$app"
    id=$(wait_window TAKTOWIK 20) || fail "no window"
    appeared=$(now)
    start_recording "$e2e_tmp/run-$i.wav" "${timed_recorder[@]}"
    eval "$(xdotool getwindowgeometry --shell "$id")"
    xdotool mousemove $((X + button_x)) $((Y + button_y))
    sleep_until "$(add_seconds "$appeared" 0.3)"
    clicked=$(now)
    xdotool click 1
    sleep 3.6
    click_button
    stop_recording
    "$xwindow" close "$id"
    wait_exit "$app" 5 >/dev/null
    kill_sound_server

    start_sound_server
    sleep 0.7
    start_recording "$e2e_tmp/peer-$i.wav" "${timed_recorder[@]}"
    played=$(now)
    paplay "$e2e_tmp/track.wav"
    stop_recording
    kill_sound_server

    echo "launch $i: TAKTOWIK $(report "$e2e_tmp/run-$i.wav" "$clicked")"
    echo "          pacat    $(report "$e2e_tmp/peer-$i.wav" "$played")"
done

#!/usr/bin/env bash
# Measures how exactly TAKTOWIK's beats reach the speaker and what the program costs meanwhile, and how
# exactly a peer metronome (gtick, at 60 BPM) keeps time under the same conditions, in the same run.
#   bench/beats.sh [exercise seconds, default 60] [idle seconds, default 60]
# Builds the Release program, starts Xvfb and a sound server of its own with a 48 kHz sink: PulseAudio
# with a null sink (SERVER=pulseaudio, the default), or PipeWire with a sink recorded to the frame, the
# program reaching it through pipewire-pulse (SERVER=pipewire) or through PipeWire's own protocol
# (SERVER=pipewire-native); SERVER=both measures on PulseAudio and then through pipewire-pulse. Launches the
# program (start-up is timed over LAUNCHES launches, 9 by default), sets the exercise's length above the
# measured stretch, clicks START one second after the window appears, records the sink for the whole
# exercise, clicks STOP, then leaves the window idle. Then starts gtick, sets 60 BPM, and records it for
# as long as the exercise, under the same load.
# Prints, for both side by side: beats found, their deviation from the best-fitting 1 s grid (peak to
# peak), the intervals' mean and standard deviation, in frames too, where the first beat lies on the grid
# of the later ones, the beats farthest from the grid, how many stray from the median beat by more than
# 1 ms; and for TAKTOWIK: the time from the START click to its sound, CPU while running and while idle
# (all the program's threads, from /proc), resident memory, and the start-up time.
# With BUSY=1 every core also runs an endless loop at the lowest priority during the exercise, which
# keeps this virtual machine's processors from ever going idle. With LOAD=N every core runs N endless
# loops at the program's own priority during the exercise, as a user's other busy programs would. With
# BUILD=1 a parallel build of this project from scratch (all cores) runs during the exercise, again and again.

set -uo pipefail
cd "$(dirname "$0")/.."
if [ "${SERVER:-}" = both ]; then
    SERVER=pulseaudio "$0" "$@" || exit
    echo
    exec env SERVER=pipewire "$0" "$@"
fi
exercise=${1:-60}
idle=${2:-60}
launches=${LAUNCHES:-9}
server=${SERVER:-pulseaudio}
# On PipeWire the program keeps to the backend measured (TAKTOWIK_AUDIO_BACKEND); on PulseAudio it tries its
# backends in their usual order. gtick plays through pipewire-pulse on PipeWire.
case "$server" in
pipewire-native) export TAKTOWIK_SOUND_SERVER=pipewire TAKTOWIK_AUDIO_BACKEND=pipewire ;;
pipewire) export TAKTOWIK_SOUND_SERVER=pipewire TAKTOWIK_AUDIO_BACKEND=pulse ;;
*) export TAKTOWIK_SOUND_SERVER=$server; unset TAKTOWIK_AUDIO_BACKEND ;;
esac

source bench/lib.sh
start_xvfb 1024x768x24
start_sound_server

now_ns() { date +%s%N; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' /proc/"$1"/status; }
# Each thread's CPU time so far and the times it was put on a processor: "tid name nanoseconds times".
thread_cpu() {
    local task
    for task in /proc/"$1"/task/*; do
        echo "${task##*/} $(tr ' ' '_' <"$task/comm" 2>/dev/null) $(cut -d' ' -f1,3 "$task/schedstat" 2>/dev/null)"
    done
}
# CPU time of all the process's threads so far, in nanoseconds (as a whole number printed from a float:
# mawk's %d stops at 2^31, 2.1 s).
cpu_ns() { thread_cpu "$1" | awk '{ sum += $3 } END { printf "%.0f", sum }'; }
# The underflows pipewire-pulse has reported so far (it logs each as a warning): each is a stretch where a
# stream's data had not come in time for the graph's cycle.
underflows() { cat "$e2e_tmp"/pipewire-*/pipewire-pulse.log 2>/dev/null | grep -c UNDERFLOW; }

# Start-up: from launch to the window on the screen, the median of several launches.
startups=()
for i in $(seq "$launches"); do
    t0=$(now_ns)
    "$program" &
    pid=$!
    until xdotool search --onlyvisible --name '^TAKTOWIK$' >/dev/null 2>&1; do sleep 0.002; done
    t1=$(now_ns)
    startups+=($(((t1 - t0) / 1000000)))
    "$xwindow" close "$(wait_window TAKTOWIK 5)"
    wait_exit "$pid" 5 >/dev/null
done
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
startup_median=$(printf '%s\n' "${startups[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')

# The measured run: the recording begins first, so that the first START is heard in full. The recorder
# also tells when the recording's first frame was played, which ties the onsets to the system's clock.
start_recording "$e2e_tmp/run.wav" "${timed_recorder[@]}"
"$program" &
pid=$!
track_pids "$pid"
id=$(wait_window TAKTOWIK 20) || fail "no window"
appeared=$(now)
# The exercise's length in whole minutes, longer than the measured stretch, so that STOP ends it: the
# length list is picked from the keyboard after a click on it has given it the focus.
minutes=$((exercise / 60 + 1))
((minutes > 60)) && minutes=60
sleep 0.2
click_in_window "$id" "$length_list_x" "$length_list_y"
xdotool sleep 0.2 key Escape key Home
for i in $(seq $((minutes - 1))); do xdotool key Down; done
eval "$(xdotool getwindowgeometry --shell "$id")"
xdotool mousemove $((X + button_x)) $((Y + button_y))
# The load of the exercise's length (bench/lib.sh).
prepare_build
start_load
sleep_until "$(add_seconds "$appeared" 1)"
rss_start=$(rss_kb "$pid")
# The button acts when it is released: the window tool releases it through the X test extension and
# tells the wall-clock times just before and just after it sent the request, and when the X server had
# answered one after it (the recorders tell their recordings' start on the same clock).
xdotool mousedown 1
read -r click_before click_after click_answered < <("$xwindow" release 1)
c0=$(cpu_ns "$pid"); t0=$(now_ns); thread_cpu "$pid" >"$e2e_tmp/threads0"
u0=$(underflows)
sleep "$exercise"
c1=$(cpu_ns "$pid"); t1=$(now_ns); thread_cpu "$pid" >"$e2e_tmp/threads1"
u1=$(underflows)
click_button
sleep 1
stop_recording
stop_load
rss_running=$(rss_kb "$pid")
c2=$(cpu_ns "$pid"); t2=$(now_ns)
sleep "$idle"
c3=$(cpu_ns "$pid"); t3=$(now_ns)
rss_end=$(rss_kb "$pid")
"$xwindow" close "$id"
wait_exit "$pid" 5 >/dev/null

"$onsets" "$e2e_tmp/run.wav" > "$e2e_tmp/onsets.txt"
# The onsets with the frames the recording lacks counted back in (to within the few dozen frames the
# recorder's estimate of them may miss): the time that passed, which the START figure always takes. On
# PipeWire's own protocol the program's frames keep the graph's time line, so a block the graph skipped
# was a gap in the sound, not a shift of the beats after it: there the grid is judged on them too.
awk -v lost="$e2e_tmp/run.wav.lost" '
    BEGIN { while ((getline line < lost) > 0) { split(line, f, " "); at[++n] = f[1]; missing[n] = f[2] } }
    { gap = 0; for (i = 1; i <= n; i++) if (at[i] < $1 * 48000) gap += missing[i]; printf "%.6f\n", $1 + gap / 48000 }' \
    "$e2e_tmp/onsets.txt" >"$e2e_tmp/onsets-heard.txt"
if [ "${TAKTOWIK_AUDIO_BACKEND:-}" = pipewire ]; then
    cp "$e2e_tmp/onsets-heard.txt" "$e2e_tmp/onsets.txt"
fi
taktowik_build_steps=${build_steps:-}

# gtick at 60 BPM, recorded for as long as the exercise under the same load: its speed field takes the
# tempo from the keyboard, and its button, 42 pixels above the window's foot whatever its height (the
# window grows once the tempo is set), starts and stops it. Releases after Debian 12 have no gtick: there
# the program is measured alone.
peer=(--name gtick "$e2e_tmp/gtick-onsets.txt")
if ! command -v gtick >/dev/null; then
    peer=()
    echo "gtick is not installed (Debian has it only up to 12): TAKTOWIK is measured alone"
else
    gtick >"$e2e_tmp/gtick.log" 2>&1 &
    gtick_pid=$!
    track_pids "$gtick_pid"
    gtick_id=$(wait_window 'GTick [0-9.]+' 20) || fail "gtick's window did not appear"
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$gtick_id")"
    xdotool mousemove $((X + 370)) $((Y + 108)) click --repeat 3 1 sleep 0.2 key ctrl+a type 60
    xdotool key Tab sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$gtick_id")"
    gtick_button=$((HEIGHT - 42))
    prepare_build
    start_recording "$e2e_tmp/gtick.wav" "${timed_recorder[@]}"
    start_load
    sleep 1
    click_in_window "$gtick_id" 212 "$gtick_button"
    sleep 1
    u2=$(underflows)
    sleep $((exercise - 1))
    u3=$(underflows)
    click_in_window "$gtick_id" 212 "$gtick_button"
    sleep 1
    stop_recording
    stop_load
    "$xwindow" close "$gtick_id"
    wait_exit "$gtick_pid" 5 >/dev/null || kill "$gtick_pid"
    "$onsets" "$e2e_tmp/gtick.wav" > "$e2e_tmp/gtick-onsets.txt"
fi

# Where the clip's own onset lies in it, to find where the clip started from where it is heard.
clip_onset=$("$onsets" assets/clips/1.wav | head -1)
echo "exercise ${exercise} s, idle ${idle} s, on $(nproc) cores, $server; commit $(git rev-parse --short HEAD 2>/dev/null)"
echo "load average before the run: $load_before"
((busy)) && echo "during the exercise: $(nproc) endless loops at nice 19"
((load)) && echo "during the exercise: $((load * $(nproc))) endless loops at the program's priority"
((build)) && echo "during the exercise: a build of this project with $(nproc) jobs (TAKTOWIK: $taktowik_build_steps steps done${peer[*]:+, gtick: $build_steps})"
python3 tests/e2e/beat_grid.py --name TAKTOWIK "$e2e_tmp/onsets.txt" "${peer[@]}"
if [ "$TAKTOWIK_SOUND_SERVER" = pipewire ]; then
    if ((${#peer[@]})); then
        echo "blocks lost by the recorder: TAKTOWIK $(wc -l <"$e2e_tmp/run.wav.lost"), gtick $(wc -l <"$e2e_tmp/gtick.wav.lost")"
        echo "underflows pipewire-pulse reported while running: TAKTOWIK $((u1 - u0)), gtick $((u3 - u2))"
    else
        echo "blocks lost by the recorder: TAKTOWIK $(wc -l <"$e2e_tmp/run.wav.lost")"
        echo "underflows pipewire-pulse reported while running: TAKTOWIK $((u1 - u0))"
    fi
fi
awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v c2="$c2" -v c3="$c3" -v t2="$t2" -v t3="$t3" 'BEGIN {
    printf "CPU while running (1 s beats):       %.3f %% of one core\n", 100 * (c1 - c0) / (t1 - t0)
    printf "CPU while idle:                      %.3f %% of one core\n", 100 * (c3 - c2) / (t3 - t2)
}'
# Where the running CPU goes: the threads that took at least 0.01 % of a core, and how often each was put on a
# processor (for a thread that mostly sleeps, its wake-ups).
awk -v dt=$((t1 - t0)) 'NR == FNR { ns[$1] = $3; times[$1] = $4; next }
    ($1 in ns) && $3 - ns[$1] >= dt / 10000 {
        printf "  thread %-17s %.3f %% of one core, %.1f wake-ups a second\n", $2, 100 * ($3 - ns[$1]) / dt, ($4 - times[$1]) * 1e9 / dt
    }' "$e2e_tmp/threads0" "$e2e_tmp/threads1"
awk -v start="$(cat "$e2e_tmp/run.wav.start")" -v clip="$clip_onset" -v before="$click_before" -v after="$click_after" \
    -v answered="$click_answered" '
NR == 1 {
    heard = start + $1 - clip
    printf "START beat, click to sound:          %.2f to %.2f ms (the release was sent within the span, and the X\n", (heard - after) * 1000, (heard - before) * 1000
    printf "                                     server answered %.2f ms after it; the recorded start may be up to\n", (answered - after) * 1000
    printf "                                     a few tenths of a millisecond late, and the figure as much too long)\n"
}' "$e2e_tmp/onsets-heard.txt"
echo "resident memory: after start-up $((rss_start / 1024)) MB ($rss_start kB), after the exercise $rss_running kB, after idling $rss_end kB (growth $((rss_running - rss_start)) kB)"
echo "start-up to window shown, median of $launches: $startup_median ms (each: ${startups[*]})"

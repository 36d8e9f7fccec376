#!/usr/bin/env bash
# Measures how exactly TAKTOWIK's beats reach the speaker and what the program costs meanwhile.
#   bench/beats.sh [exercise seconds, default 60] [idle seconds, default 60]
# Builds the Release program, starts Xvfb and a PulseAudio null sink at 48 kHz, launches the program
# (start-up is timed over several launches), sets the exercise's length above the measured stretch,
# clicks START one second after the window appears,
# records the sink's monitor for the whole exercise, clicks STOP, then leaves the window idle.
# Prints: beats found, their deviation from the best-fitting 1 s grid (peak to peak), the standard
# deviation of the intervals, where the START beat lies on that grid, how many beats stray from the
# median beat by more than 1 ms, the time from the START click to its sound, CPU while running and
# while idle (all the program's threads, from /proc), resident memory, and the start-up time.
# With BUSY=1 every core also runs an endless loop at the lowest priority during the exercise, which
# keeps this virtual machine's processors from ever going idle. With LOAD=N every core runs N endless
# loops at the program's own priority during the exercise, as a user's other busy programs would.

set -uo pipefail
cd "$(dirname "$0")/.."
exercise=${1:-60}
idle=${2:-60}
launches=${LAUNCHES:-9}
busy=${BUSY:-0}
load=${LOAD:-0}

cmake --preset release >/dev/null && cmake --build --preset release >/dev/null || exit 1
cmake --preset test >/dev/null && cmake --build --preset test --target onsets xwindow >/dev/null || exit 1
program=build/release/taktowik
onsets=build/test/tests/onsets
xwindow=build/test/tests/xwindow
source tests/e2e/lib.sh
start_xvfb 1024x768x24
start_pulse

now_ns() { date +%s%N; }
# CPU time of all the process's threads so far, in nanoseconds.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%d", sum }'; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' /proc/"$1"/status; }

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
startup_median=$(printf '%s\n' "${startups[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')

# The measured run: the recording begins first, so that the first START is heard in full. The recorder
# also tells when the recording's first frame was played, which ties the onsets to the system's clock.
start_recording "$e2e_tmp/run.wav" python3 tests/e2e/timed_record.py
"$program" &
pid=$!
e2e_pids+=($pid)
id=$(wait_window TAKTOWIK 20) || fail "no window"
appeared=$(now)
# The exercise's length in whole minutes, longer than the measured stretch, so that STOP ends it: the
# length list is picked from the keyboard after a click on it has given it the focus.
minutes=$((exercise / 60 + 1))
((minutes > 60)) && minutes=60
sleep 0.2
click_in_window "$id" 180 378
xdotool sleep 0.2 key Escape key Home
for i in $(seq $((minutes - 1))); do xdotool key Down; done
eval "$(xdotool getwindowgeometry --shell "$id")"
xdotool mousemove $((X + 140)) $((Y + 439))
# An endless loop for the exercise's length, run by the command given (if any) and stopped after it.
hogs=()
start_loop() {
    "$@" sh -c 'while :; do :; done' &
    hogs+=($!)
    e2e_pids+=($!)
}
for i in $(seq $((busy ? $(nproc) : 0))); do start_loop nice -n 19; done
for i in $(seq $((load * $(nproc)))); do start_loop; done
sleep_until "$(add_seconds "$appeared" 1)"
rss_start=$(rss_kb "$pid")
# The button acts when it is released; the release lies between these two times, as xdotool starts,
# sends it and ends in between.
xdotool mousedown 1
click_before=$(date +%s.%N)
xdotool mouseup 1
click_after=$(date +%s.%N)
c0=$(cpu_ns "$pid"); t0=$(now_ns)
sleep "$exercise"
c1=$(cpu_ns "$pid"); t1=$(now_ns)
click_in_window "$id" 140 439
sleep 1
stop_recording
if ((${#hogs[@]})); then
    kill "${hogs[@]}"
    wait "${hogs[@]}" 2>/dev/null
fi
rss_running=$(rss_kb "$pid")
c2=$(cpu_ns "$pid"); t2=$(now_ns)
sleep "$idle"
c3=$(cpu_ns "$pid"); t3=$(now_ns)
rss_end=$(rss_kb "$pid")
"$xwindow" close "$id"
wait_exit "$pid" 5 >/dev/null

"$onsets" "$e2e_tmp/run.wav" > "$e2e_tmp/onsets.txt"
# Where the clip's own onset lies in it, to find where the clip started from where it is heard.
clip_onset=$("$onsets" assets/clips/1.wav | head -1)
echo "exercise ${exercise} s, idle ${idle} s, on $(nproc) cores; commit $(git rev-parse --short HEAD 2>/dev/null)"
((busy)) && echo "during the exercise: $(nproc) endless loops at nice 19"
((load)) && echo "during the exercise: $((load * $(nproc))) endless loops at the program's priority"
awk '
{ t[NR - 1] = $1 }
END {
    n = NR
    # The best-fitting grid of period 1 s: its phase is the mean of t_k - k.
    for (k = 0; k < n; ++k) phase += (t[k] - k) / n
    lo = 1e9; hi = -1e9
    for (k = 0; k < n; ++k) { r = t[k] - k - phase; if (r < lo) lo = r; if (r > hi) hi = r }
    # The START beat against the grid of the beats that follow it.
    for (k = 1; k < n; ++k) later += (t[k] - k) / (n - 1)
    for (k = 1; k < n; ++k) { d = t[k] - t[k - 1]; sum += d; sq += d * d }
    mean = sum / (n - 1); sd = sqrt(sq / (n - 1) - mean * mean)
    printf "beats found (START beat included): %d\n", n
    printf "grid deviation, peak to peak:       %.3f ms\n", (hi - lo) * 1000
    printf "interval mean / standard deviation: %.6f s / %.4f ms\n", mean, sd * 1000
    printf "START beat against the later grid:  %+.3f ms\n", (t[0] - later) * 1000
    # The three beats farthest from the grid, to tell a lone stray from a general spread.
    printf "farthest from the grid:            "
    for (j = 0; j < 3 && j < n; ++j) {
        best = -1
        for (k = 0; k < n; ++k) {
            r = t[k] - k - phase; a = r < 0 ? -r : r
            if (!(k in shown) && (best < 0 || a > far)) { best = k; far = a }
        }
        shown[best] = 1
        printf " beat %d %+.3f ms;", best, (t[best] - best - phase) * 1000
    }
    printf "\n"
}' "$e2e_tmp/onsets.txt"
# Most beats share one delay and a few stray from it: count the beats whose delay differs from the
# median beat's by more than 1 ms. The median, unlike the best-fitting grid, is not pulled by them.
awk '{ print $1 - (NR - 1) }' "$e2e_tmp/onsets.txt" | sort -g | awk '
{ r[NR] = $1 }
END {
    median = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    for (k = 1; k <= NR; ++k) { d = r[k] - median; if (d > 0.001 || d < -0.001) ++strays }
    printf "beats more than 1 ms off the median: %d of %d\n", strays, NR
}'
awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v c2="$c2" -v c3="$c3" -v t2="$t2" -v t3="$t3" 'BEGIN {
    printf "CPU while running (1 s beats):       %.3f %% of one core\n", 100 * (c1 - c0) / (t1 - t0)
    printf "CPU while idle:                      %.3f %% of one core\n", 100 * (c3 - c2) / (t3 - t2)
}'
awk -v start="$(cat "$e2e_tmp/run.wav.start")" -v clip="$clip_onset" -v before="$click_before" -v after="$click_after" '
NR == 1 {
    heard = start + $1 - clip
    printf "START beat, click to sound:          %.1f to %.1f ms (the release lies within the span; the recorder\n", (heard - after) * 1000, (heard - before) * 1000
    printf "                                     receives a block up to one sink block before the sink plays it)\n"
}' "$e2e_tmp/onsets.txt"
echo "resident memory: after start-up $((rss_start / 1024)) MB ($rss_start kB), after the exercise $rss_running kB, after idling $rss_end kB (growth $((rss_running - rss_start)) kB)"
echo "start-up to window shown, median of $launches: $startup_median ms (each: ${startups[*]})"

#!/usr/bin/env bash
# Every processor core busy with other work while an exercise runs: two endless loops per core, at the
# same priority as the program, as a user's other programs would be. The beats must still be heard on
# a grid of exactly one second: the grid is the best-fitting one over sixteen beats. The aim is 2 ms,
# which runs keep as a rule (0.2 to 1.3 ms); the test fails beyond 25 ms and says whether the aim was
# kept. The figure is the benchmark's to measure, and now and then a beat comes a few milliseconds
# late all the same: this virtual machine stops as a whole for a moment, its sound server takes a
# restarting stream late, or the scheduler keeps the program's thread from its tick beyond the sound
# output's 20 ms latency (docs/performance.md).
# Usage: cpu_load.sh <taktowik> <xwindow> <onsets>

program=$1 xwindow=$2 onsets=$3
source "$(dirname "$0")/lib.sh"
no_pulse_autospawn
start_xvfb 1024x768x24
start_pulse

launch_program "$program" || fail "the window did not appear"
sleep 1

# The load ends by itself should the test be cut short; the cleanup stops it by process id before that.
cores=$(nproc)
hogs=()
for i in $(seq $((2 * cores))); do
    timeout 40 sh -c 'while :; do :; done' &
    hogs+=($!)
    track_pids "$!"
done
sleep 1

start_recording "$e2e_tmp/load.wav"
sleep 0.5
click_button
sleep 15.6
click_button
sleep 0.5
stop_recording
for pid in "${hogs[@]}"; do
    kill -0 "$pid" 2>/dev/null || fail "a load process ended early"
done
load=$(cut -d' ' -f1 /proc/loadavg)
kill "${hogs[@]}"
wait "${hogs[@]}" 2>/dev/null

mapfile -t times < <("$onsets" "$e2e_tmp/load.wav")
echo "$((2 * cores)) busy loops on $cores cores (load average $load); onsets (s): ${times[*]}"
# The STOP click comes a little after beat 15, or, with the machine this busy, after beat 16.
((${#times[@]} >= 16)) || fail "expected sixteen beats (START and fifteen more), heard ${#times[@]}"
# The first sixteen beats against a grid of exactly one second: the grid placed midway between the
# earliest and the latest of them is at most 25 ms from every beat (50 ms peak to peak), and the 2 ms aim
# is 4 ms peak to peak. Where the timer's beats lie against the START beat is the figure "first beat
# against the later grid".
printf '%s\n' "${times[@]:0:16}" >"$e2e_tmp/onsets"
python3 "$e2e_dir/beat_grid.py" --spread 0.050 --aim 0.004 "$e2e_tmp/onsets" ||
    fail "under load, the beats strayed more than 25 ms from a grid of one second"

close_program "$xwindow"
no_crash_report "$e2e_tmp/stderr"
echo "under full load the beats kept to their grid; exit code 0"

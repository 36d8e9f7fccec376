#!/usr/bin/env bash
# Measures how far TAKTOWIK's beats lie off the exercise's grid after the sound server dies mid-exercise
# and comes back: runs the end-to-end test of that case (tests/e2e/sound_server_killed.sh, which fixes
# the grid by the beats before the server died and records the beats after its return) with the
# Release program, RUNS times (3 by default) on each server of SERVER, in each case of CASE, under the
# load of beats.sh.
#   RUNS=3 SERVER="pulseaudio pipewire-native pipewire" CASE="shown late-sink" LOAD=2 bench/server_restart.sh
# SERVER names one or more of pulseaudio, pipewire-native (PipeWire's own protocol) and pipewire
# (through pipewire-pulse); all three by default. CASE names one or both of shown (the new server is
# shown to the program once its sink plays) and late-sink (the program reaches it before its sink
# plays: the new sink starts 0 to 2 s late, the runs spread evenly over that span); both by default.
# BUSY, LOAD and BUILD as in beats.sh: the load runs through all of a server's runs. Prints for each
# run every beat after the return off the grid (in ms, to the hundredth the test prints), the farthest
# of them, which beat came first and how soon, and every interval between the beats heard after the
# return as a whole number of beat intervals and its error; then for each server and case the least
# and the most of the runs' farthest beat and the farthest interval error of all runs. A run whose
# test failed says so, with the test's last words; its beats, if it heard them, are counted all the
# same.

set -uo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-3}
servers=${SERVER:-pulseaudio pipewire-native pipewire}
cases=${CASE:-shown late-sink}
source bench/lib.sh

echo "the sound server killed and back mid-exercise, $runs runs on each server in each case ($cases), on $(nproc) cores; commit $(git rev-parse --short HEAD 2>/dev/null)"
((busy)) && echo "during the runs: $(nproc) endless loops at nice 19"
((load)) && echo "during the runs: $((load * $(nproc))) endless loops at the program's priority"
((build)) && echo "during the runs: a build of this project with $(nproc) jobs, again and again"
for server in $servers; do
    case "$server" in
    pipewire-native) env=(TAKTOWIK_SOUND_SERVER=pipewire TAKTOWIK_AUDIO_BACKEND=pipewire) ;;
    pipewire) env=(TAKTOWIK_SOUND_SERVER=pipewire TAKTOWIK_AUDIO_BACKEND=pulse) ;;
    pulseaudio) env=(TAKTOWIK_SOUND_SERVER=pulseaudio) ;;
    *) fail "unknown server $server (pulseaudio, pipewire-native or pipewire)" ;;
    esac
    for case in $cases; do
        case "$case" in
        shown) mode=() ;;
        late-sink) mode=(late-sink) ;;
        *) fail "unknown case $case (shown or late-sink)" ;;
        esac
        echo "$server, $case, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
        prepare_build
        start_load
        farthest=()
        errors=()
        for run in $(seq "$runs"); do
            log=$e2e_tmp/$server-$case-$run.log
            before=$(cut -d' ' -f1 /proc/loadavg)
            # The sink's delay, spread evenly over 0 to 2 s.
            delay=$(awk -v r="$run" -v n="$runs" 'BEGIN { printf "%.2f\n", 2 * (r - 1) / n }')
            env -u TAKTOWIK_AUDIO_BACKEND "${env[@]}" TAKTOWIK_SINK_DELAY="$delay" \
                tests/e2e/sound_server_killed.sh "$program" "$xwindow" "$onsets" "${mode[@]}" >"$log" 2>&1
            rc=$?
            # The test's lines "heard ... s after the moment given: beat K, +X ms off the grid".
            beats=($(sed -n 's/.*heard .* after the moment given: beat \([0-9]*\), \([-+][0-9.]*\) ms off the grid.*/\1:\2/p' "$log"))
            offs=("${beats[@]#*:}")
            first=$(sed -n 's/.*the first beat heard came \(.*\)/\1/p' "$log")
            [ "$case" = late-sink ] && echo "  run $run: the sink $delay s late"
            if ((${#beats[@]})); then
                far=$(printf '%s\n' "${offs[@]}" | awk '{ a = $1 < 0 ? -$1 : $1; if (NR == 1 || a > m) { m = a; f = $1 } } END { print f }')
                farthest+=("$far")
                echo "  run $run (load $before): farthest $far ms off the grid, of ${#offs[@]} beats after the return: ${offs[*]}"
                echo "         the first came ${first:-?}"
                # Each interval between two beats heard, as beat intervals of the grid and its error: the
                # difference of the two beats' distances from the grid.
                intervals=($(printf '%s\n' "${beats[@]}" | awk -F: '
                    NR > 1 { printf "%dx%+.2f\n", $1 - k, $2 - off } { k = $1; off = $2 }'))
                echo "         intervals (beat intervals x error in ms): ${intervals[*]}"
                errors+=("${intervals[@]#*x}")
            else
                echo "  run $run (load $before): no beat heard after the return"
            fi
            ((rc == 0)) || echo "         the test failed ($rc): $(grep -v '^  ' "$log" | tail -n 3 | tr '\n' ' ')"
        done
        stop_load
        ((build)) && echo "  build steps done meanwhile: $build_steps"
        if ((${#farthest[@]})); then
            printf '%s\n' "${farthest[@]}" | awk -v what="$server, $case" '
                { a = $1 < 0 ? -$1 : $1; if (NR == 1 || a < lo) lo = a; if (NR == 1 || a > hi) hi = a }
                END { printf "  %s: the farthest beat after the return %.2f to %.2f ms off the grid, over %d runs\n", what, lo, hi, NR }'
        fi
        if ((${#errors[@]})); then
            printf '%s\n' "${errors[@]}" | awk -v what="$server, $case" '
                { a = $1 < 0 ? -$1 : $1; if (NR == 1 || a > hi) { hi = a; f = $1 } }
                END { printf "  %s: every interval after the return within %.2f ms of a whole number of beats (the farthest %+.2f ms), over %d intervals\n", what, hi, f, NR }'
        fi
    done
done

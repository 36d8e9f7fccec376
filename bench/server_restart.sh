#!/usr/bin/env bash
# Measures how far TAKTOWIK's beats lie off the exercise's grid after the sound server dies mid-exercise
# and comes back: runs the end-to-end test of that case (tests/e2e/sound_server_killed.sh, which fixes
# the grid by the beats before the server died and records the beats after its return) with the
# Release program, RUNS times (3 by default) on each server of SERVER, under the load of beats.sh.
#   RUNS=3 SERVER="pulseaudio pipewire-native pipewire" LOAD=2 bench/server_restart.sh
# SERVER names one or more of pulseaudio, pipewire-native (PipeWire's own protocol) and pipewire
# (through pipewire-pulse); all three by default. BUSY, LOAD and BUILD as in beats.sh: the load runs
# through all of a server's runs. Prints for each run every beat after the return off the grid (in ms,
# to the hundredth the test prints), the farthest of them, and which beat came first and how soon;
# then for each server the least and the most of the runs' farthest. A run whose test failed says so,
# with the test's last words; its beats, if it heard them, are counted all the same.

set -uo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-3}
servers=${SERVER:-pulseaudio pipewire-native pipewire}
source bench/lib.sh

echo "the sound server killed and back mid-exercise, $runs runs on each server, on $(nproc) cores; commit $(git rev-parse --short HEAD 2>/dev/null)"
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
    echo "$server, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    prepare_build
    start_load
    farthest=()
    for run in $(seq "$runs"); do
        log=$e2e_tmp/$server-$run.log
        before=$(cut -d' ' -f1 /proc/loadavg)
        env -u TAKTOWIK_AUDIO_BACKEND "${env[@]}" tests/e2e/sound_server_killed.sh "$program" "$xwindow" "$onsets" \
            >"$log" 2>&1
        rc=$?
        # The test's lines "heard ... s after the moment given: beat K, +X ms off the grid".
        offs=($(sed -n 's/.*heard .* after the moment given: beat [0-9]*, \([-+][0-9.]*\) ms off the grid.*/\1/p' "$log"))
        first=$(sed -n 's/.*the first beat heard came \(.*\)/\1/p' "$log")
        if ((${#offs[@]})); then
            far=$(printf '%s\n' "${offs[@]}" | awk '{ a = $1 < 0 ? -$1 : $1; if (NR == 1 || a > m) { m = a; f = $1 } } END { print f }')
            farthest+=("$far")
            echo "  run $run (load $before): farthest $far ms off the grid, of ${#offs[@]} beats after the return: ${offs[*]}"
            echo "         the first came ${first:-?}"
        else
            echo "  run $run (load $before): no beat heard after the return"
        fi
        ((rc == 0)) || echo "         the test failed ($rc): $(grep -v '^  ' "$log" | tail -n 3 | tr '\n' ' ')"
    done
    stop_load
    ((build)) && echo "  build steps done meanwhile: $build_steps"
    if ((${#farthest[@]})); then
        printf '%s\n' "${farthest[@]}" | awk -v server="$server" '
            { a = $1 < 0 ? -$1 : $1; if (NR == 1 || a < lo) lo = a; if (NR == 1 || a > hi) hi = a }
            END { printf "  %s: the farthest beat after the return %.2f to %.2f ms off the grid, over %d runs\n", server, lo, hi, NR }'
    fi
done

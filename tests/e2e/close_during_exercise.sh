#!/usr/bin/env bash
# The window is closed while an exercise runs: the program must end within a second of the request
# (two with LeakSanitizer's check at exit), with exit code 0 and nothing on its standard error that
# tells of a crash or a sanitizer's finding, so its audio threads stopped cleanly. Closed in each state
# the sound output can be in:
#   between two beats: the audio thread held while nothing sounds;
#   while a beat sounds: the audio thread rendering a clip;
#   without a sound server: the server killed, the program looking for a new one every second;
#   server not answering: the server stopped (as a hung or debugged server is), its socket still open;
#   server not answering since the start: the same from before the program started; the program finds
#     the server but gets no answer from it, and must open its window all the same, at once.
# Usage: close_during_exercise.sh <taktowik> <xwindow>

program=$1 xwindow=$2
source "$(dirname "$0")/lib.sh"
no_pulse_autospawn
start_xvfb 1024x768x24

# A stopped server acts on no signal but SIGKILL until it is continued; it must not outlive the test.
frozen_pulse=
trap '[ -n "$frozen_pulse" ] && kill -CONT "$frozen_pulse" 2>/dev/null; e2e_cleanup' EXIT

failures=()
# LeakSanitizer's check at exit, in the sanitized build, takes about half a second of its own.
limit=1.0
[[ "${ASAN_OPTIONS:-}" == *detect_leaks=1* ]] && limit=2.0

# Runs one case: $1 names it, $2 is what befalls the sound server (nothing; kill or freeze at beat 2;
# frozen, before the program starts), $3 the time after a beat at which that happens and at which, at
# beat 4, the window is closed.
close_case() {
    local name=$1 fault=$2 phase=$3 app id started clicked asked gone took rc threads
    start_pulse
    [ "$fault" = frozen ] && kill -STOP "$pulse_pid" && frozen_pulse=$pulse_pid
    started=$(now)
    launch_program "$program" || fail "$name: the window did not appear"
    if [ "$fault" = frozen ]; then
        took=$(seconds_between "$(now)" "$started")
        echo "$name: the window appeared $took s after the start"
        awk -v t="$took" 'BEGIN { exit !(t <= 5) }' || failures+=("$name: the window took $took s to appear")
    fi
    sleep 1
    click_button
    clicked=$(now)
    sleep_until "$(add_seconds "$clicked" "2$phase")"
    case $fault in
    kill) kill_pulse ;;
    freeze) kill -STOP "$pulse_pid" && frozen_pulse=$pulse_pid ;;
    esac
    sleep_until "$(add_seconds "$clicked" "4$phase")"
    kill -0 "$app" 2>/dev/null || fail "$name: the program ended before the close"
    threads=$(cat /proc/"$app"/task/*/comm | sort | uniq -c | awk '{ printf "%s%s%s", sep, $2, ($1 > 1 ? " x" $1 : ""); sep = ", " }')

    asked=$(now)
    "$xwindow" close "$id" || fail "$name: could not ask the window to close"
    gone=
    while still_before "$(add_seconds "$asked" 3)"; do
        if ! kill -0 "$app" 2>/dev/null; then
            gone=$(now)
            break
        fi
        sleep 0.01
    done
    if [ -z "$gone" ]; then
        echo "$name: still running 3 s after the close; its threads, and where they wait:"
        for task in /proc/"$app"/task/*; do
            echo "    $(cat "$task/comm" 2>/dev/null): $(cat "$task/wchan" 2>/dev/null)"
        done
        failures+=("$name: the program did not end within 3 s of the close")
        [ -n "$frozen_pulse" ] && kill -CONT "$frozen_pulse" && frozen_pulse=
        wait_exit "$app" 5
        rc=$?
        if ((rc == 124)); then
            kill -KILL "$app"
            wait "$app" 2>/dev/null
        else
            echo "$name: it ended as soon as the sound server went on, with exit code $rc"
        fi
    else
        wait "$app"
        rc=$?
        took=$(seconds_between "$gone" "$asked")
        echo "$name: ended ${took} s after the close request, exit code $rc (threads before: $threads)"
        awk -v t="$took" -v limit="$limit" 'BEGIN { exit !(t <= limit) }' || failures+=("$name: the program took $took s to end")
        [ "$rc" -eq 0 ] || failures+=("$name: the program ended with $rc")
    fi
    has_crash_report "$e2e_tmp/stderr" && failures+=("$name: the program reported an error")
    [ -n "$frozen_pulse" ] && kill -CONT "$frozen_pulse" && frozen_pulse=
    [ "$fault" = kill ] || kill_pulse
}

close_case "between two beats" none .5
close_case "while a beat sounds" none .1
close_case "without a sound server" kill .5
close_case "server not answering" freeze .5
close_case "server not answering since the start" frozen .5

((${#failures[@]} == 0)) || fail "$(printf '\n  %s' "${failures[@]}")"
echo "closed in every state of the sound output: ended within a second, exit code 0"

#!/usr/bin/env bash
# The program is asked to end with a signal, as `kill PID` (SIGTERM), Ctrl+C in a terminal (SIGINT) and
# a closed terminal (SIGHUP) do: it ends as closing its window does, at once, with exit code 0 and
# nothing on its standard error. Each signal idle, during an exercise (its sound output open and
# playing), and during an exercise whose sound server has been killed.
# Usage: signals.sh <taktowik> <xwindow>

program=$1 xwindow=$2
source "$(dirname "$0")/lib.sh"
no_pulse_autospawn
start_xvfb 1024x768x24
start_pulse

for signal in TERM INT HUP; do
    for when in idle exercise "no sound server"; do
        # As from a terminal: a shell's background job would start with SIGINT ignored.
        launch_program env --default-signal=INT "$program" || fail "SIG$signal, $when: the window did not appear"
        if [ "$when" != idle ]; then
            sleep 1
            click_button
            sleep 1.5
            if [ "$when" = "no sound server" ]; then
                kill_pulse
                sleep 1.5
            fi
        fi
        kill -0 "$app" 2>/dev/null || fail "SIG$signal, $when: the program ended before the signal"
        asked=$(now)
        kill -"$signal" "$app"
        wait_exit "$app" 10
        rc=$?
        took=$(seconds_between "$(now)" "$asked")
        ((rc != 124)) || fail "SIG$signal, $when: the program did not end"
        ((rc == 0)) || fail "SIG$signal, $when: the program ended with $rc"
        ! [ -s "$e2e_tmp/stderr" ] || fail "SIG$signal, $when: the program wrote to its standard error"
        echo "SIG$signal, $when: ended after $took s with exit code 0"
        [ "$when" = "no sound server" ] && start_pulse
    done
done
echo "SIGTERM, SIGINT and SIGHUP end the program with exit code 0, idle and during an exercise"

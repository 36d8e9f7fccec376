#!/usr/bin/env bash
# The real program under valgrind's memcheck: start, an exercise of a few beats, STOP, close. Any
# memory error, or memory definitely lost, fails the test; what the system's libraries keep until
# the end is listed in tests/sanitizer/valgrind.supp.
# Usage: valgrind.sh <taktowik> <xwindow>

program=$1 xwindow=$2
source "$(dirname "$0")/lib.sh"
start_xvfb 1024x768x24
start_pulse

log="$e2e_tmp/memcheck.log"
valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
    --error-exitcode=99 --num-callers=30 --child-silent-after-fork=yes --log-file="$log" \
    --suppressions="$(dirname "$0")/../sanitizer/valgrind.supp" "$program" &
app=$!
track_pids "$app"
id=$(wait_window TAKTOWIK 240) || fail "the window did not appear under valgrind"
sleep 3
click_button
sleep 4.5
click_button
sleep 1
"$xwindow" close "$id"
wait_exit "$app" 60
rc=$?
grep -E "ERROR SUMMARY|definitely lost|indirectly lost" "$log"
if [ "$rc" -ne 0 ]; then
    grep -B2 -A30 -E "^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|[0-9,]+ bytes in [0-9,]+ blocks are definitely)" "$log" | head -150
    fail "memcheck found errors (exit code $rc)"
fi
echo "memcheck: no errors, nothing definitely lost"

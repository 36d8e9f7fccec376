#!/usr/bin/env bash
# The end-to-end tests' cleanup stops what a test started, and nothing else: a process number the
# test once used may, by the time it ends, belong to a process of another test running beside it.

source "$(dirname "$0")/lib.sh"

# Each case runs a test's cleanup in a shell of its own, as a test ends, with one process tracked.
# Prints the process's number.
tracked_process() {
    # $1: how the process's start is remembered: "as it began", or "another" as when its number has
    # been handed out again since.
    bash -c 'source "$1"; sleep 60 >/dev/null & track_pids $!; [ "$2" = another ] && e2e_pid_starts[0]=1; echo $!' \
        _ "$e2e_dir/lib.sh" "$1"
}

pid=$(tracked_process "as it began")
pid_start "$pid" >/dev/null && fail "the process the test started (pid $pid) still runs after the cleanup"

pid=$(tracked_process another)
# This test's own cleanup stops it.
track_pids "$pid"
pid_start "$pid" >/dev/null || fail "the cleanup stopped a process it had not started (pid $pid)"
echo "the cleanup stops the test's own process and leaves one that has its number since"

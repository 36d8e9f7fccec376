# Shared steps of the end-to-end tests: an X server of the test's own, the real program, and cleanup
# of everything the test started, by process id.

set -uo pipefail

e2e_tmp=$(mktemp -d)
e2e_pids=()

e2e_cleanup() {
    local pid
    for pid in "${e2e_pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${e2e_pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    rm -rf "$e2e_tmp"
}
trap e2e_cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Starts Xvfb on a free display and points DISPLAY at it.
start_xvfb() {
    local size=${1:-1024x768x24} i
    Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp 3>"$e2e_tmp/display" 2>"$e2e_tmp/xvfb.log" &
    e2e_pids+=($!)
    for i in $(seq 100); do
        [ -s "$e2e_tmp/display" ] && break
        sleep 0.1
    done
    [ -s "$e2e_tmp/display" ] || fail "Xvfb did not start: $(cat "$e2e_tmp/xvfb.log")"
    export DISPLAY=":$(head -n1 "$e2e_tmp/display")"
    export XDG_RUNTIME_DIR="$e2e_tmp"
}

# Prints the id of the visible window titled exactly $1, waiting up to $2 seconds for it; with a third
# argument "any", of the window whether it is visible or not.
wait_window() {
    local title=$1 deadline=$((SECONDS + ${2:-10})) id visible=--onlyvisible
    [ "${3:-}" = any ] && visible=
    while ((SECONDS < deadline)); do
        id=$(xdotool search $visible --name "^${title}\$" 2>/dev/null | head -n1)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Waits up to $2 seconds for process $1 to end and returns its exit code (124 if it did not end).
wait_exit() {
    local pid=$1 deadline=$((SECONDS + ${2:-5}))
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do
        sleep 0.05
    done
    kill -0 "$pid" 2>/dev/null && return 124
    wait "$pid"
}

# What the benchmarks share, sourced from the checkout's top folder: the Release program and the test
# tools it is measured with, built and named, and the end-to-end tests' helpers (tests/e2e/lib.sh).
cmake --preset release >/dev/null && cmake --build --preset release >/dev/null || exit 1
cmake --preset test >/dev/null && cmake --build --preset test --target onsets xwindow >/dev/null || exit 1
program=build/release/taktowik
onsets=build/test/tests/onsets
xwindow=build/test/tests/xwindow
source tests/e2e/lib.sh

# The load a benchmark puts on the machine while it measures, from BUSY, LOAD and BUILD (see beats.sh):
# endless loops at the lowest priority, endless loops at the program's own, and a build of this project
# from scratch, again and again. prepare_build before start_load, stop_load after; stop_load sets
# build_steps to the build's steps done meanwhile.
busy=${BUSY:-0}
load=${LOAD:-0}
build=${BUILD:-0}
hogs=()
# An endless loop, run by the command given (if any).
start_loop() {
    "$@" sh -c 'while :; do :; done' &
    hogs+=($!)
    track_pids "$!"
}
# A fresh binary folder for the build, configured before the load begins: the build is the load.
prepare_build() {
    ((build)) || return 0
    rm -rf "$e2e_tmp/build-load"
    cmake -S . -B "$e2e_tmp/build-load" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || fail "could not configure the build"
}
start_load() {
    local i
    for i in $(seq $((busy ? $(nproc) : 0))); do start_loop nice -n 19; done
    for i in $(seq $((load * $(nproc)))); do start_loop; done
    if ((build)); then
        # In a session of its own, whose id the shell notes, so that the build's compilers end with it;
        # built again from clean for as long as the load lasts.
        setsid sh -c 'echo $$ >"$1"; while cmake --build "$2" -j "$3"; do cmake --build "$2" --target clean; done' \
            sh "$e2e_tmp/build-load.pid" \
            "$e2e_tmp/build-load" "$(nproc)" >"$e2e_tmp/build-load.log" 2>&1 &
        build_pid=$!
        track_pids "$build_pid"
    fi
}
stop_load() {
    if ((${#hogs[@]})); then
        kill "${hogs[@]}"
        wait "${hogs[@]}" 2>/dev/null
    fi
    hogs=()
    if ((build)); then
        build_steps=$(grep -c '^\[' "$e2e_tmp/build-load.log")
        kill -- -"$(cat "$e2e_tmp/build-load.pid")" 2>/dev/null
        wait "$build_pid" 2>/dev/null
    fi
}

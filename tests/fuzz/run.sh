#!/usr/bin/env bash
# Builds the fuzzer of the WAVE image reader and the clip renderer, and runs it for a bounded time.
#   tests/fuzz/run.sh [seconds]    (default 120)
# The search starts from the corpus that earlier runs left in the build folder and the seeds of
# tests/fuzz/corpus/, which it never changes. Exits non-zero when the fuzzer finds a crash, a sanitizer report, a broken
# check, a timeout or a memory blow-up; the input that caused it is kept in build/fuzz/findings/.
# TAKTOWIK_FUZZ_BUILD_DIR chooses another build folder.
set -euo pipefail

seconds="${1:-120}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [seconds]" >&2
    exit 2
fi

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${TAKTOWIK_FUZZ_BUILD_DIR:-$root/build/fuzz}"

# The newest clang the release installs, with the run-time libraries of its version.
. "$here/../tools/llvm_tool.sh"
if ! compiler=$(newest_llvm_tool clang++); then
    echo "The fuzzer needs clang++ with its run-time libraries (Debian packages clang-N, libclang-rt-N-dev)." >&2
    exit 1
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
cmake --build "$build"

# The corpus grows in the build folder and is kept from one run to the next, so that each run goes on
# from what the last one reached; the seeds are added to it every time.
corpus="$build/corpus"
mkdir -p "$corpus" "$build/findings"
cp "$here"/corpus/* "$corpus/"
log="$build/fuzz.log"

echo "Fuzzing the WAVE image reader and the clip renderer for $seconds s (log: $log)"
status=0
# One process: the test command runs other timing-sensitive tests, and a single job keeps the run
# reproducible. Leaks are findings too.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
"$build/fuzz_wave_image" "$corpus" \
    -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=65536 \
    -dict="$here/wave.dict" -print_final_stats=1 -artifact_prefix="$build/findings/" >"$log" 2>&1 || status=$?

# The last status line gives the coverage and the corpus size, the final statistics the number of runs.
summary="$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)"
runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
echo "Runs: ${runs:-unknown}"
echo "Last status: ${summary:-none}"
echo "Corpus: $(find "$corpus" -type f | wc -l) inputs (seeds: $(find "$here/corpus" -type f | wc -l))"

if ((status != 0)); then
    echo "The fuzzer failed (exit status $status). Its report:" >&2
    grep -E -A 40 'ERROR: |fuzz_wave_image: |runtime error|==[0-9]+==' "$log" | head -n 80 >&2 || tail -n 60 "$log" >&2
    echo "The failing input is kept in $build/findings/; replay it with: $build/fuzz_wave_image <file>" >&2
    exit 1
fi

# What the benchmarks share, sourced from the checkout's top folder: the Release program and the test
# tools it is measured with, built and named, and the end-to-end tests' helpers (tests/e2e/lib.sh).
cmake --preset release >/dev/null && cmake --build --preset release >/dev/null || exit 1
cmake --preset test >/dev/null && cmake --build --preset test --target onsets xwindow >/dev/null || exit 1
program=build/release/taktowik
onsets=build/test/tests/onsets
xwindow=build/test/tests/xwindow
source tests/e2e/lib.sh

#!/usr/bin/env bash
# Runs a benchmark on another Debian release: in a fresh system of that release (tests/e2e/roots.sh:
# the base system and the packages from the cache the fresh-system test keeps), with the packages
# build.sh installs for the tests there, the checkout's tracked files as they stand in the working tree,
# and the benchmark's command in a network namespace of its own, so that its X and sound servers are its
# own. The benchmark builds the program there, with that release's compiler and libraries, and measures
# it on that release's sound servers.
#   bench/in_release.sh trixie SERVER=pipewire-native LAUNCHES=3 bench/beats.sh 60 30
#   bench/in_release.sh forky SERVER=pipewire-native bench/first_beats.sh
# The release (bookworm, trixie or forky), the benchmark's variables (NAME=value), then its command.
# Needs root and this machine's Debian mirror.

set -uo pipefail
cd "$(dirname "$0")/.."
release=${1:?usage: bench/in_release.sh <release> [NAME=value...] <command>...}
shift
if [ "$(id -u)" -ne 0 ]; then
    echo "a fresh system is made and entered with chroot, which needs root" >&2
    exit 1
fi
# The mounts go with this script however it ends (see roots.sh).
if [ -z "${TAKTOWIK_FRESH_NAMESPACE:-}" ]; then
    TAKTOWIK_FRESH_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$release" "$@"
fi
unset TAKTOWIK_FRESH_NAMESPACE
variables=()
while [[ "${1:-}" == [A-Z]*=* ]]; do
    variables+=("$1")
    shift
done
(($#)) || { echo "no benchmark command given" >&2; exit 2; }

source tests/e2e/lib.sh
source tests/e2e/roots.sh
known_release "$release"
src=$(pwd)
commit=$(git rev-parse --short HEAD 2>/dev/null)
git diff --quiet HEAD 2>/dev/null || commit="$commit with changes"

finish() {
    local rc=$?
    stop_root_processes
    e2e_cleanup
    take_down_roots
    exit "$rc"
}
make_work
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
release_mirror "$release" || fail "$release_unreachable"
release_base "$release"
step "a fresh ${release_title[$release]} with the checkout's tracked files (commit $commit)"
root="$work/root"
checkout=/root/taktowik
make_root "$root" "$release"
copy_checkout "$src" "$root" "$checkout"
step "build.sh's packages for the build and the tests"
log="$work/packages.log"
install_test_packages "$root" "$checkout"
end_step

echo "on ${release_title[$release]}, commit $commit: ${variables[*]} $*"
log=/dev/stdout root_dir=$checkout root_nice=0 root_net=private root_env=("${variables[@]}")
in_root "$root" "$@"

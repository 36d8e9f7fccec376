#!/usr/bin/env bash
# Sets up, builds and starts TAKTOWIK, or builds it and runs every test, on Debian 12, 13 or testing.
#   ./build.sh run    installs the Debian packages that are missing, builds, starts the program
#   ./build.sh test   installs the Debian packages that are missing, builds, runs every test (README's
#                     commands on fresh Debian 12, 13 and testing among them), fuzzes the reader of WAVE
#                     images for two minutes, and runs the tests again in a build with the address and
#                     undefined-behaviour sanitizers
set -euo pipefail
cd "$(dirname "$0")"

# The Debian releases whose package names this script knows, oldest first, and what differs between them:
# the version of clang (its compiler, run-time libraries and formatter, for the fuzzer and the style
# check), the package of the Liberation fonts (on bookworm fonts-liberation is version 1 and
# fonts-liberation2 version 2; later releases have version 2 as fonts-liberation), the private headers of
# Qt's Wayland client library (a package of their own from trixie on; for bookworm's Qt 6.4 the build has
# copies), and the peer metronome of the benchmark, which later releases no longer have.
known_releases=(bookworm trixie forky)
declare -A clang_version=([bookworm]=14 [trixie]=19 [forky]=21)
declare -A liberation_fonts=([bookworm]=fonts-liberation2 [trixie]=fonts-liberation [forky]=fonts-liberation)
declare -A wayland_private_headers=([bookworm]="" [trixie]=qt6-wayland-private-dev [forky]=qt6-wayland-private-dev)
declare -A peer_metronome=([bookworm]=gtick [trixie]="" [forky]="")

# The release this system is, by its code name, or by its number where it names none (testing has no
# number); an unknown one is built with the newest release's names.
declare -A release_numbered=([12]=bookworm [13]=trixie)
read -r release number < <(. /etc/os-release && echo "${VERSION_CODENAME:-none} ${VERSION_ID:-none}")
[ "$release" != none ] || release=${release_numbered[$number]:-none}
if [ -z "${clang_version[$release]+known}" ]; then
    release=${known_releases[-1]}
    echo "This system is not a Debian release this script knows (${known_releases[*]});" \
        "going on with the package names of $release." >&2
fi
clang=${clang_version[$release]}

# What building the program and its Debian package needs, and the fonts the window is drawn with. The
# window's title bar on Wayland is built on Qt's private interfaces of its Wayland client library
# (qt6-base-private-dev, qt6-wayland-dev and the release's private headers); Debian's CMake files of that
# library name the plugins of qt6-wayland, so configuring needs it too. CPack's Debian packages need file
# and dpkg-shlibdeps (dpkg-dev).
build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-private-dev qt6-wayland-dev
    ${wayland_private_headers[$release]} qt6-wayland libxcb1-dev libsdl2-dev libpulse-dev libpipewire-0.3-dev
    libasound2-dev libdbus-1-dev libjpeg62-turbo-dev "${liberation_fonts[$release]}" fonts-dejavu-core file dpkg-dev)
# What the tests need besides: an X server, window managers, a Wayland compositor, both sound servers with
# their tools (PipeWire beside PulseAudio; never pipewire-alsa, which would remove PulseAudio), X helpers and
# the X test extension's library (the window tool releases a mouse button with it, at a moment it can tell),
# the tools that check the Debian package, a D-Bus session with the accessibility bus, its Python bindings and
# the Orca screen reader, a peer metronome for the benchmark where the release has one, cjpeg, with which
# the assets' generator makes the logo anew for the test of the committed assets, clang with libFuzzer and
# the formatter that checks the house style, and mmdebstrap, which makes the fresh Debian 12, 13 and testing
# that README's commands are tried on, with ip (iproute2), which brings up the loopback of the network
# namespace their tests run in.
test_packages=(xvfb openbox xfwm4 weston xdotool x11-utils libx11-dev libxtst-dev pulseaudio
    pulseaudio-utils pipewire pipewire-bin wireplumber pipewire-pulse dbus dbus-daemon at-spi2-core python3-pyatspi
    orca lintian desktop-file-utils appstream valgrind "clang-$clang" "libclang-rt-$clang-dev"
    "clang-format-$clang" python3 ${peer_metronome[$release]} libjpeg-turbo-progs mmdebstrap iproute2)

install_missing() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
    done
    ((${#missing[@]} == 0)) && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing the missing Debian packages: ${missing[*]}"
    # Another package manager at work (a desktop's automatic updates) is waited for, not failed on.
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends "${missing[@]}"
}

configure_and_build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
}

case "${1:-}" in
run)
    install_missing "${build_packages[@]}"
    configure_and_build release
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "TAKTOWIK needs a graphical desktop: no display found (DISPLAY and WAYLAND_DISPLAY are not set)." >&2
        exit 1
    fi
    exec build/release/taktowik
    ;;
test)
    install_missing "${build_packages[@]}" "${test_packages[@]}"
    configure_and_build test
    # README's commands on fresh Debian 12, 13 and testing mostly wait on downloads and package installs: that
    # test runs beside all the others, in a process group of its own that is stopped if the others fail.
    setsid -w ctest --preset fresh-system >build/test/fresh-system.log 2>&1 &
    fresh=$! fuzz=
    trap 'kill -TERM -- -$fresh ${fuzz:+-$fuzz} 2>/dev/null; wait' EXIT
    # Every test; the reader of WAVE images and the clip renderer under libFuzzer meanwhile, for two
    # minutes, beside all but the tests that must run alone.
    setsid -w tests/fuzz/run.sh 120 >build/fuzz.out 2>&1 &
    fuzz=$!
    ctest --preset test --label-exclude serial
    wait $fuzz || { cat build/fuzz.out; exit 1; }
    fuzz=
    cat build/fuzz.out
    ctest --preset test --label-regex serial
    # Every test again with AddressSanitizer and UndefinedBehaviorSanitizer.
    configure_and_build sanitize
    ctest --preset sanitize
    echo "Waiting for the test of README's commands on fresh Debian 12, 13 and testing" \
        "(log: build/test/fresh-system.log)"
    trap - EXIT
    status=0
    wait $fresh || status=$?
    cat build/test/fresh-system.log
    exit $status
    ;;
*)
    echo "usage: $0 run | test" >&2
    exit 2
    ;;
esac

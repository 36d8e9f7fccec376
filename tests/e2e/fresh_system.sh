#!/usr/bin/env bash
# README's commands on a fresh Debian 12, 13 and testing, as someone who has just installed one meets
# them: a minimal system (mmdebstrap's minbase) that holds nothing but what the commands themselves
# install. For each release, side by side:
#   1. The Quick start's run command installs what the build needs, builds the program as it is shipped
#      and no test program, and, with no display, stops with its own message about the missing display
#      and exit code 1.
#   2. The "Install as a package" steps then make the Debian package README names.
#   3. On a second fresh system, apt installs that package as README says, with what it depends on, and
#      the installed program opens its window on an X server of the test's own, with no sound server and
#      none of PipeWire's configuration files; it says nothing on its standard error while it runs for a
#      minute, and SIGTERM ends it with exit code 0.
#   4. On a release other than this machine's own (whose tests run here), meanwhile: on a third fresh
#      system, with the packages build.sh installs for the tests there, the test build, and the
#      end-to-end tests of what differs between releases (the beats on each sound path, START at once and
#      a server's restart included, the Wayland title bar, the screen reader), each in a network
#      namespace of its own.
# The checkout is copied in as its tracked files stand in the working tree, so uncommitted edits are
# tested too. Needs root (chroot, mounts) and the Debian mirror this machine's apt uses: without either
# the test is skipped (exit code 77); a release the mirror does not serve is skipped alone.
# Base systems and downloaded packages are kept in $TAKTOWIK_TEST_CACHE (default
# /var/cache/taktowik-tests, see roots.sh); whatever the commands install is installed anew every run.
# Builds run at a lower priority (nice 10, a quarter of the cores or two jobs each), so that tests beside
# them keep their time.
# Usage: fresh_system.sh <source folder> [release...]   (the releases of roots.sh by default, or
# $TAKTOWIK_FRESH_RELEASES)

src=$(cd "${1:?usage: fresh_system.sh <source folder> [release...]}" && pwd)
shift

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: a fresh system is made and entered with chroot, which needs root"
    exit 77
fi

# One release's part of the test (see job_package and job_tests) runs as a process of its own, in a
# mount namespace of its own, so that its mounts go with it however it ends, killed included, and never
# stay behind on the host.
job=
if [ "${1:-}" = --job ]; then
    job=$2 release=$3
    if [ -z "${TAKTOWIK_FRESH_NAMESPACE:-}" ]; then
        TAKTOWIK_FRESH_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$src" "$@"
    fi
    unset TAKTOWIK_FRESH_NAMESPACE
fi

source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/roots.sh"

# The tests of what differs between releases, as ctest's names: each pattern must name a test.
release_tests=('e2e_beats.*' 'e2e_sound_server_killed.*' e2e_wayland e2e_screen_reader)
# The jobs of a build in a fresh system.
build_jobs=$(($(nproc) / 4))
((build_jobs >= 2)) || build_jobs=2

# --- README's commands: the fenced block under a heading, one command a line, without comments, and
# without sudo, which the fresh systems have no need of (the commands run there as root).
readme_commands() {
    awk -v heading="## $1" '
        $0 == heading { inside = 1; next }
        inside && /^## / { exit }
        inside && /^```/ { block = !block; next }
        inside && block { print }' "$src/README.md" |
        sed -E 's/(^|[[:space:]])#.*$//; s/^[[:space:]]+//; s/[[:space:]]+$//; s/^sudo[[:space:]]+//; /^$/d'
}
mapfile -t quick_start < <(readme_commands "Quick start")
mapfile -t install_steps < <(readme_commands "Install as a package")
run_command=${quick_start[0]:-}
[ "$run_command" = "./build.sh run" ] ||
    fail "README's Quick start no longer begins with ./build.sh run, but with '$run_command'; this test follows it"
# The steps before the one that installs the package run where the package is made; that one and any
# after it on the second system.
make_steps=() use_steps=()
for command in "${install_steps[@]}"; do
    if ((${#use_steps[@]})) || [[ "$command" =~ ^apt(-get)?[[:space:]]+install[[:space:]].*\.deb$ ]]; then
        use_steps+=("$command")
    elif [ "$command" != "$run_command" ]; then
        make_steps+=("$command")
    fi
done
((${#make_steps[@]})) && ((${#use_steps[@]})) ||
    fail "README's \"Install as a package\" has no command that makes the package or none that installs it with apt: $(
        printf '%s; ' "${install_steps[@]}")"
package_file=$(grep -oE '\./[^[:space:]]+\.deb' <<<"${use_steps[0]}" | head -n1)
[ -n "$package_file" ] || fail "README's install command names no package file: ${use_steps[0]}"
package_file=${package_file#./}
checkout=/root/taktowik

# --- The whole test: each release's jobs side by side, their output as it comes, each line led by the
# job's name, then each release's result and time.
run_releases() {
    local missing=() tool releases
    for tool in mmdebstrap chroot git tar unshare ip Xvfb xdotool xdpyinfo; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    ((${#missing[@]} == 0)) ||
        fail "missing tools: ${missing[*]} (Debian packages: mmdebstrap git iproute2 xvfb xdotool x11-utils)"
    git -c safe.directory="$src" -C "$src" rev-parse --git-dir >/dev/null 2>&1 || {
        echo "SKIP: $src is not a git checkout; the test copies its tracked files"
        exit 77
    }
    if ! unshare --mount --propagation private true 2>/dev/null; then
        echo "SKIP: no mount namespace of the test's own can be made here"
        exit 77
    fi
    releases=("$@")
    ((${#releases[@]})) || read -ra releases <<<"${TAKTOWIK_FRESH_RELEASES:-${fresh_releases[*]}}"
    for release in "${releases[@]}"; do known_release "$release"; done
    echo "README's commands: ${run_command}; then ${make_steps[*]}; then on a second system: ${use_steps[*]}"
    echo "releases: ${releases[*]}; the tests of what differs between them on all but $host_release:" \
        "${release_tests[*]}; builds with $build_jobs jobs at nice 10, on $(nproc) cores"
    trap 'exit 130' INT
    trap 'exit 143' TERM
    local began name jobs=() status i
    declare -A job_pid job_start_time job_status
    began=$(now)
    for release in "${releases[@]}"; do
        jobs+=("$release package")
        [ "$release" = "$host_release" ] || jobs+=("$release tests")
    done
    for name in "${jobs[@]}"; do
        set -- $name
        bash "$0" "$src" --job "$2" "$1" > >(sed -u "s/^/$1 $2: /") 2>&1 &
        job_pid[$name]=$!
        job_start_time[$name]=$(now)
        track_pids "$!"
    done
    # Each job's time is taken as it ends.
    local waiting=("${jobs[@]}") ended rc pids
    while ((${#waiting[@]})); do
        pids=()
        for name in "${waiting[@]}"; do pids+=("${job_pid[$name]}"); done
        wait -n -p ended "${pids[@]}"
        rc=$?
        for i in "${!waiting[@]}"; do
            name=${waiting[i]}
            [ "${job_pid[$name]}" = "$ended" ] || continue
            job_status[$name]="$rc $(seconds_between "$(now)" "${job_start_time[$name]}")"
            unset 'waiting[i]'
        done
        waiting=("${waiting[@]}")
    done
    # What the prefixing left unwritten.
    sleep 0.2
    local failed=0 passed=0 result
    echo
    for release in "${releases[@]}"; do
        result="" status=0
        for name in "${jobs[@]}"; do
            [ "${name% *}" = "$release" ] || continue
            set -- ${job_status[$name]}
            case $1 in
            0) result+="${result:+, }${name#* } passed in $2 s" ;;
            77) result+="${result:+, }${name#* } skipped"; ((status == 0)) && status=77 ;;
            *) result+="${result:+, }${name#* } FAILED (exit code $1) after $2 s"; status=1 ;;
            esac
        done
        case $status in
        0) passed=$((passed + 1)) ;;
        1) failed=$((failed + 1)) ;;
        esac
        echo "${release_title[$release]}: $result"
    done
    echo "all releases: $(seconds_between "$(now)" "$began") s (cache $cache: $(du -sh "$cache" | cut -f1))"
    ((failed == 0)) || fail "README's commands or the tests failed on $failed of ${#releases[@]} releases"
    ((passed > 0)) || {
        echo "SKIP: no release could be tried"
        exit 77
    }
    echo "README's commands work on a fresh ${releases[*]}"
}

# Takes the fresh systems down however the job ends.
finish() {
    local rc=$?
    if [ -n "$step_name" ]; then
        echo "[$step_number] stopped after $(seconds_between "$(now)" "$step_began") s" >&2
    fi
    stop_root_processes
    e2e_cleanup
    take_down_roots
    exit "$rc"
}

# The job's release from the mirror, and its base system.
job_start() {
    known_release "$release"
    make_work
    trap finish EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    if ! release_mirror "$release"; then
        echo "SKIP: ${release_title[$release]}: $release_unreachable"
        exit 77
    fi
    job_began=$(now)
    release_base "$release"
}

# --- The tests of what differs between releases, on a fresh system of the release: the packages
# build.sh installs for its tests there, the test build, and the tests, in a network namespace of their
# own, at the priority of the tests beside them.
job_tests() {
    job_start
    step "third fresh system, with the checkout's tracked files"
    local root3="$work/root3"
    make_root "$root3" "$release"
    copy_checkout "$src" "$root3" "$checkout"

    step "build.sh's packages for the build and the tests"
    log="$work/packages.log"
    install_test_packages "$root3" "$checkout"

    # The test preset, and of its build what those tests run: the files under the build folder that
    # their commands name and the build makes (the program and the test tools).
    local regex pattern missing=()
    regex="^($(IFS='|'; echo "${release_tests[*]}"))\$"
    step "the test build: cmake --preset test, and what the tests run ($build_jobs jobs)"
    log="$work/build.log"
    root_env=(CMAKE_BUILD_PARALLEL_LEVEL=$build_jobs)
    in_root "$root3" bash -c 'cmake --preset test || exit
        ctest --preset test -N
        ctest --preset test -R "$1" --show-only=json-v1 >build/test/release-tests.json || exit
        python3 - build/test/release-tests.json >build/test/release-tests.files <<"EOF"
import json, os, sys
build = os.path.abspath("build/test")
tests = json.load(open(sys.argv[1]))["tests"]
for name in sorted({os.path.relpath(a, build) for t in tests for a in t.get("command", []) if a.startswith(build + "/")}):
    print(name)
EOF
        mapfile -t targets < <(ninja -C build/test -t targets all | sed "s/: .*//" | grep -Fx -f build/test/release-tests.files)
        echo "what the tests run: ${targets[*]}"
        ((${#targets[@]})) && cmake --build --preset test --target "${targets[@]}"' _ "$regex" ||
        step_fail "the test build failed"
    for pattern in "${release_tests[@]}"; do
        grep -qE "Test +#[0-9]+: ${pattern}\$" "$log" || missing+=("$pattern")
    done
    ((${#missing[@]} == 0)) || step_fail "the test build has no test named ${missing[*]}"

    # Two at a time: one test that records the beats (they run one by one, as everywhere) and one of the
    # others, so that the tests beside this one on the machine keep their share of it.
    step "ctest --preset test -R '$regex' -j 2, in a network namespace of its own"
    log="$work/tests.log"
    root_env=() root_nice=0 root_net=private
    in_root "$root3" ctest --preset test -R "$regex" -j 2 --no-tests=error
    local rc=$?
    root_net=
    if ((rc != 0)); then
        echo "--- ctest's output:"
        cat "$log"
        echo "---"
        fail "the tests of what differs between releases failed on ${release_title[$release]} (exit code $rc)"
    fi
    grep -E '^ *[0-9]+/[0-9]+ Test +#|tests passed|did not run' "$log"
    ! grep -qE '\*\*\*Skipped|Not Run|did not run' "$log" ||
        fail "some of the tests of what differs between releases did not run on ${release_title[$release]}"
    end_step
    echo "the tests of what differs between releases pass on ${release_title[$release]}," \
        "in $(seconds_between "$(now)" "$job_began") s"
}

# --- README's commands, on two fresh systems of the release.
job_package() {
    job_start
    # The first fresh system: the checkout's tracked files copied in, README's run command there.
    step "first fresh system, with the checkout's tracked files"
    root1="$work/root1"
    make_root "$root1" "$release"
    copy_checkout "$src" "$root1" "$checkout"

    step "README: $run_command (no display)"
    log="$work/run.log"
    root_dir=$checkout root_env=(CMAKE_BUILD_PARALLEL_LEVEL=$build_jobs)
    in_root "$root1" bash -c "$run_command"
    rc=$?
    last=$(tail -n 1 "$log")
    [[ "$last" == "TAKTOWIK needs a graphical desktop"* ]] ||
        step_fail "$run_command did not end with its message about the missing display (exit code $rc)"
    ((rc == 1)) || step_fail "$run_command ended with exit code $rc, not 1, after its message about the missing display"
    [ -x "$root1$checkout/build/release/taktowik" ] || step_fail "$run_command built no build/release/taktowik"
    # The program is the only program file the build made; CMake's own probes are in CMakeFiles.
    others=()
    while IFS= read -r -d '' file; do
        [ "$file" = "$root1$checkout/build/release/taktowik" ] && continue
        [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = "177ELF" ] && others+=("${file#"$root1$checkout/"}")
    done < <(find "$root1$checkout/build/release" -path '*/CMakeFiles' -prune -o -type f -perm -u+x -print0)
    ((${#others[@]} == 0)) || step_fail "$run_command built more than the program: ${others[*]}"
    echo "installed, built build/release/taktowik and no other program, and said: $last"

    # README's steps that make the package, in the same system.
    step "README: ${make_steps[*]}"
    log="$work/package.log"
    for command in "${make_steps[@]}"; do
        echo "\$ $command" >>"$log"
        in_root "$root1" bash -c "$command" || step_fail "$command failed"
    done
    if ! [ -f "$root1$checkout/$package_file" ]; then
        step_fail "README installs $package_file, which the steps did not make; made: $(cd "$root1$checkout" &&
            ls build/release/*.deb 2>/dev/null | tr '\n' ' ')"
    fi
    echo "made $package_file"

    # The second fresh system: README's apt command installs the package with what it depends on.
    step "second fresh system: README: ${use_steps[*]}"
    root2="$work/root2"
    make_root "$root2" "$release"
    mkdir -p "$(dirname "$root2$checkout/$package_file")"
    cp "$root1$checkout/$package_file" "$root2$checkout/$package_file" || fail "could not copy the package"
    log="$work/install.log"
    root_env=(DEBIAN_FRONTEND=noninteractive) root_dir=$checkout
    # A system in use knows its mirror's packages; this one has yet to read their list.
    in_root "$root2" apt-get update || step_fail "apt-get update failed"
    for command in "${use_steps[@]}"; do
        echo "\$ $command" >>"$log"
        in_root "$root2" bash -c "${command/ install / install -y }" || step_fail "$command failed"
    done
    [ -x "$root2/usr/bin/taktowik" ] || step_fail "the package installed no /usr/bin/taktowik"
    for config in "$root2"/usr/share/pipewire/client.conf "$root2"/etc/pipewire/client.conf; do
        [ -e "$config" ] && echo "note: the package brought PipeWire's configuration $config"
    done
    echo "installed: $(chroot "$root2" dpkg-query -W -f='${Package} ${Version}' taktowik)"

    # The installed program on an X server, with no sound server: a desktop's environment, no more.
    step "installed /usr/bin/taktowik on Xvfb, no sound server: window, a silent minute, SIGTERM"
    start_xvfb 1024x768x24
    mkdir -p "$root2/tmp/.X11-unix" "$root2/run/user/0"
    chmod 700 "$root2/run/user/0"
    mount_in --bind /tmp/.X11-unix "$root2/tmp/.X11-unix"
    env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 DISPLAY="$DISPLAY" XDG_RUNTIME_DIR=/run/user/0 \
        "$chroot_tool" "$root2" /usr/bin/taktowik >"$e2e_tmp/stdout" 2>"$e2e_tmp/stderr" </dev/null &
    app=$!
    started=$(now)
    track_pids "$app"
    id=$(wait_window TAKTOWIK 120) || fail "the window TAKTOWIK of the installed program did not appear"
    only_program_window "the installed program started"
    shown=$(now)
    echo "window TAKTOWIK shown $(seconds_between "$shown" "$started") s after the program started" \
        "($(seconds_between "$started" "$step_began") s after the X server was asked for)"
    silent_until=$(add_seconds "$shown" 60)
    while still_before "$silent_until"; do
        [ -s "$e2e_tmp/stderr" ] && fail "the installed program wrote to its standard error" \
            "(seen $(seconds_between "$(now)" "$shown") s after its window showed)"
        kill -0 "$app" 2>/dev/null || fail "the installed program ended by itself"
        sleep 0.5
    done
    [ -s "$e2e_tmp/stderr" ] && fail "the installed program wrote to its standard error"
    only_program_window "after a minute"
    kill -TERM "$app"
    wait_exit "$app" 20
    rc=$?
    ((rc != 124)) || fail "the installed program did not end on SIGTERM"
    ((rc == 0)) || fail "the installed program ended with $rc on SIGTERM"
    [ -s "$e2e_tmp/stderr" ] && fail "the installed program wrote to its standard error as it ended"
    echo "silent for a minute, ended with exit code 0 on SIGTERM"
    end_step

    echo "README's commands work on a fresh ${release_title[$release]}, in $(seconds_between "$(now)" "$job_began") s"
}

case $job in
"") run_releases "$@" ;;
package) job_package ;;
tests) job_tests ;;
*) fail "no such job: $job" ;;
esac

#!/usr/bin/env bash
# README's commands on a fresh Debian 12, as someone who has just installed it meets them: a minimal
# system (mmdebstrap's minbase) that holds nothing but what the commands themselves install.
#   1. The Quick start's run command installs what the build needs, builds the program as it is shipped
#      and no test program, and, with no display, stops with its own message about the missing display
#      and exit code 1.
#   2. The "Install as a package" steps then make the Debian package README names.
#   3. On a second fresh system, apt installs that package as README says, with what it depends on, and
#      the installed program opens its window on an X server of the test's own, with no sound server and
#      none of PipeWire's configuration files; it says nothing on its standard error while it runs for a
#      minute, and SIGTERM ends it with exit code 0.
# The checkout is copied in as its tracked files stand in the working tree, so uncommitted edits are
# tested too. Needs root (chroot, mounts) and the Debian mirror this machine's apt uses: without either
# the test is skipped (exit code 77).
# The base system is kept as a tarball in $TAKTOWIK_TEST_CACHE (default /var/cache/taktowik-tests) and
# reused, and so are the downloaded packages; whatever the commands install is installed anew every run.
# The build runs at a lower priority (nice 10, two jobs), so that tests beside it keep their time.
# Usage: fresh_system.sh <source folder>

src=$(cd "${1:?usage: fresh_system.sh <source folder>}" && pwd)
suite=bookworm

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: a fresh system is made and entered with chroot, which needs root"
    exit 77
fi

# The fresh systems' mounts are made in a mount namespace of the test's own, so that they go with the
# test however it ends, killed included, and never stay behind on the host.
if [ -z "${TAKTOWIK_FRESH_NAMESPACE:-}" ]; then
    if ! unshare --mount --propagation private true 2>/dev/null; then
        echo "SKIP: no mount namespace of the test's own can be made here"
        exit 77
    fi
    TAKTOWIK_FRESH_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

source "$(dirname "$0")/lib.sh"

missing=()
for tool in mmdebstrap chroot git tar Xvfb xdotool xdpyinfo; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
((${#missing[@]} == 0)) || fail "missing tools: ${missing[*]} (Debian packages: mmdebstrap git xvfb xdotool x11-utils)"
chroot_tool=$(command -v chroot)
git=(git -c safe.directory="$src" -C "$src")
"${git[@]}" rev-parse --git-dir >/dev/null 2>&1 || {
    echo "SKIP: $src is not a git checkout; the test copies its tracked files"
    exit 77
}

cache=${TAKTOWIK_TEST_CACHE:-/var/cache/taktowik-tests}
mkdir -p "$cache/archives/partial" || fail "cannot make the cache folder $cache"
# A run that was killed leaves its folder, with nothing mounted in it any more; the next run removes it.
for stale in "${TMPDIR:-/var/tmp}"/taktowik-fresh.*; do
    [ -f "$stale/pid" ] && ! kill -0 "$(cat "$stale/pid")" 2>/dev/null &&
        ! awk -v work="$stale/" 'index($5, work) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo &&
        rm -rf "$stale"
done
# The fresh systems live outside the test's folder: that one is removed whatever happens, and these may
# only be removed once nothing is mounted in them any more.
work=$(mktemp -d "${TMPDIR:-/var/tmp}/taktowik-fresh.XXXXXX")
echo $$ >"$work/pid"
mounts=()
log=

# --- Steps, each with the time it took.
step_number=0 step_name="" step_began=""
step() {
    end_step
    step_number=$((step_number + 1)) step_name=$* step_began=$(now)
    echo "[$step_number] $step_name"
}
end_step() {
    [ -n "$step_name" ] || return 0
    echo "[$step_number] done in $(seconds_between "$(now)" "$step_began") s"
    step_name=
}

# Fails the current step, showing the end of its log.
step_fail() {
    if [ -n "$log" ] && [ -s "$log" ]; then
        echo "--- the end of $(basename "$log"):" >&2
        tail -n 40 "$log" >&2
        echo "---" >&2
    fi
    fail "$@"
}

# --- Fresh systems: made from the base tarball, with the kernel's file systems, the package cache and
# (given) the X server's sockets mounted in, and taken down again.

# Mounts for the fresh system; each mount is private, so that nothing mounted or unmounted inside it
# reaches the host's own mounts.
mount_in() {
    local target=${*: -1}
    mount "$@" || fail "could not mount $target"
    mounts+=("$target")
    mount --make-private "$target" || fail "could not make the mount $target private"
}

# Makes a fresh system in $1 from the base tarball.
make_root() {
    local root=$1
    mkdir -p "$root"
    tar -C "$root" --numeric-owner -xf "$base" || fail "could not unpack the base system"
    cp -L /etc/resolv.conf "$root/etc/resolv.conf" || fail "could not copy resolv.conf"
    mount_in -t proc proc "$root/proc"
    mount_in -t sysfs sysfs "$root/sys"
    mount_in --bind /dev "$root/dev"
    mount_in --bind /dev/pts "$root/dev/pts"
    mount_in -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mount_in --bind "$cache/archives" "$root/var/cache/apt/archives"
    # The downloaded packages stay in the cache for the next run: apt keeps them, and the system's
    # packages are never cleaned out of it.
    printf 'APT::Keep-Downloaded-Packages "true";\nBinary::apt::APT::Keep-Downloaded-Packages "true";\n' \
        >"$root/etc/apt/apt.conf.d/90taktowik-test-cache"
    # The system is not booted: packages install their services without starting them, as in any chroot.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
}

# Runs the command $2... in the fresh system $1 as root, from a login's plain environment with the
# variables of root_env added, in the folder $root_dir of that system, at a lower priority, in the
# background of the test so that a signal to the test stops it; its output goes to $log. Returns the
# command's exit code.
root_env=() root_dir=/
in_root() {
    local root=$1 pid
    shift
    nice -n 10 env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        TERM=dumb "${root_env[@]}" "$chroot_tool" "$root" /bin/sh -c 'cd "$1" && shift && exec "$@"' _ "$root_dir" \
        "$@" >>"$log" 2>&1 </dev/null &
    pid=$!
    track_pids "$pid"
    wait "$pid"
}

# Stops every process that runs inside the fresh systems, by its number: those are the test's own.
stop_root_processes() {
    local signal pid root found
    for signal in TERM KILL; do
        found=0
        for pid in /proc/[0-9]*; do
            pid=${pid#/proc/}
            root=$(readlink "/proc/$pid/root" 2>/dev/null) || continue
            [[ "$root" == "$work"/* ]] || continue
            kill "-$signal" "$pid" 2>/dev/null && found=1
        done
        ((found)) || return 0
        sleep 2
    done
}

# Unmounts everything mounted in the fresh systems, the deepest first, and removes them once nothing
# is mounted there any more. What could not be unmounted is named and left, rather than removed
# through a mount into the host's own files.
take_down_roots() {
    local i target left
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null
    done
    mounts=()
    # Anything else that was mounted there (by a step inside) goes too.
    for target in $(awk -v work="$work/" 'index($5, work) == 1 { print $5 }' /proc/self/mountinfo | sort -r); do
        umount "$target" 2>/dev/null || umount -l "$target" 2>/dev/null
    done
    left=$(awk -v work="$work/" 'index($5, work) == 1 { print $5 }' /proc/self/mountinfo)
    if [ -n "$left" ]; then
        echo "still mounted, so $work is left: $left" >&2
    elif [ "${E2E_KEEP:-0}" = 1 ]; then
        echo "the fresh systems are kept: $work" >&2
    else
        rm -rf "$work"
    fi
}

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
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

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

# --- The Debian mirror: the entries of this machine's apt sources for Debian 12, with its settings
# for them (a mirror that serves old releases may need its dates left unchecked).
mapfile -t sources < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
    awk -v suite="$suite" '$2 == suite || $2 == suite "-updates" || $2 == suite "-security" {
        key = $1 " " $2; if (!(key in c)) order[n++] = key; c[key] = c[key] " " $3 }
        END { for (i = 0; i < n; i++) print "deb " order[i] c[order[i]] }')
if ((${#sources[@]} == 0)); then
    echo "SKIP: this machine's apt names no Debian mirror for Debian 12 ($suite)"
    exit 77
fi
eval "$(apt-config shell check_valid_until Acquire::Check-Valid-Until check_date Acquire::Check-Date)"
apt_options=()
[ "${check_valid_until:-}" = false ] && apt_options+=(--aptopt='Acquire::Check-Valid-Until "false"')
[ "${check_date:-}" = false ] && apt_options+=(--aptopt='Acquire::Check-Date "false"')
mirror=$(awk '{ print $2 }' <<<"${sources[0]}")
if ! timeout 60 /usr/lib/apt/apt-helper download-file "${mirror%/}/dists/$suite/InRelease" "$work/InRelease" \
    >"$work/mirror.log" 2>&1; then
    echo "SKIP: the Debian mirror of this machine's apt cannot be reached: $(tail -n 2 "$work/mirror.log")"
    exit 77
fi

echo "README's commands: ${run_command}; then ${make_steps[*]}; then on a second system: ${use_steps[*]}"
suite_began=$(now)

# --- 1. The base system, made once and kept.
base="$cache/base-$suite-$(dpkg --print-architecture)-$(printf '%s\n' "${sources[@]}" | md5sum | cut -c1-12).tar"
exec {cache_lock}>"$cache/lock"
flock -w 1800 "$cache_lock" || fail "the cache $cache stayed locked by another run"
if [ -s "$base" ]; then
    step "base system: $(basename "$base") from the cache"
else
    step "base system: mmdebstrap --variant=minbase $suite into $(basename "$base")"
    log="$work/mmdebstrap.log"
    nice -n 10 mmdebstrap --variant=minbase --format=tar "${apt_options[@]}" "$suite" "$base.partial" "${sources[@]}" \
        >"$log" 2>&1 || step_fail "mmdebstrap could not make the base system"
    mv "$base.partial" "$base"
    for old in "$cache"/base-*.tar; do
        [ "$old" = "$base" ] || rm -f "$old"
    done
fi
exec {cache_lock}>&-

# --- 2. The first fresh system: the checkout's tracked files copied in, README's run command there.
step "first fresh system, with the checkout's tracked files"
root1="$work/root1"
make_root "$root1"
checkout=/root/taktowik
mkdir -p "$root1$checkout"
# Tracked files deleted in the working tree are left out, as they are gone.
("${git[@]}" ls-files -z | tar -C "$src" --null -T - --ignore-failed-read -cf - 2>/dev/null) |
    tar -C "$root1$checkout" --no-same-owner -xf - || fail "could not copy the checkout"
[ -x "$root1$checkout/build.sh" ] || fail "the copy of the checkout has no build.sh"

step "README: $run_command (no display)"
log="$work/run.log"
root_dir=$checkout root_env=(CMAKE_BUILD_PARALLEL_LEVEL=2)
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

# --- 3. README's steps that make the package, in the same system.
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

# --- 4. The second fresh system: README's apt command installs the package with what it depends on.
step "second fresh system: README: ${use_steps[*]}"
root2="$work/root2"
make_root "$root2"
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

# --- 5. The installed program on an X server, with no sound server: a desktop's environment, no more.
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

echo "README's commands work on a fresh Debian 12, in $(seconds_between "$(now)" "$suite_began") s" \
    "(cache $cache: $(du -sh "$cache" | cut -f1))"

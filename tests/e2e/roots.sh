# Fresh Debian systems for what runs inside one (the fresh-system test, the benchmarks on other
# releases): the releases, their mirror, the base system kept in a cache, and the systems made from it
# with the kernel's file systems mounted in, and taken down again. Sourced after lib.sh, as root, in a
# mount namespace of the caller's own (unshare --mount --propagation private), so that every mount goes
# with the caller however it ends and none ever reaches the host's own mounts.
#
# The cache, $TAKTOWIK_TEST_CACHE (default /var/cache/taktowik-tests), holds for each release a folder
# with the base system as a tarball (mmdebstrap's minbase) and the packages downloaded so far. Each
# system gets hard links to those packages and apt downloads into its own folder, so that systems and
# runs side by side never wait for one another's apt lock; what a system downloaded is linked back into
# the cache as it is taken down.

# The releases, oldest first, and what each is called. Testing's Release file expires between two
# updates of the mirror and is still signed: its dates are left unchecked.
fresh_releases=(bookworm trixie forky)
declare -A release_title=([bookworm]="Debian 12 bookworm" [trixie]="Debian 13 trixie" [forky]="Debian testing forky")
declare -A release_aptopt=([forky]='Acquire::Check-Valid-Until "false"')

cache=${TAKTOWIK_TEST_CACHE:-/var/cache/taktowik-tests}
host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
chroot_tool=$(command -v chroot)
ip_tool=$(command -v ip)

# Fails unless $1 is one of fresh_releases.
known_release() {
    [ -n "${release_title[$1]:-}" ] || fail "no such release: $1 (known: ${fresh_releases[*]})"
}

# --- Steps, each with the time it took.
step_number=0 step_name="" step_began="" log=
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

# --- The folder the systems live in: outside the caller's own, which is removed whatever happens,
# since these may only be removed once nothing is mounted in them any more. A run that was killed leaves
# its folder, with nothing mounted in it any more; the next run removes it.
make_work() {
    local stale
    for stale in "${TMPDIR:-/var/tmp}"/taktowik-fresh.*; do
        [ -f "$stale/pid" ] && ! kill -0 "$(cat "$stale/pid")" 2>/dev/null &&
            ! awk -v work="$stale/" 'index($5, work) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo &&
            rm -rf "$stale"
    done
    work=$(mktemp -d "${TMPDIR:-/var/tmp}/taktowik-fresh.XXXXXX")
    echo $$ >"$work/pid"
    mounts=() roots=()
}

# --- The mirror: the entries of this machine's apt sources for its own release, with its settings for
# them (a mirror that serves old releases may need its dates left unchecked), turned to release $1.
# Sets release_sources ("deb URI SUITE COMPONENTS" each) and release_options (mmdebstrap's --aptopt).
# Returns 1, with release_unreachable saying why, when the mirror does not serve the release; a suite
# of its updates that it does not serve is left out.
release_mirror() {
    local release=$1 entries entry uri suite components
    mapfile -t entries < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
        awk -v suite="$host_release" '$2 == suite || $2 == suite "-updates" || $2 == suite "-security" {
            key = $1 " " $2; if (!(key in c)) order[n++] = key; c[key] = c[key] " " $3 }
            END { for (i = 0; i < n; i++) print order[i] c[order[i]] }')
    if [ -z "$host_release" ] || ((${#entries[@]} == 0)); then
        release_unreachable="this machine's apt names no Debian mirror for its own release (${host_release:-unknown})"
        return 1
    fi
    release_sources=()
    for entry in "${entries[@]}"; do
        read -r uri suite components <<<"$entry"
        suite=$release${suite#"$host_release"}
        if timeout 60 /usr/lib/apt/apt-helper download-file "${uri%/}/dists/$suite/InRelease" "$work/InRelease" \
            >"$work/mirror.log" 2>&1; then
            release_sources+=("deb $uri $suite $components")
        elif [ "$suite" = "$release" ]; then
            release_unreachable="the mirror of this machine's apt does not serve $release: $(tail -n 2 "$work/mirror.log" | tr '\n' ' ')"
            return 1
        else
            echo "note: the mirror does not serve $suite, which is left out"
        fi
    done
    local check_valid_until="" check_date=""
    eval "$(apt-config shell check_valid_until Acquire::Check-Valid-Until check_date Acquire::Check-Date)"
    release_options=()
    [ "${check_valid_until:-}" = false ] && release_options+=(--aptopt='Acquire::Check-Valid-Until "false"')
    [ "${check_date:-}" = false ] && release_options+=(--aptopt='Acquire::Check-Date "false"')
    [ -n "${release_aptopt[$release]:-}" ] && [[ " ${release_options[*]} " != *" --aptopt=${release_aptopt[$release]} "* ]] &&
        release_options+=(--aptopt="${release_aptopt[$release]}")
    return 0
}

# --- The base system of release $1 (after release_mirror), made once and kept; sets base. Runs
# making it at once wait for the first.
release_base() {
    local release=$1 dir="$cache/$1" lock old
    mkdir -p "$dir/archives" || fail "cannot make the cache folder $dir"
    base="$dir/base-$(dpkg --print-architecture)-$(printf '%s\n' "${release_sources[@]}" "${release_options[@]}" |
        md5sum | cut -c1-12).tar"
    exec {lock}>"$dir/lock"
    flock -w 1800 "$lock" || fail "the cache $dir stayed locked by another run"
    if [ -s "$base" ]; then
        step "base system: $release/$(basename "$base") from the cache"
    else
        step "base system: mmdebstrap --variant=minbase $release into $release/$(basename "$base")"
        log="$work/mmdebstrap.log"
        nice -n 10 mmdebstrap --variant=minbase --format=tar "${release_options[@]}" "$release" "$base.partial" \
            "${release_sources[@]}" >"$log" 2>&1 || step_fail "mmdebstrap could not make the base system"
        mv "$base.partial" "$base"
        for old in "$dir"/base-*.tar; do
            [ "$old" = "$base" ] || rm -f "$old"
        done
    fi
    exec {lock}>&-
}

# --- Fresh systems: made from the base tarball, with the kernel's file systems mounted in.

# Mounts for the fresh system; each mount is private, so that nothing mounted or unmounted inside it
# reaches the host's own mounts.
mount_in() {
    local target=${*: -1}
    mount "$@" || fail "could not mount $target"
    mounts+=("$target")
    mount --make-private "$target" || fail "could not make the mount $target private"
}

# Links the downloaded packages in folder $1 that folder $2 lacks into it (copies them where a link cannot
# be made). apt moves a package there only once it is whole.
link_packages() {
    local file
    for file in "$1"/*.deb; do
        [ -e "$file" ] && ! [ -e "$2/${file##*/}" ] || continue
        ln "$file" "$2/" 2>/dev/null ||
            { cp "$file" "$2/.${file##*/}.partial" && mv "$2/.${file##*/}.partial" "$2/${file##*/}"; } 2>/dev/null
    done
}

# Makes a fresh system of release $2 in $1 from its base tarball (release_base first).
make_root() {
    local root=$1 release=$2
    mkdir -p "$root"
    tar -C "$root" --numeric-owner -xf "$base" || fail "could not unpack the base system"
    # The system is a mount of its own, so that a program inside may make a mount namespace of its own
    # with a private root (unshare --pid --mount-proc); one that is not a mount cannot.
    mount_in --bind "$root" "$root"
    cp -L /etc/resolv.conf "$root/etc/resolv.conf" || fail "could not copy resolv.conf"
    mount_in -t proc proc "$root/proc"
    mount_in -t sysfs sysfs "$root/sys"
    mount_in --bind /dev "$root/dev"
    mount_in --bind /dev/pts "$root/dev/pts"
    mount_in -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mkdir -p "$root/var/cache/apt/archives/partial"
    link_packages "$cache/$release/archives" "$root/var/cache/apt/archives"
    roots+=("$root $release")
    # apt keeps what it downloads, to be linked back into the cache.
    printf 'APT::Keep-Downloaded-Packages "true";\nBinary::apt::APT::Keep-Downloaded-Packages "true";\n' \
        >"$root/etc/apt/apt.conf.d/90taktowik-test-cache"
    # The system is not booted: packages install their services without starting them, as in any chroot.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
}

# Runs the command $2... in the fresh system $1 as root, from a login's plain environment with the
# variables of root_env added, in the folder root_dir of that system, at the priority root_nice (10,
# lower than the tests beside it, unless set), in the background of the caller so that a signal to it
# stops the command; its output goes to $log. With root_net=private the command has a network namespace
# of its own, with nothing but its loopback: its X, D-Bus and sound servers' abstract sockets are its
# own. Returns the command's exit code.
root_env=() root_dir=/ root_nice=10 root_net=
in_root() {
    local root=$1 pid
    shift
    local net=()
    [ "$root_net" = private ] && net=(unshare --net sh -c '"$0" link set lo up && exec "$@"' "$ip_tool")
    nice -n "$root_nice" "${net[@]}" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 TERM=dumb "${root_env[@]}" "$chroot_tool" "$root" \
        /bin/sh -c 'cd "$1" && shift && exec "$@"' _ "$root_dir" "$@" >>"$log" 2>&1 </dev/null &
    pid=$!
    track_pids "$pid"
    wait "$pid"
}

# Copies the checkout's tracked files, as they stand in its working tree (uncommitted edits included,
# deleted files left out), from $1 into the fresh system $2 at $3.
copy_checkout() {
    local src=$1 root=$2 dir=$3
    mkdir -p "$root$dir"
    (git -c safe.directory="$src" -C "$src" ls-files -z | tar -C "$src" --null -T - --ignore-failed-read -cf - 2>/dev/null) |
        tar -C "$root$dir" --no-same-owner -xf - || fail "could not copy the checkout"
    [ -x "$root$dir/build.sh" ] || fail "the copy of the checkout has no build.sh"
}

# Installs in the fresh system $1 what build.sh installs before it builds and runs the tests, from the
# checkout at $2 there: its lists and its installer, read from what comes before its commands. Names the
# versions of what differs most between releases.
install_test_packages() {
    local root=$1
    root_dir=$2 root_env=(DEBIAN_FRONTEND=noninteractive)
    in_root "$root" bash -c 'source <(sed "/^case /,\$d" build.sh) &&
        [ -n "${build_packages[*]:-}" ] && [ -n "${test_packages[*]:-}" ] && declare -F install_missing >/dev/null ||
            { echo "build.sh no longer sets build_packages and test_packages and defines install_missing before its commands"; exit 1; }
        install_missing "${build_packages[@]}" "${test_packages[@]}"' ./build.sh ||
        step_fail "build.sh's packages could not be installed"
    root_env=()
    echo "installed: $(chroot "$root" dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Version}\n' qt6-base-dev \
        libpipewire-0.3-0t64 libpipewire-0.3-0 pipewire pulseaudio weston orca libsdl2-2.0-0 libsdl3-0 2>/dev/null |
        awk '$1 == "ii" { printf "%s%s %s", n++ ? ", " : "", $2, $3 }')"
}

# Stops every process that runs inside the fresh systems, by its number: those are the caller's own.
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

# Links what the systems downloaded into the cache, unmounts everything mounted in them, the deepest
# first, and removes them once nothing is mounted there any more. What could not be unmounted is named
# and left, rather than removed through a mount into the host's own files.
take_down_roots() {
    local i target left entry
    for entry in "${roots[@]}"; do
        link_packages "${entry% *}/var/cache/apt/archives" "$cache/${entry##* }/archives"
    done
    roots=()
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

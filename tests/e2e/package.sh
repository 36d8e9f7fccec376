#!/usr/bin/env bash
# The Debian package, made and used as a user would: CPack builds it from the build folder, lintian
# finds no errors in it, its desktop entry and AppStream description are valid and refer to each
# other and to files in the package, everything the program needs at run time comes from a package
# it depends on, and once installed with dpkg the program in /usr/bin opens its window and ends with
# exit code 0 when the window is closed. The package is removed again at the end, also when a step
# failed. Installing needs root: other users skip the test (exit code 77).
# Usage: package.sh <build folder> <xwindow> [<cpack>]

build=$1 xwindow=$2 cpack=${3:-cpack}
package=taktowik

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing the package needs root"
    exit 77
fi

source "$(dirname "$0")/lib.sh"

# A package the test did not install is the user's: the test leaves it alone rather than replace it
# and remove it afterwards. The same goes for a program installed in /usr/bin without a package.
package_status() {
    dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null
}
status=$(package_status)
if [ -n "$status" ] && [ "$status" != "not-installed" ]; then
    echo "SKIP: the package $package is already on this system ($status); the test would replace it"
    exit 77
fi
if [ -e /usr/bin/taktowik ]; then
    echo "SKIP: /usr/bin/taktowik is already there, outside any package; the test would replace it"
    exit 77
fi

# The package is removed when the test ends, whichever way it ends: first the program the test
# started is stopped (lib.sh's cleanup), then the package goes.
installed=0
remove_package() {
    ((installed)) || return 0
    dpkg --purge "$package" >/dev/null 2>&1 || echo "could not remove the package $package" >&2
    installed=0
}
trap 'e2e_cleanup; remove_package' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

missing=()
for tool in "$cpack" lintian desktop-file-validate appstreamcli dpkg-shlibdeps dpkg-architecture \
    readelf fc-match Xvfb xdotool xprop; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
((${#missing[@]} == 0)) || fail "missing tools: ${missing[*]} (Debian packages: cmake lintian" \
    "desktop-file-utils appstream dpkg-dev binutils fontconfig xvfb xdotool x11-utils)"

# --- Building the package into a folder of the test's own, so that the package and CPack's work
# files stay out of the build folder.
out="$e2e_tmp/out"
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$e2e_tmp/cpack.log" 2>&1 ||
    fail "cpack could not build the package: $(cat "$e2e_tmp/cpack.log")"
debs=("$out"/"$package"_*.deb)
((${#debs[@]} == 1)) && [ -f "${debs[0]}" ] || fail "expected one package ${package}_*.deb, found: ${debs[*]}"
deb=${debs[0]}
echo "built $(basename "$deb")"

# --- lintian: no errors. Its warnings and notes are shown for the log.
lintian --fail-on error --display-info "$deb" >"$e2e_tmp/lintian.log" 2>&1
lintian_rc=$?
grep -v "running with root privileges" "$e2e_tmp/lintian.log"
((lintian_rc == 0)) && ! grep -q "^E: " "$e2e_tmp/lintian.log" || fail "lintian found errors (exit code $lintian_rc)"

# --- The desktop entry and the AppStream description as the package holds them.
root="$e2e_tmp/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb could not unpack the package"
desktops=("$root"/usr/share/applications/*.desktop)
metainfos=("$root"/usr/share/metainfo/*.metainfo.xml)
((${#desktops[@]} == 1)) && [ -f "${desktops[0]}" ] || fail "expected one desktop entry, found: ${desktops[*]}"
((${#metainfos[@]} == 1)) && [ -f "${metainfos[0]}" ] || fail "expected one AppStream file, found: ${metainfos[*]}"
desktop-file-validate "${desktops[0]}" || fail "desktop-file-validate rejects $(basename "${desktops[0]}")"
appstreamcli validate --no-net "${metainfos[0]}" || fail "appstreamcli rejects $(basename "${metainfos[0]}")"
# The tree check adds what a single file cannot show: the launchable names a desktop entry that the
# package really installs.
appstreamcli validate-tree --no-net "$root" >"$e2e_tmp/tree.log" 2>&1 ||
    fail "appstreamcli rejects the installed tree: $(cat "$e2e_tmp/tree.log")"

# A launcher runs the Exec= program from the path and draws the Icon= from the icon theme: both have
# to be in the package under those names.
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "${desktops[0]}" | head -n1)
icon_name=$(sed -n 's/^Icon=//p' "${desktops[0]}" | head -n1)
[ -n "$exec_name" ] && [ -x "$root/usr/bin/$exec_name" ] || fail "Exec=$exec_name is not a program in /usr/bin of the package"
for icon in 48x48/apps/"$icon_name".png scalable/apps/"$icon_name".svg; do
    [ -f "$root/usr/share/icons/hicolor/$icon" ] || fail "Icon=$icon_name has no icon $icon in the package"
done
echo "desktop entry and AppStream description valid; Exec=$exec_name and Icon=$icon_name are in the package"

# --- Everything the program needs at run time comes from a package it depends on: the libraries it
# is linked with, the Qt plugins for the X11 display and for its ICO window icon, which Qt loads by
# itself, and the fonts the window is drawn with.
depends=$(dpkg-deb -f "$deb" Depends)
depends_names=" $(sed -E 's/[,|]/\n/g' <<<"$depends" | sed -E 's/^ *([^ (]+).*/\1/' | tr '\n' ' ') "
program="$root/usr/bin/$exec_name"
ldd_out=$(ldd "$program") || fail "ldd cannot read the program"
grep -q "not found" <<<"$ldd_out" && fail "libraries of the program are missing: $ldd_out"
needed_files=()
for library in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(awk -v lib="$library" '$1 == lib && $2 == "=>" { print $3 }' <<<"$ldd_out")
    [ -n "$path" ] || fail "ldd does not resolve $library"
    needed_files+=("$path")
done
plugins="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/qt6/plugins"
needed_files+=("$plugins/platforms/libqxcb.so" "$plugins/imageformats/libqico.so")
for font in "Liberation Sans" "DejaVu Sans"; do
    # fontconfig answers every request with some font: only the family it chose tells.
    match=$(fc-match -f '%{family[0]}|%{file}' "$font")
    [ "${match%%|*}" = "$font" ] || fail "the font $font is not installed (fontconfig offers ${match%%|*})"
    needed_files+=("${match#*|}")
done

# Prints the package that holds the file $1. Debian registers some files under /lib and others
# under /usr/lib, while ldd may name either, so the real path is tried as well.
owner_of() {
    local real candidate
    real=$(readlink -f "$1")
    for candidate in "$1" "$real" "${real#/usr}"; do
        dpkg-query -S "$candidate" 2>/dev/null | head -n1 | sed 's/:.*//' && return 0
    done
    return 1
}
for file in "${needed_files[@]}"; do
    [ -e "$file" ] || fail "$file is not on this system"
    owner=$(owner_of "$file") || fail "no package holds $file"
    [[ "$depends_names" == *" $owner "* ]] || fail "$file comes from $owner, which the package does not depend on (Depends: $depends)"
done
echo "run-time files come from the packages depended on: Depends: $depends"
# On a Wayland desktop the window shows natively with Qt's Wayland platform plugin: its package is
# recommended, or depended on where Qt's Wayland client library holds it (Qt 6.11).
recommends=$(dpkg-deb -f "$deb" Recommends)
recommends_names=" $(sed -E 's/[,|]/\n/g' <<<"$recommends" | sed -E 's/^ *([^ (]+).*/\1/' | tr '\n' ' ') "
# The plugin's file is libqwayland-generic.so in Qt 6.4 and 6.8, libqwayland.so in Qt 6.11: whichever
# this system's Qt has.
wayland_plugins=("$plugins"/platforms/libqwayland{,-generic}.so)
wayland=$(owner_of "${wayland_plugins[0]}" || owner_of "${wayland_plugins[1]}") \
    || fail "no package holds Qt's Wayland platform plugin (${wayland_plugins[*]##*/})"
if [[ "$recommends_names" == *" $wayland "* ]]; then
    echo "Qt's Wayland platform comes from a recommended package, $wayland: Recommends: $recommends"
elif [[ "$depends_names" == *" $wayland "* ]]; then
    echo "Qt's Wayland platform comes from a package depended on, $wayland"
else
    fail "the package neither recommends nor depends on $wayland (Recommends: $recommends)"
fi

# --- Installing, with every dependency already on this system: dpkg fetches nothing.
installed=1
dpkg -i "$deb" >"$e2e_tmp/dpkg.log" 2>&1 || fail "dpkg -i failed: $(cat "$e2e_tmp/dpkg.log")"
[ "$(package_status)" = "installed" ] || fail "after dpkg -i the package is '$(package_status)', not installed"
[ -x /usr/bin/taktowik ] || fail "/usr/bin/taktowik is not installed"

# --- The installed program, started from the desktop's point of view: from the root folder, with
# nothing of the build's environment.
start_xvfb 1024x768x24
mkdir -p "$e2e_tmp/home"
(cd / && exec env -i PATH=/usr/bin:/bin HOME="$e2e_tmp/home" LANG=C.UTF-8 DISPLAY="$DISPLAY" \
    XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" /usr/bin/taktowik) &
app=$!
track_pids "$app"
id=$(wait_window TAKTOWIK 20) || fail "the window TAKTOWIK of the installed program did not appear"
# The 32x32 window icon is decoded from the ICO file built into the program; without Qt's ICO
# plugin the window would have no icon of that size. Qt may set the icon property only after the
# window is mapped, so it is given a moment to appear. grep reads all of xprop's icons: with -q it
# would end at the first match, and xprop, killed by the broken pipe, would fail the pipeline.
has_icon() { xprop -id "$id" _NET_WM_ICON 2>/dev/null | grep "Icon (32 x 32)" >/dev/null; }
for i in $(seq 300); do
    has_icon && break
    sleep 0.1
done
has_icon || fail "the window has no 32x32 icon"
close_program "$xwindow" "the installed program"
echo "installed program: window TAKTOWIK shown with its icon, closed with exit code 0"

# --- Removing it again leaves nothing of the program behind.
dpkg --purge "$package" >"$e2e_tmp/dpkg.log" 2>&1 || fail "dpkg --purge failed: $(cat "$e2e_tmp/dpkg.log")"
installed=0
[ "$(package_status)" = "not-installed" ] || [ -z "$(package_status)" ] || fail "after removal the package is '$(package_status)'"
for file in /usr/bin/taktowik /usr/share/applications/"$(basename "${desktops[0]}")" \
    /usr/share/metainfo/"$(basename "${metainfos[0]}")"; do
    [ -e "$file" ] && fail "$file is still there after the package was removed"
done
echo "package removed"

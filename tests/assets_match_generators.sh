#!/usr/bin/env bash
# The committed clips and pictures are what their generators make: assets/tools/make_clips.py and
# make_pictures.py run into a folder of the test's own, and every file there must equal the committed one
# byte for byte, with no file missing on either side. A hand-edited asset, a generator changed without its
# assets being made anew, or a generator that no longer makes the same bytes on every run fails.
# Usage: assets_match_generators.sh <assets folder>

set -uo pipefail
assets=$1
made=$(mktemp -d)
trap 'rm -rf "$made"' EXIT

command -v cjpeg >/dev/null || { echo "FAIL: cjpeg is missing (Debian package libjpeg-turbo-progs)" >&2; exit 1; }
faults=0
for kind in clips pictures; do
    python3 "$assets/tools/make_$kind.py" "$made/$kind" >"$made/$kind.log" 2>&1 || {
        cat "$made/$kind.log" >&2
        echo "FAIL: make_$kind.py failed" >&2
        exit 1
    }
    # Every file on either side, by name.
    for name in $( (cd "$assets/$kind" && ls -A; cd "$made/$kind" && ls -A) | sort -u); do
        if [ ! -e "$made/$kind/$name" ]; then
            echo "FAIL: $kind/$name is committed but make_$kind.py does not make it" >&2
            faults=$((faults + 1))
        elif [ ! -e "$assets/$kind/$name" ]; then
            echo "FAIL: make_$kind.py makes $kind/$name, which is not committed" >&2
            faults=$((faults + 1))
        elif ! cmp "$assets/$kind/$name" "$made/$kind/$name" >&2; then
            echo "FAIL: $kind/$name differs from what make_$kind.py makes" >&2
            faults=$((faults + 1))
        else
            echo "$kind/$name: $(stat -c %s "$assets/$kind/$name") bytes, as made"
        fi
    done
done
((faults == 0)) || exit 1
echo "every committed asset is what its generator makes"

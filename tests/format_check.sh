#!/usr/bin/env bash
# The sources keep the house style that .clang-format describes: every C++ file under src/ and tests/
# is checked as clang-format would write it, and each one that differs is named.
#   tests/format_check.sh <source folder>
set -uo pipefail
root=${1:?usage: format_check.sh <source folder>}
# The layout is one that the clang-format of every supported Debian release writes alike.
. "$(dirname "$0")/tools/llvm_tool.sh"
format=$(newest_llvm_tool clang-format) || { echo "FAIL: clang-format is not installed"; exit 1; }
cd "$root" || exit 1
mapfile -t files < <(find src tests -name '*.cpp' -o -name '*.h' | sort)
differ=()
for file in "${files[@]}"; do
    "$format" --dry-run --Werror "$file" >/dev/null 2>&1 || differ+=("$file")
done
if ((${#differ[@]})); then
    echo "FAIL: not as .clang-format writes them (run: $format -i ${differ[*]}):"
    printf '  %s\n' "${differ[@]}"
    exit 1
fi
echo "${#files[@]} files as .clang-format writes them"

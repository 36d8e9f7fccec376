# Finds clang's tools by what the release installs: Debian names them by their version (clang++-14,
# clang-format-19), one version to a release and more where several are installed. Sourced by the
# scripts that need them:
#   newest_llvm_tool <name>   prints the newest <name>-<version> on PATH, or <name> itself where only
#                             that is installed; fails when there is neither
newest_llvm_tool() {
    local name=$1 dir path best="" best_version=-1
    local -a dirs
    IFS=: read -ra dirs <<<"$PATH"
    for dir in "${dirs[@]}"; do
        for path in "$dir/$name"-*; do
            [[ ${path##*/} =~ ^"$name"-([0-9]+)$ && -x $path ]] || continue
            if ((BASH_REMATCH[1] > best_version)); then
                best=$path
                best_version=${BASH_REMATCH[1]}
            fi
        done
    done
    if [ -n "$best" ]; then
        echo "$best"
    else
        command -v "$name"
    fi
}

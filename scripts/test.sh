#!/usr/bin/env bash
# Builds against every Qt found and runs all tests: Qt 6, Qt 5 and Qt 6 with sanitizers from the
# system, the Windows program against a cross-built Qt 5.15.8, plus every local toolkit named
# (Qt 4.8 and further Qt 5 builds, for X11 and Windows).
# usage: scripts/test.sh [TREE...]   (default: every tree; names as under build/: qt6, qt4-484,
#                                      win-qt5-532, ...)
#   KELVAROSTIMBREL_QT4_QMAKE        a Qt 4.8 qmake (default: qmake-qt4 on PATH)
#   KELVAROSTIMBREL_QT5_PREFIXES     further Qt 5 installations, separated by ':'
#   KELVAROSTIMBREL_QT4_MINGW_QMAKE  a Qt 4.8 cross-built for Windows (MinGW), by its qmake
#   KELVAROSTIMBREL_QT5_MINGW_PREFIXES  further Qt 5 cross-built for Windows, separated by ':'
#   KELVAROSTIMBREL_QT6_PREFIXES     further Qt 6 installations (scripts/build-qt6.sh), ':'
#   KELVAROSTIMBREL_QT6_MINGW_PREFIXES  further Qt 6 cross-built for Windows, ':' (each needs a
#                                    Qt 6 of its version for this machine among the above)
#   KELVAROSTIMBREL_TOOLKITS         the toolkit list to read (default below)
# The same, machine-wide, as lines "qt4 QMAKE" / "qt5 PREFIX" / "qt4-mingw QMAKE" /
# "qt5-mingw PREFIX" / "qt6 PREFIX" / "qt6-mingw PREFIX" in
# ${XDG_CONFIG_HOME:-~/.config}/kelvarostimbrel/toolkits; a line
# "skipped TREE: WHY" there is reported as such. A tree is named by its Qt version: qt4-484,
# qt5-532, win-qt4-484, win-qt5-532, qt6-682. The Windows trees (win-*) are cross-built with MinGW and
# tested under Wine; win-qt5 uses the Qt 5.15.8 that scripts/cross-qt5.sh builds once per user
# (about 20 minutes on two cores).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
config=${KELVAROSTIMBREL_TOOLKITS:-${XDG_CONFIG_HOME:-$HOME/.config}/kelvarostimbrel/toolkits}
wanted=("$@")

"$root/scripts/install-deps.sh"

# from_config KIND: the paths listed for KIND in the toolkit list.
from_config() {
    [ -r "$config" ] || return 0
    awk -v kind="$1" '$1 == kind { sub(/^[^ ]+ +/, ""); print }' "$config"
}

# is_wanted NAME: whether the command line asks for this tree (an empty one asks for all).
is_wanted() {
    [ ${#wanted[@]} -eq 0 ] && return 0
    local w
    for w in "${wanted[@]}"; do [ "$w" = "$1" ] && return 0; done
    return 1
}

# Each tree: its name, then its CMake arguments, one per line.
trees=()
names=()
skipped=()
add_tree() { # name args...
    local name=$1
    shift
    names+=("$name")
    is_wanted "$name" || return 0
    trees+=("$(printf '%s\n' "$name" "$@")")
}
skip() { # name why
    names+=("$1")
    if is_wanted "$1"; then skipped+=("$1: $2"); fi
}
# skip_kind KIND why: a whole kind (qt4, win-qt4) is missing, unless the list named a tree of it.
skip_kind() {
    [[ " ${names[*]} " == *" $1-"* ]] || skip "$1" "$2"
}
while IFS= read -r s; do skip "${s%%:*}" "${s#*: }"; done < <(from_config skipped)

# version_name PREFIX: 5.3.2 -> 532, from a Qt 4 qmake or a Qt 5 prefix.
qmake_version() { "$1" -query QT_VERSION 2>/dev/null | tr -d .; }
prefix_version() { # PREFIX [GENERATION]
    cat "$1/lib/cmake/Qt${2:-5}Core/Qt${2:-5}CoreConfigVersion"*.cmake 2>/dev/null |
        sed -nE 's/^set\(PACKAGE_VERSION "?([0-9.]+)"?\)$/\1/p' | head -n 1 | tr -d .
}

add_tree qt6 -DKELVAROSTIMBREL_QT=6
add_tree qt5 -DKELVAROSTIMBREL_QT=5
add_tree qt6-sanitize -DKELVAROSTIMBREL_QT=6 -DKELVAROSTIMBREL_SANITIZE=ON

qt4_qmakes=()
if [ -n "${KELVAROSTIMBREL_QT4_QMAKE:-}" ]; then
    qt4_qmakes+=("$KELVAROSTIMBREL_QT4_QMAKE")
elif command -v qmake-qt4 >/dev/null; then
    qt4_qmakes+=("$(command -v qmake-qt4)")
fi
while IFS= read -r q; do qt4_qmakes+=("$q"); done < <(from_config qt4)
if [ ${#qt4_qmakes[@]} -eq 0 ]; then
    skip_kind qt4 "no Qt 4.8 qmake (qmake-qt4 on PATH, KELVAROSTIMBREL_QT4_QMAKE or $config)"
fi
for q in ${qt4_qmakes[@]+"${qt4_qmakes[@]}"}; do
    if [ -x "$q" ] && v=$(qmake_version "$q") && [ -n "$v" ]; then
        add_tree "qt4-$v" -DKELVAROSTIMBREL_QT=4 "-DQT_QMAKE_EXECUTABLE=$q"
    else
        skip qt4 "$q is not an executable qmake"
    fi
done

qt5_prefixes=()
IFS=: read -ra qt5_prefixes <<<"${KELVAROSTIMBREL_QT5_PREFIXES:-}"
while IFS= read -r p; do qt5_prefixes+=("$p"); done < <(from_config qt5)
for p in ${qt5_prefixes[@]+"${qt5_prefixes[@]}"}; do
    [ -n "$p" ] || continue
    if [ -d "$p/lib/cmake/Qt5Widgets" ] && v=$(prefix_version "$p") && [ -n "$v" ]; then
        add_tree "qt5-$v" -DKELVAROSTIMBREL_QT=5 "-DCMAKE_PREFIX_PATH=$p"
    else
        skip qt5 "$p: no Qt 5 Widgets there"
    fi
done

qt6_prefixes=()
IFS=: read -ra qt6_prefixes <<<"${KELVAROSTIMBREL_QT6_PREFIXES:-}"
while IFS= read -r p; do qt6_prefixes+=("$p"); done < <(from_config qt6)
declare -A qt6_host   # version digits: the Qt 6 for this machine, a cross build's host Qt
for p in ${qt6_prefixes[@]+"${qt6_prefixes[@]}"}; do
    [ -n "$p" ] || continue
    if [ -d "$p/lib/cmake/Qt6Widgets" ] && v=$(prefix_version "$p" 6) && [ -n "$v" ]; then
        qt6_host[$v]=$p
        add_tree "qt6-$v" -DKELVAROSTIMBREL_QT=6 "-DCMAKE_PREFIX_PATH=$p"
    else
        skip qt6 "$p: no Qt 6 Widgets there"
    fi
done

# Windows: MinGW cross builds, tested under Wine.
toolchain=$root/cmake/x86_64-w64-mingw32.cmake
not_built=()
names+=(win-qt5)
if is_wanted win-qt5; then
    if cross_qt5=$("$root/scripts/cross-qt5.sh" "$jobs" | tail -n 1); then
        add_tree win-qt5 "-DCMAKE_TOOLCHAIN_FILE=$toolchain" -DKELVAROSTIMBREL_QT=5 "-DCMAKE_PREFIX_PATH=$cross_qt5"
    else
        not_built+=("win-qt5: scripts/cross-qt5.sh failed (its log is in ${XDG_CACHE_HOME:-$HOME/.cache}/kelvarostimbrel)")
    fi
fi
qt4_mingw=()
[ -z "${KELVAROSTIMBREL_QT4_MINGW_QMAKE:-}" ] || qt4_mingw+=("$KELVAROSTIMBREL_QT4_MINGW_QMAKE")
while IFS= read -r q; do qt4_mingw+=("$q"); done < <(from_config qt4-mingw)
if [ ${#qt4_mingw[@]} -eq 0 ]; then
    skip_kind win-qt4 "no Qt 4.8 for MinGW (KELVAROSTIMBREL_QT4_MINGW_QMAKE or a qt4-mingw line in $config)"
fi
for q in ${qt4_mingw[@]+"${qt4_mingw[@]}"}; do
    if [ -x "$q" ] && v=$(qmake_version "$q") && [ -n "$v" ]; then
        add_tree "win-qt4-$v" "-DCMAKE_TOOLCHAIN_FILE=$toolchain" -DKELVAROSTIMBREL_QT=4 "-DQT_QMAKE_EXECUTABLE=$q"
    else
        skip win-qt4 "$q is not an executable qmake"
    fi
done
qt5_mingw=()
IFS=: read -ra qt5_mingw <<<"${KELVAROSTIMBREL_QT5_MINGW_PREFIXES:-}"
while IFS= read -r p; do qt5_mingw+=("$p"); done < <(from_config qt5-mingw)
for p in ${qt5_mingw[@]+"${qt5_mingw[@]}"}; do
    [ -n "$p" ] || continue
    if [ -d "$p/lib/cmake/Qt5Widgets" ] && v=$(prefix_version "$p") && [ -n "$v" ]; then
        add_tree "win-qt5-$v" "-DCMAKE_TOOLCHAIN_FILE=$toolchain" -DKELVAROSTIMBREL_QT=5 "-DCMAKE_PREFIX_PATH=$p"
    else
        skip win-qt5 "$p: no Qt 5 Widgets there"
    fi
done

qt6_mingw=()
IFS=: read -ra qt6_mingw <<<"${KELVAROSTIMBREL_QT6_MINGW_PREFIXES:-}"
while IFS= read -r p; do qt6_mingw+=("$p"); done < <(from_config qt6-mingw)
for p in ${qt6_mingw[@]+"${qt6_mingw[@]}"}; do
    [ -n "$p" ] || continue
    if [ -d "$p/lib/cmake/Qt6Widgets" ] && v=$(prefix_version "$p" 6) && [ -n "$v" ]; then
        if [ -n "${qt6_host[$v]:-}" ]; then
            add_tree "win-qt6-$v" "-DCMAKE_TOOLCHAIN_FILE=$toolchain" -DKELVAROSTIMBREL_QT=6 \
                "-DCMAKE_PREFIX_PATH=$p" "-DQT_HOST_PATH=${qt6_host[$v]}"
        else
            skip "win-qt6-$v" "$p needs a Qt 6 of its version for this machine (a qt6 line)"
        fi
    else
        skip win-qt6 "$p: no Qt 6 Widgets there"
    fi
done

for w in ${wanted[@]+"${wanted[@]}"}; do
    found=0
    for n in "${names[@]}"; do [ "$n" = "$w" ] && found=1; done
    if [ "$found" -eq 0 ]; then
        echo "test.sh: no tree $w here; the trees: ${names[*]}" >&2
        exit 2
    fi
done

# timed VAR COMMAND...: runs the command and adds its seconds to VAR's list.
times=()
timed() {
    local what=$1 started=$SECONDS status=0
    shift
    "$@" || status=$?
    times+=("$what $((SECONDS - started)) s")
    return "$status"
}

mkdir -p "$root/build"
summary=()
failed=0
passed_total=0
failed_total=0
for tree in ${trees[@]+"${trees[@]}"}; do
    mapfile -t args <<<"$tree"
    name=${args[0]}
    args=("${args[@]:1}")
    dir=$root/build/$name
    times=()
    echo "=== $name ==="
    if ! timed configure cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}" \
            >"$dir.configure.log" 2>&1; then
        cat "$dir.configure.log" >&2
        summary+=("$name: configure failed (build/$name.configure.log)")
        failed_total=$((failed_total + 1))
        failed=1
        continue
    fi
    if ! timed build cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
        tail -n 40 "$dir.build.log" >&2
        summary+=("$name: build failed (build/$name.build.log)")
        failed_total=$((failed_total + 1))
        failed=1
        continue
    fi
    qt=$(sed -n 's/^qt //p' "$dir/toolkit.txt")
    bundle=
    if [[ $name == win-* ]]; then
        # The ZIP for Windows testers (the tree's ZIP test packs its own as well).
        if (cd "$dir" && cpack -G ZIP) >"$dir.cpack.log" 2>&1; then
            bundle="; $(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$dir.cpack.log")"
            bundle=${bundle/$root\//}
        else
            tail -n 20 "$dir.cpack.log" >&2
            bundle="; cpack failed (build/$name.cpack.log)"
            failed_total=$((failed_total + 1))
            failed=1
        fi
    fi
    log=$dir.ctest.log
    status=0
    started=$SECONDS
    (cd "$dir" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$log" || status=$?
    times+=("test $((SECONDS - started)) s")
    line=$(grep -E 'tests passed|tests failed' "$log" | tail -1) || true
    took=$(printf '%s, ' "${times[@]}")
    summary+=("$name (Qt $qt): ${line:-no test summary}$bundle (${took%, })")
    if read -r tree_failed tree_total < <(sed -nE 's/.* ([0-9]+) tests failed out of ([0-9]+)/\1 \2/p' <<<"$line"); then
        passed_total=$((passed_total + tree_total - tree_failed))
        failed_total=$((failed_total + tree_failed))
    else
        failed_total=$((failed_total + 1))
    fi
    [ "$status" -eq 0 ] || failed=1
done

for n in ${not_built[@]+"${not_built[@]}"}; do
    summary+=("$n")
    failed_total=$((failed_total + 1))
    failed=1
done

echo "=== summary ==="
for s in ${summary[@]+"${summary[@]}"}; do echo "$s"; done
for s in ${skipped[@]+"${skipped[@]}"}; do echo "skipped $s"; done
echo "total: $passed_total passed, $failed_total failed"
exit "$failed"

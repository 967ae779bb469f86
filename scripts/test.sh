#!/usr/bin/env bash
# Builds against every Qt found and runs all tests: Qt 6, Qt 5 and Qt 6 with sanitizers from the
# system, the Windows program against a cross-built Qt 5.15.8, plus every local toolkit named
# (Qt 4.8 and further Qt 5 builds, for X11 and Windows).
# usage: scripts/test.sh [TREE...]   (default: every tree; names as under build/: qt6, qt4-484,
#                                      win-qt5-532, ...)
#        scripts/test.sh --list-trees  (the trees' names, one a line)
#   KELVAROSTIMBREL_QT4_QMAKE        a Qt 4.8 qmake (default: qmake-qt4 on PATH)
#   KELVAROSTIMBREL_QT5_PREFIXES     further Qt 5 installations, separated by ':'
#   KELVAROSTIMBREL_QT4_MINGW_QMAKE  a Qt 4.8 cross-built for Windows (MinGW), by its qmake
#   KELVAROSTIMBREL_QT5_MINGW_PREFIXES  further Qt 5 cross-built for Windows, separated by ':'
#   KELVAROSTIMBREL_QT6_PREFIXES     further Qt 6 installations (scripts/build-qt6.sh), ':'
#   KELVAROSTIMBREL_QT6_MINGW_PREFIXES  further Qt 6 cross-built for Windows, ':' (each needs a
#                                    Qt 6 of its version for this machine among the above)
#   KELVAROSTIMBREL_TOOLKITS         the toolkit list to read (default below)
#   KELVAROSTIMBREL_JOBS             the cores to use (default: nproc, those this process may use)
# The same, machine-wide, as lines "qt4 QMAKE" / "qt5 PREFIX" / "qt4-mingw QMAKE" /
# "qt5-mingw PREFIX" / "qt6 PREFIX" / "qt6-mingw PREFIX" in
# ${XDG_CONFIG_HOME:-~/.config}/kelvarostimbrel/toolkits; a line
# "skipped TREE: WHY" there is reported as such. A tree is named by its Qt version: qt4-484,
# qt5-532, win-qt4-484, win-qt5-532, qt6-682. The Windows trees (win-*) are cross-built with MinGW and
# tested under Wine; win-qt5 uses the Qt 5.15.8 that scripts/cross-qt5.sh builds once per user
# (about 20 minutes on two cores).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KELVAROSTIMBREL_JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "test.sh: KELVAROSTIMBREL_JOBS=$jobs is not a count" >&2; exit 2; }
config=${KELVAROSTIMBREL_TOOLKITS:-${XDG_CONFIG_HOME:-$HOME/.config}/kelvarostimbrel/toolkits}
wanted=("$@")
# --list-trees: the names of the trees this machine's toolkits give, one a line (skipped ones
# too); nothing is installed or built.
listing=0
if [ "${1:-}" = --list-trees ]; then
    listing=1
    wanted=(--list-trees)
fi

[ "$listing" -eq 1 ] || "$root/scripts/install-deps.sh"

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

# The version's digits (5.3.2: 532), from a Qt 4 qmake or a Qt 5 or 6 prefix.
qmake_version() { "$1" -query QT_VERSION 2>/dev/null | tr -d .; }
prefix_version() { # PREFIX [GENERATION]
    cat "$1/lib/cmake/Qt${2:-5}Core/Qt${2:-5}CoreConfigVersion"*.cmake 2>/dev/null |
        sed -nE 's/^set\(PACKAGE_VERSION "?([0-9.]+)"?\)$/\1/p' | head -n 1 | tr -d .
}

add_tree qt6 -DKELVAROSTIMBREL_QT=6
add_tree qt5 -DKELVAROSTIMBREL_QT=5
add_tree qt6-sanitize -DKELVAROSTIMBREL_QT=6 -DKELVAROSTIMBREL_SANITIZE=ON

# qmake_trees KIND QMAKE TREE [CMAKE-ARGS...]: a tree TREE-VERSION for QMAKE (if any) and each Qt 4
# qmake listed for KIND.
qmake_trees() {
    local kind=$1 first=$2 tree=$3 q v
    shift 3
    local found=()
    [ -z "$first" ] || found+=("$first")
    while IFS= read -r q; do found+=("$q"); done < <(from_config "$kind")
    if [ ${#found[@]} -eq 0 ]; then
        local var=KELVAROSTIMBREL_${kind^^}_QMAKE
        skip_kind "$tree" "no Qt 4.8 qmake (${var//-/_} or a $kind line in $config)"
    fi
    for q in ${found[@]+"${found[@]}"}; do
        if [ -x "$q" ] && v=$(qmake_version "$q") && [ -n "$v" ]; then
            add_tree "$tree-$v" "$@" -DKELVAROSTIMBREL_QT=4 "-DQT_QMAKE_EXECUTABLE=$q"
        else
            skip "$tree" "$q is not an executable qmake"
        fi
    done
}

# prefix_trees KIND GENERATION TREE [CMAKE-ARGS...]: a tree TREE-VERSION for each Qt 5 or 6 prefix
# named for KIND, by KELVAROSTIMBREL_<KIND>_PREFIXES (':'-separated) and the toolkit list. A cross
# Qt 6 builds with the Qt 6 of its version for this machine (qt6_host).
declare -A qt6_host
prefix_trees() {
    local kind=$1 gen=$2 tree=$3 p v var=KELVAROSTIMBREL_${1^^}_PREFIXES
    shift 3
    var=${var//-/_}
    local found=() host=()
    IFS=: read -ra found <<<"${!var:-}"
    while IFS= read -r p; do found+=("$p"); done < <(from_config "$kind")
    for p in ${found[@]+"${found[@]}"}; do
        [ -n "$p" ] || continue
        if [ ! -d "$p/lib/cmake/Qt${gen}Widgets" ] || ! v=$(prefix_version "$p" "$gen") || [ -z "$v" ]; then
            skip "$tree" "$p: no Qt $gen Widgets there"
            continue
        fi
        host=()
        if [ "$kind" = qt6 ]; then
            qt6_host[$v]=$p
        elif [ "$kind" = qt6-mingw ]; then
            if [ -z "${qt6_host[$v]:-}" ]; then
                skip "$tree-$v" "$p needs a Qt 6 of its version for this machine (a qt6 line)"
                continue
            fi
            host=("-DQT_HOST_PATH=${qt6_host[$v]}")
        fi
        add_tree "$tree-$v" "$@" -DKELVAROSTIMBREL_QT="$gen" "-DCMAKE_PREFIX_PATH=$p" ${host[@]+"${host[@]}"}
    done
}

qt4_qmake=${KELVAROSTIMBREL_QT4_QMAKE:-$(command -v qmake-qt4 || true)}
qmake_trees qt4 "$qt4_qmake" qt4
prefix_trees qt5 5 qt5
prefix_trees qt6 6 qt6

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
qmake_trees qt4-mingw "${KELVAROSTIMBREL_QT4_MINGW_QMAKE:-}" win-qt4 "-DCMAKE_TOOLCHAIN_FILE=$toolchain"
prefix_trees qt5-mingw 5 win-qt5 "-DCMAKE_TOOLCHAIN_FILE=$toolchain"
prefix_trees qt6-mingw 6 win-qt6 "-DCMAKE_TOOLCHAIN_FILE=$toolchain"

if [ "$listing" -eq 1 ]; then
    printf '%s\n' "${names[@]}" | awk '!seen[$0]++'
    exit 0
fi
for w in ${wanted[@]+"${wanted[@]}"}; do
    found=0
    for n in "${names[@]}"; do [ "$n" = "$w" ] && found=1; done
    if [ "$found" -eq 0 ]; then
        echo "test.sh: no tree $w here; the trees: ${names[*]}" >&2
        exit 2
    fi
done

# timed FILE WHAT COMMAND...: runs the command and adds "WHAT N s" to FILE.
timed() {
    local file=$1 what=$2 started=$SECONDS status=0
    shift 2
    "$@" || status=$?
    echo "$what $((SECONDS - started)) s" >>"$file"
    return "$status"
}

# prepare NAME CMAKE-ARGS...: configures and builds the tree (and packs a Windows tree's ZIP).
# Quiet, so that it can run beside another tree's tests: its times go to build/NAME.times, the ZIP's
# name to build/NAME.bundle, and why it failed, with its log's end, to build/NAME.failed.
prepare() {
    local name=$1 dir=$root/build/$1 harness=OFF
    shift
    rm -f -- "$dir.times" "$dir.bundle" "$dir.failed"
    [ "$name" != "$harness_tree" ] || harness=ON
    if ! timed "$dir.times" configure cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            "-DKELVAROSTIMBREL_HARNESS_TESTS=$harness" "$@" >"$dir.configure.log" 2>&1; then
        { cat "$dir.configure.log"; echo "configure failed (build/$name.configure.log)"; } >"$dir.failed"
        return 1
    fi
    if ! timed "$dir.times" build cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
        { tail -n 40 "$dir.build.log"; echo "build failed (build/$name.build.log)"; } >"$dir.failed"
        return 1
    fi
    if [[ $name == win-* ]]; then
        # The ZIP for Windows testers (the tree's ZIP test packs its own as well).
        if (cd "$dir" && cpack -G ZIP) >"$dir.cpack.log" 2>&1; then
            sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$dir.cpack.log" >"$dir.bundle"
        else
            { tail -n 20 "$dir.cpack.log"; echo "cpack failed (build/$name.cpack.log)"; } >"$dir.failed"
        fi
    fi
    return 0
}

# retried LOG: the entries that failed once and passed when CTest ran them again.
retried() {
    sed -nE 's/^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: ([^ ]+) \.+ *(\*\*\*)?([A-Za-z]+).*/\4 \2/p' "$1" |
        awk '$1 == "Passed" { passed[$2] = 1 } $1 != "Passed" { failed[$2] = 1 }
             END { for (t in failed) if (t in passed) print t }' | sort
}

mkdir -p "$root/build"
# CTest runs two entries per core: an entry spends much of its time waiting on its X server,
# window manager, compositor or Wine (a compositor's scenario takes 0.4 to 2.7 s of CPU in 3 to
# 7 s), and a toolkit's hang at exit waits out the driver's time-out doing nothing. Three per
# core gained little more on two loaded cores, and more screenshots and menus were missed.
ctest_jobs=$((2 * jobs))
# The harness's own unit tests read no tree: the last tree runs them, with no build beside it
# (they time the tools' refusals of bad options).
harness_tree=
if [ ${#trees[@]} -gt 0 ]; then harness_tree=$(head -n 1 <<<"${trees[-1]}"); fi

summary=()
failed=0
passed_total=0
failed_total=0
# Each tree is built while the one before it is tested (at the lowest priority: the tests' clicks
# and waits come first), so the cores the waiting entries leave idle compile.
next_pid=
export -f prepare timed
export root jobs harness_tree
trap '[ -z "$next_pid" ] || kill -- "-$next_pid" 2>/dev/null || true' EXIT
start_next() { # INDEX
    [ "$1" -lt ${#trees[@]} ] || return 0
    mapfile -t args <<<"${trees[$1]}"
    if [ "$1" -eq 0 ]; then
        prepare "${args[@]}" || true
    else
        # A session of its own, so that an interrupted run ends the whole build.
        setsid nice -n 19 bash -c 'prepare "$@"' prepare "${args[@]}" &
        next_pid=$!
    fi
}
start_next 0
for ((i = 0; i < ${#trees[@]}; i++)); do
    if [ -n "$next_pid" ]; then
        wait "$next_pid" || true
        next_pid=
    fi
    name=$(head -n 1 <<<"${trees[$i]}")
    dir=$root/build/$name
    start_next $((i + 1))
    echo "=== $name ==="
    took=$(sed -z 's/\n/, /g; s/, $//' "$dir.times" 2>/dev/null) || true
    if [ -e "$dir.failed" ]; then
        sed '$d' "$dir.failed" >&2
        why=$(tail -n 1 "$dir.failed")
        if [[ $why == cpack* ]]; then
            bundle="; $why"
            failed_total=$((failed_total + 1))
            failed=1
        else
            summary+=("$name: $why")
            failed_total=$((failed_total + 1))
            failed=1
            continue
        fi
    else
        bundle=
        if [ -s "$dir.bundle" ]; then bundle="; $(cat "$dir.bundle")"; bundle=${bundle/$root\//}; fi
    fi
    qt=$(sed -n 's/^qt //p' "$dir/toolkit.txt")
    log=$dir.ctest.log
    status=0
    started=$SECONDS
    # A failed entry runs once more; the summary names every entry that passed only then.
    (cd "$dir" && ctest --output-on-failure -j "$ctest_jobs" --repeat until-pass:2 --output-junit "$dir.junit.xml") 2>&1 |
        tee "$log" || status=$?
    took="${took:+$took, }test $((SECONDS - started)) s"
    line=$(grep -E 'tests passed|tests failed' "$log" | tail -1) || true
    again=$(retried "$log" | paste -sd ' ')
    summary+=("$name (Qt $qt): ${line:-no test summary}$bundle ($took)${again:+; passed the second time: $again}")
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
echo "total: $passed_total passed, $failed_total failed ($SECONDS s)"
exit "$failed"

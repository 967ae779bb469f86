#!/usr/bin/env bash
# Builds against every Qt found and runs all tests: Qt 6, Qt 5 and Qt 6 with sanitizers from the
# system, plus every local toolkit named (Qt 4.8 and further Qt 5 builds, for X11 and Windows).
# usage: scripts/test.sh [path/to/qt-4.8/bin/qmake]
#   KELVAROSTIMBREL_QT4_QMAKE        a Qt 4.8 qmake (default: qmake-qt4 on PATH)
#   KELVAROSTIMBREL_QT5_PREFIXES     further Qt 5 installations, separated by ':'
#   KELVAROSTIMBREL_QT4_MINGW_QMAKE  a Qt 4.8 cross-built for Windows (MinGW), by its qmake
#   KELVAROSTIMBREL_QT5_MINGW_PREFIXES  further Qt 5 cross-built for Windows, separated by ':'
# The same, machine-wide, as lines "qt4 QMAKE" / "qt5 PREFIX" / "qt4-mingw QMAKE" /
# "qt5-mingw PREFIX" in ${XDG_CONFIG_HOME:-~/.config}/kelvarostimbrel/toolkits.
# The Windows trees (win-*) are cross-built with MinGW and tested under Wine; win-qt5 uses the
# Qt 5.15.8 that scripts/cross-qt5.sh builds once per user (about 20 minutes on two cores).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
config=${XDG_CONFIG_HOME:-$HOME/.config}/kelvarostimbrel/toolkits

"$root/scripts/install-deps.sh"

# from_config KIND: the paths listed for KIND in the machine's toolkit list.
from_config() {
    [ -r "$config" ] || return 0
    awk -v kind="$1" '$1 == kind { sub(/^[^ ]+ +/, ""); print }' "$config"
}

# Each tree: its name, then its CMake arguments, one per line.
trees=()
skipped=()
add_tree() { # name args...
    local name=$1
    shift
    trees+=("$(printf '%s\n' "$name" "$@")")
}
add_tree qt6 -DKELVAROSTIMBREL_QT=6
add_tree qt5 -DKELVAROSTIMBREL_QT=5
add_tree qt6-sanitize -DKELVAROSTIMBREL_QT=6 -DKELVAROSTIMBREL_SANITIZE=ON

qt4_qmakes=()
if [ -n "${1:-${KELVAROSTIMBREL_QT4_QMAKE:-}}" ]; then
    qt4_qmakes+=("${1:-$KELVAROSTIMBREL_QT4_QMAKE}")
elif command -v qmake-qt4 >/dev/null; then
    qt4_qmakes+=("$(command -v qmake-qt4)")
fi
while IFS= read -r q; do qt4_qmakes+=("$q"); done < <(from_config qt4)
if [ ${#qt4_qmakes[@]} -eq 0 ]; then
    skipped+=("qt4: no Qt 4.8 qmake (qmake-qt4 on PATH, KELVAROSTIMBREL_QT4_QMAKE or $config)")
fi
for q in ${qt4_qmakes[@]+"${qt4_qmakes[@]}"}; do
    if [ -x "$q" ]; then
        add_tree "qt4-$(basename "$(dirname "$(dirname "$q")")")" -DKELVAROSTIMBREL_QT=4 "-DQT_QMAKE_EXECUTABLE=$q"
    else
        skipped+=("qt4: $q is not an executable qmake")
    fi
done

qt5_prefixes=()
IFS=: read -ra qt5_prefixes <<<"${KELVAROSTIMBREL_QT5_PREFIXES:-}"
while IFS= read -r p; do qt5_prefixes+=("$p"); done < <(from_config qt5)
for p in ${qt5_prefixes[@]+"${qt5_prefixes[@]}"}; do
    [ -n "$p" ] || continue
    if [ -d "$p/lib/cmake/Qt5Widgets" ]; then
        add_tree "qt5-$(basename "$p")" -DKELVAROSTIMBREL_QT=5 "-DCMAKE_PREFIX_PATH=$p"
    else
        skipped+=("qt5 $p: no Qt 5 Widgets there")
    fi
done

# Windows: MinGW cross builds, tested under Wine. A tree's name has its Qt version (win-qt4-484).
toolchain=$root/cmake/x86_64-w64-mingw32.cmake
not_built=()
windows_name() { # generation path
    local version
    version=$(basename "$2" | grep -oE '[0-9]+\.[0-9]+\.[0-9]+' | tr -d .) || true
    echo "win-qt$1-${version:-$(basename "$2")}"
}
if cross_qt5=$("$root/scripts/cross-qt5.sh" "$jobs" | tail -n 1); then
    add_tree win-qt5 "-DCMAKE_TOOLCHAIN_FILE=$toolchain" -DKELVAROSTIMBREL_QT=5 "-DCMAKE_PREFIX_PATH=$cross_qt5"
else
    not_built+=("win-qt5: scripts/cross-qt5.sh failed (its log is in ${XDG_CACHE_HOME:-$HOME/.cache}/kelvarostimbrel)")
fi
qt4_mingw=()
[ -z "${KELVAROSTIMBREL_QT4_MINGW_QMAKE:-}" ] || qt4_mingw+=("$KELVAROSTIMBREL_QT4_MINGW_QMAKE")
while IFS= read -r q; do qt4_mingw+=("$q"); done < <(from_config qt4-mingw)
if [ ${#qt4_mingw[@]} -eq 0 ]; then
    skipped+=("win-qt4: no Qt 4.8 for MinGW (KELVAROSTIMBREL_QT4_MINGW_QMAKE or a qt4-mingw line in $config)")
fi
for q in ${qt4_mingw[@]+"${qt4_mingw[@]}"}; do
    if [ -x "$q" ]; then
        add_tree "$(windows_name 4 "$(dirname "$(dirname "$q")")")" "-DCMAKE_TOOLCHAIN_FILE=$toolchain" \
            -DKELVAROSTIMBREL_QT=4 "-DQT_QMAKE_EXECUTABLE=$q"
    else
        skipped+=("win-qt4: $q is not an executable qmake")
    fi
done
qt5_mingw=()
IFS=: read -ra qt5_mingw <<<"${KELVAROSTIMBREL_QT5_MINGW_PREFIXES:-}"
while IFS= read -r p; do qt5_mingw+=("$p"); done < <(from_config qt5-mingw)
for p in ${qt5_mingw[@]+"${qt5_mingw[@]}"}; do
    [ -n "$p" ] || continue
    if [ -d "$p/lib/cmake/Qt5Widgets" ]; then
        add_tree "$(windows_name 5 "$p")" "-DCMAKE_TOOLCHAIN_FILE=$toolchain" -DKELVAROSTIMBREL_QT=5 \
            "-DCMAKE_PREFIX_PATH=$p"
    else
        skipped+=("win-qt5 $p: no Qt 5 Widgets there")
    fi
done

mkdir -p "$root/build"
summary=()
failed=0
passed_total=0
failed_total=0
for tree in "${trees[@]}"; do
    mapfile -t args <<<"$tree"
    name=${args[0]}
    args=("${args[@]:1}")
    dir=$root/build/$name
    echo "=== $name ==="
    if ! cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}" >"$dir.configure.log" 2>&1; then
        cat "$dir.configure.log" >&2
        summary+=("$name: configure failed (build/$name.configure.log)")
        failed_total=$((failed_total + 1))
        failed=1
        continue
    fi
    if ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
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
    (cd "$dir" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$log" || status=$?
    line=$(grep -E 'tests passed|tests failed' "$log" | tail -1) || true
    summary+=("$name (Qt $qt): ${line:-no test summary}$bundle")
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
printf '%s\n' "${summary[@]}"
for s in ${skipped[@]+"${skipped[@]}"}; do echo "skipped $s"; done
echo "total: $passed_total passed, $failed_total failed"
exit "$failed"

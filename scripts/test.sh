#!/usr/bin/env bash
# Builds against every Qt generation found and runs all tests.
# usage: scripts/test.sh [path/to/qt4.8/bin/qmake]   (or KELVAROSTIMBREL_QT4_QMAKE=...)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
qt4_qmake=${1:-${KELVAROSTIMBREL_QT4_QMAKE:-}}
jobs=$(nproc)

"$root/scripts/install-deps.sh"

# name  cmake arguments
trees=("qt6 -DKELVAROSTIMBREL_QT=6"
       "qt5 -DKELVAROSTIMBREL_QT=5"
       "qt6-sanitize -DKELVAROSTIMBREL_QT=6 -DKELVAROSTIMBREL_SANITIZE=ON")
[ -n "$qt4_qmake" ] && trees+=("qt4 -DKELVAROSTIMBREL_QT=4 -DQT_QMAKE_EXECUTABLE=$qt4_qmake")

mkdir -p "$root/build"
summary=
failed=0
passed_total=0
failed_total=0
for tree in "${trees[@]}"; do
    read -r name args <<<"$tree"
    dir="$root/build/$name"
    echo "=== $name ==="
    # shellcheck disable=SC2086
    if cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo $args >"$dir.configure.log" 2>&1 \
        && cmake --build "$dir" -j "$jobs"; then
        log="$dir.ctest.log"
        status=0
        (cd "$dir" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$log" || status=$?
        line=$(grep -E 'tests passed|tests failed' "$log" | tail -1) || true
        summary="$summary$name: ${line:-no test summary}"$'\n'
        read -r tree_failed tree_total < <(sed -nE 's/.* ([0-9]+) tests failed out of ([0-9]+)/\1 \2/p' <<<"$line") \
            || { tree_failed=1 tree_total=1; }
        passed_total=$((passed_total + tree_total - tree_failed))
        failed_total=$((failed_total + tree_failed))
        [ "$status" -eq 0 ] || failed=1
    else
        cat "$dir.configure.log" >&2 || true
        summary="$summary$name: build failed"$'\n'
        failed_total=$((failed_total + 1))
        failed=1
    fi
done

echo "=== summary ==="
printf '%s' "$summary"
echo "total: $passed_total passed, $failed_total failed"
exit "$failed"

#!/usr/bin/env bash
# Runs the menu scenarios against each built program and prints a Markdown table: where the
# toolkit says the menu is (records 2 and 3) against where the X server has it.
# usage: tools/report.sh [--out DIR] [--check] PROGRAM|BUILD_DIR...
#   --out DIR   folder for the screenshots, one per scenario and program (default: build/report)
#   --check     exit 1 unless every row agrees
# A row agrees when the X server's geometry of the menu equals record 2 (left, top,
# right - left + 1, bottom - top + 1) and its origin equals record 3's, all of them times the
# scale factor and rounded to the nearest integer as qRound does (halves up in Qt 5; in Qt 6
# negative halves go down): Qt scales origins and sizes separately, each with qRound, so this is
# the only value it can put there. Anything else shows as the X server's value minus that one,
# in device pixels. Qt 4 has no scaling: factor 1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/report
check=
while [ $# -gt 0 ]; do
    case $1 in
        --out) out=$2; shift 2 ;;
        --check) check=1; shift ;;
        -*) sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2 ;;
        *) break ;;
    esac
done
[ $# -ge 1 ] || { sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2; }
mkdir -p "$out"

# name | driver options | program arguments | scale factor
scenarios=(
    "default screen|--wm||1"
    "small screen 640x170: menu opens upwards|--wm --screen 640x170||1"
    "two screens 320+640 side by side, button across the boundary|--wm --screen 320x600 --xinerama 640x600||1"
    "QT_SCALE_FACTOR=1.5|--wm --env QT_SCALE_FACTOR=1.5||1.5"
    "QT_SCALE_FACTOR=2|--wm --env QT_SCALE_FACTOR=2||2"
    "-reverse|--wm|-reverse|1"
    "no window manager|||1"
)

# The Qt version the program runs with, from the QtCore it loads.
qt_version() {
    local core
    core=$(ldd "$1" | awk '/libQt[0-9]*Core\.so/ { print $3; exit }')
    core=$(readlink -f "$core")
    echo "${core##*.so.}"
}

# compare QT_MAJOR FACTOR "L T R B" "X3 Y3" "X Y W H": "agree" or the differences.
compare() {
    awk -v qt="$1" -v s="$2" -v r2="$3" -v r3="$4" -v xs="$5" '
        function floor(v) { return (v >= 0 || v == int(v)) ? int(v) : int(v) - 1 }
        function round(v) { return (qt >= 6 && v < 0) ? -floor(-v + 0.5) : floor(v + 0.5) }
        function diff(name, got, want) { if (got != want) text = text sprintf("%s%s %+d", text == "" ? "" : ", ", name, got - want) }
        BEGIN {
            split(r2, e, " "); split(r3, o, " "); split(xs, g, " ")
            diff("x", g[1], round(e[1] * s)); diff("y", g[2], round(e[2] * s))
            diff("width", g[3], round((e[3] - e[1] + 1) * s)); diff("height", g[4], round((e[4] - e[2] + 1) * s))
            diff("x against record 3", g[1], round(o[1] * s)); diff("y against record 3", g[2], round(o[2] * s))
            print text == "" ? "agree" : text
        }'
}

echo "| scenario | Qt | record 2: left, top, right, bottom | record 3: origin | X server: x, y, width×height | result |"
echo "|---|---|---|---|---|---|"
failed=0
for program in "$@"; do
    [ -d "$program" ] && program=$program/Kelvarostimbrel
    version=$(qt_version "$program")
    for i in "${!scenarios[@]}"; do
        IFS='|' read -r name options arguments factor <<<"${scenarios[$i]}"
        [ "${version%%.*}" != 4 ] || factor=1
        # Qt 5 reads RandR outputs, not monitors; without RandR it asks Xinerama, which the
        # server answers from the same two monitors.
        if [ "${version%%.*}" = 5 ] && [[ $options == *--xinerama* ]]; then
            options="$options --env QT_XCB_NO_XRANDR=1"
        fi
        slug=$(echo "$name" | tr -cs 'A-Za-z0-9.' '-' | sed 's/^-*//; s/-$//')
        shot="$out/qt$version-$((i + 1))-$slug.png"
        # shellcheck disable=SC2086
        result=$("$root/tools/drive.sh" $options --screenshot "$shot" "$program" -- $arguments) || true
        r2=$(sed -n 's/^stderr widget_1:  \(-\{0,1\}[0-9]*\) \/ \(-\{0,1\}[0-9]*\)  -  \(-\{0,1\}[0-9]*\) \/ \(-\{0,1\}[0-9]*\) \{0,1\}$/\1 \2 \3 \4/p' <<<"$result")
        r3=$(sed -n 's/^stderr widget_2:  \(-\{0,1\}[0-9]*\) \/ \(-\{0,1\}[0-9]*\)  - .*/\1 \2/p' <<<"$result")
        xs=$(sed -n 's/^popup 1 //p' <<<"$result")
        error=$(sed -n 's/^error //p' <<<"$result")
        if [ -n "$error" ] || [ "$(wc -l <<<"$r2")" -ne 1 ] || [ -z "$r2" ] || [ -z "$r3" ] || [ -z "$xs" ]; then
            verdict="no result: ${error:-not exactly one set of records}"
        else
            verdict=$(compare "${version%%.*}" "$factor" "$r2" "$r3" "$xs")
        fi
        [ "$verdict" = agree ] || failed=1
        [ "$factor" = 1 ] && scale= || scale=" (×$factor)"
        printf '| %s | %s | %s | %s | %s | %s |\n' "$name" "$version" "${r2// /, }" "${r3// /, }" \
            "$(awk '{ printf "%s, %s, %s×%s", $1, $2, $3, $4 }' <<<"$xs")$scale" "$verdict"
    done
done
echo "Screenshots: $out" >&2
[ -z "$check" ] || exit "$failed"

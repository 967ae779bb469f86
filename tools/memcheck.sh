#!/usr/bin/env bash
# Runs the program under valgrind's memcheck through one real session (tools/drive.sh, under
# openbox): start, open the button's menu, choose "menu entry 2", close the window. Fails on any
# memcheck error that tests/valgrind.supp does not name (invalid reads and writes, uninitialised
# values, bad frees), or when the session does not go as usual. Leaks are LeakSanitizer's part.
# usage: memcheck.sh [-o LOG] PROGRAM    (a build without sanitizers; -o keeps valgrind's log)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
keep=
while getopts o: opt; do
    case $opt in
        o) keep=$OPTARG ;;
        *) echo "usage: memcheck.sh [-o LOG] PROGRAM" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { echo "usage: memcheck.sh [-o LOG] PROGRAM" >&2; exit 2; }
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
command -v valgrind >/dev/null || { echo "memcheck.sh: valgrind not found" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/memcheck.log

# Children that Qt forks (D-Bus autolaunch) stay silent: they are not the program.
valgrind="valgrind --tool=memcheck --error-exitcode=99 --track-origins=yes --num-callers=40
 --child-silent-after-fork=yes --gen-suppressions=all --suppressions=$here/../tests/valgrind.supp
 --log-file=$log"
status=0
# Valgrind makes every step slow: a long bound for each wait.
"$here/drive.sh" --wm --close wm --open 1 --choose "menu entry 2" --timeout 120 \
    --wrap "$(echo $valgrind)" "$program" >"$work/drive" || status=$?
[ -z "$keep" ] || cp "$log" "$keep"

failures=0
fail() { echo "memcheck.sh: FAIL: $*" >&2; failures=$((failures + 1)); }
grep -E '^(window|popup|records|closed|running|status|error) ' "$work/drive"
[ "$status" -eq 0 ] || fail "the session ended with status $status (99: memcheck errors)"
grep -q '^records 1 1$' "$work/drive" || fail "the menu's records did not come with the popup"
grep -q '^closed 1 menu entry 2$' "$work/drive" || fail "the entry was not chosen"
[ "$(grep -c '^stderr widget_2:' "$work/drive" || true)" -eq 1 ] || fail "not one record triple"

summary=$(grep 'ERROR SUMMARY:' "$log" | tail -n 1 || true)
echo "memcheck ${summary#*== }"
grep -E 'definitely lost:|indirectly lost:' "$log" | sed 's/^==[0-9]*== */memcheck /'
case $summary in
    *"ERROR SUMMARY: 0 errors"*) ;;
    *)
        fail "memcheck reported errors:"
        # The reports themselves: after the header, before the summaries; the generated
        # suppressions (lines without the PID prefix) left out.
        awk '/HEAP SUMMARY/ { exit } /^==[0-9]+== / && started { print } /^==[0-9]+== $/ { started = 1 }' \
            "$log" >&2
        ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "memcheck.sh: no memcheck errors"

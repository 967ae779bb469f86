#!/usr/bin/env bash
# Runs the event-filter benchmark under callgrind and prints, per row, the cost
# of one event and the probe's ratios to the empty filter and to no filter.
# usage: tools/bench.sh BUILD_DIR [EVENTS_PER_ITERATION]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench.sh BUILD_DIR [EVENTS_PER_ITERATION]}
events=${2:-1000}
few=1 many=11
bench=$build/tests/tst_bench_eventfilter
[ -x "$bench" ] || { echo "bench.sh: $bench is missing; build the tree first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "bench.sh: valgrind is not installed" >&2; exit 1; }

# QtTest leaves callgrind.out.* in the working directory: keep them in ours.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/output
bench=$(cd "$(dirname "$bench")" && pwd)/$(basename "$bench")

# The benchmark divides nothing itself: it sends $events events per iteration.
# The records must be formatted for the menu rows to cost what they cost.
(cd "$work" && BENCH_EVENTS_PER_ITERATION=$events LD_BIND_NOW=1 \
    QT_LOGGING_RULES=default.debug=true QT_FORCE_STDERR_LOGGING=1 \
    "$root/tools/xrun.py" -- "$bench" -callgrind) >"$out" 2>&1 </dev/null || {
    cat "$out" >&2
    echo "bench.sh: the benchmark failed" >&2
    exit 1
}

# "RESULT : tst_X::sendEvent():"row":" is followed by "   <value> <unit> per iteration ...".
rows=$(awk '
    /^RESULT :/ { n = split($0, q, "\""); tag = q[n - 1]; next }
    tag != "" && /per iteration/ {
        value = $1; gsub(",", "", value)
        unit = $0; sub(/^ *[^ ]+ /, "", unit); sub(/ per iteration.*/, "", unit)
        print tag, value, unit; tag = ""
    }' "$out")
[ -n "$rows" ] || { cat "$out" >&2; echo "bench.sh: no results in the output" >&2; exit 1; }

unit=$(awk 'NR == 1 { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' <<<"$rows")
qt=$(sed -n 's/^Config: Using QT\{0,1\}[Tt]est library \([^,]*\),.*/\1/p' "$out" | head -n 1)
case $unit in
instruction\ reads) scale=1; label="instructions per event" ;;
msecs)
    # QtTest 4.8 and 5.3 do not recognise valgrind 3.1x's version string and measure wall time
    # instead. Count with valgrind's own callgrind: each row run whole at two iteration counts,
    # so that start-up, QtTest's own work and the exit cancel out of the difference.
    echo "NOTE: QtTest $qt's callgrind back-end does not take $(valgrind --version): counted with" \
        "valgrind --tool=callgrind, each row at $few and $many iterations, the difference divided"
    count() { # row iterations -> instructions of the whole run
        (cd "$work" && BENCH_EVENTS_PER_ITERATION=$events LD_BIND_NOW=1 \
            QT_LOGGING_RULES=default.debug=true QT_FORCE_STDERR_LOGGING=1 \
            "$root/tools/xrun.py" -- valgrind --tool=callgrind --callgrind-out-file=/dev/null \
            "$bench" "sendEvent:$1" -iterations "$2") 2>&1 </dev/null |
            sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
    }
    rows=$(while read -r tag _; do
        a=$(count "$tag" "$few") b=$(count "$tag" "$many")
        [ -n "$a" ] && [ -n "$b" ] || { echo "bench.sh: no count for row $tag" >&2; exit 1; }
        echo "$tag $(( (b - a) / (many - few) )) instructions"
    done <<<"$rows")
    scale=1; label="instructions per event (valgrind's callgrind)" ;;
*) echo "bench.sh: unexpected unit '$unit'" >&2; exit 1 ;;
esac

echo "QtTest ${qt:-?}, $events events per iteration, the \"loop\" row subtracted; $label"
awk -v events="$events" -v scale="$scale" '
    { value[$1] = $2; order[NR] = $1 }
    END {
        printf "%-20s %14s %12s %12s\n", "row", "per event", "probe/empty", "probe/none"
        for (i = 1; i <= NR; i++) {
            row = order[i]
            if (row == "loop") continue
            per[row] = (value[row] - value["loop"]) * scale / events
        }
        for (i = 1; i <= NR; i++) {
            row = order[i]
            if (row == "loop") continue
            line = sprintf("%-20s %14.1f", row, per[row])
            if (row ~ /-probe$/) {
                base = substr(row, 1, length(row) - 6)
                e = base "-empty"; n = base "-none"
                line = line sprintf(" %12s %12s", (e in per) ? sprintf("%.4f", per[row] / per[e]) : "-",
                                    (n in per) ? sprintf("%.4f", per[row] / per[n]) : "-")
            }
            print line
        }
    }' <<<"$rows"

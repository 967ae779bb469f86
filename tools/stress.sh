#!/usr/bin/env bash
# Opens and closes the button's menu many times by real clicks (tools/drive.sh, under openbox)
# and checks that every opening wrote the same three well-formed records, that the popup's
# geometry never changed, that the program's resident memory after the warm-up grew by less
# than the limit, and that it ended normally.
# usage: stress.sh [-n CYCLES] [-w WARMUP] [-l LIMIT_KB|none] PROGRAM
#   defaults: 500 cycles, 50 of them warm-up, 1024 KiB limit ("none": report only, e.g. for
#   sanitizer builds, whose allocator holds on to freed memory by design)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cycles=500 warmup=50 limit=1024
while getopts n:w:l: opt; do
    case $opt in
        n) cycles=$OPTARG ;;
        w) warmup=$OPTARG ;;
        l) limit=$OPTARG ;;
        *) sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { echo "usage: stress.sh [-n CYCLES] [-w WARMUP] [-l LIMIT_KB|none] PROGRAM" >&2; exit 2; }
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ "$warmup" -lt "$cycles" ] || { echo "stress.sh: the warm-up must be shorter than the run" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
"$here/drive.sh" --wm --close wm --open "$cycles" --timeout 30 \
    --wrap "$here/rsswatch.sh $work/rss" "$program" >"$work/drive" || status=$?

failures=0
fail() { echo "stress.sh: FAIL: $*" >&2; failures=$((failures + 1)); }

[ "$status" -eq 0 ] || fail "the driver or the program ended with status $status"
grep '^error ' "$work/drive" >&2 && fail "the driver could not do its part"
grep -qx 'running yes' "$work/drive" || fail "the program was gone after the last opening"

# Every opening: one popup at one place, closed again.
popups=$(grep -c '^popup ' "$work/drive" || true)
closed=$(grep -c '^closed ' "$work/drive" || true)
places=$(grep '^popup ' "$work/drive" | cut -d' ' -f3- | sort -u | wc -l)
[ "$popups" -eq "$cycles" ] || fail "$popups popups for $cycles openings"
[ "$closed" -eq "$cycles" ] || fail "$closed popups closed for $cycles openings"
[ "$places" -eq 1 ] || fail "the popup took $places different geometries"

# The records: triples in order, each line exactly as the spaced debug stream writes it, all
# triples alike (one menu, one geometry). Qt 4 leaves a blank after the last item.
sed -n 's/^stderr //p' "$work/drive" >"$work/err"
awk -v cycles="$cycles" '
    function bad(why) { print "stress.sh: FAIL: line " NR ": " why ": " $0 > "/dev/stderr"; failed = 1; exit }
    { sub(/ $/, "") }
    /^QMenu\(/ || /^widget_[12]:/ {
        n++
        if (n % 3 == 1) {
            if ($0 !~ /^QMenu\(0x[0-9a-f]+\)$/) bad("not the menu object")
            if (first1 == "") first1 = $0; else if ($0 != first1) bad("another object than " first1)
        } else if (n % 3 == 2) {
            if ($0 !~ /^widget_1:  -?[0-9]+ \/ -?[0-9]+  -  -?[0-9]+ \/ -?[0-9]+$/) bad("malformed")
            if (first2 == "") first2 = $0; else if ($0 != first2) bad("geometry changed from " first2)
            split($0, g, / +/); edges = g[6] " / " g[8]
        } else {
            if ($0 !~ /^widget_2:  -?[0-9]+ \/ -?[0-9]+  -  -?[0-9]+ \/ -?[0-9]+$/) bad("malformed")
            if (first3 == "") first3 = $0; else if ($0 != first3) bad("mapped origin changed from " first3)
            split($0, m, / +/); if (m[6] " / " m[8] != edges) bad("edges differ from record 2")
        }
    }
    END {
        if (failed) exit 1
        if (n != 3 * cycles) { print "stress.sh: FAIL: " n " records for " cycles " openings" > "/dev/stderr"; exit 1 }
        print "records " n " (" n / 3 " triples, all alike)"
        print "record2 " first2
        print "record3 " first3
    }' "$work/err" || fail "the records are not as they should be"
grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$work/err" && fail "a sanitizer report"

# Resident memory: the first sample after the warm-up against the first after the last opening.
read -r before_count before <<<"$(awk -v w="$warmup" '$1 >= w { print; exit }' "$work/rss")"
read -r after_count after <<<"$(awk -v n="$cycles" '$1 >= n { print; exit }' "$work/rss")"
peak=$(awk 'BEGIN { p = 0 } $2 > p { p = $2 } END { print p }' "$work/rss")
if [ -z "${before:-}" ] || [ -z "${after:-}" ]; then
    fail "no memory samples (sampler log: $(wc -l <"$work/rss") lines)"
else
    growth=$((after - before))
    echo "rss ${before} kB after record $before_count, ${after} kB after record $after_count," \
        "growth ${growth} kB, peak ${peak} kB (limit ${limit})"
    if [ "$limit" != none ] && [ "$growth" -ge "$limit" ]; then
        fail "resident memory grew by $growth kB after the warm-up (limit $limit kB)"
    fi
fi
grep -E '^(window|frame|popup 1 |status)' "$work/drive"

[ "$failures" -eq 0 ] || exit 1
echo "stress.sh: $cycles openings held"

#!/usr/bin/env bash
# Start-up time and peak memory of the program, of the same window without its
# filter, and of a bare one-window Qt program; medians, printed as ratios.
# usage: tools/startup.sh BUILD_DIR [RUNS]   (BUILD_DIR: a configured and built tree)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: startup.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-15}

# All runs share one fresh X server without a window manager; -noreset keeps it
# from resetting each time the last client of a run disconnects.
if [ -z "${STARTUP_IN_XVFB:-}" ]; then
    STARTUP_IN_XVFB=1 exec "$root/tools/xrun.py" -- "$0" "$build" "$runs"
fi

waiter=$build/tests/startup_waiter
names=(program nofilter bare)
binaries=("$build/Kelvarostimbrel" "$build/tests/startup_nofilter" "$build/tests/startup_bare")
for f in "$waiter" "${binaries[@]}"; do
    [ -x "$f" ] || { echo "startup.sh: $f is missing; build the tree first" >&2; exit 1; }
done

results=$(mktemp)
# A runtime directory of their own, so that Qt neither complains nor shares one.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$results" "$XDG_RUNTIME_DIR"' EXIT

# One untimed round first: font and shader caches, page cache.
for b in "${binaries[@]}"; do "$waiter" "$b" >/dev/null; done

for ((run = 0; run < runs; run++)); do
    # Rotate the order so that no program always follows the same one.
    for ((k = 0; k < 3; k++)); do
        i=$(((run + k) % 3))
        line=$("$waiter" "${binaries[$i]}")
        # round name map_ms hwm_kib
        echo "$run ${names[$i]} $line" | sed 's/map_ms=//; s/hwm_kib=//' >>"$results"
    done
done

# Reads numbers, one a line; prints "median q1 q3".
quartiles() {
    sort -g | awk '
        function at(p,  i) { i = 1 + p * (NR - 1); return v[int(i)] + (i - int(i)) * (v[int(i) + 1] - v[int(i)]) }
        { v[NR] = $1 } END { print at(0.5), at(0.25), at(0.75) }'
}
column() { awk -v n="$1" -v c="$2" '$2 == n { print $c }' "$results"; } # name column
# Per round a over b, so that drift of the machine between rounds cancels out.
paired() { # column name-a name-b
    awk -v c="$1" -v a="$2" -v b="$3" '$2 == a { x[$1] = $c } $2 == b { y[$1] = $c }
        END { for (r in x) print x[r] / y[r] }' "$results" | quartiles
}

declare -A ms kib
echo "$runs rounds ($(basename "$build")), medians and quartiles; map = fork to MapNotify, peak = VmHWM"
printf '%-10s %10s %19s %12s %19s\n' "" "map ms" "(q1 - q3)" "peak KiB" "(q1 - q3)"
for n in "${names[@]}"; do
    read -r m1 m2 m3 <<<"$(column "$n" 3 | quartiles)"
    read -r k1 k2 k3 <<<"$(column "$n" 4 | quartiles)"
    ms[$n]=$m1
    kib[$n]=$k1
    printf '%-10s %10.2f %8.2f - %8.2f %12.0f %8.0f - %8.0f\n' "$n" "$m1" "$m2" "$m3" "$k1" "$k2" "$k3"
done

# The paired ratio is the figure: the ratio of the medians moves with the machine.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
for b in nofilter bare; do
    read -r t1 t2 t3 <<<"$(paired 3 program "$b")"
    read -r p1 _ <<<"$(paired 4 program "$b")"
    printf 'program / %-9s (median per round) start-up %.3f (q1 - q3 %.3f - %.3f), peak memory %.3f;' "$b:" "$t1" "$t2" "$t3" "$p1"
    printf ' ratio of medians: %s, %s\n' "$(ratio "${ms[program]}" "${ms[$b]}")" "$(ratio "${kib[program]}" "${kib[$b]}")"
done

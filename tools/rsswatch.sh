#!/usr/bin/env bash
# Runs a program and logs its resident memory against the records it has written so far.
# usage: rsswatch.sh LOG PROGRAM [ARGS...]
#   LOG gets one line "RECORDS VMRSS_KB" each time the count of widget_2 records on the
#   program's standard error (which must be a file) changes. Meant as drive.sh's --wrap.
set -euo pipefail

log=$1
shift
pid=$$
: >"$log"

# The sampler watches this PID, which exec hands on to the program; it ends with it.
(
    last=-1
    while [ -r "/proc/$pid/status" ]; do
        rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
        count=$(grep -c 'widget_2:' "/proc/$pid/fd/2" 2>/dev/null || true)
        if [ -n "$rss" ] && [ -n "$count" ] && [ "$count" != "$last" ]; then
            echo "$count $rss" >>"$log"
            last=$count
        fi
        sleep 0.02
    done
) </dev/null >/dev/null 2>&1 &

exec "$@"

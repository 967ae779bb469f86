#!/usr/bin/env bash
# Runs a command in an X server of its own, so tests can run side by side.
# usage: xvfb.sh [-s "Xvfb options"] command [args...]
set -euo pipefail

server_args="-screen 0 1280x1024x24"
if [ "${1:-}" = "-s" ]; then
    server_args=$2
    shift 2
fi

fifo_dir=$(mktemp -d)
xvfb_pid=
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$fifo_dir"
}
trap cleanup EXIT

# -displayfd lets the server pick a free display and tell us which.
mkfifo "$fifo_dir/fd"
# shellcheck disable=SC2086
Xvfb -displayfd 3 -nolisten tcp $server_args 3>"$fifo_dir/fd" >"$fifo_dir/log" 2>&1 &
xvfb_pid=$!
if ! read -r -t 30 display <"$fifo_dir/fd"; then
    echo "xvfb.sh: Xvfb did not start" >&2
    cat "$fifo_dir/log" >&2
    exit 1
fi

unset WAYLAND_DISPLAY
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
status=0
"$@" || status=$?
exit "$status"

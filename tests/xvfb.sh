#!/usr/bin/env bash
# Runs a command in an X server of its own, so tests can run side by side.
# usage: xvfb.sh [-s "Xvfb options"] [-p "setup command"] [-w] command [args...]
#   -p: a shell command run against the new server first (e.g. xrandr to lay out monitors).
#   -w: also run the openbox window manager, and start the command once it manages windows.
set -euo pipefail

server_args="-screen 0 1280x1024x24"
wm=
setup=
while [ $# -gt 0 ]; do
    case $1 in
        -s) server_args=$2; shift 2 ;;
        -p) setup=$2; shift 2 ;;
        -w) wm=1; shift ;;
        *) break ;;
    esac
done

fifo_dir=$(mktemp -d)
xvfb_pid=
wm_pid=
child=
cleanup() {
    if [ -n "$child" ]; then
        kill "$child" 2>/dev/null || true
    fi
    if [ -n "$wm_pid" ]; then
        kill "$wm_pid" 2>/dev/null || true
        wait "$wm_pid" 2>/dev/null || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$fifo_dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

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

if [ -n "$setup" ] && ! bash -c "$setup" >"$fifo_dir/setup.log" 2>&1; then
    echo "xvfb.sh: setup failed: $setup" >&2
    cat "$fifo_dir/setup.log" >&2
    exit 1
fi
if [ -n "$wm" ]; then
    # The packaged configuration, not the user's, so every run places windows alike.
    # --startup runs once openbox has finished starting; its root window property
    # (_NET_SUPPORTING_WM_CHECK, what wmctrl -m looks for) comes earlier, and a window mapped
    # in between can stay unmanaged and unmapped.
    openbox --sm-disable --config-file /etc/xdg/openbox/rc.xml \
        --startup "touch '$fifo_dir/wm-ready'" >"$fifo_dir/wm.log" 2>&1 &
    wm_pid=$!
    tries=0
    until [ -e "$fifo_dir/wm-ready" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 1500 ] || ! kill -0 "$wm_pid" 2>/dev/null; then
            echo "xvfb.sh: openbox did not start" >&2
            cat "$fifo_dir/wm.log" >&2
            exit 1
        fi
        sleep 0.02
    done
fi
# In the background, so a TERM reaches the traps (and through cleanup the command) at once;
# it keeps this script's standard input.
exec 3<&0
"$@" <&3 3<&- &
child=$!
status=0
wait "$child" || status=$?
child=
exit "$status"

#!/usr/bin/env bash
# Drives the built program in an X server of its own: waits for its window, opens the button's
# menu with real clicks, reads where the X server put each popup, closes the window, and prints
# what it saw.
#
# usage: drive.sh [options] PROGRAM [-- program arguments...]
#   --wm                 run the openbox window manager too
#   --screen WxH         size of screen 0 (default 1280x1024)
#   --xinerama WxH       a second screen of WxH right of screen 0: two RandR monitors on one X
#                        screen, which the server's Xinerama reports as two heads too (Xvfb's
#                        own +xinerama puts every screen at 0,0, one over the other)
#   --server-args ARGS   Xvfb options as-is (replaces --screen)
#   --env NAME=VALUE     extra environment for the program (repeatable), e.g. QT_SCALE_FACTOR=2
#   --wrap "CMD ..."     command prefix for the program, e.g. "valgrind --log-file=vg.log"
#   --open N             open the menu N times (default 1; 0: just start and close)
#   --target button|combo2   click the push button (default) or the second combo box
#   --choose TEXT        close each popup by clicking its entry TEXT ("menu entry 1".."3"), not Escape
#   --screenshot FILE    save the whole screen while the last popup is open (with --open 0: the window)
#   --close wm|xdotool-key|kill|none   how to end the program (default: wm with --wm, else kill)
#                        wm: wmctrl -c; xdotool-key: Alt+F4 through the window manager;
#                        kill: SIGTERM; none: leave it (it is killed on the way out)
#   --timeout S          bound of every single wait, in seconds (default 20)
#   --no-display         no X server, DISPLAY unset: run the program until it ends (bounded)
# The button is looked for near the window's right edge, or near its left edge when the program
# arguments hold -reverse; the second combo box at the window's middle.
#
# Output, one item per line, the keyword first (geometry: absolute X Y WIDTH HEIGHT in X pixels):
#   display :N
#   title TEXT            the window's title
#   window X Y W H        the program's window as the X server has it (xwininfo)
#   frame X Y W H         the window manager's frame around it (only with --wm)
#   popup K X Y W H       the K-th opened popup: the mapped override-redirect window
#   records K N           complete record sets (lines with "widget_2:") on standard error so far
#   closed K HOW          popup K unmapped after HOW (escape, or the chosen entry's text)
#   running yes|no        whether the program still ran after the last popup closed
#   stdout LINE / stderr LINE   the program's output, as-is, after it ended
#   status N              the program's exit status (143 when the driver killed it)
#   error TEXT            what went wrong, when the driver could not do its part
#   debug TEXT            after an error: the program's process state and the X window tree
# Exit status: the program's, when every step worked; 125 when the driver failed (see "error").
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
xvfb=$here/../tests/xvfb.sh

wm='' screen=1280x1024 second='' server_args='' open=1 target=button choose='' screenshot=''
close='' timeout=20 no_display='' wrap=()
extra_env=()
all_args=("$@")
usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 125; }
while [ $# -gt 0 ]; do
    case $1 in
        --wm) wm=1 ;;
        --screen) screen=$2; shift ;;
        --xinerama) second=$2; shift ;;
        --server-args) server_args=$2; shift ;;
        --env) extra_env+=("$2"); shift ;;
        --wrap) read -ra wrap <<<"$2"; shift ;;
        --open) open=$2; shift ;;
        --target) target=$2; shift ;;
        --choose) choose=$2; shift ;;
        --screenshot) screenshot=$2; shift ;;
        --close) close=$2; shift ;;
        --timeout) timeout=$2; shift ;;
        --no-display) no_display=1 ;;
        -h|--help) usage ;;
        -*) echo "drive.sh: unknown option $1" >&2; usage ;;
        *) break ;;
    esac
    shift
done
[ $# -ge 1 ] || usage
program=$1
shift
[ "${1:-}" = "--" ] && shift
args=("$@")
[ -n "$close" ] || close=$([ -n "$wm" ] && echo wm || echo kill)
case $target in button|combo2) ;; *) echo "drive.sh: bad --target $target" >&2; usage ;; esac
case $close in wm|xdotool-key|kill|none) ;; *) echo "drive.sh: bad --close $close" >&2; usage ;; esac
if [ "$close" != kill ] && [ "$close" != none ] && [ -z "$wm" ] && [ -z "$no_display" ]; then
    echo "drive.sh: --close $close needs --wm" >&2
    exit 125
fi
[ -z "$screenshot" ] || screenshot=$(cd "$(dirname "$screenshot")" && pwd)/$(basename "$screenshot")

# Phase one: start the X server (and window manager) and run phase two inside it.
if [ -z "$no_display" ] && [ -z "${KELVAROSTIMBREL_DRIVE_MARK:-}" ]; then
    setup=
    if [ -z "$server_args" ]; then
        if [ -n "$second" ]; then
            IFS=x read -r w0 h0 <<<"$screen"
            IFS=x read -r w1 h1 <<<"$second"
            # Millimetres for 96 dpi; the first monitor takes the X screen's only output.
            setup="xrandr --setmonitor left $w0/$((w0 * 254 / 960))x$h0/$((h0 * 254 / 960))+0+0 screen \
                && xrandr --setmonitor right $w1/$((w1 * 254 / 960))x$h1/$((h1 * 254 / 960))+$w0+0 none"
            screen=$((w0 + w1))x$((h0 > h1 ? h0 : h1))
        fi
        # No reset when the last client leaves: that would forget the monitors.
        server_args="-noreset -screen 0 ${screen}x24"
    fi
    xvfb_args=(-s "$server_args")
    [ -z "$setup" ] || xvfb_args+=(-p "$setup")
    [ -z "$wm" ] || xvfb_args+=(-w)
    mark=$(mktemp)
    server=
    trap 'rm -f "$mark"; [ -z "$server" ] || kill "$server" 2>/dev/null || true' EXIT
    trap 'exit 143' TERM
    trap 'exit 130' INT
    # In the background, so a TERM ends the server (through xvfb.sh's traps) at once.
    KELVAROSTIMBREL_DRIVE_MARK=$mark "$xvfb" "${xvfb_args[@]}" "$0" "${all_args[@]}" </dev/null &
    server=$!
    status=0
    wait "$server" || status=$?
    server=
    if ! [ -s "$mark" ]; then
        echo "error the X server or the window manager did not start"
        exit 125
    fi
    exit "$status"
fi

# Phase two: the program itself.
work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        # Its own process group (setsid), so a wrapper's children go too.
        kill -TERM -- "-$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
[ -z "${KELVAROSTIMBREL_DRIVE_MARK:-}" ] || echo started >"$KELVAROSTIMBREL_DRIVE_MARK"

deadline=
arm() { deadline=$(( ${EPOCHREALTIME/./} + timeout * 1000000 )); }
expired() { [ "${EPOCHREALTIME/./}" -gt "$deadline" ]; }
alive() { kill -0 "$pid" 2>/dev/null; }

# The end of every run: the program's output, its status, and the driver's verdict.
finish() { # [error text]
    local status state=
    if [ $# -gt 0 ] && alive; then
        # What the program and the X server were doing when the driver gave up.
        state=$(ps -o pid=,stat=,wchan:20=,args= --ppid "$pid" --pid "$pid" 2>/dev/null || true)
        [ -z "${DISPLAY:-}" ] || state+=$'\n'$(xwininfo -root -tree 2>&1 | grep -v '(has no name): ()' || true)
    fi
    if alive; then
        kill -TERM -- "-$pid" 2>/dev/null || true
    fi
    status=0
    { wait "$pid"; } 2>/dev/null || status=$?
    pid=
    local line
    while IFS= read -r line || [ -n "$line" ]; do printf 'stdout %s\n' "$line"; done <"$work/out"
    while IFS= read -r line || [ -n "$line" ]; do printf 'stderr %s\n' "$line"; done <"$work/err"
    echo "status $status"
    if [ $# -gt 0 ]; then
        echo "error $*"
        [ -z "$state" ] || printf 'debug %s\n' "$state"
        exit 125
    fi
    exit "$status"
}

# wait_for DESCRIPTION COMMAND...: polls COMMAND until it succeeds, the bound passes or the
# program ends.
wait_for() {
    local what=$1
    shift
    arm
    until "$@"; do
        if ! alive; then
            # It may have got there just before it ended.
            "$@" && return 0
            finish "the program ended while waiting for $what"
        fi
        expired && finish "timed out after ${timeout}s waiting for $what"
        sleep 0.01
    done
}

mkdir -m 700 "$work/runtime"
start() {
    ulimit -c 0
    # Its own session and process group, so cleanup reaches whatever a wrapper starts.
    env -u KELVAROSTIMBREL_DRIVE_MARK QT_FORCE_STDERR_LOGGING=1 QT_LOGGING_RULES=default.debug=true \
        XDG_RUNTIME_DIR="$work/runtime" ${extra_env[@]+"${extra_env[@]}"} \
        setsid ${wrap[@]+"${wrap[@]}"} "$program" ${args[@]+"${args[@]}"} >"$work/out" 2>"$work/err" &
    pid=$!
}

if [ -n "$no_display" ]; then
    unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
    start
    arm
    # Without a display the toolkit may abort: that is the expected end here, so keep the
    # shell's own "Aborted" notice out of the output.
    {
        while alive; do
            expired && finish "the program still ran after ${timeout}s without a display"
            sleep 0.01
        done
        finish
    } 2>/dev/null
fi

echo "display $DISPLAY"
start

# geometry_of WINDOW: "X Y W H" from the X server, or nothing when it is gone.
geometry_of() {
    xwininfo -id "$1" 2>/dev/null | awk '
        /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
        /^  Width:/ { w = $NF } /^  Height:/ { h = $NF }
        END { if (w != "") print x, y, w, h }'
}

find_window() {
    win=$(xdotool search --onlyvisible --name '^Kelvarostimbrel$' 2>/dev/null | head -n 1) && [ -n "$win" ]
}
win=
wait_for "the window titled Kelvarostimbrel" find_window
if [ -n "$wm" ]; then
    # Managed: the window manager has put its frame extents on the window.
    has_frame() { xprop -id "$win" _NET_FRAME_EXTENTS 2>/dev/null | grep -q ' = '; }
    wait_for "the window manager to frame the window" has_frame
fi
read -r wx wy ww wh <<<"$(geometry_of "$win")"
echo "title $(xdotool getwindowname "$win")"
echo "window $wx $wy $ww $wh"
if [ -n "$wm" ]; then
    read -r fl fr ft fb <<<"$(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,/ /g')"
    echo "frame $((wx - fl)) $((wy - ft)) $((ww + fl + fr)) $((wh + ft + fb))"
fi

# The button is the last control of the row, the second combo box the middle one.
reverse=
for a in ${args[@]+"${args[@]}"}; do
    case $a in -reverse|--reverse) reverse=1 ;; esac
done
click_y=$((wh / 2))
if [ "$target" = combo2 ]; then
    click_x=$((ww / 2))
elif [ -n "$reverse" ]; then
    click_x=$((ww / 8))
else
    click_x=$((ww - ww / 8))
fi

# Popups are override-redirect children of the root; a window found not to be one stays ignored,
# and so does whatever was mapped before the first click (openbox keeps one of its own mapped).
not_popup=" $win $(xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null | tr '\n' ' ')"
find_popup() {
    local w
    for w in $(xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null); do
        case $not_popup in *" $w "*) continue ;; esac
        if xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes'; then
            popup=$w
            return 0
        fi
        not_popup="$not_popup$w "
    done
    return 1
}
popup_gone() { ! xwininfo -id "$popup" 2>/dev/null | grep -q 'Map State: IsViewable'; }
record_count() { grep -c 'widget_2:' "$work/err" || true; }
have_records() { [ "$(record_count)" -ge "$1" ]; }

entry=
if [ -n "$choose" ]; then
    case $choose in
        "menu entry 1") entry=1 ;; "menu entry 2") entry=2 ;; "menu entry 3") entry=3 ;;
        *) finish "cannot choose '$choose'" ;;
    esac
fi

for ((k = 1; k <= open; k++)); do
    popup=
    xdotool mousemove --window "$win" "$click_x" "$click_y" mousedown 1 mouseup 1
    wait_for "popup $k" find_popup
    if [ "$target" = button ]; then
        # The records come with the menu's Show event, before it maps; usually there already.
        arm
        until have_records "$k"; do
            expired && break
            sleep 0.01
        done
    fi
    read -r px py pw ph <<<"$(geometry_of "$popup")"
    echo "popup $k $px $py $pw $ph"
    echo "records $k $(record_count)"
    if [ "$k" -eq "$open" ] && [ -n "$screenshot" ]; then
        import -window root "$screenshot"
    fi
    if [ -n "$entry" ]; then
        # Three entries of equal height fill the menu: the middle of the chosen third.
        xdotool mousemove --window "$popup" $((pw / 2)) $((ph * (2 * entry - 1) / 6)) mousedown 1 mouseup 1
        how=$choose
    else
        xdotool key Escape
        how=escape
    fi
    wait_for "popup $k to close" popup_gone
    echo "closed $k $how"
done
if [ "$open" -eq 0 ] && [ -n "$screenshot" ]; then
    import -window "$win" "$screenshot"
fi
alive && echo "running yes" || echo "running no"

case $close in
    wm) wmctrl -i -c "$win" ;;
    xdotool-key)
        xdotool windowactivate --sync "$win"
        xdotool key alt+F4
        ;;
    kill) kill -TERM "$pid" 2>/dev/null || true ;;
    none) finish ;;
esac
ended() { ! alive; }
wait_for "the program to end" ended
finish

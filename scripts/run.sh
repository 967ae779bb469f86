#!/usr/bin/env bash
# Builds the program against the newest Qt found and runs it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/run" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$root/build/run" -j "$(nproc)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$root/build/run/Kelvarostimbrel" "$@"
fi
# No display: one opening in an X server of its own under openbox. Prints the records, where the
# X server put the menu ("popup 1 X Y W H") and the exit status, and exits with the program's
# status (125: the driver itself failed).
exec "$root/tools/drive.py" --wm --open 1 --screenshot "$root/build/run/screenshot-menu.png" \
    "$root/build/run/Kelvarostimbrel" -- "$@"

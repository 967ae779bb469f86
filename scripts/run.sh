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
exec "$root/tests/xvfb.sh" "$root/build/run/Kelvarostimbrel" "$@"

#!/usr/bin/env bash
# Installs, on Debian 12, whatever of the build and test tools is missing.
set -euo pipefail

packages="build-essential cmake python3 clang qtbase5-dev qt6-base-dev xvfb xauth xdotool wmctrl openbox
x11-utils x11-xserver-utils imagemagick binutils-mingw-w64-x86-64 valgrind fonts-dejavu-core libxcb1-dev procps
sway grim libwayland-dev pkg-config qt6-wayland qtwayland5 util-linux
g++-mingw-w64-x86-64-posix make perl xz-utils wine wine64 zip unzip python3-pil
kwin-x11 mutter xfwm4 fluxbox icewm dbus-daemon
kwin-wayland weston gnome-shell plasma-wayland-protocols xwayland python3-dbus python3-gi
python3-jsonschema python3-junitparser python3-yaml"

missing=
for p in $packages; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "install-deps.sh: installing$missing" >&2
$sudo apt-get update -q
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing

#!/usr/bin/env bash
# Builds a newer Qt 6 (qtbase: Core, Gui, Widgets, Test, the xcb and wayland platform plugins)
# for this machine from Debian's source packages, once per user, and prints its prefix as the
# last line. Their binary packages need a newer C library than Debian 12's; the sources build here.
# With the target x86_64-w64-mingw32: the same Qt cross-built for Windows (the windows platform
# plugin), against this machine's build of the same version, which it builds first.
# Usage: scripts/build-qt6.sh VERSION [JOBS [TARGET]]
#   VERSION 6.8.2 or 6.11.2; JOBS default: nproc; TARGET linux (default) or x86_64-w64-mingw32
# Installs its missing Debian 12 build dependencies with apt-get; changes no apt configuration.
set -euo pipefail

usage="usage: $0 6.8.2|6.11.2 [JOBS [linux|x86_64-w64-mingw32]]"
root=$(cd "$(dirname "$0")/.." && pwd)
qt_version=${1:-}
# The Debian suite whose source packages have that version.
case $qt_version in
    6.8.2) suite=trixie ;;
    6.11.2) suite=sid ;;
    *) echo "$usage" >&2; exit 2 ;;
esac
jobs=${2:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 2; }
target=${3:-linux}
case $target in
    linux | x86_64-w64-mingw32) ;;
    *) echo "$usage" >&2; exit 2 ;;
esac

me=build-qt6.sh
name=qt-$qt_version-$target
# shellcheck source=scripts/qt-source.sh
. "$root/scripts/qt-source.sh"
# What configure below needs on Debian 12 beyond a compiler: the xcb plugin's libraries
# (Qt checks for every one of them together), xkbcommon, Wayland's client and scanner.
packages="build-essential cmake ninja-build pkg-config xz-utils apt util-linux debian-archive-keyring
zlib1g-dev libpng-dev libfreetype-dev libfontconfig-dev libx11-dev libx11-xcb-dev libsm-dev libice-dev
libxcb1-dev libxcb-cursor-dev libxcb-icccm4-dev libxcb-image0-dev libxcb-keysyms1-dev libxcb-randr0-dev
libxcb-render0-dev libxcb-render-util0-dev libxcb-shape0-dev libxcb-shm0-dev libxcb-sync-dev
libxcb-util-dev libxcb-xfixes0-dev libxcb-xkb-dev libxkbcommon-dev libxkbcommon-x11-dev libwayland-dev libwayland-bin"
# For Windows, the POSIX-thread MinGW compilers the project's toolchain file names; the rest is
# the host build's.
[ "$target" = linux ] || packages="g++-mingw-w64-x86-64-posix"

cached && exit 0

# shellcheck disable=SC2086
install_missing $packages

# A cross build runs this machine's moc, rcc and uic of the same version.
host=
if [ "$target" != linux ]; then
    host=$("$root/scripts/build-qt6.sh" "$qt_version" "$jobs" | tail -n 1)
fi

lock_build

begin_work
src=$work/src
build=$work/build
started=$SECONDS

fetch_source() {
    suite_sources "$suite"
    download qt6-base "$qt_version" +dfsg "$src/qt6-base"
    # From Qt 6.10 on the Wayland client is part of qtbase; before, it is qtwayland's.
    if [ "$target" = linux ] && [ ! -d "$src/qt6-base/src/plugins/platforms/wayland" ]; then
        download qt6-wayland "$qt_version" '' "$src/qt6-wayland"
    fi
}

# Fails, saying so, where this machine's CMake is older than the one Qt asks for.
check_cmake() {
    local need have
    need=$(sed -n 's/^set(QT_SUPPORTED_MIN_CMAKE_VERSION_FOR_BUILDING_QT_SHARED "\(.*\)")/\1/p' \
        "$src/qt6-base/.cmake.conf")
    have=$(cmake --version | sed -n '1s/^cmake version //p')
    if [ -n "$need" ] && [ "$(printf '%s\n' "$need" "$have" | sort -V | head -n 1)" != "$need" ]; then
        echo "build-qt6.sh: Qt $qt_version needs CMake $need or newer to build; this one is $have" >&3
        return 1
    fi
}

configure_qt() {
    # Only what the program and its tests use; the libraries Qt would pick up where they happen
    # to be installed are named, so that every machine builds the same Qt.
    local common=(-prefix "$prefix" -opensource -confirm-license -release -shared
        -nomake examples -nomake tests -qt-pcre -qt-harfbuzz -qt-doubleconversion -no-libjpeg
        -no-opengl -no-feature-vulkan -no-dbus -no-icu -no-zstd -no-feature-sql -no-feature-network
        -no-feature-printsupport -no-feature-concurrent -no-feature-xml)
    local system=(-xcb -feature-wayland -xkbcommon -fontconfig -system-freetype -system-zlib
        -system-libpng -bundled-xcb-xinput -no-glib -no-libudev -no-feature-libinput
        -no-feature-mtdev -no-feature-tslib)
    if [ "$target" != linux ]; then
        # Debian's repack lacks wintab, which tablet support needs. With Qt's stack-clash and
        # CET hardening, MinGW's GCC 12 stops with an internal error in its SEH unwind code;
        # its stack protector needs a libssp that Qt does not link. mingw-w64 10's UI Automation
        # header does not compile as C++ (a parameter named new): no accessibility.
        system=(-xplatform win32-g++ -qt-host-path "$host" -qt-zlib -qt-libpng
            -no-feature-tabletevent -no-stack-clash-protection -no-intelcet -no-stack-protector
            -no-feature-accessibility
            -- "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/$target.cmake")
    fi
    mkdir -p "$build/qtbase"
    (cd "$build/qtbase" && "$src/qt6-base/configure" "${common[@]}" "${system[@]}")
    cat "$build/qtbase/config.summary"
}

build_qt() {
    cmake --build "$build/qtbase" --parallel "$jobs"
}

# The wayland platform plugin of Qt before 6.10: qtwayland's client side, against the
# installed qtbase.
wayland_qt() {
    mkdir -p "$build/qtwayland"
    (cd "$build/qtwayland" && "$prefix/bin/qt-configure-module" "$src/qt6-wayland" \
        -no-feature-wayland-server)
    cmake --build "$build/qtwayland" --parallel "$jobs"
    cmake --install "$build/qtwayland"
}

: >"$log"
begin fetch
fetch_source >>"$log" 2>&1
begin configure
check_cmake
configure_qt >>"$log" 2>&1
begin build
build_qt >>"$log" 2>&1
begin install
installing=1
rm -rf "$prefix"   # left by a run stopped before its stamp
cmake --install "$build/qtbase" >>"$log" 2>&1
if [ -d "$src/qt6-wayland" ]; then
    begin qtwayland
    wayland_qt >>"$log" 2>&1
fi
touch "$stamp"
begin ""
echo "build-qt6.sh: Qt $qt_version for $target built in $((SECONDS - started)) s; log: $log" >&2
printf '%s\n' "$prefix"

#!/usr/bin/env bash
# Builds a Qt 5 point release newer than Debian 12's (qtbase: Core, Gui, Widgets, Test, the xcb
# platform plugin; qtwayland's client and its plugins where its source can be fetched) for this
# machine from Debian's source packages, once per user, and prints its prefix as the last line.
# Usage: scripts/build-qt5.sh VERSION [JOBS]   VERSION 5.15.19; JOBS default: nproc
# Installs its missing Debian 12 build dependencies with apt-get; changes no apt configuration.
set -euo pipefail

usage="usage: $0 5.15.19 [JOBS]"
qt_version=${1:-}
# The Debian suite whose source packages have that version.
case $qt_version in
    5.15.19) suite=sid ;;
    *) echo "$usage" >&2; exit 2 ;;
esac
jobs=${2:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 2; }

me=build-qt5.sh
name=qt-$qt_version-linux
# shellcheck source=scripts/qt-source.sh
. "$(dirname "$0")/qt-source.sh"
# What configure below needs on Debian 12 beyond a compiler: the xcb plugin's libraries,
# xkbcommon, Wayland's client and scanner.
packages="build-essential make perl pkg-config xz-utils apt util-linux debian-archive-keyring
zlib1g-dev libpng-dev libfreetype-dev libfontconfig-dev libx11-dev libx11-xcb-dev libsm-dev libice-dev
libxcb1-dev libxcb-icccm4-dev libxcb-image0-dev libxcb-keysyms1-dev libxcb-randr0-dev
libxcb-render0-dev libxcb-render-util0-dev libxcb-shape0-dev libxcb-shm0-dev libxcb-sync-dev
libxcb-util-dev libxcb-xfixes0-dev libxcb-xinerama0-dev libxcb-xkb-dev libxkbcommon-dev libxkbcommon-x11-dev
libwayland-dev libwayland-bin"

cached && exit 0

# shellcheck disable=SC2086
install_missing $packages

lock_build

begin_work
src=$work/src
build=$work/build
started=$SECONDS

fetch_source() {
    suite_sources "$suite"
    download qtbase-opensource-src "$qt_version" +dfsg "$src/qtbase"
    # Seen: sid lists qtwayland 5.15.19, and its upstream tarball is not on the mirror (404).
    # Without it the tree has X11 and the Xwaylands, not Wayland.
    if ! download qtwayland-opensource-src "$qt_version" '' "$src/qtwayland"; then
        echo "$me: no qtwayland $qt_version source: no Wayland platform plugin" >&3
        rm -rf "$src/qtwayland"
    fi
}

configure_qt() {
    # Only what the program and its tests use; the libraries Qt would pick up where they happen
    # to be installed are named, so that every machine builds the same Qt.
    mkdir -p "$build/qtbase"
    (cd "$build/qtbase" && MAKEFLAGS=-j$jobs "$src/qtbase/configure" -prefix "$prefix" \
        -opensource -confirm-license -release -shared -nomake examples -nomake tests \
        -no-opengl -no-vulkan -no-dbus -no-icu -no-openssl -no-glib -no-libudev -no-libinput \
        -no-mtdev -no-tslib -no-sql-sqlite -no-libjpeg -no-zstd \
        -xcb -xcb-xlib -bundled-xcb-xinput -xkbcommon -fontconfig -system-freetype -system-zlib -system-libpng \
        -qt-pcre -qt-harfbuzz -qt-doubleconversion)
}

# Writes the Makefile of one source folder (its .pro has the folder's name).
qmake_in() {
    mkdir -p "$build/qtbase/$1"
    (cd "$build/qtbase/$1" && "$build/qtbase/bin/qmake" -o Makefile "$src/qtbase/$1/${1##*/}.pro")
}

build_qt() {
    # Only these modules, their tools and the xcb plugin: the whole of src would add network,
    # sql, xml, printsupport and the other plugins.
    qmake_in src
    make -C "$build/qtbase/src" -j"$jobs" sub-widgets sub-testlib sub-platformsupport
    qmake_in src/plugins/platforms/xcb
    make -C "$build/qtbase/src/plugins/platforms/xcb" -j"$jobs"
}

install_qt() {
    make -C "$build/qtbase" install_mkspecs sub-qmake-qmake-aux-pro-install_subtargets
    make -C "$build/qtbase/src" \
        sub-{corelib,gui,widgets,testlib,platformsupport,moc,rcc,uic}-install_subtargets
    make -C "$build/qtbase/src/plugins/platforms/xcb" install
}

# qtwayland's client, its platform plugin and its shell and decoration plugins, against the
# installed qtbase; not the compositor.
wayland_qt() {
    mkdir -p "$build/qtwayland"
    (cd "$build/qtwayland" && "$prefix/bin/qmake" "$src/qtwayland/qtwayland.pro" -- -no-feature-wayland-server)
    make -C "$build/qtwayland" -j"$jobs"
    make -C "$build/qtwayland" install
}

: >"$log"
begin fetch
fetch_source >>"$log" 2>&1
begin configure
configure_qt >>"$log" 2>&1
begin build
build_qt >>"$log" 2>&1
begin install
installing=1
rm -rf "$prefix"   # left by a run stopped before its stamp
install_qt >>"$log" 2>&1
if [ -d "$src/qtwayland" ]; then
    begin qtwayland
    wayland_qt >>"$log" 2>&1
fi
touch "$stamp"
begin ""
echo "build-qt5.sh: Qt $qt_version for linux built in $((SECONDS - started)) s; log: $log" >&2
printf '%s\n' "$prefix"

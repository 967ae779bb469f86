#!/usr/bin/env bash
# Cross-builds Qt 5.15.8 (qtbase: Core, Gui, Widgets, Test and the windows platform plugin) for
# x86_64-w64-mingw32 from Debian 12's source package, once per user, and prints its prefix as
# the last line. Usage: scripts/cross-qt5.sh [JOBS]   (default: nproc)
# Needs g++-mingw-w64-x86-64-posix, make, perl and apt deb sources; changes no apt configuration.
set -euo pipefail

qt_version=5.15.8
target=x86_64-w64-mingw32
me=cross-qt5.sh
name=qt-$qt_version-$target
# shellcheck source=scripts/qt-source.sh
. "$(dirname "$0")/qt-source.sh"
jobs=${1:-$(nproc)}

[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [JOBS]" >&2; exit 2; }
cached && exit 0
for tool in "$target-gcc-posix" "$target-g++-posix" apt-get make perl flock; do
    command -v "$tool" >/dev/null || { echo "cross-qt5.sh: $tool is missing" >&2; exit 1; }
done

lock_build

work='' staging=''
# fd 3: the caller's stderr, also for a signal trap run while a phase's output goes to the log.
exec 3>&2
finish() {
    local status=$?
    rm -rf -- "$work" "$staging"
    [ "$status" -eq 0 ] || phase_failed "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

work=$(mktemp -d "${TMPDIR:-/tmp}/cross-qt5.XXXXXX")
# Beside the prefix, so that moving the finished install into place is a rename.
staging=$(mktemp -d "$cache/.$name.XXXXXX")
src=$work/src
build=$work/build
started=$SECONDS

fetch_source() {
    local apt=$work/apt f
    private_apt
    # The machine's own sources as source entries.
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        if [ -f "$f" ]; then
            sed -n -E 's/^[[:space:]]*deb(-src)?([[:space:]])/deb-src\2/p' "$f" >>"$apt/sources.list"
        fi
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        if [ -f "$f" ]; then
            sed -E 's/^types:.*/Types: deb-src/I' "$f" >"$apt/sources.list.d/${f##*/}"
        fi
    done
    apt-get "${apt_opts[@]}" -q update
    download qtbase-opensource-src "$qt_version" +dfsg "$src"
}

configure_qt() {
    # Debian's repack lacks wintab, iaccessible2 and sqlite: hence the last -no- options.
    mkdir -p "$build"
    (cd "$build" && MAKEFLAGS=-j$jobs "$src/configure" -prefix "$prefix" \
        -xplatform win32-g++ -device-option CROSS_COMPILE=$target- \
        -opensource -confirm-license -release -shared -nomake examples -nomake tests \
        -no-opengl -no-dbus -no-icu -no-openssl -no-direct2d -no-vulkan \
        -no-sql-sqlite -no-feature-tabletevent \
        -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-pcre -qt-harfbuzz)
}

# Writes the Makefile of one source folder (its .pro has the folder's name).
qmake_in() {
    mkdir -p "$build/$1"
    (cd "$build/$1" && "$build/bin/qmake" -o Makefile "$src/$1/${1##*/}.pro")
}

build_qt() {
    # Only these modules and their tools; the whole of src would add network, sql, xml,
    # printsupport and the other plugins.
    qmake_in src
    make -C "$build/src" -j"$jobs" sub-widgets sub-testlib sub-winmain sub-platformsupport
    qmake_in src/plugins/platforms/windows
    make -C "$build/src/plugins/platforms/windows" -j"$jobs"
}

install_qt() {
    local root=$staging/root
    make -C "$build" INSTALL_ROOT="$root" install_mkspecs sub-qmake-qmake-aux-pro-install_subtargets
    make -C "$build/src" INSTALL_ROOT="$root" \
        sub-{corelib,gui,widgets,testlib,winmain,moc,rcc,uic}-install_subtargets
    make -C "$build/src/plugins/platforms/windows" INSTALL_ROOT="$root" install
    rm -rf "$prefix"   # left by a run stopped before its stamp
    mv "$root$prefix" "$prefix"
    touch "$stamp"
}

# Qt's win32-g++ mkspec calls $target-gcc and $target-g++: make them the POSIX-thread ones.
mkdir -p "$work/bin"
ln -s "$(command -v "$target-gcc-posix")" "$work/bin/$target-gcc"
ln -s "$(command -v "$target-g++-posix")" "$work/bin/$target-g++"
export PATH="$work/bin:$PATH"

: >"$log"
begin fetch
fetch_source >>"$log" 2>&1
begin configure
configure_qt >>"$log" 2>&1
begin build
build_qt >>"$log" 2>&1
begin install
install_qt >>"$log" 2>&1
begin ""
echo "cross-qt5.sh: Qt $qt_version for $target built in $((SECONDS - started)) s; log: $log" >&2
printf '%s\n' "$prefix"

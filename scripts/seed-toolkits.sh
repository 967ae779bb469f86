#!/usr/bin/env bash
# Unpacks prebuilt Qt archives (a folder holding qt-VERSION-x11.tar.xz, qt-VERSION-mingw64.tar.xz
# and their SHA256SUMS) into the user's cache, once, and prints a toolkit list for scripts/test.sh:
# "qt4 QMAKE", "qt5 PREFIX", "qt4-mingw QMAKE", "qt5-mingw PREFIX", and "skipped TREE: WHY" for an
# archive that is missing or fails its checksum.
# usage: scripts/seed-toolkits.sh FOLDER [VERSION...]   (default versions: 4.8.4 5.3.2)
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 FOLDER [VERSION...]" >&2; exit 2; }
folder=$1
shift
versions=("$@")
[ ${#versions[@]} -gt 0 ] || versions=(4.8.4 5.3.2)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kelvarostimbrel/toolkits
sums=$folder/SHA256SUMS

# tree_name VERSION FLAVOUR: the name scripts/test.sh gives the tree (qt5-532, win-qt4-484).
tree_name() {
    local name=qt${1%%.*}-${1//./}
    [ "$2" = x11 ] || name=win-$name
    echo "$name"
}

staging=
trap 'rm -rf -- "$staging"' EXIT
mkdir -p "$cache"
# One unpacking per cache at a time.
exec 9>"$cache/.lock"
flock 9

for version in "${versions[@]}"; do
    for flavour in x11 mingw64; do
        name=qt-$version-$flavour
        tree=$(tree_name "$version" "$flavour")
        archive=$folder/$name.tar.xz
        if [ ! -r "$archive" ]; then
            echo "skipped $tree: no $archive"
            continue
        fi
        expected=$(awk -v f="$name.tar.xz" '$2 == f || $2 == "*" f { print $1 }' "$sums" 2>/dev/null) || true
        if [ -z "$expected" ]; then
            echo "skipped $tree: $name.tar.xz has no checksum in $sums"
            continue
        fi
        actual=$(sha256sum "$archive" | cut -d' ' -f1)
        if [ "$actual" != "$expected" ]; then
            echo "skipped $tree: $archive fails its checksum (sha256 $actual, $sums says $expected)"
            continue
        fi
        prefix=$cache/$name
        # The stamp is written inside the unpacked folder before it is moved into place, so a
        # folder under its final name is always whole, and of this archive.
        if [ "$(cat "$prefix/.sha256" 2>/dev/null)" != "$actual" ]; then
            staging=$(mktemp -d "$cache/.$name.XXXXXX")
            if ! tar -xJf "$archive" -C "$staging" || [ ! -d "$staging/$name" ]; then
                rm -rf -- "$staging"
                echo "skipped $tree: $archive did not unpack into $name/"
                continue
            fi
            echo "$actual" >"$staging/$name/.sha256"
            rm -rf -- "$prefix"
            mv "$staging/$name" "$prefix"
            rm -rf -- "$staging"
            staging=
        fi
        kind=qt${version%%.*}
        [ "$flavour" = x11 ] || kind=$kind-mingw
        if [ "${version%%.*}" = 4 ]; then
            echo "$kind $prefix/bin/qmake"
        else
            echo "$kind $prefix"
        fi
    done
done

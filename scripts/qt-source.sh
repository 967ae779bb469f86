# Sourced by the scripts that build a Qt from Debian's source packages, once per user, into the
# cache (cross-qt5.sh, build-qt6.sh). They set `me` (their name, for messages) and `name` (the
# build's folder in the cache) first, and `work` (a scratch folder) before fetching.

cache=${XDG_CACHE_HOME:-$HOME/.cache}/kelvarostimbrel
prefix=$cache/$name
stamp=$prefix/.complete   # written last: an install without it is unfinished
log=$cache/$name.log
phase=''
apt_opts=()

# cached: prints the prefix when the build is there.
cached() {
    [ -e "$stamp" ] && printf '%s\n' "$prefix"
}

# lock_build: one build per cache at a time; whoever waited finds the stamp, prints the prefix and
# exits.
lock_build() {
    mkdir -p "$cache"
    exec 9>"$cache/$name.lock"
    flock 9
    if cached; then exit 0; fi
}

# begin PHASE: ends the current phase with its time and starts the next (none: all done).
begin() {
    [ -z "$phase" ] || echo "$me: $phase took $((SECONDS - phase_started)) s" >&2
    phase=$1 phase_started=$SECONDS
    [ -z "$phase" ] || { echo "$me: $phase ..." >&2; echo "=== $phase" >>"$log"; }
}

# phase_failed STATUS: says which phase failed, with the end of the log, on fd 3 (the caller's
# standard error, also from a trap while a phase's output goes to the log).
phase_failed() {
    [ -n "$phase" ] || return 0
    echo "$me: $phase failed (status $1); the last 40 lines of $log:" >&3
    tail -n 40 "$log" >&3
}

# private_apt: an apt state of its own in $work/apt, which reads the source entries the caller
# writes into $work/apt/sources.list and $work/apt/sources.list.d, and changes nothing of the
# machine's.
private_apt() {
    local apt=$work/apt
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$work/download"
    : >"$apt/sources.list"
    apt_opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
}

# download PACKAGE VERSION SUFFIX DEST: fetches the upstream tarball of PACKAGE's source at
# VERSION (any Debian revision will do: only the upstream tarball is used; SUFFIX: Debian's
# repack mark, such as +dfsg) and unpacks it into DEST.
download() {
    local package=$1 version=$2 suffix=$3 dest=$4 debian
    debian=$(apt-cache "${apt_opts[@]}" showsrc "$package" |
        sed -n "s/^Version: \\($version$suffix-.*\\)/\\1/p" | sort -V | tail -n 1)
    if [ -z "$debian" ]; then
        echo "no $package $version in the apt sources" >&2
        return 1
    fi
    (cd "$work/download" && apt-get "${apt_opts[@]}" -q source --download-only --tar-only "$package=$debian")
    mkdir -p "$dest"
    tar -xf "$work/download/${package}_$version$suffix.orig.tar.xz" -C "$dest" --strip-components=1
}

# install_missing PACKAGE...: installs, with apt-get, those of the packages Debian 12 lacks here.
install_missing() {
    local missing='' p sudo=''
    for p in "$@"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
    done
    [ -n "$missing" ] || return 0
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "$me: installing$missing" >&2
    $sudo apt-get update -q >&2
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing >&2
}

# suite_sources SUITE: private_apt with Debian's source packages of that suite, its lists fetched.
suite_sources() {
    private_apt
    printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: $1" "Components: main" \
        "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" >"$work/apt/sources.list.d/debian.sources"
    apt-get "${apt_opts[@]}" -q update
}

# begin_work: a scratch folder ($work) that goes at exit, fd 3 the caller's standard error (also
# for a signal trap run while a phase's output goes to the log); on a failure an unfinished
# install goes (once $installing is set: Qt installs into its final place, and what builds on
# it builds only against an installed qtbase) and the failed phase is said.
begin_work() {
    installing=''
    exec 3>&2
    trap _finish_work EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP
    work=$(mktemp -d "${TMPDIR:-/tmp}/${me%.sh}.XXXXXX")
}

_finish_work() {
    local status=$?
    rm -rf -- "$work"
    if [ "$status" -ne 0 ]; then
        [ -z "$installing" ] || rm -rf -- "$prefix"
        phase_failed "$status"
    fi
}

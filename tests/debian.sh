#!/usr/bin/env bash
# Proves the build on other Debian releases, and the page on this one's own
# tools, each in a root that debootstrap makes once, kept in ROOT (by
# default /var/cache/romcutter/ and the first argument) and reused.
#
#     tests/debian.sh bullseye|bookworm|trixie|sid|trixie-web|sid-web [ROOT]
#
# bullseye, Debian 11, the oldest toolchain we promise (GCC 10, CMake 3.18):
# builds this working tree's files there with a plain
# 'cmake -S . -B build && cmake --build build', and runs the end-to-end
# cases against the program built there.
#
# bookworm, Debian 12, where apt gives Debian's own Node.js: builds the
# page of the release (the dist-web preset) here and there, each from this
# working tree's files, in folders of different names, and fails unless the
# two pages are byte-identical: the page's bytes do not depend on the
# Node.js that runs Emscripten's tools.
#
# trixie, Debian 13, and sid, Debian unstable: the two commands of
# README.md's "From source" section, as a newcomer runs them as root. The
# kept root holds only minbase, git and the sources of apt that an install
# has; each run works in a copy of it, on the files of this working tree
# that git knows, and removes the copy after, and any that a killed run
# left. Fails unless the second command says that every test passed.
#
# trixie-web and sid-web: the web preset, built there by the release's
# Emscripten from the files of this working tree that git knows, its unit
# tests and end-to-end table run under the release's Node.js; without the
# browser test, whose browsers and driver from npm the root lacks. The kept
# root holds what .ci/packages lists for every preset and for web, and
# Emscripten's cache, which the first run fills.
#
# Needs root, debootstrap and python3; bookworm, what the dist-web preset
# needs too.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
release=${mode%-web}
root=${2:-/var/cache/romcutter/$mode}
mirror=http://deb.debian.org

case $mode in
bullseye) include=g++,cmake,make ;;
bookworm) include=emscripten,cmake,ninja-build,python3 ;;
trixie | sid) include=git ;;
trixie-web | sid-web)
    include=$(awk '!/^#/ && ($2 == "*" || index("," $2 ",", ",web,")) { print $1 }' "$here/.ci/packages" |
        paste -sd,)
    ;;
*)
    echo "usage: tests/debian.sh bullseye|bookworm|trixie|sid|trixie-web|sid-web [ROOT]" >&2
    exit 2
    ;;
esac
[[ $(id -u) == 0 ]] || { echo "debian.sh: must run as root (debootstrap, chroot, mount)" >&2; exit 1; }
# So that the EXIT traps run on these too.
trap 'exit 130' INT
trap 'exit 143' TERM

# The apt sources of an install of the release.
sources() {
    case $release in
    trixie)
        echo "deb $mirror/debian trixie main"
        echo "deb $mirror/debian trixie-updates main"
        echo "deb $mirror/debian-security trixie-security main"
        ;;
    *) echo "deb $mirror/debian $release main" ;;
    esac
}

make_root() {
    local start=$SECONDS
    echo "== debootstrap $release with $include into $root"
    rm -rf "$root" "$root.new"
    mkdir -p "$root.new"
    debootstrap --variant=minbase --include="$include" "$release" "$root.new" "$mirror/debian" \
        >"$root.log" 2>&1 || {
        echo "debian.sh: debootstrap of $release failed (see $root.log)" >&2
        exit 1
    }
    sources >"$root.new/etc/apt/sources.list"
    mv "$root.new" "$root"
    echo "== debootstrap took $((SECONDS - start)) s"
}

# The files git knows, as they are in the working tree, into folder $1.
copy_tree() {
    rm -rf "$1"
    mkdir -p "$1"
    (cd "$here" && git ls-files -z | tar -c --null -T -) | tar -x -C "$1"
}

plain_build() {
    chroot "$root" sh -c 'g++ --version | head -n 1; cmake --version | head -n 1'
    copy_tree "$root/src"
    echo "== cmake -S . -B build && cmake --build build"
    chroot "$root" sh -c 'cd /src && cmake -S . -B build && cmake --build build'

    echo "== the end-to-end cases against the program built there"
    python3 "$here/tests/e2e.py" "$root/src/build/romcutter"
}

# The page of the release, built here and in the root, compared byte for
# byte.
work=
same_page() {
    local build='cmake --preset dist-web >/dev/null && cmake --build build/dist-web >/dev/null'
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    copy_tree "$work/here"
    echo "== the page, with Node.js $(node --version) here"
    (cd "$work/here" && sh -c "$build")
    copy_tree "$root/src"
    echo "== the page, with Node.js $(chroot "$root" node --version) in $root"
    chroot "$root" sh -c "cd /src && $build"

    sha256sum "$work/here/build/dist-web/romcutter.html" "$root/src/build/dist-web/romcutter.html"
    cmp "$work/here/build/dist-web/romcutter.html" "$root/src/build/dist-web/romcutter.html" || {
        echo "debian.sh: the pages differ" >&2
        exit 1
    }
    echo "the two pages are byte-identical"
}

# The commands of the guide's "From source" section, one a line, as root
# runs them: without sudo.
guide_commands() {
    awk '/^## / { section = ($0 == "## From source") }
         section && /^```/ { block = !block; next }
         section && block' "$here/README.md" | sed 's/\<sudo //g'
}

# Runs a command line in the copy of the tree, as root's login shell would.
in_root() {
    chroot "$run" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" /bin/bash -lc "cd ~/romcutter && $1" </dev/null
}

# /proc, /dev and /dev/pts, mounted in the root that the tests run in: they
# look at /proc/self/fd, /dev/fd and /dev/full, and strace needs /proc.
# First the root itself, bound onto itself, so that its / is a mount point,
# as on a machine: a test that makes its own mounts private needs that.
mount_system() {
    mount --bind "$run" "$run"
    mount -t proc proc "$run/proc"
    mount --bind /dev "$run/dev"
    mount --bind /dev/pts "$run/dev/pts"
}

# Runs the function named in a mount namespace and a PID namespace of its
# own, as their first process: so chroot, started by it, never is, and a
# package's script in the root that looks at process 1 sees that it runs
# in a chroot (procps's would otherwise apply its sysctl settings to this
# machine's kernel). The kernel drops the mounts of a mount namespace with
# its last process, and those of a private one reach no other: none stays,
# however the run ends. unshare kills all in its PID namespace when it
# ends, and setpriv has it killed when this script dies, even by SIGKILL.
# It mounts /proc, /dev and /dev/pts in the root first.
in_namespaces() {
    export -f in_root mount_system "$1"
    setpriv --pdeathsig KILL unshare --mount --propagation private --pid --fork --kill-child \
        bash -euo pipefail -c "trap 'exit 130' INT; trap 'exit 143' TERM; mount_system; $1"
}

# The two commands in the copy, timed. Runs in namespaces of its own.
in_copy() {
    local start status=0
    start=$SECONDS
    echo "== $first"
    in_root "$first" || { echo "debian.sh: the first command failed on $release" >&2; exit 1; }
    echo "== the first command took $((SECONDS - start)) s"
    start=$SECONDS
    echo "== $second"
    in_root "$second" 2>&1 | tee "$run/second.log" || status=$?
    echo "== the second command took $((SECONDS - start)) s"
    if ((status != 0)) || ! grep -q '^100% tests passed' "$run/second.log"; then
        echo "debian.sh: the second command did not end saying that every test passed on $release" >&2
        exit 1
    fi
}

# Removes the copies that killed runs left: those that no run holds and in
# which nothing is mounted.
remove_stale() {
    local stale
    for stale in "$root".run.*; do
        [[ -d $stale ]] && flock -n "$stale" true || continue
        if findmnt -rno TARGET | grep -qF "$stale/"; then
            echo "debian.sh: $stale is still mounted on; not removed" >&2
            continue
        fi
        echo "== removing $stale, left by a run that was killed"
        rm -rf --one-file-system "$stale"
    done
}

run=
guide_run() {
    local commands first second lock
    commands=$(guide_commands)
    first=$(sed -n 1p <<<"$commands")
    second=$(sed -n 2p <<<"$commands")
    if [[ $(wc -l <<<"$commands") != 2 || -z $first || -z $second ]]; then
        echo "debian.sh: README.md's From source section holds no two commands:" >&2
        echo "$commands" >&2
        exit 1
    fi

    remove_stale
    run=$(mktemp -d "$root.run.XXXXXX")
    trap 'rm -rf --one-file-system "$run"' EXIT
    # Tells another run that this copy is in use. The guide's commands do
    # not get it: the tests look at which descriptors are open.
    exec {lock}<"$run"
    flock "$lock"
    cp -a "$root/." "$run"
    copy_tree "$run/root/romcutter"
    if [[ $release == sid ]]; then
        # The Release file of unstable that the mirror serves may be past
        # its date.
        echo 'Acquire::Check-Valid-Until "false";' >"$run/etc/apt/apt.conf.d/99valid-until"
    fi

    export run release first second
    in_namespaces in_copy {lock}<&-
}

# The web preset in the root, without the browser test, timed. Runs in
# namespaces of its own.
web_suite() {
    local start
    in_root 'emcc --version | head -n 1; echo "Node.js $(node --version)"'
    start=$SECONDS
    echo "== configure and build the web preset"
    in_root 'cmake --preset web -DROMCUTTER_BROWSER_TEST=OFF && cmake --build --preset web'
    echo "== configure and build took $((SECONDS - start)) s"
    start=$SECONDS
    echo "== ctest --preset web"
    in_root 'ctest --preset web'
    echo "== the tests took $((SECONDS - start)) s"
}

# The kept root is the one that builds: Emscripten's cache stays in it, at
# the place the toolchain file names there, apart from this machine's.
web_run() {
    run=$root
    copy_tree "$run/root/romcutter"
    export run
    in_namespaces web_suite
}

[[ -d $root ]] || make_root
case $mode in
bullseye) plain_build ;;
bookworm) same_page ;;
*-web) web_run ;;
*) guide_run ;;
esac

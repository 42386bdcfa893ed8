#!/usr/bin/env bash
# Proves that the page's bytes do not depend on the Node.js that runs
# Emscripten's tools: builds the page of the release (the dist-web preset)
# here, and in a Debian 12 root, where apt gives Debian's nodejs 18 (kept
# in ROOT, by default /var/cache/romcutter/bookworm-web, and reused), and
# compares the two byte for byte. Both build this working tree's files, in
# folders of different names.
#
#     tests/page-node18.sh [ROOT]
#
# Needs root, debootstrap, and what the dist-web preset needs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-/var/cache/romcutter/bookworm-web}

[[ $(id -u) == 0 ]] || { echo "page-node18: must run as root (debootstrap, chroot)" >&2; exit 1; }

# Made whole, or not at all.
if [[ ! -d $root ]]; then
    echo "== debootstrap bookworm into $root"
    rm -rf "$root.new"
    mkdir -p "$root.new"
    debootstrap --variant=minbase --include=emscripten,cmake,ninja-build,python3 bookworm "$root.new" \
        http://deb.debian.org/debian >"$root.log" 2>&1 || {
        echo "page-node18: debootstrap of bookworm failed (see $root.log)" >&2
        exit 1
    }
    mv "$root.new" "$root"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The files git knows, as they are in the working tree.
copy() {
    rm -rf "$1"
    mkdir -p "$1"
    (cd "$here" && git ls-files -z | tar -c --null -T -) | tar -x -C "$1"
}
build='cmake --preset dist-web >/dev/null && cmake --build build/dist-web >/dev/null'

copy "$work/here"
echo "== the page, with $(node --version) here"
(cd "$work/here" && sh -c "$build")
copy "$root/src"
echo "== the page, with $(chroot "$root" node --version) in $root"
chroot "$root" sh -c "cd /src && $build"

sha256sum "$work/here/build/dist-web/romcutter.html" "$root/src/build/dist-web/romcutter.html"
cmp "$work/here/build/dist-web/romcutter.html" "$root/src/build/dist-web/romcutter.html" || {
    echo "page-node18: the pages differ" >&2
    exit 1
}
echo "the two pages are byte-identical"

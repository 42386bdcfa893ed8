#!/usr/bin/env bash
# Proves that the plain build works on the oldest toolchain we promise:
# Debian 11 (bullseye), with GCC 10 and CMake 3.18. Makes a bullseye root
# with debootstrap (kept in ROOT, by default /var/cache/romcutter/bullseye,
# and reused), builds this working tree's files there with a plain
# 'cmake -S . -B build && cmake --build build', and runs the end-to-end
# cases against the program built there.
#
#     tests/old-toolchain.sh [ROOT]
#
# Needs root, debootstrap and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-/var/cache/romcutter/bullseye}

[[ $(id -u) == 0 ]] || { echo "old-toolchain: must run as root (debootstrap, chroot)" >&2; exit 1; }

if [[ ! -x $root/usr/bin/cmake || ! -x $root/usr/bin/g++ ]]; then
    echo "== debootstrap bullseye into $root"
    rm -rf "$root"
    mkdir -p "$root"
    debootstrap --variant=minbase --include=g++,cmake,make bullseye "$root" \
        http://deb.debian.org/debian >"$root.log" 2>&1 || {
        echo "old-toolchain: debootstrap of bullseye failed (see $root.log)" >&2
        exit 1
    }
fi
chroot "$root" sh -c 'g++ --version | head -n 1; cmake --version | head -n 1'

# The files git knows, as they are in the working tree.
rm -rf "$root/src"
mkdir "$root/src"
(cd "$here" && git ls-files -z | tar -c --null -T -) | tar -x -C "$root/src"
echo "== cmake -S . -B build && cmake --build build"
chroot "$root" sh -c 'cd /src && cmake -S . -B build && cmake --build build'

echo "== the end-to-end cases against the program built there"
python3 "$here/tests/e2e.py" "$root/src/build/romcutter"

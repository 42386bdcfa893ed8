#!/usr/bin/env bash
# Builds the release programs and writes what users download to build/dist/:
# the ZIPs for Windows, the tarballs for Linux, the page for browsers, the
# Debian packages, a record of what built them, and SHA256SUMS over them
# all. packaging/platforms lists the platforms. Needs the compilers,
# Emscripten, CMake, Ninja, mandoc, Python 3, git and dpkg, but neither an
# emulator nor the test libraries.
# Run it from any folder. The same commit, built with the packages that the
# record lists, gives the same bytes.
#
#     packaging/release.sh [--allow-dirty]
#
# A working tree whose tracked files hold uncommitted changes is refused,
# since its packages would carry the last commit's version and date but
# not its contents; --allow-dirty packages it all the same, and the record
# says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

case ${1-} in
"") allow_dirty=false ;;
--allow-dirty) allow_dirty=true ;;
*)
    echo "usage: packaging/release.sh [--allow-dirty]" >&2
    exit 2
    ;;
esac
changed=$(git status --porcelain --untracked-files=no)
if [[ -n $changed ]] && ! $allow_dirty; then
    echo "release.sh: these tracked files have uncommitted changes:" >&2
    echo "$changed" >&2
    echo "release.sh: commit them, or give --allow-dirty to package them all the same" >&2
    exit 1
fi

# Every time in the packages is the last commit's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH LC_ALL=C TZ=UTC
umask 022

platforms=$(sed '/^#/d' packaging/platforms)

# Fresh build trees, so that nothing from an earlier configure carries over.
while read -r platform _ deb _; do
    for preset in "dist-$platform" $([[ $deb == - ]] || echo "deb-$platform"); do
        rm -rf "build/$preset"
        cmake --preset "$preset" >/dev/null
        cmake --build "build/$preset" >/dev/null
    done
done <<<"$platforms"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/dist-linux-x86_64/CMakeCache.txt)
manual=build/dist-linux-x86_64/romcutter.1

crlf() {
    sed 's/$/\r/'
}
# Notepad on a Japanese Windows reads a text without a byte-order mark in
# code page 932.
bom() {
    printf '\xef\xbb\xbf'
    cat
}

# What built the packages, as Debian's .buildinfo records it: the commit,
# and every installed package with its version and architecture.
record() {
    echo "Source: romcutter"
    echo "Version: $version"
    if [[ -n $changed ]]; then
        echo "Commit: $(git rev-parse HEAD), with uncommitted changes"
    else
        echo "Commit: $(git rev-parse HEAD)"
    fi
    echo "Build-Architecture: $(dpkg --print-architecture)"
    echo "Installed-Build-Depends:"
    dpkg-query -W -f='${db:Status-Status} ${Package}:${Architecture} (= ${Version})\n' |
        sed -n 's/^installed / /p' | sort | sed '$!s/$/,/'
}

# A Debian package of the program in FOLDER: the program, its manual page
# and its documents, owned by root, dated at the last commit.
deb() {
    local arch=$1 program=$2 folder=$3
    local doc=$folder/usr/share/doc/romcutter
    install -d "$folder/DEBIAN" "$folder/usr/bin" "$folder/usr/share/man/man1" "$doc"
    install -m 755 "$program" "$folder/usr/bin/romcutter"
    gzip -9n <"$manual" >"$folder/usr/share/man/man1/romcutter.1.gz"
    cp README.md "$doc/README"
    cp README.ja.md "$doc/README-ja"
    sed "s/@VERSION@/$version/; s/@DATE@/$(date -R -d "@$SOURCE_DATE_EPOCH")/" \
        packaging/changelog.Debian | gzip -9n >"$doc/changelog.Debian.gz"
    { cat packaging/copyright && sed -n '/^Permission/,$p' LICENSE | sed -e 's/^$/./' -e 's/^/ /'; } >"$doc/copyright"
    chmod 644 "$folder/usr/share/man/man1/romcutter.1.gz" "$doc"/*

    # The C library is the one shared library it needs, from the newest
    # version of its symbols that it uses on.
    local glibc
    glibc=$(readelf -W -V "$program" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
    # As dpkg counts it: each file in whole KiB, and one for every other entry.
    local size
    size=$(find "$folder/usr" -printf '%y %s\n' |
        awk '$1 == "f" { kib += int(($2 + 1023) / 1024); next } { kib += 1 } END { print kib }')
    sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@GLIBC@/$glibc/" \
        packaging/control >"$folder/DEBIAN/control"
    (cd "$folder" && find usr -type f | sort | xargs md5sum) >"$folder/DEBIAN/md5sums"
    chmod 644 "$folder/DEBIAN/control" "$folder/DEBIAN/md5sums"
    find "$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    dpkg-deb --root-owner-group -Zxz --build "$folder" "$dist/romcutter_$version-1_$arch.deb" >/dev/null
}

dist=build/dist
rm -rf "$dist"
mkdir -p "$dist/stage"
while read -r platform archive deb _; do
    folder=$dist/stage/romcutter-$version-$platform
    case $archive in
    html)
        cp "build/dist-$platform/romcutter.html" "$dist/romcutter-$version-$platform.html"
        ;;
    zip)
        mkdir "$folder"
        cp "build/dist-$platform/romcutter.exe" "$folder/"
        crlf <README.md >"$folder/README.txt"
        crlf <README.ja.md | bom >"$folder/README-ja.txt"
        crlf <LICENSE >"$folder/LICENSE.txt"
        # The manual page as plain text, without the overstrikes of bold.
        mandoc -Tascii "$manual" | sed 's/.\x08//g' | crlf >"$folder/MANUAL.txt"
        python3 packaging/archive.py zip "$dist/romcutter-$version-$platform.zip" "$folder"
        ;;
    tar)
        mkdir "$folder"
        cp "build/dist-$platform/romcutter" "$manual" LICENSE "$folder/"
        cp README.md "$folder/README"
        cp README.ja.md "$folder/README-ja"
        python3 packaging/archive.py tar "$dist/romcutter-$version-$platform.tar.gz" "$folder"
        ;;
    esac
    if [[ $deb != - ]]; then
        deb "$deb" "build/deb-$platform/romcutter" "$dist/stage/deb-$deb"
    fi
done <<<"$platforms"
rm -rf "$dist/stage"
record >"$dist/romcutter-$version-buildinfo.txt"

(cd "$dist" && sha256sum -- * >SHA256SUMS)
ls -l "$dist"

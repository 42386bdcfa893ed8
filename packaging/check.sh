#!/usr/bin/env bash
# Checks the release packages of this commit, as packaging/platforms lists
# them: makes them in two fresh clones in different folders and compares
# them byte for byte, checks each package's contents, texts and program, and
# runs the end-to-end tests against each packaged program (the Windows ones
# under Wine, the ARM ones under qemu-user). Needs the build trees of the
# default, windows and windows32 presets for their end-to-end runners, and
# lintian.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# Two clones, in folders of different names and depths, built one after
# the other.
git clone -q "$root" "$work/first/romcutter"
git clone -q "$root" "$work/second/elsewhere/romcutter"
for clone in "$work/first/romcutter" "$work/second/elsewhere/romcutter"; do
    echo "== packaging/release.sh in $clone"
    "$clone/packaging/release.sh"
done
clone=$work/first/romcutter
dist=$clone/build/dist
echo "== the two clones' packages are byte-identical"
diff -r "$dist" "$work/second/elsewhere/romcutter/build/dist" || fail "the packages differ"
(cd "$dist" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS does not match"

echo "== the Japanese guide keeps step with the English one"
python3 "$clone/packaging/check-guides.py" "$clone/README.md" "$clone/README.ja.md" ||
    fail "README.ja.md lacks what README.md gives"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$clone/build/dist-linux/CMakeCache.txt")
platforms=$(sed '/^#/d' "$clone/packaging/platforms")

# Whether every line of a text ends in CRLF (crlf) or none does (lf).
line_ends() {
    local crlf_lines all_lines
    crlf_lines=$(grep -c $'\r$' "$1" || true)
    all_lines=$(wc -l <"$1")
    if [[ $2 == crlf ]]; then
        ((crlf_lines == all_lines))
    else
        ((crlf_lines == 0))
    fi
}
# Whether a text is UTF-8, opening with a byte-order mark (bom) or not (-).
encoding() {
    python3 - "$1" "$2" <<'PYTHON'
import sys
data = open(sys.argv[1], "rb").read()
data.decode("utf-8")
sys.exit(0 if data.startswith(b"\xef\xbb\xbf") == (sys.argv[2] == "bom") else 1)
PYTHON
}
# The user guides whole, and nothing of the developers' part; a
# byte-order mark may stand before the title.
is_guide() {
    local guide
    guide=$(sed '1s/^\xef\xbb\xbf//' "$1")
    grep -q "^# NOVLAR ROM CUTTER" <<<"$guide" && grep -q "$2" <<<"$guide" &&
        ! grep -q -e '<!--' -e 'apt-get' <<<"$guide"
}
# The texts of a package: name, line ends, encoding, last heading.
texts() {
    case $1 in
    zip) printf '%s\n' "README.txt crlf - ## Checking a download" "README-ja.txt crlf bom ## ダウンロードしたファイルの確認" "LICENSE.txt crlf - -" ;;
    *) printf '%s\n' "README lf - ## Checking a download" "README-ja lf - ## ダウンロードしたファイルの確認" "LICENSE lf - -" ;;
    esac
}

unpacked=$work/unpacked
mkdir "$unpacked"
while read -r platform kind preset format runner starter; do
    echo "== $platform ($kind)"
    case $kind in
    zip)
        python3 -m zipfile -e "$dist/romcutter-$version-$platform.zip" "$unpacked"
        folder=$unpacked/romcutter-$version-$platform
        exe=$folder/romcutter.exe
        expected="LICENSE.txt README-ja.txt README.txt romcutter.exe"
        ;;
    tar)
        tar -xzf "$dist/romcutter-$version-$platform.tar.gz" -C "$unpacked"
        folder=$unpacked/romcutter-$version-$platform
        exe=$folder/romcutter
        expected="LICENSE README README-ja romcutter romcutter.1"
        ;;
    deb)
        deb=$dist/romcutter_${version}-1_$platform.deb
        listing=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $NF }')
        expected_listing="drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/romcutter
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/romcutter/
-rw-r--r-- root/root ./usr/share/doc/romcutter/README
-rw-r--r-- root/root ./usr/share/doc/romcutter/README-ja
-rw-r--r-- root/root ./usr/share/doc/romcutter/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/romcutter/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/romcutter.1.gz"
        [[ $listing == "$expected_listing" ]] || fail "$platform.deb holds:
$listing"
        [[ $(dpkg-deb -f "$deb" Architecture) == "$platform" ]] || fail "$platform.deb is not for $platform"
        [[ $(dpkg-deb -f "$deb" Depends) =~ ^libc6\ \(\>=\ 2\.[0-9]+\)$ ]] ||
            fail "$platform.deb depends on $(dpkg-deb -f "$deb" Depends)"
        # Not an upload to Debian, so there is no bug of the first upload
        # for its changelog to close.
        lintian --tag-display-limit 0 --fail-on error,warning \
            --suppress-tags initial-upload-closes-no-bugs "$deb" 2>/dev/null ||
            fail "lintian finds fault with $platform.deb"
        dpkg-deb -x "$deb" "$unpacked/deb-$platform"
        folder=$unpacked/deb-$platform/usr/share/doc/romcutter
        exe=$unpacked/deb-$platform/usr/bin/romcutter
        expected="README README-ja changelog.Debian.gz copyright"
        gzip -t "$folder/changelog.Debian.gz" "$unpacked/deb-$platform/usr/share/man/man1/romcutter.1.gz" ||
            fail "$platform.deb holds a broken gzip file"
        ;;
    esac
    listing=$(cd "$folder" && ls -A | sort | tr '\n' ' ')
    [[ $listing == "$expected " ]] || fail "$platform holds $listing, not $expected"
    while read -r text ends bom heading; do
        [[ -f $folder/$text ]] || continue
        line_ends "$folder/$text" "$ends" || fail "$platform/$text does not have $ends line ends"
        encoding "$folder/$text" "$bom" || fail "$platform/$text is not UTF-8 $([[ $bom == bom ]] && echo with || echo without) a byte-order mark"
        if [[ $heading != - ]]; then
            is_guide "$folder/$text" "$heading" || fail "$platform/$text is not the user guide"
        fi
    done < <(texts "$kind")

    grep -q -F "$work" "$exe" && fail "the $platform program holds a build path"
    case $kind in
    zip)
        size=$(stat -c %s "$exe")
        ((size <= 128 * 1024)) || fail "the $platform program is $size bytes, over 128 KiB"
        triplet=$([[ $format == pei-i386 ]] && echo i686-w64-mingw32 || echo x86_64-w64-mingw32)
        cmake -D "OBJDUMP=$triplet-objdump" -D "FORMAT=$format" -D "EXE=$exe" \
            -P "$root/tests/imports.cmake" >/dev/null || fail "the $platform program's format or imports"
        # A version resource holds its keys and values in UTF-16.
        python3 - "$exe" "$version" <<'PYTHON' || fail "the $platform program's version resource"
import sys
data = open(sys.argv[1], "rb").read()
for text in ("VS_VERSION_INFO", "ProductName", "NOVLAR ROM CUTTER", "ProductVersion",
             sys.argv[2], "FileDescription", "OriginalFilename", "romcutter.exe"):
    if text.encode("utf-16-le") not in data:
        sys.exit("no %r in the version resource" % text)
PYTHON
        echo "$platform: $size bytes, $format"
        ;;
    *)
        machine=$(readelf -h "$exe" | sed -n 's/^ *Machine: *//p')
        [[ $machine == *"$format" ]] || fail "the $platform program is for $machine, not $format"
        if [[ $kind == tar ]]; then
            readelf -d "$exe" | grep -q NEEDED && fail "the $platform program needs shared libraries"
            readelf -l "$exe" | grep -q INTERP && fail "the $platform program names a dynamic loader"
        else
            needed=$(readelf -d "$exe" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | grep -v '^ld-linux' | tr '\n' ' ')
            [[ $needed == "libc.so.6 " ]] || fail "the $platform program needs $needed"
        fi
        echo "$platform: $machine"
        ;;
    esac

    echo "-- the end-to-end tests against the $platform program"
    build=$root/build/$runner
    if [[ $kind == zip ]]; then
        wine=$(sed -n 's/^WINE:FILEPATH=//p' "$build/CMakeCache.txt")
        (cd "$(dirname "$exe")" && env WINEPREFIX="$build/wine" WINEDEBUG=-all \
            "$wine" "$build/tests/romcutter_e2e.exe" romcutter.exe </dev/null) ||
            fail "the $platform program's end-to-end tests"
        WINEPREFIX=$build/wine wineserver -k || true
    else
        words=()
        [[ $starter == - ]] || IFS=, read -r -a words <<<"$starter"
        (cd "$(dirname "$exe")" && "$build/tests/romcutter_e2e" --gtest_brief=1 "${words[@]}" romcutter </dev/null) ||
            fail "the $platform program's end-to-end tests"
    fi
done <<<"$platforms"

if ((failures)); then
    echo "$failures checks of the packages failed"
    exit 1
fi
echo "the packages passed every check"

#!/usr/bin/env bash
# Checks the release packages of this commit, as packaging/platforms lists
# them: makes them in two fresh clones in different folders and compares
# them byte for byte; checks SHA256SUMS and the build record; checks each
# package's contents, texts and program; runs the end-to-end cases against
# each packaged program (the Windows ones under Wine, the ARM ones under
# qemu-user) and the browser test against the page, with its soak; and has
# MAME load the images that the packaged Linux program cuts, and the
# zip that the page saves. Needs the packages of .ci/packages.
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

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$clone/build/dist-linux-x86_64/CMakeCache.txt")
platforms=$(sed '/^#/d' "$clone/packaging/platforms")

# Its sums hold by making: what can go wrong is a file it leaves out.
echo "== SHA256SUMS lists every file of the release"
listed=$(sed 's/^[0-9a-f]\{64\}  //' "$dist/SHA256SUMS" | sort | tr '\n' ' ')
present=$(cd "$dist" && ls | grep -vx SHA256SUMS | sort | tr '\n' ' ')
[[ $listed == "$present" ]] || fail "SHA256SUMS lists $listed; the release holds $present"

echo "== the build record names the commit, each compiler and each C library"
buildinfo=$dist/romcutter-$version-buildinfo.txt
grep -qx "Commit: $(git -C "$clone" rev-parse HEAD)" "$buildinfo" || fail "the record names no commit"
# The package that holds a file, as the record lists it: name, architecture
# and version.
listing_of() {
    local package
    package=$(dpkg -S "$(realpath "$1")" | sed 's/: .*//; s/,.*//')
    dpkg-query -W -f='${Package}:${Architecture} (= ${Version})' "$package"
}
for found in "$clone"/build/{dist,deb}-*/CMakeFiles/*/CMakeCXXCompiler.cmake; do
    compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$found")
    files=("$compiler")
    # The C library that the programs link: glibc's, or the Windows
    # runtime's import library. Emscripten builds its own, from its own
    # sources, into its cache.
    if [[ $compiler != */em++ ]]; then
        library=$("$compiler" -print-file-name=libc.a)
        [[ -f $library ]] || library=$("$compiler" -print-file-name=libmsvcrt.a)
        files+=("$library")
    fi
    for file in "${files[@]}"; do
        entry=$(listing_of "$file")
        grep -qxF " $entry," "$buildinfo" || grep -qxF " $entry" "$buildinfo" ||
            fail "the record does not list $entry, which holds $file"
    done
done

# A text of a ZIP against its source: CRLF line ends, and a byte-order
# mark where --bom asks for one.
zip_text() {
    python3 "$clone/packaging/check-text.py" "$@"
}
commit_time=$(git -C "$clone" log -1 --format=%ct)

unpacked=$work/unpacked
mkdir "$unpacked"
# The loop reads its own descriptor: nothing inside may take its lines.
while read -r -u 3 platform archive deb format emulator deb_root; do
    echo "== $platform"
    folder=$unpacked/romcutter-$version-$platform
    case $archive in
    html)
        page=$dist/romcutter-$version-$platform.html
        grep -q -F "$work" "$page" && fail "the page holds a build path"
        # The browser test, in every engine, with the drivers that .ci/run
        # installed in this tree, against the page and the packaged Linux
        # program, whose report and images the page must give: packaging/
        # platforms lists linux-x86_64 before web. The soak of a tab left
        # open runs here, once in all the checks, and not in the web preset.
        { ln -s "$root/tests/browser/node_modules" "$clone/tests/browser/node_modules" &&
            node "$clone/tests/browser/page-test.mjs" --soak 1000 \
                --reference "$unpacked/romcutter-$version-linux-x86_64/romcutter" "$page"; } ||
            fail "the browser test of the page"
        continue
        ;;
    zip)
        python3 -m zipfile -e "$dist/romcutter-$version-$platform.zip" "$unpacked"
        exe=$folder/romcutter.exe
        expected="LICENSE.txt MANUAL.txt README-ja.txt README.txt romcutter.exe"
        zip_text "$folder/README.txt" "$clone/README.md" || fail "$platform: README.txt is not README.md"
        zip_text --bom "$folder/README-ja.txt" "$clone/README.ja.md" ||
            fail "$platform: README-ja.txt is not README.ja.md with a byte-order mark"
        zip_text "$folder/LICENSE.txt" "$clone/LICENSE" || fail "$platform: LICENSE.txt is not LICENSE"
        # The manual page's text, in whole lines, without the overstrikes
        # of bold, naming this version.
        [[ $(grep -c $'\r$' "$folder/MANUAL.txt") == $(wc -l <"$folder/MANUAL.txt") ]] ||
            fail "$platform: MANUAL.txt has lines without CRLF"
        grep -q $'\x08' "$folder/MANUAL.txt" && fail "$platform: MANUAL.txt has overstrikes"
        grep -q "^romcutter $version  .*  romcutter $version"$'\r$' "$folder/MANUAL.txt" ||
            fail "$platform: MANUAL.txt does not end with this version"
        ;;
    tar)
        tar -xzf "$dist/romcutter-$version-$platform.tar.gz" -C "$unpacked"
        exe=$folder/romcutter
        expected="LICENSE README README-ja romcutter romcutter.1"
        cmp -s "$folder/README" "$clone/README.md" || fail "$platform: README is not README.md"
        cmp -s "$folder/README-ja" "$clone/README.ja.md" || fail "$platform: README-ja is not README.ja.md"
        cmp -s "$folder/LICENSE" "$clone/LICENSE" || fail "$platform: LICENSE is not LICENSE"
        grep -qx "\.Os romcutter $version" "$folder/romcutter.1" || fail "$platform: the manual page is not of $version"
        mandoc -Tlint -Wwarning "$folder/romcutter.1" || fail "$platform: mandoc finds fault with the manual page"
        ;;
    esac
    listing=$(cd "$folder" && ls -A | sort | tr '\n' ' ')
    [[ $listing == "$expected " ]] || fail "$platform holds $listing, not $expected"

    # Each program of the platform, and the words that start it here.
    programs=("$exe")
    [[ $emulator == - ]] && starters=("") || starters=("$emulator")
    if [[ $deb != - ]]; then
        package=$dist/romcutter_${version}-1_$deb.deb
        contents=$(dpkg-deb -c "$package" | awk '{ print $1, $2, $NF }')
        expected_contents="drwxr-xr-x root/root ./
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
        [[ $contents == "$expected_contents" ]] || fail "$deb.deb holds:
$contents"
        [[ $(dpkg-deb -f "$package" Architecture) == "$deb" ]] || fail "$deb.deb is not for $deb"
        [[ $(dpkg-deb -f "$package" Depends) =~ ^libc6\ \(\>=\ 2\.[0-9]+\)$ ]] ||
            fail "$deb.deb depends on $(dpkg-deb -f "$package" Depends)"
        # Not an upload to Debian, so there is no bug of the first upload
        # for its changelog to close.
        lintian --tag-display-limit 0 --fail-on error,warning \
            --suppress-tags initial-upload-closes-no-bugs "$package" 2>/dev/null ||
            fail "lintian finds fault with $deb.deb"
        dpkg-deb -x "$package" "$unpacked/deb-$deb"
        doc=$unpacked/deb-$deb/usr/share/doc/romcutter
        cmp -s "$doc/README" "$clone/README.md" || fail "$deb.deb: README is not README.md"
        cmp -s "$doc/README-ja" "$clone/README.ja.md" || fail "$deb.deb: README-ja is not README.ja.md"
        gunzip -c "$unpacked/deb-$deb/usr/share/man/man1/romcutter.1.gz" | cmp -s - "$folder/romcutter.1" ||
            fail "$deb.deb: the manual page is not the tarball's"
        # The changelog as dpkg reads it: of this version, dated at the commit.
        changelog=$(gunzip -c "$doc/changelog.Debian.gz" | dpkg-parsechangelog -l - |
            grep -E '^(Source|Version|Timestamp): ') || true
        [[ $changelog == "Source: romcutter"$'\n'"Version: $version-1"$'\n'"Timestamp: $commit_time" ]] ||
            fail "$deb.deb: its changelog reads: $changelog"
        programs+=("$unpacked/deb-$deb/usr/bin/romcutter")
        [[ $deb_root == - ]] && starters+=("") || starters+=("$emulator -L $deb_root")
    fi

    for i in "${!programs[@]}"; do
        program=${programs[i]}
        grep -q -F "$work" "$program" && fail "$program holds a build path"
        case $archive in
        zip)
            size=$(stat -c %s "$program")
            ((size <= 128 * 1024)) || fail "the $platform program is $size bytes, over 128 KiB"
            cmake -D OBJDUMP=objdump -D "FORMAT=$format" -D "EXE=$program" \
                -P "$clone/tests/imports.cmake" >/dev/null || fail "the $platform program's format or imports"
            # A version resource holds its keys and values in UTF-16.
            python3 - "$program" "$version" <<'PYTHON' || fail "the $platform program's version resource"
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
            machine=$(readelf -h "$program" | sed -n 's/^ *Machine: *//p')
            [[ $machine == *"$format" ]] || fail "$program is for $machine, not $format"
            if [[ $program == "$exe" ]]; then
                readelf -d "$program" | grep -q NEEDED && fail "the $platform program needs shared libraries"
                readelf -l "$program" | grep -q INTERP && fail "the $platform program names a dynamic loader"
            else
                needed=$(readelf -d "$program" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | grep -v '^ld-linux' | tr '\n' ' ')
                [[ $needed == "libc.so.6 " ]] || fail "$program needs $needed"
            fi
            echo "$program: $machine"
            ;;
        esac
        echo "-- the end-to-end cases against $program"
        env -u WINEPREFIX python3 "$clone/tests/e2e.py" --emulator "${starters[i]}" "$program" ||
            fail "the end-to-end cases of $program"
    done
done 3<<<"$platforms"

echo "== MAME loads the images that the packaged program cuts, and the page's zips"
"$clone/tests/mame-check.sh" "$unpacked/romcutter-$version-linux-x86_64/romcutter" \
    "$dist/romcutter-$version-web.html" || fail "MAME does not take the images"

if ((failures)); then
    echo "$failures checks of the packages failed"
    exit 1
fi
echo "the packages passed every check"

#!/usr/bin/env bash
# Checks that MAME takes the four images as its set for the FM-7, the
# FM-NEW7 and the FM-8, the way the user guide tells users to check theirs:
# for each set, cuts them from made-up dumps whose ranges carry the CRC-32s
# of the set's ROMs, zips them as SET.zip and runs `mame -verifyroms SET` on
# that zip alone. Given the page too, does the same with the zip that the
# page saves after a run on the same dumps, in headless Chromium, which must
# be named SET.zip, once Python's zipfile has read it and found the
# program's images. Over dumps whose images are no ROMs of MAME's, the
# page's zip must be fm7.zip, and MAME must call it bad, as the page warns.
# What MAME must print for a set is the user guide's block of it. First it
# compares the page's table of MAME's ROMs and the guides' SHA-1s with
# `mame -listxml` for every machine of MAME's FM-7 driver.
#
#     tests/mame-check.sh PATH-TO-ROMCUTTER [PAGE.html]
#
# Needs Debian's mame and zip, and python3; for the page, Chromium and the
# browser test's driver (npm ci --prefix tests/browser). MAME finds the
# images in the zip by their CRC-32s whatever their names, and checks no more
# than the size and the CRC-32, so forced CRC-32s stand in for the real dumps;
# for the same reason it cannot tell which image is under which name (two
# images swapped pass): the end-to-end tests check that. MAME marks most of
# its own dumps of these images as bad, hence "NEEDS REDUMP" and "best
# available" rather than "good".
set -euo pipefail

if (($# != 1 && $# != 2)); then
    echo "usage: $0 PATH-TO-ROMCUTTER [PAGE.html]" >&2
    exit 2
fi
program=$(realpath "$1")
page=${2:+$(realpath "$2")}
tests=$(dirname "$(realpath "$0")")
root=$(dirname "$tests")
# Debian installs mame in /usr/games, which root's PATH often lacks.
PATH=$PATH:/usr/games
IMAGES=(FBASIC30.ROM SUBSYS_C.ROM BOOT_BAS.ROM BOOT_DOS.ROM)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# MAME reads its settings from $HOME/.mame and /etc/mame, and its working
# folder is its home: keep a developer's own settings out, and what it may
# write in the temporary folder.
mame_here() {
    (cd "$work" && HOME=$work mame "$@")
}

machines=$(mame_here -listsource | awk '$2 == "fujitsu/fm7.cpp" { print $1 }')
# shellcheck disable=SC2086 # one word for each machine
mame_here -listxml $machines >"$work/listxml.xml"
python3 "$tests/mame-table.py" "$root/web/mame-roms.json" "$work/listxml.xml" "$root/README.md" \
    "$root/README.ja.md"
echo "mame-check: the page's table and the guides' SHA-1s are MAME's, for ${machines//$'\n'/ }"

# What `mame -verifyroms SET` must print for each set: the block of the
# user guide that ends with its verdict, so that the guide shows what MAME
# prints; and for the images of the dumps that match none, zipped as
# fm7.zip.
expected() {
    case $1 in
    fm7 | fmnew7 | fm8)
        python3 - "$root/README.md" "$1" <<'EOF'
import re
import sys

guide, name = sys.argv[1:]
with open(guide, encoding="utf-8") as f:
    blocks = re.findall(r"^```text\n(.*?)^```$", f.read(), re.MULTILINE | re.DOTALL)
found = [block for block in blocks if re.search(r"^romset %s( \[\w+\])? is" % name, block, re.MULTILINE)]
if len(found) != 1:
    sys.exit(f"mame-check: README.md shows {len(found)} blocks of what -verifyroms prints for {name}")
sys.stdout.write(found[0])
EOF
        ;;
    none)
        # MAME finds two by their names, with other CRC-32s, and the
        # other two not at all.
        cat <<'EOF'
fm7         : fbasic300.rom (31744 bytes) - NOT FOUND
fm7         : subsys_c.rom (10240 bytes) - INCORRECT CHECKSUM:
EXPECTED: CRC(24cec93f) SHA1(50b7283db6fe1342c6063fc94046283f4feddc1c) BAD_DUMP
   FOUND: CRC(7e5c6aca)
fm7         : boot_bas.rom (512 bytes) - INCORRECT CHECKSUM:
EXPECTED: CRC(c70f0c74) SHA1(53b63a301cba7e3030e79c59a4d4291eab6e64b0) BAD_DUMP
   FOUND: CRC(3bb14fde)
fm7         : boot_dos_a.rom (512 bytes) - NOT FOUND
fm7         : mb7053.ic139 (512 bytes) - NOT FOUND - NO GOOD DUMP KNOWN
fm7         : mb88401.ic125 (4096 bytes) - NOT FOUND - NO GOOD DUMP KNOWN
fm7         : kanji.rom (131072 bytes) - NOT FOUND BUT OPTIONAL
romset fm7 is bad
EOF
        ;;
    esac
}

# MAME's verdict on the zip in the folder given, for the dumps of CASE:
# exit status 0 and nothing on standard error for a set; for none, the
# status and the summary line of a bad set.
verify() {
    local case=$1 folder=$2 what=$3 machine=$1 status=0 want_status=0 want_err=""
    if [[ $case == none ]]; then
        machine=fm7 want_status=2 want_err="1 romsets found, 0 were OK."
    fi
    expected "$case" >"$work/expected.out"
    mame_here -verifyroms "$machine" -rompath "$folder" >"$work/verify.out" 2>"$work/verify.err" || status=$?
    if ((status != want_status)) || [[ $(cat "$work/verify.err") != "$want_err" ]] ||
        ! cmp -s "$work/expected.out" "$work/verify.out"; then
        echo "mame -verifyroms $machine on $what exited with status $status, not $want_status; its output," \
            "against the expected:"
        diff -u "$work/expected.out" "$work/verify.out" || true
        echo "and on standard error, where \"$want_err\" was expected:"
        cat "$work/verify.err"
        exit 1
    fi
    echo "mame-check: $(mame_here -version | cut -d' ' -f1) says \"$(grep "^romset" "$work/verify.out")\"" \
        "of $what"
}

# Whether the zip holds the images of the folder given, under their names,
# in the program's order, with right CRC-32s.
zip_holds_images() {
    python3 - "$1" "$2" "${IMAGES[@]}" <<'EOF'
import os
import sys
import zipfile

path, folder, names = sys.argv[1], sys.argv[2], sys.argv[3:]
with zipfile.ZipFile(path) as archive:
    bad = archive.testzip()
    if bad is not None:
        sys.exit(f"mame-check: {path} holds {bad} with a wrong CRC-32")
    if archive.namelist() != names:
        sys.exit(f"mame-check: {path} holds {archive.namelist()}, not {names}")
    for name in names:
        with open(os.path.join(folder, name), "rb") as image:
            if archive.read(name) != image.read():
                sys.exit(f"mame-check: {name} in {path} is not the program's image")
EOF
}

for case in fm7 fmnew7 fm8 none; do
    zip=$case.zip
    if [[ $case == none ]]; then
        zip=fm7.zip
    fi
    cut=$work/$case
    mkdir -p "$cut/roms" "$cut/page"
    (cd "$cut" && python3 "$tests/forced-dumps.py" "$case")
    if ! (cd "$cut" && "$program" >program.out); then
        cat "$cut/program.out"
        echo "mame-check: romcutter failed on the dumps of $case" >&2
        exit 1
    fi
    (cd "$cut" && zip -q "roms/$zip" "${IMAGES[@]}")
    verify "$case" "$cut/roms" "the four images of $case zipped by hand as $zip"
    if [[ $page ]]; then
        (cd "$cut" && node "$tests/browser/save-set.mjs" "$page" page FBASIC.BIN SUBMON.BIN BOOTROM.BIN)
        if [[ $(ls "$cut/page") != "$zip" ]]; then
            echo "mame-check: over the dumps of $case, the page saved $(ls "$cut/page"), not $zip" >&2
            exit 1
        fi
        zip_holds_images "$cut/page/$zip" "$cut"
        verify "$case" "$cut/page" "the page's $zip over the dumps of $case"
    fi
done

#!/usr/bin/env bash
# Checks that MAME takes the four images as its fm7 set, the way the user
# guide tells users to check theirs: cuts them from made-up dumps whose
# ranges carry the CRC-32s of MAME's set, zips them as fm7.zip and runs
# `mame -verifyroms fm7` on the zip. Given the page too, does the same with
# the fm7.zip that the page saves after a run on the same dumps, in headless
# Chromium, once Python's zipfile has read it and found the program's images.
#
#     tests/mame-check.sh PATH-TO-ROMCUTTER [PAGE.html]
#
# Needs Debian's mame and zip, and python3; for the page, Chromium and the
# browser test's driver (npm ci --prefix tests/browser). MAME finds the
# images in the zip by their CRC-32s whatever their names, and checks no more
# than the size and the CRC-32, so forced CRC-32s stand in for the real dumps;
# for the same reason it cannot tell which image is under which name (two
# images swapped pass): the end-to-end tests check that. MAME marks its own dumps of these
# four as bad, hence "NEEDS REDUMP" and "best available" rather than "good".
set -euo pipefail

if (($# != 1 && $# != 2)); then
    echo "usage: $0 PATH-TO-ROMCUTTER [PAGE.html]" >&2
    exit 2
fi
program=$(realpath "$1")
page=${2:+$(realpath "$2")}
tests=$(dirname "$(realpath "$0")")
# Debian installs mame in /usr/games, which root's PATH often lacks.
PATH=$PATH:/usr/games

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/cut" "$work/roms" "$work/page"

cd "$work/cut"
python3 "$tests/forced-dumps.py"
if ! "$program" >"$work/program.out"; then
    cat "$work/program.out"
    echo "mame-check: romcutter failed" >&2
    exit 1
fi
zip -q "$work/roms/fm7.zip" FBASIC30.ROM SUBSYS_C.ROM BOOT_BAS.ROM BOOT_DOS.ROM

if [[ $page ]]; then
    node "$tests/browser/save-set.mjs" "$page" "$work/page" FBASIC.BIN SUBMON.BIN BOOTROM.BIN
    python3 - "$work/page/fm7.zip" <<'EOF'
import sys
import zipfile

names = ["FBASIC30.ROM", "SUBSYS_C.ROM", "BOOT_BAS.ROM", "BOOT_DOS.ROM"]
with zipfile.ZipFile(sys.argv[1]) as archive:
    bad = archive.testzip()
    if bad is not None:
        sys.exit(f"mame-check: the page's fm7.zip holds {bad} with a wrong CRC-32")
    if archive.namelist() != names:
        sys.exit(f"mame-check: the page's fm7.zip holds {archive.namelist()}, not {names}")
    for name in names:
        with open(name, "rb") as image:
            if archive.read(name) != image.read():
                sys.exit(f"mame-check: {name} in the page's fm7.zip is not the program's image")
EOF
fi

# MAME reads its settings from $HOME/.mame and /etc/mame, and its working
# folder is its home: keep a developer's own settings out, and what it may
# write in the temporary folder.
cd "$work"

cat >expected.out <<'EOF'
fm7         : fbasic300.rom (31744 bytes) - NEEDS REDUMP
fm7         : subsys_c.rom (10240 bytes) - NEEDS REDUMP
fm7         : boot_bas.rom (512 bytes) - NEEDS REDUMP
fm7         : boot_dos_a.rom (512 bytes) - NEEDS REDUMP
fm7         : mb7053.ic139 (512 bytes) - NOT FOUND - NO GOOD DUMP KNOWN
fm7         : mb88401.ic125 (4096 bytes) - NOT FOUND - NO GOOD DUMP KNOWN
fm7         : kanji.rom (131072 bytes) - NOT FOUND BUT OPTIONAL
romset fm7 is best available
1 romsets found, 1 were OK.
EOF

# MAME's verdict on the fm7.zip in the folder given, which holds what is named.
verify() {
    local status=0
    HOME=$work mame -verifyroms fm7 -rompath "$1" >verify.out 2>verify.err || status=$?
    if ((status != 0)) || [[ -s verify.err ]] || ! cmp -s expected.out verify.out; then
        echo "mame -verifyroms fm7 on $2 exited with status $status; its output, against the expected:"
        diff -u expected.out verify.out || true
        if [[ -s verify.err ]]; then
            echo "and on standard error:"
            cat verify.err
        fi
        exit 1
    fi
    echo "mame-check: $(mame -version | cut -d' ' -f1) takes $2 as romset fm7"
}

verify "$work/roms" "the four images"
if [[ $page ]]; then
    verify "$work/page" "the page's fm7.zip"
fi

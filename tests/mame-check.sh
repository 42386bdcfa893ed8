#!/usr/bin/env bash
# Checks that MAME takes the four images as its fm7 set, the way the user
# guide tells users to check theirs: cuts them from made-up dumps whose
# ranges carry the CRC-32s of MAME's set, zips them as fm7.zip and runs
# `mame -verifyroms fm7` on the zip.
#
#     tests/mame-check.sh PATH-TO-ROMCUTTER
#
# Needs Debian's mame and zip, and python3. MAME finds the images in the zip
# by their CRC-32s whatever their names, and checks no more than the size
# and the CRC-32, so forced CRC-32s stand in for the real dumps; for the same
# reason it cannot tell which image is under which name (two images swapped
# pass): the end-to-end tests check that. MAME marks its own dumps of these
# four as bad, hence "NEEDS REDUMP" and "best available" rather than "good".
set -euo pipefail

if (($# != 1)); then
    echo "usage: $0 PATH-TO-ROMCUTTER" >&2
    exit 2
fi
program=$(realpath "$1")
tests=$(dirname "$(realpath "$0")")
# Debian installs mame in /usr/games, which root's PATH often lacks.
PATH=$PATH:/usr/games

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/cut" "$work/roms"

cd "$work/cut"
python3 "$tests/forced-dumps.py"
if ! "$program" >"$work/program.out"; then
    cat "$work/program.out"
    echo "mame-check: romcutter failed" >&2
    exit 1
fi
zip -q "$work/roms/fm7.zip" FBASIC30.ROM SUBSYS_C.ROM BOOT_BAS.ROM BOOT_DOS.ROM

# MAME reads its settings from $HOME/.mame and /etc/mame, and its working
# folder is its home: keep a developer's own settings out, and what it may
# write in the temporary folder.
cd "$work"
status=0
HOME=$work mame -verifyroms fm7 -rompath "$work/roms" >verify.out 2>verify.err || status=$?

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

if ((status != 0)) || [[ -s verify.err ]] || ! cmp -s expected.out verify.out; then
    echo "mame -verifyroms fm7 exited with status $status; its output, against the expected:"
    diff -u expected.out verify.out || true
    if [[ -s verify.err ]]; then
        echo "and on standard error:"
        cat verify.err
    fi
    exit 1
fi
echo "mame-check: $(mame -version | cut -d' ' -f1) takes the four images as romset fm7"

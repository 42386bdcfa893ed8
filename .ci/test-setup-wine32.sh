#!/usr/bin/env bash
# Tests setup-wine32.sh offline, on binfmt_misc entries in a folder of its
# own: a plain register file there records what it registers, and an entry
# it removes holds the -1 written to it. Stand-ins take the place of the
# 32-bit probe, on a kernel that runs 32-bit programs itself or on one that
# cannot, and of qemu-i386. Prints each check that fails, and then exits 1.
set -euo pipefail

setup=$(cd "$(dirname "$0")" && pwd)/setup-wine32.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir=$work/binfmt_misc
failed=0

# qemu-arm as the kernel shows it once qemu-user-static's registration
# (/usr/lib/binfmt.d/qemu-arm.conf) is written to register: its magic
# differs from 32-bit x86's in the machine's bytes alone, 2800 for 0300,
# and its mask in bytes 5 and 6.
arm='enabled
interpreter /usr/libexec/qemu-binfmt/arm-binfmt-P
flags: POF
offset 0
magic 7f454c4601010100000000000000000002002800
mask ffffffffffffff00fffffffffffffffffeffffff'

# qemu's own registration for 32-bit x86 programs, with the stand-in qemu 9.
registration=':qemu-i386:M::\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'$work/qemu-9:F

# That registration's magic and mask as the kernel shows them.
i386_magic=7f454c4601010100000000000000000002000300
i386_mask=fffffffffffefe00fffffffffffffffffeffffff

# An entry as the kernel shows it, for the interpreter $1, magic $2, mask $3.
entry() {
    printf 'enabled\ninterpreter %s\nflags: F\noffset 0\nmagic %s\nmask %s\n' "$@"
}

for version in 7.2.19 9.2.0; do
    printf '#!/bin/sh\necho "qemu-i386 version %s (Debian)"\n' "$version" >"$work/qemu-${version%%.*}"
done
# The probe, run as the kernel would run a 32-bit program: by itself where
# the kernel can ($KERNEL is runs), or through an entry for 32-bit x86
# programs or one just registered. A copy that differs in byte 15 alone,
# the ELF identification's last padding byte, matches no entry, and runs
# only where the kernel can; one that differs elsewhere does not run.
# Byte 15 falls in the comment.
cat >"$work/probe" <<'PROBE'
#!/bin/bash
# byte 15 is here
if cmp -s "$0" "$PROBE_32BIT"; then
    [[ $KERNEL == runs || -s $BINFMT_MISC/register ]] ||
        grep -qsx "magic $I386_MAGIC" "$BINFMT_MISC"/*
else
    [[ $KERNEL == runs && $(cmp -l "$0" "$PROBE_32BIT" | awk '{ print $1 }') == 16 ]]
fi
PROBE
chmod 755 "$work"/qemu-* "$work/probe"

# check NAME KERNEL ENTRIES QEMU STATUS OUTPUT REMOVED REGISTERED
# Runs setup-wine32.sh on a binfmt_misc folder holding ENTRIES (arm:
# qemu-arm; i386-7, i386-9: qemu-i386 of that version; elf32: one for every
# 32-bit little-endian program, whose mask leaves the machine out; x86_64:
# one for 64-bit x86 programs, with 32-bit x86's mask), with the kernel
# KERNEL (runs, cannot, or no-probe: wine32 missing) and QEMU_I386 the
# stand-in QEMU. It must exit with STATUS and print OUTPUT, remove the entries named
# in REMOVED and no other, and register REGISTERED (empty for nothing).
check() {
    local name=$1 kernel=$2 entries=$3 qemu=$4 status=$5 output=$6 removed=$7 registered=$8
    local entry file out got=0 problems=() probe=$work/probe
    [[ $kernel != no-probe ]] || probe=$work/no-probe
    rm -rf "$dir" "$work/before"
    mkdir "$dir"
    : >"$dir/register"
    echo enabled >"$dir/status"
    for entry in $entries; do
        case $entry in
        arm) printf '%s\n' "$arm" >"$dir/qemu-arm" ;;
        i386-*) entry "$work/qemu-${entry#i386-}" $i386_magic $i386_mask >"$dir/qemu-i386" ;;
        elf32) entry /usr/local/bin/elf32 $i386_magic ${i386_mask%0000}0000 >"$dir/elf32" ;;
        x86_64) entry /usr/bin/qemu-x86_64 7f454c4602010100000000000000000002003e00 $i386_mask \
            >"$dir/qemu-x86_64" ;;
        esac
    done
    cp -r "$dir" "$work/before"

    out=$(KERNEL=$kernel I386_MAGIC=$i386_magic BINFMT_MISC=$dir PROBE_32BIT=$probe \
        QEMU_I386=$work/$qemu "$setup" 2>&1) || got=$?

    [[ $got == "$status" ]] || problems+=("exit status $got, not $status")
    grep -qF -- "$output" <<<"$out" || problems+=("printed no line with: $output")
    for entry in "$work"/before/*; do
        [[ $entry != */register && $entry != */status ]] || continue
        file=${entry##*/}
        if [[ " $removed " == *" $file "* ]]; then
            [[ $(<"$dir/$file") == -1 ]] || problems+=("did not remove $file")
        else
            cmp -s "$entry" "$dir/$file" || problems+=("changed $file")
        fi
    done
    [[ $(<"$dir/register") == "$registered" ]] ||
        problems+=("registered '$(<"$dir/register")', not '$registered'")
    [[ $(ls "$dir") == "$(ls "$work/before")" ]] || problems+=("left other files: $(ls "$dir")")

    if ((${#problems[@]})); then
        failed=1
        echo "FAIL $name:"
        printf '  %s\n' "${problems[@]}"
        printf '  | %s\n' "${out//$'\n'/$'\n'  | }"
    else
        echo "ok   $name"
    fi
}

check "qemu-arm, on a kernel that runs 32-bit programs" runs "arm" qemu-9 0 \
    "this kernel runs 32-bit programs itself" "" ""
check "qemu-arm and qemu 7.2 for i386, on a kernel that runs 32-bit programs" runs "arm i386-7" qemu-9 0 \
    "yet the binfmt_misc entry qemu-i386 sends them through $work/qemu-7" "" ""
check "qemu-arm, on a kernel that cannot" cannot "arm" qemu-9 0 \
    "registered $work/qemu-9 with binfmt_misc" "" "$registration"
check "qemu-arm and qemu 7.2 for i386, on a kernel that cannot" cannot "arm i386-7" qemu-9 0 \
    "removed the binfmt_misc entry qemu-i386, which ran $work/qemu-7" "qemu-i386" "$registration"
check "qemu-arm, and others with 32-bit x86's magic or mask, on a kernel that cannot" cannot \
    "arm elf32 x86_64" qemu-9 0 \
    "registered $work/qemu-9 with binfmt_misc" "" "$registration"
check "qemu-arm and qemu 9 for i386 already, on a kernel that cannot" cannot "arm i386-9" qemu-9 0 \
    "32-bit programs run through $work/qemu-9, qemu 9" "" ""
check "only qemu 7.2 to register, on a kernel that cannot" cannot "arm i386-7" qemu-7 1 \
    "$work/qemu-7 is not qemu 8 or later" "" ""
check "no wine32" no-probe "arm" qemu-9 1 \
    "no $work/no-probe: install wine32:i386 first" "" ""
exit "$failed"

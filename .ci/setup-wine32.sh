#!/usr/bin/env bash
# Makes 32-bit x86 programs run on a Debian 12 machine, for 32-bit Wine (the
# win32 preset and the checks of the win32 package). wine32:i386 must be
# installed first: its i386 C library brings the program that probes.
#
# Where the kernel runs 32-bit programs itself, it changes nothing. Where it
# cannot, it puts qemu-i386 from bookworm-backports in /usr/local/bin and
# registers it with binfmt_misc for every 32-bit x86 program, replacing an
# older emulator's entry for them, and never another architecture's.
# Debian 12's own qemu 7.2 would do, but takes about 50 s of processor time
# for each Wine process; qemu 8 and later take a second.
#
# Run it as root; run it again at any time: it changes only what is
# missing, and says what it did. Where something cannot be had, it stops
# with one line naming it.
#
# Its test sets BINFMT_MISC (the binfmt_misc folder), PROBE_32BIT (the
# probe) and QEMU_I386 (a qemu-i386 to register instead of fetching one).
set -euo pipefail

say() {
    echo "setup-wine32: $*"
}
fail() {
    echo "setup-wine32: $*" >&2
    exit 1
}

binfmt=${BINFMT_MISC:-/proc/sys/fs/binfmt_misc}
# The dynamic loader of the i386 C library: a small 32-bit program that
# only prints its version.
probe=${PROBE_32BIT:-/lib/ld-linux.so.2}
# What binfmt_misc matches a 32-bit x86 program by, as qemu registers it and
# as an entry shows it, in hex: the ELF identification of a 32-bit
# little-endian file, executable or shared object, then the machine, 386.
magic=7f454c4601010100000000000000000002000300
mask=fffffffffffefe00fffffffffffffffffeffffff

[[ -x $probe ]] || fail "no $probe: install wine32:i386 first"

# Whether the kernel runs 32-bit x86 programs itself. An emulator registered
# with binfmt_misc would take the probe before the kernel's own ELF loader,
# so this runs a copy whose last padding byte of the ELF identification is
# set: the kernel ignores that byte, but the magic above does not match it.
kernel_runs_i386() {
    local copy status=0
    copy=$(mktemp)
    cp "$probe" "$copy"
    printf '\001' | dd of="$copy" bs=1 seek=15 conv=notrunc status=none
    chmod 700 "$copy"
    if [[ ! -x $copy ]]; then
        rm -f "$copy"
        fail "cannot run a copy of $probe in ${copy%/*} (mounted noexec?)"
    fi
    "$copy" --version >/dev/null 2>&1 || status=1
    rm -f "$copy"
    return "$status"
}

# The binfmt_misc entries that take 32-bit x86 programs, one a line: those
# with the whole magic and mask above, the machine's bytes included.
i386_entries() {
    local entry
    for entry in "$binfmt"/*; do
        [[ -f $entry && $entry != */register && $entry != */status ]] || continue
        grep -qx "magic $magic" "$entry" && grep -qx "mask $mask" "$entry" && echo "$entry"
    done
    return 0
}

# Hex digits as binfmt_misc's register takes them: \x before each byte.
escaped() {
    local i
    for ((i = 0; i < ${#1}; i += 2)); do
        printf '\\x%s' "${1:i:2}"
    done
}

interpreter_of() {
    sed -n 's/^interpreter //p' "$1"
}

# The enabled entries that take 32-bit x86 programs, one a line.
enabled_i386_entries() {
    local entry
    while read -r entry; do
        grep -qx enabled "$entry" && echo "$entry"
    done < <(i386_entries)
    return 0
}

# The major version of a qemu-user program, or 0.
qemu_major() {
    "$1" --version 2>/dev/null | sed -n '1s/.* version \([0-9]*\)\..*/\1/p' | grep . || echo 0
}

# Fetches qemu-i386 alone out of bookworm-backports' qemu-user package,
# whose programs are static, so that nothing else on the machine changes.
fetch_qemu() {
    if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d; then
        cat >/etc/apt/sources.list.d/bookworm-backports.sources <<'SOURCES'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
        say "added the bookworm-backports suite to apt's sources"
    fi
    apt-get update -q >/tmp/setup-wine32-apt.log 2>&1 ||
        fail "apt-get update fails: bookworm-backports cannot be reached (see /tmp/setup-wine32-apt.log)"
    local work
    work=$(mktemp -d)
    (cd "$work" && apt-get download -q qemu-user/bookworm-backports) >>/tmp/setup-wine32-apt.log 2>&1 ||
        fail "no qemu-user package in bookworm-backports (see /tmp/setup-wine32-apt.log)"
    dpkg-deb --fsys-tarfile "$work"/qemu-user_*.deb | tar -x -C "$work" ./usr/bin/qemu-i386 ||
        fail "the qemu-user package of bookworm-backports holds no usr/bin/qemu-i386"
    install -m 755 "$work/usr/bin/qemu-i386" "$1"
    rm -rf "$work"
    say "installed $1, version $(qemu_major "$1") from bookworm-backports"
}

if kernel_runs_i386; then
    say "this kernel runs 32-bit programs itself: no emulator needed"
    while read -r entry; do
        say "yet the binfmt_misc entry ${entry##*/} sends them through $(interpreter_of "$entry");" \
            "'echo -1 >$entry' removes it"
    done < <(enabled_i386_entries)
    exit 0
fi

entry='' interpreter=''
read -r entry < <(enabled_i386_entries) || true
[[ -z $entry ]] || interpreter=$(interpreter_of "$entry")
if [[ -n $interpreter ]] && (($(qemu_major "$interpreter") >= 8)); then
    say "32-bit programs run through $interpreter, qemu $(qemu_major "$interpreter")"
else
    [[ $(id -u) == 0 ]] || fail "must run as root to register qemu-i386 with binfmt_misc"
    if [[ ! -e $binfmt/register ]]; then
        mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
            fail "this kernel runs no 32-bit programs, and binfmt_misc cannot be mounted to register qemu-i386"
        say "mounted binfmt_misc on $binfmt"
    fi
    qemu=${QEMU_I386:-/usr/local/bin/qemu-i386}
    if [[ -z ${QEMU_I386:-} ]] && (($(qemu_major "$qemu") < 8)); then
        fetch_qemu "$qemu"
    fi
    (($(qemu_major "$qemu") >= 8)) || fail "$qemu is not qemu 8 or later"
    # An older emulator registered for the same programs would take them.
    while read -r entry; do
        old=$(interpreter_of "$entry")
        echo -1 >"$entry"
        say "removed the binfmt_misc entry ${entry##*/}, which ran $old"
    done < <(i386_entries)
    # F: the kernel opens the emulator now, so that it serves in every
    # mount namespace, and Wine's loader and every program it starts again
    # go through it.
    printf '%s' ":qemu-i386:M::$(escaped "$magic"):$(escaped "$mask"):$qemu:F" \
        >"$binfmt/register" || fail "cannot register $qemu with binfmt_misc"
    say "registered $qemu with binfmt_misc for 32-bit x86 programs"
fi

"$probe" --version >/dev/null 2>&1 || fail "32-bit programs still cannot run"
say "32-bit programs run"

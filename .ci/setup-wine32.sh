#!/usr/bin/env bash
# Makes 32-bit x86 programs run on a Debian 12 machine, for 32-bit Wine (the
# windows32 preset and the checks of the win32 package). wine32:i386 must be
# installed first: its i386 C library brings the program that probes. Run it
# as root; run it again at any time: it changes only what is missing, and
# says what it did.
#
# Where the kernel cannot run 32-bit programs, it puts qemu-i386 from
# bookworm-backports in /usr/local/bin and registers it with binfmt_misc for
# every 32-bit x86 program. Debian 12's own qemu 7.2 would do, but takes
# about 50 s of processor time for each Wine process; qemu 8 and later take
# a second.
#
# Where something cannot be had, it stops with one line naming it.
set -euo pipefail

say() {
    echo "setup-wine32: $*"
}
fail() {
    echo "setup-wine32: $*" >&2
    exit 1
}

[[ $(id -u) == 0 ]] || fail "must run as root (it registers qemu-i386)"

# The dynamic loader of the i386 C library, which wine32 brings: a small
# 32-bit program that only prints its version.
probe=/lib/ld-linux.so.2
[[ -x $probe ]] || fail "no $probe: install wine32:i386 first"

binfmt=/proc/sys/fs/binfmt_misc
qemu=/usr/local/bin/qemu-i386
# What binfmt_misc matches a 32-bit x86 program by, as qemu registers it:
# the ELF header of a 32-bit little-endian executable or shared object for
# the 386.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# The major version of a qemu-user program, or 0.
qemu_major() {
    "$1" --version 2>/dev/null | sed -n '1s/.* version \([0-9]*\)\..*/\1/p' | grep . || echo 0
}

# The binfmt_misc entries that take 32-bit x86 programs, one a line.
i386_entries() {
    local entry
    for entry in "$binfmt"/*; do
        [[ -f $entry && $entry != */register && $entry != */status ]] || continue
        grep -q '^magic 7f454c460101010000000000000000000200' "$entry" && echo "$entry"
    done
    return 0
}

# The interpreter of the enabled entry that takes 32-bit x86 programs, if
# there is one.
registered_interpreter() {
    local entry
    while read -r entry; do
        grep -qx enabled "$entry" && sed -n 's/^interpreter //p' "$entry"
    done < <(i386_entries)
    return 0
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
    install -m 755 "$work/usr/bin/qemu-i386" "$qemu"
    rm -rf "$work"
    say "installed $qemu, version $(qemu_major "$qemu") from bookworm-backports"
}

interpreter=
[[ -e $binfmt/register ]] && interpreter=$(registered_interpreter)
if [[ -z $interpreter ]] && "$probe" --version >/dev/null 2>&1; then
    say "this kernel runs 32-bit programs itself: no emulator needed"
elif [[ -n $interpreter ]] && (($(qemu_major "$interpreter") >= 8)); then
    say "32-bit programs run through $interpreter, qemu $(qemu_major "$interpreter")"
else
    if [[ ! -e $binfmt/register ]]; then
        mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
            fail "this kernel runs no 32-bit programs, and binfmt_misc cannot be mounted to register qemu-i386"
        say "mounted binfmt_misc on $binfmt"
    fi
    (($(qemu_major "$qemu") >= 8)) || fetch_qemu
    # An older emulator registered for the same programs would take them.
    while read -r entry; do
        old=$(sed -n 's/^interpreter //p' "$entry")
        echo -1 >"$entry"
        say "removed the binfmt_misc entry ${entry##*/}, which ran $old"
    done < <(i386_entries)
    # F: the kernel opens the emulator now, so that it serves in every
    # mount namespace, and Wine's loader and every program it starts again
    # go through it.
    printf '%s' ":qemu-i386:M::$magic:$mask:$qemu:F" >"$binfmt/register" ||
        fail "cannot register $qemu with binfmt_misc"
    say "registered $qemu with binfmt_misc for 32-bit x86 programs"
fi

"$probe" --version >/dev/null 2>&1 || fail "32-bit programs still cannot run"
say "32-bit programs run"

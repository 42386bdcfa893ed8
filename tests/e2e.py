#!/usr/bin/env python3
"""Runs the program, case by case, in fresh folders, and checks all it
prints, its exit status and every file it leaves.

    e2e.py [--emulator WORDS] [--valgrind] [--case NAME] [--rows nobody|others] PROGRAM

PROGRAM is a built romcutter, a romcutter.exe, which runs under Wine, or
the romcutter.js that Emscripten builds, which runs under Node.js. WORDS
start it, as one string: a Wine loader (/usr/lib/wine/wine64), qemu-user
(qemu-arm-static, with -L ROOT for a program that needs the target's C
library), or node. --valgrind runs it under valgrind, failing on any
memory error or any file left open. Wine runs in WINEPREFIX, where one is
given and warm; else in a prefix of its own, made for the run and removed
after it. --rows runs only the rows that run the program as nobody, which
only root can do, or only the others.

Prints a line for each case, and what differs for each that fails; exits 1
if any failed, and 77, which test runners take for a skip, if none could
run.
"""
import argparse
import concurrent.futures
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# A run that takes longer than this has hung: nobody would see it wait.
TIMEOUT = 180
# The exit status that says that no case could run.
SKIPPED = 77


def project_version():
    text = open(os.path.join(HERE, "..", "CMakeLists.txt"), encoding="utf-8").read()
    return re.search(r"project\(\s*romcutter\s+VERSION\s+([0-9.]+)", text).group(1)


BANNER = [
    "NOVLAR ROM CUTTER v" + project_version(),
    "Written by the NOVLAR ROM CUTTER authors",
    "",
    "This program requires the following files:",
    " 1. FBASIC.BIN",
    " 2. SUBMON.BIN",
    " 3. BOOTROM.BIN",
    "You have to extract above files from your FM-7 ROM before you run this program.",
    "",
]
CUT1 = "$0000 to $7bff of 'FBASIC.BIN' is cut for 'FBASIC30.ROM'"
CUT2 = "$5800 to $7fff of 'SUBMON.BIN' is cut for 'SUBSYS_C.ROM'"
CUT3 = "$0000 to $01ff of 'BOOTROM.BIN' is cut for 'BOOT_BAS.ROM'"
CUT4 = "$0400 to $05ff of 'BOOTROM.BIN' is cut for 'BOOT_DOS.ROM'"
CUTS = [CUT1, CUT2, CUT3, CUT4]
ABORTED = "Program aborted"

# Bytes that a text-mode stream would change or stop at: CR LF, ^Z, NUL, and
# 0xFF, which must not be taken for the end of a file. Every run of 16 bytes
# of a pattern holds them all.
TRICKY = b"\x0d\x0a\x1a\x00\xff"


def pattern(n, salt):
    return bytes(TRICKY[i % 16] if i % 16 < len(TRICKY) else (i * 37 + (i >> 8) + salt) & 0xFF
                 for i in range(n))


# What a folder holds, as make() makes it and listing() reads it back: bytes
# for a file, and these for the rest.
class Dir:
    def __repr__(self):
        return "<folder>"

    def __eq__(self, other):
        return isinstance(other, Dir)


DIR = Dir()


class Link:
    """A symbolic link to the given name."""

    def __init__(self, to):
        self.to = to

    def __repr__(self):
        return "<link to %s>" % self.to

    def __eq__(self, other):
        return isinstance(other, Link) and other.to == self.to


class HardLink:
    """A second name for a file of the same listing; reads back as its bytes."""

    def __init__(self, to):
        self.to = to


class Sparse:
    """A file of size bytes that begins with head, the rest a hole."""

    def __init__(self, head, size):
        self.head, self.size = head, size

    def __repr__(self):
        return "<%d bytes beginning with %d given>" % (self.size, len(self.head))


class Prefix:
    """Expected only: the first bytes of whole, at least one, but not all."""

    def __init__(self, whole):
        self.whole = whole

    def __repr__(self):
        return "<a part of %d bytes from the start>" % len(self.whole)


def make(folder, files):
    # Hard links last, as they need the files they name.
    for name, entry in sorted(files.items(), key=lambda item: isinstance(item[1], HardLink)):
        path = os.path.join(folder, name)
        if entry == DIR:
            os.mkdir(path)
        elif isinstance(entry, Link):
            os.symlink(entry.to, path)
        elif isinstance(entry, HardLink):
            os.link(os.path.join(folder, entry.to), path)
        elif isinstance(entry, Sparse):
            with open(path, "wb") as f:
                f.write(entry.head)
                f.truncate(entry.size)
        else:
            with open(path, "wb") as f:
                f.write(entry)


def listing(folder):
    """Every entry under folder, by its name relative to it: the path of a
    file, and DIR or a Link for the rest."""
    found = {}
    for here, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(here, name)
            key = os.path.relpath(path, folder)
            if os.path.islink(path):
                found[key] = Link(os.readlink(path))
            elif os.path.isdir(path):
                found[key] = DIR
            else:
                found[key] = path
    return found


def read(path):
    with open(path, "rb") as f:
        return f.read()


def mismatch(want, have, eol):
    """How an entry found (a file's path, DIR or a Link) differs from the one
    expected, or None; eol ends the lines of a Report."""
    if isinstance(want, (Dir, Link)) or not isinstance(have, str):
        return None if have == want else "%r, not %r" % (have, want)
    if isinstance(want, Sparse):
        with open(have, "rb") as f:
            head = f.read(len(want.head))
        size = os.path.getsize(have)
        return None if (size, head) == (want.size, want.head) else "%d bytes, not %r" % (size, want)
    data = read(have)
    if isinstance(want, Report):
        want = text(want.lines, eol)
    if isinstance(want, Prefix):
        whole, wanted = want.whole, repr(want)
        if 0 < len(data) < len(whole) and whole.startswith(data):
            return None
    else:
        whole, wanted = want, "%d bytes" % len(want)
        if data == want:
            return None
    at = next((i for i, (a, b) in enumerate(zip(data, whole)) if a != b), min(len(data), len(whole)))
    return "%d bytes, not %s; they part at byte %d" % (len(data), wanted, at)


def differences(folder, expected, eol):
    """What the folder holds that the expected entries do not say, in words."""
    got = listing(folder)
    said = []
    for name in sorted(set(got) | set(expected)):
        if name not in expected:
            said.append("%s: should not be there" % name)
        elif name not in got:
            said.append("%s: missing" % name)
        else:
            differs = mismatch(expected[name], got[name], eol)
            if differs:
                said.append("%s: %s" % (name, differs))
    return said


def join(*parts):
    joined = {}
    for part in parts:
        joined.update(part)
    return joined


# Dumps of the smallest lengths that serve, and longer ones.
FBASIC = pattern(0x7C00, 1)
SUBMON = pattern(0x8000, 2)
BOOTROM = pattern(0x600, 3)
LONG_FBASIC = pattern(0x8000, 4)
LONG_SUBMON = pattern(0x10000, 5)
LONG_BOOTROM = pattern(0x800, 6)
SHORT_BOOTROM = pattern(0x500, 7)

DUMPS = {"FBASIC.BIN": FBASIC, "SUBMON.BIN": SUBMON, "BOOTROM.BIN": BOOTROM}


def images_of(fbasic, submon, bootrom):
    return {"FBASIC30.ROM": fbasic[:0x7C00], "SUBSYS_C.ROM": submon[0x5800:0x8000],
            "BOOT_BAS.ROM": bootrom[:0x200], "BOOT_DOS.ROM": bootrom[0x400:0x600]}


IMAGES = images_of(FBASIC, SUBMON, BOOTROM)
DONE = join(DUMPS, IMAGES)
# Expected afterwards: the folder exactly as it was before the run.
SAME = "the folder as it was"


class Swap:
    """Another process that puts entry in place of name, by a rename, once
    the program has printed line and pause seconds more have passed, while
    strace holds back the program's open of held, by default name: a name
    that leads elsewhere when it is opened than when it was checked."""

    # How long the open is held back, in microseconds: ample for the
    # runner to see the line, pause and rename, even on a busy machine.
    DELAY = 3000000

    def __init__(self, line, name, entry, held=None, pause=0):
        self.line, self.name, self.entry, self.held = line, name, entry, held or name
        self.pause = pause

    def strace(self, work):
        # The name as the program opens it: -P matches a path argument as it
        # is given. A program opens it by the relative name, but Emscripten
        # 3.1.69's programs for Node.js, by the whole path (3.1.6's do not).
        return ["-P", self.held, "-P", os.path.join(work, self.held),
                "-e", "inject=openat:delay_enter=%d" % self.DELAY]


class Case:
    """One run: the folder before it, how the program is started, and what
    it must print, return and leave.

    lines follow the banner on standard output; report, where given, is the
    whole of it instead. redirect is shell text that redirects the program's
    standard streams, in sh, and in Windows' cmd where the case runs there.
    strace holds
    strace's options, naming the files whose calls fail; nobody, the modes
    of the folder and of FBASIC.BIN for a run as the user nobody. trace,
    given the program's system calls as strace wrote them, says what is
    wrong with them. swap, a Swap, changes the folder during the run.
    without_links, where given, are the lines instead on a target whose
    program cannot tell that a name is a link."""

    def __init__(self, name, before, lines=(), status=1, after=SAME, report=None, errors=(),
                 args=(), piped=False, redirect="", strace=(), nobody=None, trace=None,
                 swap=None, without_links=None):
        self.name, self.before, self.status, self.after = name, before, status, after
        self.report = BANNER + list(lines) if report is None else report
        self.without_links = without_links and BANNER + without_links
        self.errors, self.args, self.piped, self.redirect = list(errors), list(args), piped, redirect
        self.strace, self.nobody, self.trace = list(strace), nobody, trace
        self.swap = swap


def refusal(name, before, line):
    """A run whose names would destroy a dump or an image: refused before the
    first cut, with the folder left as it was."""
    return Case(name, before, [line, ABORTED])


def injected(name, path, fault, lines, after):
    return Case(name, DUMPS, lines + [ABORTED], after=after,
                strace=["-P", path, "-e", "inject=" + fault])


def header_before_open(calls):
    header = calls.find("is cut for 'FBASIC30.ROM'\\n")
    opened = calls.find('"FBASIC.BIN", O_RDONLY')
    if opened < 0 or not 0 <= header < opened:
        return ["the first header line is not written before FBASIC.BIN is opened"]
    return []


def no_standard_numbers(calls):
    """Each dump and image is opened once a cut, on none of the numbers of
    the standard descriptors. An image that is missing is looked for before
    it is created: that open fails, and is not counted."""
    said, opens = [], {}
    for name, number in re.findall(r'openat\(AT_FDCWD, "([A-Z0-9_]+\.(?:BIN|ROM))", .*\) = (-?\d+)',
                                   calls):
        if int(number) < 0:
            continue
        opens[name] = opens.get(name, 0) + 1
        if int(number) <= 2:
            said.append("%s opened as descriptor %s" % (name, number))
    expected = {"FBASIC.BIN": 1, "SUBMON.BIN": 1, "BOOTROM.BIN": 2, "FBASIC30.ROM": 1,
                "SUBSYS_C.ROM": 1, "BOOT_BAS.ROM": 1, "BOOT_DOS.ROM": 1}
    if opens != expected:
        said.append("opened %s, not %s" % (opens, expected))
    return said


def text(lines, eol):
    return "".join(line + eol for line in lines).encode()


class Report:
    """Expected only: what the program prints, written into a file, with
    the line ends of the program's platform."""

    def __init__(self, lines):
        self.lines = BANNER + lines

    def __repr__(self):
        return "<the report %r>" % self.lines


READ_ONLY = 0o444
RWXR_XR_X = 0o755

CASES = [
    Case("EmptyFolder", {}, [CUT1, "Failed to open source file 'FBASIC.BIN'", ABORTED]),
    Case("OnlyFbasic", {"FBASIC.BIN": FBASIC},
         [CUT1, CUT2, "Failed to open source file 'SUBMON.BIN'", ABORTED],
         after={"FBASIC.BIN": FBASIC, "FBASIC30.ROM": FBASIC}),
    Case("BootromEndsInsideFourthCut", join(DUMPS, {"BOOTROM.BIN": SHORT_BOOTROM}),
         CUTS + ["Unexpected EOF in 'BOOTROM.BIN'", ABORTED],
         after=join(DUMPS, images_of(FBASIC, SUBMON, SHORT_BOOTROM),
                    {"BOOTROM.BIN": SHORT_BOOTROM})),
    Case("CompleteRun", DUMPS, CUTS, 0, DONE),
    Case("ArgumentsAreIgnored", DUMPS, CUTS, 0, DONE, args=["--help", "-v", "FBASIC.BIN", "X.ROM"]),
    Case("LongerDumps", {"FBASIC.BIN": LONG_FBASIC, "SUBMON.BIN": LONG_SUBMON,
                         "BOOTROM.BIN": LONG_BOOTROM}, CUTS, 0,
         join({"FBASIC.BIN": LONG_FBASIC, "SUBMON.BIN": LONG_SUBMON, "BOOTROM.BIN": LONG_BOOTROM},
              images_of(LONG_FBASIC, LONG_SUBMON, LONG_BOOTROM))),
    Case("SecondRunOverLongerOldImages",
         join(DUMPS, {name: pattern(0x9000, 8 + i) for i, name in enumerate(IMAGES)}), CUTS, 0, DONE),
    # Nobody is there to press a key: a run fed from a pipe ends by itself.
    Case("RunFedFromAPipe", DUMPS, CUTS, 0, DONE, piped=True),
    Case("OutputIsAFolder", join(DUMPS, {"FBASIC30.ROM": DIR}),
         [CUT1, "Failed to create output file 'FBASIC30.ROM'", ABORTED]),
    # Windows will not open a folder as a file; neither does the program elsewhere.
    Case("DumpIsAFolder", {"FBASIC.BIN": DIR, "FBASIC30.ROM": LONG_FBASIC},
         [CUT1, "Failed to open source file 'FBASIC.BIN'", ABORTED]),
    # Equal bytes do not make one file.
    Case("OldImageEqualToItsDump", join(DUMPS, {"BOOT_BAS.ROM": BOOTROM}), CUTS, 0, DONE),
    # An image kept where an emulator reads it is written through the link,
    # whether the file there exists yet or not.
    Case("ImageLinkedIntoAnotherFolder",
         join(DUMPS, {"FBASIC30.ROM": Link("emu/FBASIC30.ROM"), "emu": DIR,
                      "emu/FBASIC30.ROM": LONG_FBASIC}), CUTS, 0,
         join(DONE, {"FBASIC30.ROM": Link("emu/FBASIC30.ROM"), "emu": DIR,
                     "emu/FBASIC30.ROM": FBASIC})),
    Case("DanglingImageLinksIntoAnotherFolder",
         join(DUMPS, {name: Link("emu/" + name) for name in IMAGES}, {"emu": DIR}), CUTS, 0,
         join(DUMPS, {name: Link("emu/" + name) for name in IMAGES}, {"emu": DIR},
              {"emu/" + name: image for name, image in IMAGES.items()})),
    # A link that leads to a link is followed as the system follows it: a
    # relative link, from its own folder.
    Case("DanglingImageLinkToADanglingLinkInAnotherFolder",
         join(DUMPS, {"BOOT_DOS.ROM": Link("emu/BOOT_DOS.ROM"), "emu": DIR,
                      "emu/BOOT_DOS.ROM": Link("roms/BOOT_DOS.ROM"), "emu/roms": DIR}), CUTS, 0,
         join(DONE, {"BOOT_DOS.ROM": Link("emu/BOOT_DOS.ROM"), "emu": DIR,
                     "emu/BOOT_DOS.ROM": Link("roms/BOOT_DOS.ROM"), "emu/roms": DIR,
                     "emu/roms/BOOT_DOS.ROM": IMAGES["BOOT_DOS.ROM"]})),
    # Once a cut has made its image, the link of another image leads to it,
    # and the cut refuses it and removes it. The link is the name to fix,
    # and is named first, whichever image it is, where the program can tell
    # a link.
    Case("DanglingImageLinkToAnEarlierImage", join(DUMPS, {"SUBSYS_C.ROM": Link("FBASIC30.ROM")}),
         [CUT1, "Output file 'SUBSYS_C.ROM' is the same file as 'FBASIC30.ROM'", ABORTED],
         without_links=[CUT1, "Output file 'FBASIC30.ROM' is the same file as 'SUBSYS_C.ROM'",
                        ABORTED]),
    Case("DanglingImageLinkToALaterImage", join(DUMPS, {"FBASIC30.ROM": Link("SUBSYS_C.ROM")}),
         [CUT1, "Output file 'FBASIC30.ROM' is the same file as 'SUBSYS_C.ROM'", ABORTED]),
    Case("TwoImagesLinkedToOneMissingFile",
         join(DUMPS, {"SUBSYS_C.ROM": Link("emu/X.ROM"), "BOOT_DOS.ROM": Link("emu/X.ROM"),
                      "emu": DIR}),
         [CUT1, CUT2, "Output file 'SUBSYS_C.ROM' is the same file as 'BOOT_DOS.ROM'", ABORTED],
         after=join(DUMPS, {"FBASIC30.ROM": FBASIC, "SUBSYS_C.ROM": Link("emu/X.ROM"),
                            "BOOT_DOS.ROM": Link("emu/X.ROM"), "emu": DIR})),
    # The second cut makes the missing dump through the link, and refuses
    # it: it removes the file that it made, and later runs find none.
    Case("DanglingImageLinkToAMissingDump",
         {"FBASIC.BIN": FBASIC, "SUBMON.BIN": SUBMON, "SUBSYS_C.ROM": Link("BOOTROM.BIN")},
         [CUT1, CUT2, "Output file 'SUBSYS_C.ROM' is the same file as 'BOOTROM.BIN'", ABORTED],
         after={"FBASIC.BIN": FBASIC, "SUBMON.BIN": SUBMON, "FBASIC30.ROM": FBASIC,
                "SUBSYS_C.ROM": Link("BOOTROM.BIN")}),
    refusal("BootDumpHardLinkedToItsImage", join(DUMPS, {"BOOT_BAS.ROM": HardLink("BOOTROM.BIN")}),
            "Output file 'BOOT_BAS.ROM' is the same file as 'BOOTROM.BIN'"),
    refusal("ImageHardLinkedToAnotherCutsDump",
            join(DUMPS, {"BOOT_DOS.ROM": HardLink("FBASIC.BIN")}),
            "Output file 'BOOT_DOS.ROM' is the same file as 'FBASIC.BIN'"),
    refusal("FirstImageHardLinkedToALaterDump",
            join(DUMPS, {"FBASIC30.ROM": HardLink("SUBMON.BIN")}),
            "Output file 'FBASIC30.ROM' is the same file as 'SUBMON.BIN'"),
    refusal("TwoImagesAreOneFile",
            join(DUMPS, {"BOOT_BAS.ROM": IMAGES["BOOT_BAS.ROM"],
                         "BOOT_DOS.ROM": HardLink("BOOT_BAS.ROM")}),
            "Output file 'BOOT_BAS.ROM' is the same file as 'BOOT_DOS.ROM'"),
    refusal("DumpLinkedToItsImage",
            join(DUMPS, {"FBASIC.BIN": Link("FBASIC30.ROM"), "FBASIC30.ROM": FBASIC}),
            "Output file 'FBASIC30.ROM' is the same file as 'FBASIC.BIN'"),
    refusal("ImageLinkedToAnotherCutsDump", join(DUMPS, {"SUBSYS_C.ROM": Link("BOOTROM.BIN")}),
            "Output file 'SUBSYS_C.ROM' is the same file as 'BOOTROM.BIN'"),
    refusal("FirstImageLinkedToALaterDump", join(DUMPS, {"FBASIC30.ROM": Link("SUBMON.BIN")}),
            "Output file 'FBASIC30.ROM' is the same file as 'SUBMON.BIN'"),
    refusal("ImageIsALinkThatLoops", join(DUMPS, {"BOOT_DOS.ROM": Link("BOOT_DOS.ROM")}),
            "Failed to check output file 'BOOT_DOS.ROM'"),
    refusal("DumpIsALinkThatLoops",
            join(DUMPS, {"SUBMON.BIN": Link("SUBMON.BIN"), "SUBSYS_C.ROM": LONG_SUBMON}),
            "Failed to check source file 'SUBMON.BIN'"),
    # A file that the first cut has made cannot be a dump, whatever a name
    # that cannot be checked leads to; once it exists, the check of the
    # names before the next cut refuses, as a later run's would before the
    # first.
    Case("DumpIsALinkThatLoopsBeforeAnyImage", join(DUMPS, {"SUBMON.BIN": Link("SUBMON.BIN")}),
         [CUT1, "Failed to check source file 'SUBMON.BIN'", ABORTED],
         after=join(DUMPS, {"SUBMON.BIN": Link("SUBMON.BIN"), "FBASIC30.ROM": FBASIC})),
    # A dump of 2 GiB or more is no reason to give up on telling which file
    # it is: a 32-bit program needs 64-bit file numbers for that. Sparse, so
    # that it costs no disk.
    refusal("LargeDumpHardLinkedToItsImage",
            {"FBASIC.BIN": Sparse(FBASIC, 3 << 30), "FBASIC30.ROM": HardLink("FBASIC.BIN")},
            "Output file 'FBASIC30.ROM' is the same file as 'FBASIC.BIN'"),
    # Redirected into an image, the report would be written over the image
    # that the run has just cut.
    Case("ImageIsStandardOutput", DUMPS, report=[], redirect=">FBASIC30.ROM",
         after=join(DUMPS, {"FBASIC30.ROM": Report(
             ["Output file 'FBASIC30.ROM' is the same file as standard output", ABORTED])})),
    # A descriptor that is open when the check runs is seen through a link.
    Case("ImageLinkedToStandardOutput", join(DUMPS, {"FBASIC30.ROM": Link("/dev/stdout")}),
         report=[], redirect=">cut.log",
         after=join(DUMPS, {"FBASIC30.ROM": Link("/dev/stdout"), "cut.log": Report(
             ["Output file 'FBASIC30.ROM' is the same file as standard output", ABORTED])})),
    # Appended to a dump, the report would change it: nothing is written
    # there, and standard error says why, unless it goes there too.
    Case("DumpIsStandardOutput", DUMPS, report=[], redirect=">>FBASIC.BIN",
         errors=["Standard output is the same file as 'FBASIC.BIN'"]),
    Case("DumpIsStandardOutputAndError", DUMPS, report=[], redirect=">>BOOTROM.BIN 2>&1"),
    # A file that cannot be identified may be a dump, which the report
    # would change: nothing is written there, and standard error says so.
    Case("StandardOutputThatCannotBeIdentified", join(DUMPS, {"cut.log": b""}), report=[],
         redirect=">>cut.log", errors=["Failed to check standard output"],
         strace=["-P", "cut.log", "-e", "inject=fstat,newfstatat,statx:error=EIO"]),
    # Where a dump's name cannot be checked, standard output may be that
    # dump: nothing is written there either.
    Case("StandardOutputWhereADumpCannotBeChecked",
         join(DUMPS, {"BOOTROM.BIN": Link("BOOTROM.BIN"), "cut.log": b""}), report=[],
         redirect=">>cut.log", errors=["Failed to check standard output"]),
    # The images are written, but the run cannot say so: it must not end as
    # a success.
    Case("UnwritableStandardOutput", DUMPS, report=[], redirect=">/dev/full", after=DONE),
    # A link to a descriptor leads to no file while the names are checked,
    # and to the cut's own dump once the cut has opened it as descriptor 3.
    Case("ImageLinkedToItsDumpsDescriptor", join(DUMPS, {"FBASIC30.ROM": Link("/proc/self/fd/3")}),
         [CUT1, "Output file 'FBASIC30.ROM' is the same file as 'FBASIC.BIN'", ABORTED]),
    Case("ImageLinkedToItsDumpsDescriptorInDevFd", join(DUMPS, {"SUBSYS_C.ROM": Link("/dev/fd/3")}),
         [CUT1, CUT2, "Output file 'SUBSYS_C.ROM' is the same file as 'SUBMON.BIN'", ABORTED],
         after=join(DUMPS, {"FBASIC30.ROM": FBASIC, "SUBSYS_C.ROM": Link("/dev/fd/3")})),
    # Once the dump's name leads to another file, only the dump as the cut
    # has it open tells that the image is the dump, which a second name
    # keeps. The pause lets the cut open its dump before the rename.
    Case("ImageLinkedToItsDumpsDescriptorWhileTheDumpIsRenamed",
         join(DUMPS, {"SUBMON.KEEP": HardLink("SUBMON.BIN"), "SUBSYS_C.ROM": Link("/proc/self/fd/3")}),
         [CUT1, CUT2, "Output file 'SUBSYS_C.ROM' is the same file as 'SUBMON.BIN'", ABORTED],
         after=join(DUMPS, {"SUBMON.KEEP": SUBMON, "SUBMON.BIN": LONG_SUBMON, "FBASIC30.ROM": FBASIC,
                            "SUBSYS_C.ROM": Link("/proc/self/fd/3")}),
         swap=Swap(CUT2, "SUBMON.BIN", LONG_SUBMON, held="SUBSYS_C.ROM", pause=1)),
    # Another process renames a file over an image's name after the check
    # and before the cut opens it: the file opened is the one decided on.
    Case("ImageRenamedToAnotherCutsDumpWhileOpened", DUMPS,
         [CUT1, CUT2, "Output file 'SUBSYS_C.ROM' is the same file as 'FBASIC.BIN'", ABORTED],
         after=join(DUMPS, {"FBASIC30.ROM": FBASIC, "SUBSYS_C.ROM": FBASIC}),
         swap=Swap(CUT2, "SUBSYS_C.ROM", HardLink("FBASIC.BIN"))),
    Case("ImageRenamedToAnEarlierImageWhileOpened", DUMPS,
         [CUT1, CUT2, "Output file 'SUBSYS_C.ROM' is the same file as 'FBASIC30.ROM'", ABORTED],
         after=join(DUMPS, {"FBASIC30.ROM": FBASIC, "SUBSYS_C.ROM": FBASIC}),
         swap=Swap(CUT2, "SUBSYS_C.ROM", HardLink("FBASIC30.ROM"))),
    Case("ImageRenamedToAFreshFileWhileOpened", DUMPS, CUTS, 0, DONE,
         swap=Swap(CUT2, "SUBSYS_C.ROM", pattern(0x9000, 12))),
    Case("FullDisk", join(DUMPS, {"SUBSYS_C.ROM": Link("/dev/full")}),
         [CUT1, CUT2, "Failed to write output file 'SUBSYS_C.ROM'", ABORTED],
         after=join(DUMPS, {"FBASIC30.ROM": FBASIC, "SUBSYS_C.ROM": Link("/dev/full")})),
    # Faults injected into the program's own system calls by strace: a read
    # that fails ends the cut at once, whichever phase it comes in, and a
    # failed write or close of an output fails the run.
    injected("ReadErrorWhileCopying", "FBASIC.BIN", "read,pread64:error=EIO:when=3",
             [CUT1, "Unexpected EOF in 'FBASIC.BIN'"],
             join(DUMPS, {"FBASIC30.ROM": Prefix(FBASIC)})),
    injected("ReadErrorWhileSkipping", "SUBMON.BIN", "read,pread64:error=EIO:when=1",
             [CUT1, CUT2, "Unexpected EOF in 'SUBMON.BIN'"],
             join(DUMPS, {"FBASIC30.ROM": FBASIC, "SUBSYS_C.ROM": b""})),
    injected("WriteError", "SUBSYS_C.ROM", "write,pwrite64:error=ENOSPC:when=1",
             [CUT1, CUT2, "Failed to write output file 'SUBSYS_C.ROM'"],
             join(DUMPS, {"FBASIC30.ROM": FBASIC, "SUBSYS_C.ROM": b""})),
    injected("CloseError", "SUBSYS_C.ROM", "close:error=EIO:when=1",
             [CUT1, CUT2, "Failed to write output file 'SUBSYS_C.ROM'"],
             join(DUMPS, {"FBASIC30.ROM": FBASIC, "SUBSYS_C.ROM": IMAGES["SUBSYS_C.ROM"]})),
    # A source that blocks, such as a pipe, must not keep a piped run from
    # showing which cut it waits for.
    Case("HeaderLineIsWrittenBeforeTheSourceIsOpened", DUMPS, CUTS, 0, DONE,
         strace=["-s", "4096", "-e", "trace=openat,write"], trace=header_before_open),
    # With standard descriptors closed, a file that the program opens must
    # not take one of their numbers, or what is printed would go into it. A
    # closed standard output still fails the run.
    Case("ClosedStandardInput", DUMPS, CUTS, 0, DONE, redirect="<&-",
         strace=["-e", "trace=openat"], trace=no_standard_numbers),
    Case("ClosedStandardOutput", DUMPS, report=[], after=DONE, redirect=">&-",
         strace=["-e", "trace=openat"], trace=no_standard_numbers),
    Case("ClosedStandardStreams", DUMPS, report=[], after=DONE, redirect="<&- >&- 2>&-",
         strace=["-e", "trace=openat"], trace=no_standard_numbers),
    # Root may read and write anything, so these run the program as nobody.
    Case("UnreadableDump", DUMPS, [CUT1, "Failed to open source file 'FBASIC.BIN'", ABORTED],
         nobody=(0o777, 0)),
    Case("ReadOnlyFolder", DUMPS, [CUT1, "Failed to create output file 'FBASIC30.ROM'", ABORTED],
         nobody=(RWXR_XR_X, READ_ONLY)),
]


class Target:
    """How the program is started, and what that allows."""

    def __init__(self, program, emulator, valgrind):
        self.program = program
        self.windows = program.endswith(".exe")
        self.node = program.endswith(".js")
        self.words = shlex.split(emulator) + [program]
        self.valgrind = valgrind
        if valgrind:
            self.words = [os.path.join(HERE, "valgrind-check.sh")] + self.words
        # The files of this tree that the words name, which may stand where
        # another user cannot reach them.
        self.own = [program] + self.words[:1] * valgrind
        self.eol = "\r\n" if self.windows else "\n"
        # Under Wine, a Windows program sees a link of the host as the file
        # it leads to.
        self.tells_links = not self.windows


def links_into(case, *folders):
    """Whether the folder before the case holds a link into any of these."""
    return any(isinstance(entry, Link) and entry.to.startswith(folders)
               for entry in case.before.values())


def why_not(case, target):
    """Why the case cannot run on the target, or None: the one place that
    says so."""
    closes = "close:" in " ".join(case.strace)
    if closes and target.valgrind:
        return "a close that strace fails leaves the file open, which valgrind reports"
    if case.redirect == ">&-" and target.valgrind:
        return "valgrind opens its log as the lowest free descriptor: the closed standard output"
    if case.nobody and target.windows:
        return "Wine runs only in a prefix that belongs to the user who runs it"
    descriptor_link = links_into(case, "/proc/", "/dev/fd/")
    if descriptor_link and target.valgrind:
        return "under valgrind, descriptor 3 is valgrind's log"
    if descriptor_link and target.windows:
        return "under Wine, the link is resolved inside wineserver, whose descriptors are not the program's"
    if (case.trace or case.swap) and target.windows:
        return "Wine opens the program's files in its server, out of strace's sight"
    if target.windows and links_into(case, "/dev/"):
        return "a Windows program cannot identify a device under Wine, and refuses to cut into it"
    if closes and target.windows:
        return "Wine does not pass a failed close back to the program"
    if case.strace and case.redirect and target.windows:
        return "the fault fails cmd's redirection, before the program starts"
    # Emscripten's standard streams stand for the host's, without telling
    # which files they are.
    if target.node and re.search(r">>?\w", case.redirect):
        return "under Node.js, the program cannot tell which file its standard output is"
    if target.node and "&-" in case.redirect:
        return "Node.js opens the null device on a closed standard descriptor before the program starts"
    if target.node and case.trace == header_before_open:
        return "under Node.js, standard output is a terminal to the program, written at every line end"
    if target.node and descriptor_link:
        return "under Node.js, descriptor 3 is Node's own, and the program's files are open on others"
    # What the target allows comes first; then who runs the table.
    if case.nobody and os.geteuid() != 0:
        return "only root can run the program as another user"
    return None


def names_in(words):
    """The dumps and images among the words."""
    return [word for word in words if word in DUMPS or word in IMAGES]


def command(case, target, base):
    """The words that start the program for the case, in folder base/work."""
    words = target.words
    if case.nobody:
        # Wherever the tree is, nobody can run copies from here.
        copies = {}
        for path in target.own:
            copies[path] = os.path.join(base, os.path.basename(path))
            shutil.copy(path, copies[path])
            os.chmod(copies[path], RWXR_XR_X)
        words = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + \
            [copies.get(word, word) for word in words]
    if case.redirect and target.windows:
        # A Windows program cannot tell which file a standard stream is that
        # the host's shell redirected, but can where cmd did.
        exe = "Z:" + target.program.replace("/", "\\")
        words = words[:-1] + ["cmd", "/c", " ".join([exe] + case.args + [case.redirect])]
    elif case.redirect:
        words = ["sh", "-c", 'exec "$@" ' + case.redirect, "sh"] + words + case.args
    else:
        words = words + case.args
    if case.strace or case.swap:
        # LeakSanitizer cannot work under ptrace; the rest of a sanitized
        # build can. The calls on the files that -P names are seen past an
        # emulator too, as its own: by their whole path for calls on a
        # descriptor. So is any other file of the folder that they name.
        work = os.path.join(base, "work")
        options = [os.path.join(work, word)
                   if word in names_in(case.strace) or word in case.before else word
                   for word in case.strace] + (case.swap.strace(work) if case.swap else [])
        words = ["strace", "-f", "-qq", "-o", os.path.join(base, "trace"),
                 "-E", "ASAN_OPTIONS=detect_leaks=0"] + options + words
    return words


def start(words, folder, given, on_line, timeout=TIMEOUT):
    """Runs the words in folder, with given as standard input, or the null
    device where that is None, and calls on_line with each line of standard
    output as it comes. Returns what subprocess.run does, or None where they
    have not ended within timeout seconds: then they, and whatever they
    started, are killed."""
    with subprocess.Popen(words, cwd=folder, stdin=subprocess.PIPE if given else subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          start_new_session=True) as process:
        out, err = [], []

        def watch():
            for line in iter(process.stdout.readline, b""):
                out.append(line)
                on_line(line)

        readers = [threading.Thread(target=watch),
                   threading.Thread(target=lambda: err.append(process.stderr.read()))]
        for reader in readers:
            reader.start()
        if given:
            try:
                process.stdin.write(given)
                process.stdin.close()
            except BrokenPipeError:
                pass
        # Whatever the words started may hold the pipes after they end.
        deadline = time.monotonic() + timeout
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        for reader in readers:
            reader.join(max(0, deadline - time.monotonic()))
        if process.returncode is None or any(reader.is_alive() for reader in readers):
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            for reader in readers:
                reader.join()
            return None
    return subprocess.CompletedProcess(words, process.returncode, b"".join(out), b"".join(err))


def run(case, target):
    """Runs one case; returns the lines that say what went wrong."""
    base = tempfile.mkdtemp(prefix="romcutter-e2e-")
    work = os.path.join(base, "work")
    try:
        os.chmod(base, RWXR_XR_X)
        os.mkdir(work)
        make(work, case.before)
        for name in names_in(case.strace):
            # strace's -P sees only files that exist when it starts.
            if not os.path.exists(os.path.join(work, name)):
                open(os.path.join(work, name), "wb").close()
        words = command(case, target, base)
        if case.nobody:
            os.chmod(os.path.join(work, "FBASIC.BIN"), case.nobody[1])
            os.chmod(work, case.nobody[0])
        swapped = []

        def on_line(line):
            if case.swap and line.rstrip(b"\r\n") == case.swap.line.encode():
                time.sleep(case.swap.pause)
                try:
                    make(work, {".swap": case.swap.entry})
                    os.rename(os.path.join(work, ".swap"), os.path.join(work, case.swap.name))
                    swapped.append("")
                except OSError as error:
                    swapped.append("the swap failed: %s" % error)

        try:
            done = start(words, work, b"\n" if case.piped else None, on_line)
        finally:
            os.chmod(work, RWXR_XR_X)
        if done is None:
            return ["no end within %d s: %s" % (TIMEOUT, shlex.join(words))]
        said = []
        if case.swap and not swapped:
            said.append("%r was never printed, so %s was not swapped" % (case.swap.line,
                                                                          case.swap.name))
        said += [fault for fault in swapped if fault]
        lines = case.report if target.tells_links or not case.without_links else case.without_links
        report = text(lines, target.eol)
        errors = text(case.errors, target.eol)
        if done.stdout != report:
            said.append("standard output:\n%s\nnot:\n%s" % (done.stdout.decode(errors="replace"),
                                                           report.decode()))
        if done.stderr != errors:
            said.append("standard error: %r, not %r" % (done.stderr, errors))
        if done.returncode != case.status:
            said.append("exit status %d, not %d" % (done.returncode, case.status))
        expected = case.after
        if expected == SAME:
            expected = {name: case.before[entry.to] if isinstance(entry, HardLink) else entry
                        for name, entry in case.before.items()}
        said += differences(work, expected, target.eol)
        if case.trace:
            said += case.trace(read(os.path.join(base, "trace")).decode(errors="replace"))
        if said:
            said.append("command: %s" % shlex.join(words))
        return said
    finally:
        shutil.rmtree(base, ignore_errors=True)


class Wine:
    """A warm Wine prefix for the run: the one given in WINEPREFIX, or one of
    its own, removed afterwards."""

    def __init__(self, target):
        self.own = None
        if not target.windows:
            return
        os.environ["WINEDEBUG"] = "-all"
        if "WINEPREFIX" not in os.environ:
            self.own = tempfile.mkdtemp(prefix="romcutter-wine-")
            os.environ["WINEPREFIX"] = self.own
            # Its helper processes would hold the pipes of whatever started
            # them: a server of its own, that stays until the end, keeps them.
            # Where the runner is killed, it ends by itself a while after
            # the last program.
            quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
                     "stderr": subprocess.DEVNULL}
            subprocess.run(["wineserver", "-p%d" % TIMEOUT], check=True, **quiet)
            subprocess.run(target.words[:-1] + ["wineboot"], check=True, timeout=TIMEOUT, **quiet)

    def close(self):
        if self.own:
            subprocess.run(["wineserver", "-k"], check=False)
            shutil.rmtree(self.own, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--emulator", default="", help="the words that start the program")
    parser.add_argument("--valgrind", action="store_true", help="run it under valgrind")
    parser.add_argument("--case", help="run only the case of this name")
    parser.add_argument("--rows", choices=["nobody", "others"],
                        help="run only the rows that run the program as nobody, or only the others")
    parser.add_argument("program")
    options = parser.parse_args()
    target = Target(os.path.abspath(options.program), options.emulator, options.valgrind)
    cases = [case for case in CASES if options.case in (None, case.name)
             and options.rows in (None, "nobody" if case.nobody else "others")]
    if not cases:
        sys.exit("no case is named %s%s" % (options.case, " among these rows" if options.rows else ""))

    wine = Wine(target)
    try:
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            outcomes = pool.map(lambda case: (case, why_not(case, target) or run(case, target)),
                                cases)
            failed = skipped = 0
            for case, outcome in outcomes:
                if isinstance(outcome, str):
                    skipped += 1
                    print("skipped %s: %s" % (case.name, outcome))
                elif outcome:
                    failed += 1
                    print("FAILED %s\n  %s" % (case.name, "\n  ".join(outcome)))
                else:
                    print("ok %s" % case.name)
                sys.stdout.flush()
    finally:
        wine.close()
    print("%d of %d cases failed" % (failed, len(cases)) if failed else
          "all %d cases passed or were skipped" % len(cases))
    sys.exit(1 if failed else SKIPPED if skipped == len(cases) else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs the program in a folder on a real file system that is too small:
it holds the dumps and the first image, but not the second.

    full-disk.py [--emulator WORDS] PROGRAM

PROGRAM and WORDS are as for e2e.py. The folder is a tmpfs that the script
mounts, in a mount namespace of its own, which ends with the script however
it ends, and takes the mount with it. The run must say that it failed to
write the second image, then "Program aborted", and end with status 1; the
dumps must be as they were, the first image exact, the second no more than
a part of its bytes from the start, and nothing else there.

Only root can mount: run by another user, the script says so and exits 77,
which test runners take for a skip. Under Wine, the Wine server opens the
program's files, so it must run in the namespace too: Wine runs in a prefix
of its own, made for the run and removed after it.
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

import e2e

FIRST, SECOND = "FBASIC30.ROM", "SUBSYS_C.ROM"
LINES = [e2e.CUT1, e2e.CUT2, "Failed to write output file '%s'" % SECOND, e2e.ABORTED]
# Set in the namespace that the script runs itself in.
INSIDE = "ROMCUTTER_FULL_DISK"


def pages(size, page):
    return -(-size // page)


def room(folder):
    """The bytes that the file system has left, counted in its blocks."""
    status = os.statvfs(folder)
    return status.f_bavail * status.f_frsize, status.f_frsize


def check_room(work):
    """Why the file system with the dumps in it does not fit the test, or
    None: the first image must fit, and a part of the second, not all."""
    left, block = room(work)
    first = pages(len(e2e.IMAGES[FIRST]), block) * block
    both = first + pages(len(e2e.IMAGES[SECOND]), block) * block
    if first < left < both:
        return None
    return "%d bytes are left beside the dumps, in blocks of %d; %s takes %d, and %s %d more" % (
        left, block, FIRST, first, SECOND, both - first)


def run(target, work):
    """Runs the program in work, the mounted folder; returns the lines that
    say what went wrong."""
    e2e.make(work, e2e.DUMPS)
    unfit = check_room(work)
    if unfit:
        return ["the test cannot run: " + unfit]
    done = e2e.start(target.words, work, None, lambda line: None)
    if done is None:
        return ["no end within %d s: %s" % (e2e.TIMEOUT, shlex.join(target.words))]
    said = []
    report = e2e.text(e2e.BANNER + LINES, target.eol)
    if done.stdout != report:
        said.append("standard output:\n%s\nnot:\n%s" % (done.stdout.decode(errors="replace"),
                                                       report.decode()))
    if done.stderr:
        said.append("standard error: %r, not nothing" % done.stderr)
    if done.returncode != 1:
        said.append("exit status %d, not 1" % done.returncode)
    expected = e2e.join(e2e.DUMPS, {FIRST: e2e.IMAGES[FIRST],
                                    SECOND: e2e.Prefix(e2e.IMAGES[SECOND])})
    said += e2e.differences(work, expected, target.eol)
    if said:
        said.append("command: %s" % shlex.join(target.words))
    return said


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--emulator", default="", help="the words that start the program")
    parser.add_argument("program")
    options = parser.parse_args()
    if os.geteuid() != 0:
        print("skipped: only root can mount a file system")
        sys.exit(e2e.SKIPPED)
    if INSIDE not in os.environ:
        os.environ[INSIDE] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable]
                  + sys.argv)
    target = e2e.Target(os.path.abspath(options.program), options.emulator, False)
    if target.windows:
        # The server of a prefix given, started outside the namespace,
        # would not see the mount: e2e.Wine makes one whose server starts
        # in here.
        os.environ.pop("WINEPREFIX", None)
    base = tempfile.mkdtemp(prefix="romcutter-full-disk-")
    work = os.path.join(base, "work")
    wine = None
    try:
        os.mkdir(work)
        # Room for the dumps and the first image, and one block more: the
        # second is cut short.
        block = os.sysconf("SC_PAGESIZE")
        size = sum(pages(len(data), block) for data in e2e.DUMPS.values())
        size += pages(len(e2e.IMAGES[FIRST]), block) + 1
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=755" % (size * block), "tmpfs",
                        work], check=True)
        try:
            wine = e2e.Wine(target)
            said = run(target, work)
        finally:
            if wine:
                wine.close()
            subprocess.run(["umount", work], check=True)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    if said:
        print("FAILED full disk\n  %s" % "\n  ".join(said))
        sys.exit(1)
    print("ok full disk")


if __name__ == "__main__":
    main()

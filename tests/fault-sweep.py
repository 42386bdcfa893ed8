#!/usr/bin/env python3
"""Fails each system call that the program makes once main has begun, one
occurrence at a time, and checks what every such run must keep.

    fault-sweep.py [--call NAME] PROGRAM

PROGRAM is a native romcutter with its symbols. In each starting folder, a
clean run under strace, with stack traces, gives the calls made from the
first one inside main on, and counts each call from the start of the
program; then one run for each of those occurrences fails it there alone
(strace's inject=CALL:error=ERRNO:when=N), two runs at a time. --call
fails only that call. Address randomisation is off, so that the break that
a refused brk leaves is the clean run's.

Each run must leave every dump as it was and end within TIMEOUT with exit
status 0 or 1; with 0 only where every image is exact and the whole report
printed, and not after a failed write or close of an image. The image of a
cut that never began, whose header line is nowhere in the run's trace, must
be as it was; an image that was there may not be removed, and no file may
be made but the images of cuts that began, and not those that their cut
failed to create.

Prints a line for each rule that a run broke, with the call, its
occurrence and errno, and how many runs passed and failed; exits 1 if any
failed.
"""
import argparse
import codecs
import collections
import os
import re
import sys

import e2e
import fault_rules

# A run takes a tenth of a second; one that takes this long has hung.
TIMEOUT = 30

# The errno that each call fails with: one that its manual page lists. A
# call missing here fails the sweep, which names it.
ERRNOS = {
    "read": "EIO", "pread64": "EIO", "readv": "EIO",
    "write": "ENOSPC", "pwrite64": "ENOSPC", "writev": "ENOSPC",
    "open": "EACCES", "openat": "EACCES", "creat": "EACCES",
    "close": "EIO", "fsync": "EIO", "fdatasync": "EIO",
    "stat": "ENOMEM", "lstat": "ENOMEM", "fstat": "ENOMEM", "newfstatat": "ENOMEM",
    "statx": "ENOMEM",
    "fcntl": "EBADF", "dup": "EMFILE", "dup2": "EMFILE", "dup3": "EMFILE",
    "ioctl": "EINVAL", "lseek": "EINVAL",
    "ftruncate": "EIO", "truncate": "EIO",
    "unlink": "EIO", "unlinkat": "EIO", "readlink": "EIO", "readlinkat": "EIO",
    "rename": "EIO", "renameat": "EIO", "renameat2": "EIO",
    "access": "EACCES", "faccessat": "EACCES", "faccessat2": "EACCES", "getcwd": "ENOENT",
    "mmap": "ENOMEM", "munmap": "ENOMEM", "mremap": "ENOMEM", "mprotect": "ENOMEM",
    "madvise": "ENOMEM", "getrandom": "EAGAIN",
    "rt_sigaction": "EINVAL", "rt_sigprocmask": "EINVAL", "prlimit64": "EINVAL",
}
# The calls that put an image's bytes where they go, and say where that
# failed: a run that ends with 0 after one of them failed on an image has
# lost bytes, even where the fault, which skips the call, lost none.
OUTPUT_CALLS = {"write", "pwrite64", "writev", "close", "fsync", "fdatasync"}
# Calls that never return, or have no error to give.
CANNOT_FAIL = {"exit", "exit_group", "getpid", "gettid", "getppid", "getuid", "geteuid",
               "getgid", "getegid"}


CALL = re.compile(r"([a-z0-9_]+)\(")
# What a write to standard output held, as strace quotes it.
TOLD = re.compile(r'write\(1, "((?:[^"\\]|\\.)*)"')
# A call on a descriptor, and an open that gave one.
ON = re.compile(r"([a-z0-9_]+)\((\d+)[,)]")
OPENED = re.compile(r'openat\(AT_FDCWD, "([^"]*)", .*\) = (\d+)$')


class Occurrence:
    """One occurrence of a call after main has begun: the index of its line
    in the clean trace, its number among that call's since the program
    started (when) and since main began (nth), and what strace makes it
    return."""

    def __init__(self, call, index, when, nth, fault):
        self.call, self.index, self.when, self.nth, self.fault = call, index, when, nth, fault

    def __str__(self):
        how = "the break kept" if self.call == "brk" else self.fault.split("=")[1]
        return "%s #%d after main (when=%d, %s)" % (self.call, self.nth, self.when, how)


def traced(program, before, options):
    """Runs the program under strace with options, in a fresh folder that
    holds before. Returns what start() does, the trace, what the folder
    holds afterwards (the bytes of each file, DIR or a Link), and the
    names of the entries that were there and have been written or replaced
    since."""
    with fault_rules.fresh_folder(before) as (base, work):
        made = fault_rules.stamps(work)
        trace = os.path.join(base, "trace")
        # Strings whole, for the header lines in the writes to standard output.
        words = ["setarch", "-R", "strace", "-qq", "-s", "65536", "-o", trace] + options + [program]
        done = e2e.start(words, work, None, lambda line: None, TIMEOUT)
        after, touched = fault_rules.left(work, made)
        return done, e2e.read(trace).decode(errors="replace"), after, touched


def calls_in(trace):
    """The lines of the trace that are calls: not stack frames nor signals."""
    return [line for line in trace.splitlines() if CALL.match(line)]


def names(calls):
    return [CALL.match(line).group(1) for line in calls]


def fault_of(call, brk):
    """What strace makes the call return to fail it, brk being the break
    before it; None where no errno is known for the call."""
    if call == "brk":
        # brk gives no errno: the kernel refuses a break by leaving the one
        # before it, which glibc takes for ENOMEM.
        return "retval=%d" % brk
    return "error=" + ERRNOS[call] if call in ERRNOS else None


def plan(program, before, only):
    """The calls of a clean run in the folder before, by name, and the
    occurrences to fail: each from the first call made inside main on, or
    only those of the call named only. Calls that the sweep cannot fail,
    for want of an errno, are named apart."""
    done, trace, after, touched = traced(program, before, ["-k"])
    fault_rules.must_be_clean(before, done, after, touched, "\n")
    # Stack frames follow the line of their call.
    in_main = re.compile(r" > %s\(main\+" % re.escape(os.path.realpath(program)))
    calls, start = [], None
    for line in trace.splitlines():
        if CALL.match(line):
            calls.append(line)
        elif start is None and in_main.match(line):
            start = len(calls) - 1
    if start is None:
        sys.exit("no call in the clean run's trace comes from main: is %s built with symbols, "
                 "and does strace -k work?" % program)
    before_main = collections.Counter(names(calls[:start]))
    counted = collections.Counter()
    occurrences, unknown, brk = [], set(), None
    for index, call in enumerate(names(calls)):
        counted[call] += 1
        if index >= start and call not in CANNOT_FAIL and only in (None, call):
            fault = fault_of(call, brk)
            if fault:
                occurrences.append(Occurrence(call, index, counted[call],
                                              counted[call] - before_main[call], fault))
            else:
                unknown.add(call)
        if call == "brk":
            brk = int(calls[index].rsplit("= ", 1)[1], 0)
    return names(calls), occurrences, sorted(unknown)


def image_on(calls, descriptor):
    """The image that the calls leave open as descriptor, or None."""
    open_on = {}
    for line in calls:
        opened, on = OPENED.match(line), ON.match(line)
        if opened:
            open_on[opened.group(2)] = opened.group(1)
        elif on and on.group(1) == "close":
            open_on.pop(on.group(2), None)
    name = open_on.get(descriptor)
    return name if name in e2e.IMAGES else None


def told_in(calls):
    """All that the calls wrote, or tried to write, to standard output."""
    return "".join(codecs.escape_decode(found.group(1).encode())[0].decode(errors="replace")
                   for found in map(TOLD.match, calls) if found)


def broken(occurrence, clean, before, done, trace, after, touched):
    """The rules that a run with the fault at occurrence broke, in words;
    clean names the clean run's calls."""
    if done is None:
        return ["no end within %d s" % TIMEOUT]
    said = []
    calls = calls_in(trace)
    hit = [index for index, line in enumerate(calls) if line.endswith("(INJECTED)")]
    there = hit == [occurrence.index] and names(calls[:occurrence.index + 1]) == \
        clean[:occurrence.index + 1]
    if not there:
        said.append("the fault was not where the clean run's calls put it")
    on = ON.match(calls[occurrence.index]) if there else None
    descriptor = on.group(2) if on else None
    image = occurrence.call in OUTPUT_CALLS and descriptor and \
        image_on(calls[:occurrence.index], descriptor)
    # hold_standard_descriptors asks fcntl about 0, 1 and 2 alone.
    unheld = occurrence.call == "fcntl" and descriptor in ("0", "1", "2")
    report_failed = occurrence.call in OUTPUT_CALLS and descriptor == "1"
    return said + fault_rules.broken(
        before, after, touched, done, told_in(calls), "\n", report_failed, unheld,
        image and "that %s of %s" % (occurrence.call, image))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--call", help="fail only this call")
    parser.add_argument("program")
    options = parser.parse_args()
    program = os.path.abspath(options.program)

    runs, unknown = [], set()
    for folder, before in fault_rules.FOLDERS:
        clean, occurrences, lacking = plan(program, before, options.call)
        unknown.update(lacking)
        counts = collections.Counter(occurrence.call for occurrence in occurrences)
        print("%s: %d occurrences after main: %s" % (folder, len(occurrences), ", ".join(
            "%s %d" % count for count in counts.most_common())))
        runs += [(folder, before, clean, occurrence) for occurrence in occurrences]
    sys.stdout.flush()
    if not runs and not unknown:
        sys.exit("no call to fail after main%s" % (": no %s" % options.call if options.call else ""))

    def run(folder, before, clean, occurrence):
        fault = "inject=%s:%s:when=%d" % (occurrence.call, occurrence.fault, occurrence.when)
        return broken(occurrence, clean, before, *traced(program, before, ["-e", fault]))

    failed = fault_rules.sweep(runs, run, lambda folder, before, clean, occurrence: "[%s] %s" % (
        folder, occurrence))
    for call in sorted(unknown):
        print("%s: no errno is known for this call; add one to ERRNOS in %s" % (call, __file__))
    print("%d runs: %d passed, %d failed%s" % (
        len(runs), len(runs) - failed, failed,
        "; %d calls not failed for want of an errno" % len(unknown) if unknown else ""))
    sys.exit(1 if failed or unknown else 0)


if __name__ == "__main__":
    main()

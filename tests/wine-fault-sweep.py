#!/usr/bin/env python3
"""Fails each call of Windows or of the C runtime that the Windows program
makes from main on, one occurrence at a time, under Wine, and checks what
every such run must keep.

    wine-fault-sweep.py [--call NAME] OBJDUMP WINE PROGRAM

PROGRAM is romcutter_faults.exe, the test build that tests/windows/faults.cpp
wraps; WINE, the loader of its word size; OBJDUMP reads its imports. Every
function that it imports must be wrapped there, or listed below with the
reason why it is not failed. In each starting folder of fault_rules, a
clean run writes down the calls made from main on; then one run for each
of those occurrences fails it there alone, two runs at a time, judged by
fault_rules. WINEPREFIX, where given, must be warm, its server persistent
(wineserver -p); else the sweep makes a prefix of its own. --call fails
only that function.

Prints a line for each rule that a run broke, with the call and its
occurrence, and how many runs passed and failed; exits 1 if any failed, or
if an import is neither wrapped nor listed.
"""
import argparse
import collections
import os
import re
import subprocess
import sys

import e2e
import fault_rules

HERE = os.path.dirname(os.path.abspath(__file__))
# A run takes a third of a second; one that takes this long has hung.
TIMEOUT = 60

# Imports that the sweep does not fail, and why. Only these may be left
# unwrapped.
NOT_FAILED = {
    "the C runtime's start-up or exit calls it, around main":
        "__getmainargs __set_app_type __setusermatherr _initterm _onexit _cexit _amsg_exit "
        "signal SetUnhandledExceptionFilter __C_specific_handler",
    "it gives no error": "GetLastError SetLastError InitializeCriticalSection "
        "EnterCriticalSection LeaveCriticalSection DeleteCriticalSection GetStartupInfoA Sleep "
        "IsDBCSLeadByteEx ___lc_codepage_func ___mb_cur_max_func __iob_func _errno _fileno "
        "_lock _unlock feof ferror free localeconv memcpy memset strcmp strlen strncmp wcslen "
        "strerror atoi __p__fmode __p__acmdln __p__commode",
    "it never returns": "abort exit",
    "a variable, not a function": "__initenv _acmdln _commode _fmode _iob __mb_cur_max",
    "faults.cpp's own, which the program does not call": "getenv strtoul strchr",
}
WHY_NOT = {name: why for why, names in NOT_FAILED.items() for name in names.split()}
# The calls that write or close an image's stream: a run that ends with 0
# after one of them failed on an image has lost bytes.
OUTPUT_CALLS = {"_flsbuf", "fputc", "fwrite", "fflush", "fclose", "vfprintf", "fprintf"}
# The lines of faults.cpp that wrap a function, and the functions that it
# hands out wrapped from GetProcAddress.
WRAPPED = re.compile(r"^(?:API|CRT)\([^,]+, (\w+),", re.M)
LOOKED_UP = re.compile(r'std::strcmp\(name, "(\w+)"\) == 0')


class Call:
    """One line of the calls that faults.cpp writes down."""

    def __init__(self, line):
        words = line.split()
        self.name = words[0]
        self.stream = words[1] if len(words) > 1 and words[1] != "!" else None
        self.failed = words[-1] == "!"

    def __str__(self):
        return self.name + (" on " + self.stream if self.stream else "")


def unwrapped(objdump, program):
    """The functions that the program imports that faults.cpp neither wraps
    nor has a reason not to fail, and the functions that it wraps."""
    source = e2e.read(os.path.join(HERE, "windows", "faults.cpp")).decode()
    wrapped = set(WRAPPED.findall(source)) | set(LOOKED_UP.findall(source))
    dump = subprocess.run([objdump, "-p", program], check=True, capture_output=True, text=True)
    # Each DLL's name is followed by its imports: the hint's address, the
    # hint and the name.
    imported = set(re.findall(r"^\t[0-9a-fA-F]+\s+\d+\s+(\S+)$", dump.stdout, re.M))
    if not imported:
        sys.exit("no imports found in %s" % program)
    return sorted(imported - wrapped - set(WHY_NOT)), wrapped


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def traced(words, before, fault):
    """Runs the program in a fresh folder that holds before, failing the
    call that fault names ("NAME N"), if any. Returns what e2e.start does,
    the calls from main on, what the program tried to write to standard
    output, what the folder holds afterwards and the names of the entries
    that were there and have been written or replaced since."""
    with fault_rules.fresh_folder(before) as (base, work):
        made = fault_rules.stamps(work)
        log = os.path.join(base, "calls")
        env = ["env", "ROMCUTTER_CALLS=" + windows_path(log)] + \
            (["ROMCUTTER_FAULT=" + fault] if fault else [])
        done = e2e.start(env + words, work, None, lambda line: None, TIMEOUT)
        after, touched = fault_rules.left(work, made)
        calls, told = [], ""
        if os.path.exists(log):
            written, _, told_bytes = e2e.read(log).partition(b"=\n")
            calls = [Call(line) for line in written.decode().splitlines()]
            told = told_bytes.decode(errors="replace")
        return done, calls, told, after, touched


def plan(words, before, only):
    """The calls of a clean run in the folder before, and the occurrences
    to fail, as (index, "NAME N"): each from main on, or only those of the
    function named only. Functions looked up that faults.cpp cannot fail
    are named apart."""
    done, calls, _, after, touched = traced(words, before, None)
    fault_rules.must_be_clean(before, done, after, touched, "\r\n")
    counted = collections.Counter()
    occurrences, lookups = [], set()
    for index, call in enumerate(calls):
        if call.name.startswith("?"):
            lookups.add(call.name[1:])
            continue
        counted[call.name] += 1
        if only in (None, call.name):
            occurrences.append((index, "%s %d" % (call.name, counted[call.name])))
    return calls, occurrences, sorted(lookups)


def broken(clean, index, before, done, calls, told, after, touched):
    """The rules that a run that failed clean[index] broke, in words."""
    if done is None:
        return ["no end within %d s" % TIMEOUT]
    said = []
    failed = [i for i, call in enumerate(calls) if call.failed]
    same = [(c.name, c.stream) for c in calls[:index + 1]] == \
        [(c.name, c.stream) for c in clean[:index + 1]]
    # A run that crashed writes down no calls: its status says so.
    if calls and (failed != [index] or not same):
        said.append("the fault was not where the clean run's calls put it")
    call = clean[index]
    output = call.name in OUTPUT_CALLS and call.stream == "output"
    return said + fault_rules.broken(
        before, after, touched, done, told, "\r\n", call.stream == "stdout", False,
        output and "that %s of an image" % call.name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--call", help="fail only this function")
    parser.add_argument("objdump")
    parser.add_argument("wine")
    parser.add_argument("program")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    words = [options.wine, program]

    lacking, wrapped = unwrapped(options.objdump, program)
    for name in lacking:
        print("%s: imported, but neither wrapped in tests/windows/faults.cpp nor listed in "
              "NOT_FAILED in %s" % (name, __file__))
    if options.call and options.call not in wrapped:
        sys.exit("faults.cpp does not wrap %s" % options.call)

    wine = e2e.Wine(e2e.Target(program, options.wine, False))
    try:
        runs, lookups = [], set()
        for folder, before in fault_rules.FOLDERS:
            clean, occurrences, unknown = plan(words, before, options.call)
            lookups.update(unknown)
            counts = collections.Counter(fault.split()[0] for _, fault in occurrences)
            print("%s: %d occurrences after main: %s" % (folder, len(occurrences), ", ".join(
                "%s %d" % count for count in counts.most_common())))
            runs += [(folder, before, clean, index, fault) for index, fault in occurrences]
        sys.stdout.flush()
        for name in sorted(lookups):
            print("%s: looked up, but tests/windows/faults.cpp does not hand it out wrapped" % name)
        if not runs:
            sys.exit("no call to fail after main")

        def run(folder, before, clean, index, fault):
            outcome = traced(words, before, fault)
            # A busy machine's Wine now and then ends a process before it
            # runs main, with status 1 and not a word: that run is made
            # again, once. A program that failed so would fail again.
            if outcome[0] is not None and not outcome[1] and not outcome[0].stdout and \
                    not outcome[0].stderr:
                outcome = traced(words, before, fault)
            return broken(clean, index, before, *outcome)

        failed = fault_rules.sweep(
            runs, run, lambda folder, before, clean, index, fault: "[%s] %s #%s after main" % (
                folder, clean[index], fault.split()[1]))
    finally:
        wine.close()
    print("%d runs: %d passed, %d failed" % (len(runs), len(runs) - failed, failed))
    sys.exit(1 if failed or lacking or lookups else 0)


if __name__ == "__main__":
    main()

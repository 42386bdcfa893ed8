#!/usr/bin/env python3
"""Checks under Wine that the Windows program waits for Enter before a
console window of its own closes, and only then.

    console-wait.py PROGRAM WINE...

Each case runs the program, or a command prompt that runs it, in a new
folder with a terminal for its standard input and output: Wine then gives
it a console, as Windows gives a double-clicked program one. The program
must print "Press Enter to close this window." after its last line and go
on waiting until Enter comes, then end with its usual exit status; started
from the command prompt, whose console it shares, it must end by itself
without that line.
"""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

PROMPT = "Press Enter to close this window."
DUMPS = {"FBASIC.BIN": 0x7C00, "SUBMON.BIN": 0x8000, "BOOTROM.BIN": 0x600}


def text(output):
    """What the terminal shows, without the escape sequences that Wine's
    console draws it with, nor any white space: Wine moves the cursor over
    spaces."""
    shown = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", output).decode("utf-8", "replace")
    return squeeze(shown)


def squeeze(line):
    return re.sub(r"\s", "", line)


class Run:
    """A command on a terminal of its own, and what it has printed."""

    def __init__(self, command, folder):
        self.terminal, child = pty.openpty()
        self.process = subprocess.Popen(command, cwd=folder, stdin=child, stdout=child,
                                        stderr=child, start_new_session=True)
        os.close(child)
        self.output = b""

    def read(self, seconds):
        """Reads what comes within seconds; False once the terminal closed."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ready, _, _ = select.select([self.terminal], [], [], end - time.monotonic())
            if not ready:
                continue
            try:
                data = os.read(self.terminal, 4096)
            except OSError:
                return False
            if not data:
                return False
            self.output += data
        return True

    def read_until(self, what, seconds):
        end = time.monotonic() + seconds
        while squeeze(what) not in text(self.output) and time.monotonic() < end:
            if not self.read(0.2) and self.process.poll() is not None:
                break
        return squeeze(what) in text(self.output)

    def end(self, seconds):
        """The exit status, or None if it has not ended within seconds."""
        try:
            status = self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = None
        self.read(0.5)
        os.close(self.terminal)
        return status


def case(name, command, dumps, last_line, waits, status, folder):
    for dump, size in DUMPS.items():
        if dumps:
            with open(os.path.join(folder, dump), "wb") as f:
                f.write(bytes(i * 37 & 0xFF for i in range(size)))
    run = Run(command, folder)
    failures = []
    if waits:
        if not run.read_until(PROMPT, 60):
            failures.append("no %r" % PROMPT)
        elif not run.read(3) or run.process.poll() is not None:
            failures.append("it did not wait for Enter")
        os.write(run.terminal, b"\r")
    got = run.end(30)
    shown = text(run.output)
    if waits and not shown.endswith(squeeze(last_line + PROMPT)):
        failures.append("it did not end with its last line and %r" % PROMPT)
    if not waits and (squeeze(PROMPT) in shown or not shown.endswith(squeeze(last_line))):
        failures.append("it did not end with its last line alone")
    if got != status:
        failures.append("exit status %s, not %s" % (got, status))
    print("%s: %s" % (name, "; ".join(failures) or "ok"))
    if failures:
        print(run.output.decode("utf-8", "replace"))
    return not failures


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    program, wine = os.path.abspath(sys.argv[1]), sys.argv[2:]
    cases = [
        ("CompleteRunInItsOwnWindow", [os.path.basename(program)], True,
         "$0400 to $05ff of 'BOOTROM.BIN' is cut for 'BOOT_DOS.ROM'", True, 0),
        ("AbortedRunInItsOwnWindow", [os.path.basename(program)], False, "Program aborted", True, 1),
        ("StartedFromACommandPrompt", ["cmd", "/c", os.path.basename(program)], True,
         "$0400 to $05ff of 'BOOTROM.BIN' is cut for 'BOOT_DOS.ROM'", False, 0),
    ]
    passed = True
    for name, words, dumps, last_line, waits, status in cases:
        folder = tempfile.mkdtemp(prefix="romcutter-console-")
        try:
            shutil.copy(program, folder)
            passed &= case(name, wine + words, dumps, last_line, waits, status, folder)
        finally:
            shutil.rmtree(folder)
    sys.exit(0 if passed else 1)


if __name__ == "__main__":
    main()

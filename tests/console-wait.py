#!/usr/bin/env python3
"""Checks under Wine that the Windows program waits for Enter before a
console window of its own closes, and only where someone can see it.

    console-wait.py PROGRAM LAUNCHER WINE

WINE is Wine's loader for the programs' word size, LAUNCHER the test's
launcher (launch.cpp) built for it. Each case runs the program in a new
folder, started in one of these ways:

- terminal: on a terminal of its own, for which Wine gives it a console of
  its own with a window that is never shown, as a pseudo-console's is;
- cmd: by a command prompt on such a terminal, whose console it shares;
- by the launcher, with a console of its own that has no window
  (no-window), whose window is hidden (hidden), or is shown (shown, as
  Explorer starts a double-clicked program; shown-normal, as ShellExecute
  does, saying so by the flag).

Where it must wait, it must print "Press Enter to close this window." after
its last line and go on waiting until Enter comes, then end with its usual
exit status. Elsewhere it must end by itself. A complete run leaves the four
images, an aborted one none.

The script runs itself under xvfb-run, so that Wine has a display to open
the windows on, and Wine in a prefix of its own, wine-console beside
LAUNCHER, whose desktop it starts on that display: in the prefix that the
other tests share, started without one, a new console cannot open. Every
case is killed and fails when it does not end in time.
"""
import hashlib
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PROMPT = "Press Enter to close this window."
DUMPS = {"FBASIC.BIN": 0x7C00, "SUBMON.BIN": 0x8000, "BOOTROM.BIN": 0x600}
IMAGES = {
    "FBASIC30.ROM": ("FBASIC.BIN", 0x0000, 0x7C00),
    "SUBSYS_C.ROM": ("SUBMON.BIN", 0x5800, 0x2800),
    "BOOT_BAS.ROM": ("BOOTROM.BIN", 0x0000, 0x200),
    "BOOT_DOS.ROM": ("BOOTROM.BIN", 0x0400, 0x200),
}
LAST_CUT = "$0400 to $05ff of 'BOOTROM.BIN' is cut for 'BOOT_DOS.ROM'"
# How long the launcher lets the program run before it takes it to wait for
# Enter, and attaches to its console: well past the second or so that the
# program takes here to reach its prompt, since it must have counted its
# console's processes by then.
SETTLE = 8
# Bounds of each step, for a busy machine; a case that hangs still ends.
START, END = 60, 30


def dump(name):
    """Bytes that differ between the dumps and between any two ranges that
    the images could be cut from."""
    blocks = range(DUMPS[name] // 32)
    return b"".join(hashlib.sha256(b"%s %d" % (name.encode(), i)).digest() for i in blocks)


def visible(output):
    """What the terminal shows, without the escape sequences that Wine's
    console draws it with."""
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", output).decode("utf-8", "replace")


def squeeze(line):
    """The text without white space, which the checks ignore: Wine moves
    the cursor over spaces."""
    return re.sub(r"\s", "", line)


class Terminal:
    """A command on a terminal of its own, and what it has printed."""

    def __init__(self, command, folder, env):
        self.terminal, child = pty.openpty()
        self.process = subprocess.Popen(command, cwd=folder, env=env, stdin=child, stdout=child,
                                        stderr=child, start_new_session=True)
        os.close(child)
        self.output = b""

    def read(self, seconds):
        """Reads what comes within seconds; False once the terminal closed."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            # The end may pass between the test above and the wait.
            ready, _, _ = select.select([self.terminal], [], [], max(0, end - time.monotonic()))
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
        while squeeze(what) not in squeeze(visible(self.output)) and time.monotonic() < end:
            alive = self.process.poll() is None
            if not self.read(0.2) or not alive:
                break
        return squeeze(what) in squeeze(visible(self.output))


def end(process, seconds):
    """The exit status, or None if it has not ended within seconds."""
    try:
        return process.wait(seconds)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        return None


def on_terminal(command, folder, env):
    """Whether the program waited, and what the terminal showed."""
    run = Terminal(command, folder, env)
    waited = run.read_until(PROMPT, START) and run.read(3) and run.process.poll() is None
    os.write(run.terminal, b"\r")
    status = end(run.process, END)
    run.read(0.5)
    os.close(run.terminal)
    return waited, visible(run.output), status


def by_launcher(command, folder, env):
    """Whether the program waited, what its console showed then, as the
    launcher tells, and its exit status. What went wrong in the launcher
    itself is printed as it comes."""
    process = subprocess.Popen(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, start_new_session=True)
    try:
        output, _ = process.communicate(timeout=START + SETTLE + END)
        status = process.returncode
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        status = None
    verdict, _, shown = output.decode("utf-8", "replace").partition("\n")
    return verdict.strip() == "waiting", shown, status


def images_left(folder, complete):
    """What is wrong with the images that the run left."""
    found = sorted(name for name in IMAGES if os.path.exists(os.path.join(folder, name)))
    if not complete:
        return ["it left %s" % ", ".join(found)] if found else []
    failures = []
    for name, (source, first, length) in IMAGES.items():
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            failures.append("no %s" % name)
            continue
        with open(path, "rb") as f:
            if f.read() != dump(source)[first:first + length]:
                failures.append("%s holds the wrong bytes" % name)
    return failures


def start(way, wine, launcher, exe):
    """The command that starts the program in the way named, and the
    function that runs it."""
    if way == "terminal":
        return [wine, exe], on_terminal
    if way == "cmd":
        return [wine, "cmd", "/c", exe], on_terminal
    return [wine, launcher, way, str(SETTLE), exe], by_launcher


def case(name, way, complete, waits, wine, launcher, program, env):
    """Runs one case in a new folder, which holds the dumps where the run
    is to be complete; prints how it went and returns whether it passed."""
    folder = tempfile.mkdtemp(prefix="romcutter-console-")
    try:
        shutil.copy(program, folder)
        if complete:
            for dump_name in DUMPS:
                with open(os.path.join(folder, dump_name), "wb") as f:
                    f.write(dump(dump_name))
        command, run = start(way, wine, launcher, os.path.basename(program))
        began = time.monotonic()
        waited, report, got = run(command, folder, env)
        took = time.monotonic() - began
        failures = checks(report, waited, got, complete, waits) + images_left(folder, complete)
    finally:
        shutil.rmtree(folder)
    print("%s: %s (%.1f s)" % (name, "; ".join(failures) or "ok", took))
    if failures:
        print(report)
    return not failures


def checks(report, waited, got, complete, waits):
    """What is wrong with how the run ended and what it showed."""
    last_line = LAST_CUT if complete else "Program aborted"
    status = 0 if complete else 1
    shown = squeeze(report)
    failures = []
    if waits and not waited:
        failures.append("it did not wait for Enter")
    if waited and not waits:
        failures.append("it waited for Enter")
    if waited and not shown.endswith(squeeze(last_line + PROMPT)):
        failures.append("it did not end with its last line and %r" % PROMPT)
    if not waited and shown and (squeeze(PROMPT) in shown or not shown.endswith(squeeze(last_line))):
        failures.append("it did not end with its last line alone")
    if got is None:
        failures.append("it did not end in time")
    elif got != status:
        failures.append("exit status %s, not %s" % (got, status))
    return failures


def wine_server(env, *options):
    subprocess.run(["wineserver"] + list(options), env=env, timeout=START)


# Each case: its name, the way the program is started, whether the run is
# complete (with the dumps) or aborts (without them), and whether the
# program must wait for Enter.
CASES = [
    ("CompleteRunOnATerminal", "terminal", True, True),
    ("AbortedRunOnATerminal", "terminal", False, True),
    ("StartedFromACommandPrompt", "cmd", True, False),
    ("StartedWithoutAWindow", "no-window", True, False),
    ("StartedHidden", "hidden", True, False),
    ("DoubleClicked", "shown", True, True),
    ("AbortedRunShownByTheFlag", "shown-normal", False, True),
]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    if "CONSOLE_WAIT_DISPLAY" not in os.environ:
        os.environ["CONSOLE_WAIT_DISPLAY"] = "xvfb-run"
        os.execvp("xvfb-run", ["xvfb-run", "--auto-servernum", sys.executable] + sys.argv)
    program, launcher, wine = (os.path.abspath(arg) for arg in sys.argv[1:])
    env = dict(os.environ, WINEPREFIX=os.path.join(os.path.dirname(launcher), "wine-console"),
               WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    try:
        # A server of the prefix's own, whose desktop opens on this display.
        wine_server(env, "-k")
        wine_server(env, "-w")
        subprocess.run([wine, "wineboot"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
        results = [case(*row, wine, launcher, program, env) for row in CASES]
    finally:
        wine_server(env, "-k")
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()

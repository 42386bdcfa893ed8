"""What every run of a fault sweep must keep, on every platform: the
folders that the sweeps start in, and the one judge of a run's outcome,
which tests/fault-sweep.py and tests/wine-fault-sweep.py share."""
import concurrent.futures
import contextlib
import os
import re
import shutil
import signal
import sys
import tempfile

import e2e

REPORT = e2e.text(e2e.BANNER + e2e.CUTS, "\n")
OLD_IMAGES = {name: e2e.pattern(0x9000, 8 + i) for i, name in enumerate(e2e.IMAGES)}
# The dumps alone, and with older images that are longer than the cuts.
FOLDERS = [("no images", e2e.DUMPS), ("old images", e2e.join(e2e.DUMPS, OLD_IMAGES))]

# The lines that say why a cut failed: those of a cut that failed before
# it wrote, and those of one that failed as it wrote.
BEFORE_WRITING = re.compile(r"Failed to open source file '.*'|Failed to create output file '.*'|"
                            r"Failed to check (source|output) file '.*'|Failed to check standard output|"
                            r"Output file '.*' is the same file as .*")
WHILE_WRITING = re.compile(r"Unexpected EOF in '.*'|Failed to write output file '.*'")
# What a run refused before the banner says on standard error.
REFUSED = re.compile(r"Standard output is the same file as '.*'|Failed to check standard output")


def stamps(folder):
    """Each entry's inode and times of change, which a write or a rename
    changes even where the bytes stay."""
    return {name: (status.st_ino, status.st_mtime_ns, status.st_ctime_ns)
            for name, status in ((name, os.lstat(os.path.join(folder, name)))
                                 for name in e2e.listing(folder))}


@contextlib.contextmanager
def fresh_folder(before):
    """A fresh folder that holds before, inside a folder of the run's own,
    removed afterwards: yields both, the outer one first."""
    base = tempfile.mkdtemp(prefix="romcutter-sweep-")
    try:
        work = os.path.join(base, "work")
        os.mkdir(work)
        e2e.make(work, before)
        yield base, work
    finally:
        shutil.rmtree(base, ignore_errors=True)


def left(work, made):
    """What the folder holds after a run (the bytes of each file, DIR or a
    Link), and the names of the entries whose stamps were made before it
    and have been written or replaced since."""
    after = {name: e2e.read(path) if isinstance(path, str) else path
             for name, path in e2e.listing(work).items()}
    now = stamps(work)
    return after, {name for name in made if name in now and now[name] != made[name]}


def must_be_clean(before, done, after, touched, eol):
    """Ends the sweep unless the clean run in the folder before cut every
    image and printed the whole report, with eol as its line end."""
    if done is None or done.returncode != 0 or done.stdout != REPORT.replace(b"\n", eol.encode()) \
            or after != e2e.join(before, e2e.IMAGES) or touched - set(e2e.IMAGES):
        sys.exit("the clean run did not cut every image and print the whole report: %s" %
                 (done.stderr.decode(errors="replace") if done else "it hung"))


def sweep(runs, run, name):
    """Runs each of runs, a tuple of run's arguments, two at a time, and
    prints each rule that it broke, after name(*job); returns how many
    broke any."""
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        for job, said in zip(runs, pool.map(lambda job: run(*job), runs)):
            failed += bool(said)
            for rule in said:
                print("%s: %s" % (name(*job), rule))
                sys.stdout.flush()
    return failed


def changed(name, before, after):
    """What happened to an entry that must have stayed as it was."""
    what = "made" if name not in before else "removed" if name not in after else \
        "changed" if after[name] != before[name] else "written or replaced, with the same bytes"
    if name in e2e.DUMPS:
        return "dump %s %s" % (name, what)
    if name in e2e.IMAGES:
        return "%s %s, though its cut never began" % (name, what)
    return "%s %s" % (name, what)


def lines_of(data, eol):
    text = data.decode(errors="replace")
    return text[:-len(eol)].split(eol) if text.endswith(eol) else text.split(eol) if text else []


def why_aborted(stdout, stderr, eol):
    """Whether a run that ended with status 1 said why: in one line before
    "Program aborted", after the banner and the header lines of the cuts
    that began; or, refused before the banner, on standard error alone."""
    out, err = lines_of(stdout, eol), lines_of(stderr, eol)
    if not out:
        return len(err) == 1 and REFUSED.fullmatch(err[0]) is not None
    said = e2e.BANNER + e2e.CUTS
    if err or len(out) < len(e2e.BANNER) + 2 or out[-1] != e2e.ABORTED:
        return False
    return out[:-2] == said[:len(out) - 2] and (
        BEFORE_WRITING.fullmatch(out[-2]) or WHILE_WRITING.fullmatch(out[-2])) is not None


def broken(before, after, touched, done, told, eol, report_failed, unheld, output_failed):
    """The rules that a run broke, in words. before and after are what the
    folder held (the bytes of each file, DIR or a Link), touched the names
    of the entries that were there and have been written or replaced; done
    is what e2e.start returned; told, all that the program tried to write
    to standard output, failed or not, with "\\n" line ends, and eol the
    line end of its standard output. report_failed says that the fault was
    on a write of standard output, unheld that it kept the standard
    descriptors from being held, and output_failed names the write or close
    of an image that it failed, if any."""
    status = done.returncode
    said = []
    if status < 0:
        said.append("killed by %s" % signal.Signals(-status).name)
    elif status not in (0, 1):
        said.append("exit status %d" % status)
    began = [image for image, header in zip(e2e.IMAGES, e2e.CUTS) if header in told]
    # The line printed after the header of the last cut to begin: why that
    # cut failed, or, after a cut that made its image whole, why the checks
    # before the next refused it.
    outcome = told.partition(e2e.CUTS[len(began) - 1] + "\n")[2].split("\n", 1)[0] if began else ""
    failed_early = began[-1] if began and BEFORE_WRITING.fullmatch(outcome) and \
        after.get(began[-1]) != e2e.IMAGES[began[-1]] else None
    for name in sorted(set(before) | set(after)):
        same = after.get(name) == before.get(name) and name not in touched
        if name not in began:
            if not same:
                said.append(changed(name, before, after))
        elif name in before and name not in after:
            said.append("%s, which was there, removed" % name)
        elif name not in before and name in after and name == failed_early:
            said.append("%s made, though its cut failed before it wrote: %s" % (name, outcome))
    if status == 1 and not report_failed and not unheld and \
            not why_aborted(done.stdout, done.stderr, eol):
        said.append("exit status 1, but no line says why before %r: %r, %r" % (
            e2e.ABORTED, done.stdout.decode(errors="replace")[-200:], done.stderr))
    if status == 0:
        wrong = [name for name in e2e.IMAGES if after.get(name) != e2e.IMAGES[name]]
        if wrong:
            said.append("exit status 0, but not exact: %s" % ", ".join(wrong))
        if done.stdout != REPORT.replace(b"\n", eol.encode()):
            said.append("exit status 0, but the report is not whole")
        if output_failed:
            said.append("exit status 0, though %s failed" % output_failed)
    return said

#!/usr/bin/env python3
"""Runs packaging/check-text.py on one small text, as the ZIPs must carry
it and spoilt in each way that a packaging fault could spoil it: the
checker must take the first rows and refuse the rest. Prints each row that
it gets wrong, and then exits 1.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "..", "packaging", "check-text.py")
BOM = b"\xef\xbb\xbf"
SOURCE = "日本語の説明書\nFBASIC.BIN\n".encode()
CRLF = "日本語の説明書\r\nFBASIC.BIN\r\n".encode()
# The same, with no line end after its last line.
OPEN = SOURCE.rstrip(b"\n")

# What the row is, its source, the text, whether the text must begin with a
# byte-order mark, and whether the checker must take it.
ROWS = [
    ("as packaged", SOURCE, CRLF, False, True),
    ("as packaged, with its byte-order mark", SOURCE, BOM + CRLF, True, True),
    ("as packaged, with no line end after its last line", OPEN, CRLF.rstrip(b"\r\n"), False, True),
    ("a first line without CR", SOURCE, CRLF.replace(b"\r", b"", 1), False, False),
    ("a last line without CR", SOURCE, CRLF[:-2] + b"\n", False, False),
    ("every line without CR", SOURCE, SOURCE, False, False),
    ("a doubled CR", SOURCE, CRLF.replace(b"\r", b"\r\r", 1), False, False),
    ("a CR without LF after a last line that had no line end", OPEN, CRLF[:-1], False, False),
    ("no byte-order mark", SOURCE, CRLF, True, False),
    ("a doubled byte-order mark", SOURCE, BOM + BOM + CRLF, True, False),
    ("the byte-order mark on the second line", SOURCE, CRLF.replace(b"\n", b"\n" + BOM, 1), True, False),
    ("the byte-order mark after the first line end", SOURCE, CRLF.replace(b"\r\n", b"\r\n" + BOM, 1), True, False),
    ("a byte-order mark where none belongs", SOURCE, BOM + CRLF, False, False),
    ("two byte-order marks, one of them from the source", BOM + SOURCE, BOM + BOM + CRLF, True, False),
    ("a changed byte", SOURCE, CRLF.replace(b"BIN", b"B1N"), False, False),
    ("a changed byte, with the byte-order mark", SOURCE, BOM + CRLF.replace(b"BIN", b"B1N"), True, False),
    ("a missing byte", SOURCE, CRLF.replace(b"BIN", b"BN"), False, False),
    ("a line too many", SOURCE, CRLF + b"\r\n", False, False),
]


def main():
    wrong = 0
    with tempfile.TemporaryDirectory() as work:
        for what, source, text, bom, good in ROWS:
            paths = [os.path.join(work, name) for name in ("text", "source")]
            for path, data in zip(paths, (text, source)):
                with open(path, "wb") as file:
                    file.write(data)
            done = subprocess.run([sys.executable, CHECKER] + ["--bom"] * bom + paths,
                                  stdout=subprocess.PIPE, text=True)
            if done.returncode != (0 if good else 1):
                wrong += 1
                print("%s: the checker %s it (status %d)\n%s"
                      % (what, "refused" if good else "took", done.returncode, done.stdout))
    print("%d of %d rows wrong" % (wrong, len(ROWS)) if wrong else "all %d rows right" % len(ROWS))
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    main()

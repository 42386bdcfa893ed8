#!/usr/bin/env python3
"""Checks a text as the ZIPs carry it against its source.

    check-text.py [--bom] TEXT SOURCE

TEXT must end every line with CR LF, never with LF alone; begin with one
UTF-8 byte-order mark where --bom is given, and with none where it is not;
and, without that mark and without the CR of each CR LF, hold SOURCE byte
for byte. Prints what is wrong, and exits 1 if anything.
"""
import re
import sys

BOM = b"\xef\xbb\xbf"


def faults(text, source, bom):
    said = []
    if bom and text.startswith(BOM):
        text = text[len(BOM):]
    elif bom:
        said.append("no byte-order mark at its start")
    if text.startswith(BOM):
        said.append("a byte-order mark too many" if bom else "a byte-order mark")
    bare = re.search(rb"(?<!\r)\n", text)
    if bare:
        said.append("a line without CR at byte %d" % bare.start())
    plain = text.replace(b"\r\n", b"\n")
    if plain != source:
        at = next((i for i, (a, b) in enumerate(zip(plain, source)) if a != b), min(len(plain), len(source)))
        said.append("not the source from byte %d of it on" % at)
    return said


def main():
    arguments = sys.argv[1:]
    bom = arguments[:1] == ["--bom"]
    if bom:
        arguments = arguments[1:]
    if len(arguments) != 2:
        sys.exit(__doc__)
    text_path, source_path = arguments
    said = faults(open(text_path, "rb").read(), open(source_path, "rb").read(), bom)
    for fault in said:
        print("%s: %s" % (text_path, fault))
    sys.exit(1 if said else 0)


if __name__ == "__main__":
    main()

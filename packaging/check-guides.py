#!/usr/bin/env python3
"""Checks that the user guides name the release's version, and that the
Japanese guide keeps step with the English one.

    check-guides.py VERSION README.md README.ja.md

Every package name and banner in either guide must carry VERSION
(romcutter-VERSION-..., romcutter_VERSION-1_..., "NOVLAR ROM CUTTER
vVERSION"), and each guide must show the banner. Everything that the user
types or reads off the program must stand in the Japanese guide exactly as
in the English one: every text set as code (the messages, file names and
commands), every line of every code block (the banner, the commands), every
range, and every length, with its hexadecimal and decimal figures. Prints
what is wrong, and exits 1 if anything.
"""
import re
import sys

PACKAGE = re.compile(r"romcutter[-_](\d+(?:\.\d+)*)[-_][^\s`]*")
BANNER = re.compile(r"NOVLAR ROM CUTTER v(\S+)")


def code_block_lines(guide):
    lines, inside = [], False
    for line in guide.splitlines():
        if line.strip().startswith("```"):
            inside = not inside
        elif inside and line.strip():
            lines.append(line.strip())
    return lines


def wrong_versions(path, guide, version):
    problems = []
    if not BANNER.search(guide):
        problems.append("%s shows no banner" % path)
    for pattern in (PACKAGE, BANNER):
        for found in pattern.finditer(guide):
            if found.group(1) != version:
                line = guide.count("\n", 0, found.start()) + 1
                problems.append("%s:%d: %s names version %s, not %s"
                                % (path, line, found.group(0), found.group(1), version))
    return problems


def missing_in_japanese(english, japanese):
    missing = []
    needed = re.findall(r"`([^`\n]+)`", english) + code_block_lines(english)
    needed += re.findall(r"\$[0-9a-f]{4} to \$[0-9a-f]{4}", english)
    needed += re.findall(r"\b[A-Z0-9_]+\.(?:BIN|ROM)\b", english)
    for text in dict.fromkeys(needed):
        if text not in japanese:
            missing.append(text)
    for hexadecimal, decimal in dict.fromkeys(re.findall(r"(0x[0-9A-F]+) bytes \((\d+)\)", english)):
        if not re.search(re.escape(hexadecimal) + r"[^0-9\n]+" + decimal + r"(?!\d)", japanese):
            missing.append("%s bytes (%s)" % (hexadecimal, decimal))
    return missing


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    version, english_path, japanese_path = sys.argv[1:]
    english = open(english_path, encoding="utf-8").read()
    japanese = open(japanese_path, encoding="utf-8").read()
    problems = wrong_versions(english_path, english, version)
    problems += wrong_versions(japanese_path, japanese, version)
    problems += ["%s lacks: %s" % (japanese_path, text) for text in missing_in_japanese(english, japanese)]
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks that the Japanese user guide keeps step with the English one.

    check-guides.py README.md README.ja.md

Everything that the user types or reads off the program must stand in the
Japanese guide exactly as in the English one: every text set as code (the
messages, file names and commands), every line of every code block (the
banner, the cut line, the commands), every range, and every length, with its
hexadecimal and decimal figures. Only the part between the guides' `user
guide` markers counts. Prints what the Japanese guide lacks, and exits 1 if
anything.
"""
import re
import sys


def user_guide(path):
    text = open(path, encoding="utf-8").read()
    start = text.index("<!-- user guide -->\n")
    end = text.index("<!-- end of user guide -->")
    return text[start:end]


def code_block_lines(guide):
    lines, inside = [], False
    for line in guide.splitlines():
        if line.strip().startswith("```"):
            inside = not inside
        elif inside and line.strip():
            lines.append(line.strip())
    return lines


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    english, japanese = user_guide(sys.argv[1]), user_guide(sys.argv[2])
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
    for text in missing:
        print("%s lacks: %s" % (sys.argv[2], text))
    sys.exit(1 if missing else 0)


if __name__ == "__main__":
    main()

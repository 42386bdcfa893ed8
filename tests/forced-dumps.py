#!/usr/bin/env python3
"""Writes three made-up dumps into the current directory whose cut ranges
carry the CRC-32s that MAME lists for the four images of one set.

    forced-dumps.py [fm7|fmnew7|fm8|none]

fm7 by default. The set's ROMs are those of the page's table of MAME's
ROMs (web/mame-roms.json) that MAME does not take as optional, in MAME's
order, which is the images' order. With none, the ranges keep the CRC-32s
that the bytes give, which match no ROM of the table.

The bytes are pseudo-random from a fixed seed; only the last four bytes of
each range are chosen, so that the range's CRC-32 comes out as MAME's. Only
the CRC-32 can be matched this way, not the SHA-1.
"""
import json
import os
import random
import sys
import zlib

# Dump name, length, and the ranges cut from it: first and last offset.
DUMPS = [
    ("FBASIC.BIN", 0x7C00, [(0x0000, 0x7BFF)]),
    ("SUBMON.BIN", 0x8000, [(0x5800, 0x7FFF)]),
    ("BOOTROM.BIN", 0x0600, [(0x0000, 0x01FF), (0x0400, 0x05FF)]),
]
TABLE_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web", "mame-roms.json")

POLY = 0xEDB88320


def make_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ POLY if c & 1 else c >> 1
        table.append(c)
    return table


TABLE = make_table()
# The top byte of every table entry is different: it names the entry.
BY_TOP_BYTE = {entry >> 24: index for index, entry in enumerate(TABLE)}


def forcing_bytes(prefix, crc):
    """Returns the four bytes that, put after prefix, give the CRC-32 crc."""
    # Walk back from the wanted register to the table entries that the
    # last four steps must use; the register before them shifts out whole.
    want = crc ^ 0xFFFFFFFF
    indices = [0] * 4
    for k in range(3, -1, -1):
        indices[k] = BY_TOP_BYTE[want >> 24]
        want = ((want ^ TABLE[indices[k]]) << 8) & 0xFFFFFFFF
    # Walk forward from the prefix's register, choosing each byte so that
    # its step uses that entry.
    register = zlib.crc32(prefix) ^ 0xFFFFFFFF
    out = bytearray()
    for index in indices:
        out.append((register ^ index) & 0xFF)
        register = (register >> 8) ^ TABLE[index]
    return bytes(out)


def set_crcs(machines, name):
    """The CRC-32s of the set's four images, in the images' order."""
    if name not in machines:
        sys.exit(f"forced-dumps.py: MAME's table has no set {name}")
    roms = [rom for rom in machines[name]["roms"] if not rom.get("optional")]
    lengths = [last - first + 1 for _, _, ranges in DUMPS for first, last in ranges]
    if [rom["size"] for rom in roms] != lengths:
        sys.exit(f"forced-dumps.py: the ROMs of {name} are not the images' {len(lengths)} of {lengths} bytes")
    return [int(rom["crc"], 16) for rom in roms]


def main():
    if len(sys.argv) > 2:
        sys.exit(__doc__)
    wanted = sys.argv[1] if len(sys.argv) == 2 else "fm7"
    with open(TABLE_PATH, encoding="utf-8") as f:
        machines = json.load(f)
    known = {(rom["size"], int(rom["crc"], 16)) for machine in machines.values() for rom in machine["roms"]}
    crcs = iter(set_crcs(machines, wanted) if wanted != "none" else [])
    rng = random.Random(7)
    for name, length, ranges in DUMPS:
        data = bytearray(rng.randbytes(length))
        for first, last in ranges:
            size = last - first + 1
            if wanted == "none":
                if (size, zlib.crc32(data[first : last + 1])) in known:
                    sys.exit(f"{name}: {first:#06x}..{last:#06x} happens to match a ROM of MAME's")
                continue
            crc = next(crcs)
            data[last - 3 : last + 1] = forcing_bytes(bytes(data[first : last - 3]), crc)
            if zlib.crc32(data[first : last + 1]) != crc:
                sys.exit(f"{name}: could not force {first:#06x}..{last:#06x} to {crc:08x}")
        with open(name, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

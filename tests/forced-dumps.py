#!/usr/bin/env python3
"""Writes three made-up dumps into the current directory whose cut ranges
carry the CRC-32s that MAME's fm7 set lists for the four images.

The bytes are pseudo-random from a fixed seed; only the last four bytes of
each range are chosen, so that the range's CRC-32 comes out as MAME's. Only
the CRC-32 can be matched this way, not the SHA-1.
"""
import random
import sys
import zlib

# Dump name, length, and the ranges cut from it: first offset, last offset,
# and the CRC-32 that `mame -listroms fm7` gives for that image.
DUMPS = [
    ("FBASIC.BIN", 0x7C00, [(0x0000, 0x7BFF, 0x87C98494)]),
    ("SUBMON.BIN", 0x8000, [(0x5800, 0x7FFF, 0x24CEC93F)]),
    ("BOOTROM.BIN", 0x0600, [(0x0000, 0x01FF, 0xC70F0C74), (0x0400, 0x05FF, 0xBF441864)]),
]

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


def main():
    rng = random.Random(7)
    for name, length, ranges in DUMPS:
        data = bytearray(rng.randbytes(length))
        for first, last, crc in ranges:
            data[last - 3 : last + 1] = forcing_bytes(bytes(data[first : last - 3]), crc)
            if zlib.crc32(data[first : last + 1]) != crc:
                sys.exit(f"{name}: could not force {first:#06x}..{last:#06x} to {crc:08x}")
        with open(name, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
